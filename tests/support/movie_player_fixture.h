#pragma once
// A temporary data root with the main loop, the notification centre and the headless display
// reset around each test, and the movie player's playing time back to "until the end", for
// tests of the platform movie player.

#include "platform/backend/headless/headless_display.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/run_loop.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/uikit/ui_display.h"
#include "tests/support/temp_root.h"

class MoviePlayerTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ns::RunLoop::main().reset();
        ns::NSNotificationCenter::defaultCenter()->reset();
        ui::Display::shared().reset();
        ui::useHeadlessDisplay();
    }
    void TearDown() override {
        ns::RunLoop::main().reset();
        ns::NSNotificationCenter::defaultCenter()->reset();
        ui::Display::shared().reset();
        mp::MPMoviePlayerController::setStandInPlayingTime(0);
        TempRootTest::TearDown();
    }
};
