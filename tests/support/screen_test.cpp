/*
 * Puts the process-wide screen state back to fixed values before and after each test. In SetUp the
 * bridges are installed after the reset, which would otherwise remove them again.
 */
#include "tests/support/screen_test.h"

#include "app/screen_view.h"
#include "engine/player_state.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/vo_screen.h"
#include "platform/foundation/run_loop.h"

namespace {
void reset_screen_state() {
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    screen_view = nullptr;
    screen_buffer = nullptr;
    screen_bridges_install(nullptr, nullptr);
    vo_screen_reset();
    player_state_reset();
    tv_out_width = 780;
    tv_out_height = 440;
}
}  // namespace

void ScreenTest::SetUp() {
    reset_screen_state();
    tv_out_mode = 0;
    screen_landscape = 0;
    display = ui::useHeadlessDisplay();
    screen_view_install_bridges();
}

void ScreenTest::TearDown() {
    // The window is let go before the display and the main loop are reset.
    window = nullptr;
    reset_screen_state();
    tv_out_mode = 0;
    screen_landscape = 1;
}

ui::UIWindow *ScreenTest::makeWindow() {
    window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    window->makeKeyAndVisible();
    // The caller only borrows the pointer: the fixture holds the window until TearDown or the next
    // makeWindow.
    return window.get();
}
