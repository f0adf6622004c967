// The window's display going away while the program's own end hangs (its home button waits on
// something that never comes): the process still ends, in well under a second, with its line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/backend/sdl/sdl_display.h"
#include "platform/foundation/run_loop.h"
#include "tests/support/xvfb.h"

namespace {

TEST(SdlDisplayGone, AnEndThatHangsStillEndsTheProcess) {
    XvfbDisplay xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
    EXPECT_EXIT(
        {
            // A process that outlives this has hung.
            alarm(10);
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            if (!ui::sdlDisplayStart(1)) _exit(3);
            ui::sdlDisplaySetGoneHandler([] {
                for (;;) pause();
            });
            xvfb.end();
            ns::RunLoop::main().run();
        },
        ::testing::ExitedWithCode(1), ": the display went away\n");
}

}  // namespace
