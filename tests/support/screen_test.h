#pragma once
// A clean phone screen for one test: an empty main loop, a headless display with no window,
// no screen view or frame buffer, the screen view's bridges installed, portrait without TV
// output. Everything goes back afterwards.

#include <gtest/gtest.h>

#include "platform/backend/headless/headless_display.h"
#include "platform/uikit/ui_view.h"

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A 320 x 480 key window.
    ui::UIWindow *makeWindow();

    ui::HeadlessDisplay *display = nullptr;
    ns::Ref<ui::UIWindow> window;
};
