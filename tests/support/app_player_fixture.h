#pragma once
// The application launched on the headless screen in an empty device root, with the real
// engine behind it and sound discarded in real time: for tests that start playback from a
// screen and watch the player screen as a person would.

#include <functional>
#include <string>

#include "tests/support/launched_app.h"

class AppPlayerTest : public LaunchedAppTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Turns the main loop until the predicate holds; false after `seconds`.
    bool runUntil(const std::function<bool()> &done, double seconds = 20);
    // A copy of the generated test file under the root (so files beside it belong to the test).
    std::string placeMedia(const std::string &name, const std::string &as);
};
