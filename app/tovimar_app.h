#pragma once
// The application object, its own delegate: at launch it prepares the data folder and the
// lists, builds the window with the six tabs and follows the system volume; the home button
// ends playback, writes the lists and ends the process.

#include <string>

#include "platform/ads/ad_banner.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view_controller.h"

class MainView;
class SettingsViewController;

// A tab whose screen comes later: its title and an empty view.
class PlaceholderViewController : public ui::UIViewController {
  public:
    explicit PlaceholderViewController(const std::string &title) { setTitle(title); }
};

// Also the advertising banners' delegate, for which it names its publisher.
class app : public ui::UIApplication, public ads::AdBannerDelegate {
  public:
    app();
    // The identifier the advertising service gave the application (a setting here).
    std::string publisherId() override;
    void applicationDidFinishLaunching(ui::UIApplication *) override;
    void applicationSuspend(ui::UIEvent *) override;
    void applicationWillSuspendForEventsOnly() override;
    void applicationWillTerminate() override;
    // The single-view interface: shown in a new window when mainView is set.
    void applicationDidResume() override;
    void touchesBegan_withEvent(const ui::UITouchSet &touches, ui::UIEvent *event) override;

    ns::Ref<ui::UIWindow> window;
    // The single-view interface; the tab interface never sets it.
    ns::Ref<MainView> mainView;

  protected:
    ~app() override;
};

// Stored at launch: the application object, its window and its tab bar controller.
extern app *app_instance;
extern ui::UIWindow *app_window;
extern ns::Ref<ui::UITabBarController> tab_bar_controller;

// How long suspend waits for playback to end, pumping the main loop.
constexpr int app_suspend_wait_ms = 2000;
