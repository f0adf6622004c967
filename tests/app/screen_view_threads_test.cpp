#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/screen_view.h"
#include "engine/player_state.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/video_output.h"
#include "platform/foundation/run_loop.h"
#include "tests/support/screen_test.h"
#include "tests/support/yuv_picture.h"

namespace {
class ScreenViewThreadsTest : public ScreenTest {};
}  // namespace

// The player thread draws and turns the view through the bridges while the main thread
// displays; the turn reaches the view on the main thread, after the pictures queued before it.
TEST_F(ScreenViewThreadsTest, PlayerThreadDrawsAndTurnsThroughTheBridges) {
    makeWindow();
    auto view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    window->addSubview(view.get());
    ns::RunLoop::main().drain();
    const int presents_before = display->presentCount();

    std::atomic<bool> done{false};
    std::thread player([&] {
        const VideoOutputDriver *driver = vo_open_best_driver(nullptr);
        if (vo_configure(driver, 320, 240, 320, 240, 0, "tovimar", 0) == 0) {
            YuvPicture picture(320, 240, 235, 128, 128);
            for (int i = 0; i < 40; i++) {
                driver->draw_slice(picture.planes, picture.strides, 320, 240, 0, 0);
                std::swap(picture.planes[1], picture.planes[2]);
            }
            driver->uninit();
        }
        ui_rotate_screen(90);
        done = true;
    });
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return done.load(); }, 30));
    player.join();
    ns::RunLoop::main().drain();

    EXPECT_GT(display->presentCount(), presents_before);
    EXPECT_EQ(view->rotation(), 450.0);
    const cg::Canvas &shown = display->lastPresented();
    // Surface pixel (100, 100) of the portrait picture, turned with the view.
    EXPECT_EQ(shown.at(219, 100), cg::rgb(255, 255, 255));
}
