#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/backend/sdl/sdl_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_view.h"

// SDL's dummy video driver gives a real window and renderer with no display.
TEST(SdlDisplay, ShowsTheScreenAndWakesTheLoopForPostedWork) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    if (!ui::sdlDisplayStart(2)) GTEST_SKIP() << "SDL cannot open its dummy video driver here";
    EXPECT_TRUE(ui::sdlDisplayActive());
    ASSERT_NE(ui::Display::shared().backend(), nullptr);
    EXPECT_TRUE(ui::Display::shared().backend()->hasWindow());
    {
        auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
        window->makeKeyAndVisible();
        window->setBackgroundColor(cg::rgb(10, 20, 30));
        ns::RunLoop::main().drain();
        EXPECT_GE(ui::Display::shared().compositeCount(), 1);

        // Work posted by another thread while the loop sleeps in SDL's queue wakes it.
        bool ran = false;
        std::thread poster([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ns::RunLoop::main().post([&] { ran = true; });
        });
        auto start = std::chrono::steady_clock::now();
        while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            ns::RunLoop::main().runOnce(5'000'000);
        }
        poster.join();
        EXPECT_TRUE(ran);
        // Unwoken, the loop would sleep out its 5 s wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    ui::sdlDisplayStop();
    EXPECT_FALSE(ui::sdlDisplayActive());
    EXPECT_EQ(ui::Display::shared().backend(), nullptr);
    ui::Display::shared().reset();
    unsetenv("SDL_VIDEODRIVER");
}
