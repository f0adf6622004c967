#pragma once
// The Settings tab: the TV-out and subtitle switches, the system's only settings. They are not
// stored; other screens read them at the moment they need them.

#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_view_controller.h"

class SettingsViewController : public ui::UIViewController {
  public:
    // Builds the view and becomes settings_controller.
    SettingsViewController();
    ~SettingsViewController() override;
    void viewWillAppear(bool) override {}
    int getTVOut() const;
    int getSub() const;

    ns::Ref<ui::_UISwitchSlider> tvoutControl;
    ns::Ref<ui::_UISwitchSlider> subControl;
};

// The instance made at launch; null before it.
extern SettingsViewController *settings_controller;

// The switches' values, for the player and movie-player screens and the subtitle hand-over
// (any thread). Defaults (TV out off, subtitles on) when no Settings tab exists.
int ui_tv_out_enabled();
int ui_subtitles_enabled();
