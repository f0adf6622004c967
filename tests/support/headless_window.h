#pragma once
// A phone-sized key window on the headless display, with the main loop and the display reset
// around each test, for tests that drive views and controls through the simulator.

#include <gtest/gtest.h>

#include "platform/backend/headless/headless_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"
#include "platform/uikit/ui_view.h"

class HeadlessWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        ui::useHeadlessDisplay();
        window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window = nullptr;
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
    }
    ns::Ref<ui::UIWindow> window;
    ui::Simulator sim;
};
