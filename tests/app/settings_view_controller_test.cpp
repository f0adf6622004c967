// The Settings tab: its switches start at their defaults on every launch and are read through
// the two functions when another screen needs them.

#include "app/settings_view_controller.h"

#include <gtest/gtest.h>

#include "platform/uikit/ui_simulator.h"
#include "tests/support/screen_test.h"

namespace {

class SettingsTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        makeWindow();
    }
    ui::Simulator sim;
};

TEST_F(SettingsTest, DefaultsHoldWithoutTheTab) {
    ASSERT_EQ(settings_controller, nullptr);
    EXPECT_EQ(ui_tv_out_enabled(), 0);
    EXPECT_EQ(ui_subtitles_enabled(), 1);
}

TEST_F(SettingsTest, FreshTabShowsTvOutOffSubtitlesOnAndTapsFlipThem) {
    {
        auto settings = ns::make<SettingsViewController>();
        EXPECT_EQ(settings_controller, settings.get());
        EXPECT_EQ(settings->title(), "Settings");
        window->addSubview(settings->view());
        EXPECT_EQ(ui_tv_out_enabled(), 0);
        EXPECT_EQ(ui_subtitles_enabled(), 1);
        for (const char *text :
             {"TV Out:", "Subtitle:", "You Need Enable Widescreen Option", "On System Settings Page",
              "*Restart App To Clean TV Screen*", "*Avi/Flv Only for 3GS*", "ANSI/UTF-8 Encoding Only"})
            EXPECT_TRUE(sim.labelVisible(text)) << text;

        ASSERT_TRUE(sim.tapView(settings->tvoutControl.get()));
        ASSERT_TRUE(sim.tapView(settings->subControl.get()));
        EXPECT_EQ(ui_tv_out_enabled(), 1);
        EXPECT_EQ(ui_subtitles_enabled(), 0);
        EXPECT_EQ(settings->getTVOut(), 1);
        EXPECT_EQ(settings->getSub(), 0);
        settings->view()->removeFromSuperview();
    }
    // A gone tab leaves the defaults, never a stale pointer.
    EXPECT_EQ(settings_controller, nullptr);
    EXPECT_EQ(ui_tv_out_enabled(), 0);
    EXPECT_EQ(ui_subtitles_enabled(), 1);
}

// In the phone's Helvetica-class font every label of the tab and both switches show whole:
// nothing is cut with "...", and the switches draw at their own size, clear of the notes.
TEST_F(SettingsTest, EveryLabelFitsItsFrameAndTheSwitchesKeepTheirSize) {
    auto settings = ns::make<SettingsViewController>();
    window->addSubview(settings->view());
    int labels = 0;
    for (const auto &view : settings->view()->subviews()) {
        auto *label = dynamic_cast<ui::UILabel *>(view.get());
        if (!label) continue;
        labels++;
        EXPECT_LE(ui::textWidth(label->text(), label->font()), label->frame().size.width) << label->text();
    }
    EXPECT_EQ(labels, 7);
    EXPECT_EQ(settings->tvoutControl->frame(), cg::CGRectMake(90, 20, 94, 27));
    EXPECT_EQ(settings->subControl->frame(), cg::CGRectMake(90, 250, 94, 27));
    settings->view()->removeFromSuperview();
}

}  // namespace
