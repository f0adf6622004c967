/*
 * Runs the application from launch to exit. Launch prepares the lists, builds a window with a tab
 * bar over six screens and installs the hooks through which playback reaches the interface.
 * Suspending saves and terminates, and termination ends playback before the interface is released.
 * A second, single-view interface takes over the window on resume, but just when mainView is set.
 */
#include "app/tovimar_app.h"

#include "app/about_view_controller.h"
#include "app/app_data.h"
#include "app/file_manager_view_controller.h"
#include "app/legacy_main_view.h"
#include "app/player_bridges.h"
#include "app/playlist_view_controller.h"
#include "app/screen_view.h"
#include "app/settings_view_controller.h"
#include "app/streaming_view_controller.h"
#include "app/web_view_controller.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_controls.h"

app *app_instance = nullptr;
// Does not own the window: the application's window member does, so the two must change together.
ui::UIWindow *app_window = nullptr;
ns::Ref<ui::UITabBarController> tab_bar_controller;

app::app() = default;

std::string app::publisherId() {
    return ads::publisherIdSetting();
}

app::~app() {
    if (app_instance == this) app_instance = nullptr;
}

void app::applicationDidFinishLaunching(ui::UIApplication *) {
    // Comes before the tabs are made, since the list screens show what the model holds.
    app_prepare_lists();
    setStatusBarHidden_animated(true, false);

    window = ns::make<ui::UIWindow>(ui::UIScreen::mainScreen()->bounds());
    app_window = window.get();
    app_instance = this;

    // One row for each tab. With navigation false the screen goes into the tab bar bare, as the
    // browser does with its own toolbar; otherwise it becomes the root of a navigation controller,
    // which screens such as the streams tab need to push their forms.
    struct Tab {
        ns::Ref<ui::UIViewController> screen;
        const char *image;
        bool navigation;
    };
    // Made outside the table because its title is set here.
    auto files = ns::make<FileManagerViewController>();
    files->setTitle("Files");
    Tab tabs[] = {
        {ns::make<WebViewController>(), "WebBrowserTabBarIcon.png", false},
        {files, "file_icon.png", true},
        {ns::make<StreamingViewController>(), "StreamsImage.png", true},
        {ns::make<PlaylistViewController>(), "PlaylistImage.png", true},
        {ns::make<SettingsViewController>(), "setting.png", true},
        {ns::make<AboutViewController>(), "about.png", true},
    };
    std::vector<ns::Ref<ui::UIViewController>> controllers;
    for (Tab &tab : tabs) {
        tab.screen->tabBarItem()->setImage(ui::UIImage::imageNamed(tab.image).get());
        if (!tab.navigation) {
            controllers.push_back(tab.screen);
            continue;
        }
        auto navigation = ns::make<ui::UINavigationController>(tab.screen.get());
        // The tab shows the screen's own title and image.
        navigation->setTabBarItem(tab.screen->tabBarItem());
        controllers.push_back(navigation);
    }
    tab_bar_controller = ns::make<ui::UITabBarController>();
    tab_bar_controller->setViewControllers(controllers);
    // Leaves the top 20 points to the status bar: 20 + 460 fills the 480-point screen.
    tab_bar_controller->view()->setFrame(cg::CGRectMake(0, 20, 320, 460));
    window->addSubview(tab_bar_controller->view());
    window->makeKeyAndVisible();
    setStatusBarHidden_animated(false, false);

    app_follow_system_volume();
    player_bridges_install();
    screen_view_install_bridges();
}

void app::applicationSuspend(ui::UIEvent *) {
    // The lists are written and freed: a press after that (a display gone during the last turns)
    // would write them again, empty.
    if (isTerminated()) return;
    // Must come before terminate, while the lists still exist to be written.
    app_suspend_save(app_suspend_wait_ms);
    terminate();
}

void app::applicationWillSuspendForEventsOnly() {
    if (mainView) mainView->savePreferences();
    suspendWithAnimation(false);
}

// Moves the single-view interface into a new full-screen window. The old window is hidden before
// its reference is replaced, and app_window is then pointed at the new one so that it does not
// keep naming the old.
void app::applicationDidResume() {
    if (!mainView) return;
    ui::UIHardware::_setStatusBarHeight(0);
    setStatusBarMode_duration(2, 0);
    auto legacy = ns::make<ui::UIWindow>(ui::UIHardware::fullScreenApplicationContentRect());
    legacy->addSubview(mainView.get());
    legacy->orderFront();
    legacy->makeKeyAndVisible();
    if (window) window->setHidden(true);
    window = legacy;
    app_window = window.get();
}

// Touches matter here just for the single-view interface; the point is converted to mainView's
// coordinates before the hit test.
void app::touchesBegan_withEvent(const ui::UITouchSet &touches, ui::UIEvent *) {
    ui::UITouch *touch = touches.anyObject();
    if (!mainView || !touch) return;
    cg::CGPoint point = touch->locationInView(mainView.get());
    ui_legacy_player_hit(point.x, point.y);
}

void app::applicationWillTerminate() {
    // A run still playing (a script that ends mid-film) is ended while everything it uses is
    // still there; the phone would simply end the process with it.
    app_end_playback(app_suspend_wait_ms);
    app_stop_following_volume();
    // The interface goes after playback has been ended and the volume is no longer followed.
    // app_window is cleared before window, which may hold the last reference to the object it
    // names.
    tab_bar_controller = nullptr;
    mainView = nullptr;
    app_window = nullptr;
    window = nullptr;
    setStatusBarMode_duration(0, 0);
}
