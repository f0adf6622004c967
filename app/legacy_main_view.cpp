/*
 * Routes taps from the navigation bar, the browser and the alerts, and starts playback.
 * currentView decides what a bar button means, while a tapped row goes through
 * fileBrowser_fileSelected, which opens a folder or list in the browser or passes the path to load
 * and startPlayer. The panels are reached through global pointers that their own constructors set,
 * so they must be built before anything reports to them. Showing and hiding panels reorders
 * subviews of the one main view and does not create or destroy them.
 */
#include "app/legacy_main_view.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/ini_file.h"
#include "base/url_shown.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "output/screen_state.h"
#include "platform/foundation/ns_url.h"
#include "platform/system/data_root.h"
#include "platform/uikit/ui_application.h"

const char *const legacy_home_page = "http://www.delvantrix.com/";
const char *const legacy_web_address = "www.delvantrix.com";

MainView *legacy_main_view = nullptr;
ns::Ref<ui::UINavigationBar> legacy_nav_bar;
ns::Ref<ScreenView> legacy_screen_view;

namespace {

// Opening an iterator tests for a folder and for permission to read it at once, so a plain file
// and a locked folder both give false.
bool can_open_folder(const std::string &path) {
    std::error_code error;
    std::filesystem::directory_iterator probe(path, error);
    return !error;
}

void open_home_page() {
    if (ui::UIApplication *application = ui::UIApplication::sharedApplication())
        application->openURL(ns::NSURL::URLWithString(legacy_home_page).get());
}

// "/a/b/.." → "/a/": the folder name before the trailing ".." goes, the slash before it stays.
std::string parent_of_dotdot(const std::string &path) {
    // The caller must have checked that the path ends in "/..", because three characters are cut
    // unseen. "/a/.." becomes "/a" and then "/", while "/.." leaves nothing and returns "".
    std::string folder = path.substr(0, path.size() - 3);
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

}  // namespace

// The order matters. mainRect gives the bar and the browser their widths, setNavBar needs the
// navItem that createNavBar makes, and createBrowser lists its first folder at once, which writes
// to the status view that createPlayView has built.
MainView::MainView(const cg::CGRect &frame) : UIView(frame) {
    legacy_main_view = this;
    mainRect = ui::UIHardware::fullScreenApplicationContentRect();
    // Subview frames are relative to this view, so only the size of the content rectangle is kept.
    mainRect.origin = {0, 0};
    currentView = 0;
    createNavBar();
    setNavBar();
    createPlayView();
    createBrowser();
    addSubview(legacy_nav_bar.get());
    addSubview(fileBrowser.get());
    bringSubviewToFront(fileBrowser.get());
}

MainView::~MainView() {
    // The panels' timers keep the panels alive until they are stopped.
    if (legacy_player_view && legacy_player_view->superview() == this)
        legacy_player_view->timer->invalidate();
    if (legacy_status_view && legacy_status_view->superview() == this)
        legacy_status_view->timer->invalidate();
    if (legacy_main_view == this) legacy_main_view = nullptr;
    legacy_nav_bar = nullptr;
    legacy_screen_view = nullptr;
}

void MainView::createNavBar() {
    legacy_nav_bar = ns::make<ui::UINavigationBar>(cg::CGRectMake(0, 20, mainRect.size.width, 48));
    legacy_nav_bar->setBarStyle(ui::UIBarStyle::Default);
    navItem = ns::make<ui::UINavigationItem>("");
    legacy_nav_bar->pushNavigationItem(navItem.get());
    legacy_nav_bar->setDelegate(this);
}

void MainView::setNavBar() {
    if (currentView == 0) {
        navItem->setTitle("tovimar");
    } else if (currentView == 1) {
        navItem->setTitle("Settings");
        legacy_nav_bar->showButtonsWithLeftTitle_rightTitle_leftBack("Back", "About", true);
    }
}

// The frames stack up on a 480-point screen: the bar ends at 20 + 48 = 68, where the status view
// starts, and the player panel fills 372 to 480. The screen view is added first so that both
// panels lie over the picture. The local references end here, and the view hierarchy then holds
// the panels.
void MainView::createPlayView() {
    auto player = ns::make<PlayerView>(cg::CGRectMake(0, 372, 320, 108));
    player->setAlpha(0.8);
    auto status = ns::make<StatusView>(cg::CGRectMake(0, 68, 320, 40));
    status->setAlpha(0.8);
    legacy_screen_view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    addSubview(legacy_screen_view.get());
    addSubview(player.get());
    addSubview(status.get());
}

void MainView::createBrowser() {
    // The browser runs from 108 to 480 and so covers the player panel whenever it is in front.
    fileBrowser = ns::make<FileBrowser>(cg::CGRectMake(0, 108, mainRect.size.width, 372));
    std::string start = platform_path("/private/var");
    // The root is the fallback when the preferred folder cannot be read.
    fileBrowser->setPath(can_open_folder(start) ? start : "/");
    fileBrowser->setDelegate(this);
}

// The same index means different things per view. In the file list 0 opens the settings and 1 asks
// for a URL while a list file is shown, or else quits; in the settings 0 opens the home page and 1
// goes back.
void MainView::navigationBar_buttonClicked(ui::UINavigationBar *, int index) {
    if (currentView == 0) {
        if (index == 0) {
            currentView = 1;
            sendSubviewToBack(fileBrowser.get());
        } else if (index == 1) {
            if (legacy_m3u_mode) {
                inputurl();
            } else if (ui::UIApplication *application = ui::UIApplication::sharedApplication()) {
                application->terminate();
            }
        }
    } else if (currentView == 1) {
        if (index == 0) {
            open_home_page();
        } else if (index == 1 && savePreferences() == 1) {
            currentView = 0;
            bringSubviewToFront(fileBrowser.get());
            // The view has already switched back by now, so a failure here is only reported.
            if (!app_create_ini_file()) std::fprintf(stderr, "tovimar: cannot create %s\n", INI_FILE_PATH);
        }
    }
    setNavBar();
}

// The ".." test must come before the folder test, because "/a/.." also opens as a folder and the
// browser's path would grow instead of shrinking. Going up works out of a list file too:
// "/a/list.m3u/.." becomes "/a/", and the list mode ends.
void MainView::fileBrowser_fileSelected(FileBrowser *, const std::string &path) {
    m_currentFile = path;
    // Only the ".." row goes up: a file may have ".." inside its name.
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0) {
        std::string parent = parent_of_dotdot(path);
        // A parent without a slash means there is nothing above, so the browser stays where it is.
        if (parent.find('/') != std::string::npos) fileBrowser->setPath(parent);
        legacy_m3u_mode = 0;
    } else if (can_open_folder(path)) {
        fileBrowser->setPath(path);
    } else if (legacy_ends_with_nocase(path, ".m3u")) {
        fileBrowser->setPath(path);
        legacy_m3u_mode = 1;
    } else {
        load();
    }
}

void MainView::load() {
    std::string text = m_currentFile;
    if (playlist_get_count() == 1) {
        const std::string &listed = fileBrowser->path();
        if (text.compare(0, listed.size(), listed) == 0) text.erase(0, listed.size());
    }
    // A longer path would be cut, and a cut path names another file.
    if (text.size() > 255 || !player_set_current_path(text.c_str())) {
        std::fprintf(stderr, "tovimar: path too long to play: %s\n", url_shown(text).c_str());
        return;
    }
    startPlayer();
}

void MainView::startPlayer() {
    // The path is read back from the player state, so load must have set it before this runs.
    player_tid = player_start(player_current_path().c_str());
}

void MainView::inputurl() {
    // The members hold the alert and its field until alertView_clickedButtonAtIndex clears them.
    myAlertView = ns::make<ui::UIAlertView>("Input URL!", "this gets covered", this, "Cancel",
                                            std::vector<std::string>{"OK"});
    myTextField = ns::make<ui::UITextField>(cg::CGRectMake(12, 45, 260, 25));
    myTextField->setBackgroundColor(0xFFFFFF);
    myAlertView->addSubview(myTextField.get());
    myAlertView->show();
    cg::CGPoint centre = myAlertView->center();
    myAlertView->setCenter({centre.x, centre.y + 130});
    myTextField->becomeFirstResponder();
}

void MainView::alertView_clickedButtonAtIndex(ui::UIAlertView *, int index) {
    if (index == 1) open_home_page();
    // Either button clears both references, so a null myTextField tells addurl that no alert is
    // up.
    myTextField = nullptr;
    myAlertView = nullptr;
}

void MainView::addurl() {
    if (myTextField && !myTextField->text().empty()) fileBrowser->setPath(fileBrowser->path());
}

void MainView::alertSheet_buttonClicked(ui::UIAlertSheet *sheet, int index) {
    // load works on m_currentFile, the path of the row tapped last. The sheet is dismissed
    // whichever button was pressed.
    if (sheet == selectMedia.get() && index == 1) load();
    sheet->dismissAnimated(true);
}

void MainView::initSurface() {
    screen_landscape.store(0, std::memory_order_relaxed);
    legacy_show_panels();
    // The fileBrowser member still holds the browser after this, which lets listFiles add it
    // again.
    fileBrowser->removeFromSuperview();
    legacy_status_reset(1);
}

void MainView::listFiles() {
    addSubview(fileBrowser.get());
    legacy_show_panels();
    // The browser was just added on top and legacy_show_panels then raised the player panel over
    // its lower part, so the panel has to go back down.
    if (legacy_player_view) sendSubviewToBack(legacy_player_view);
    // Before the first run the status view still has the idle layout from its constructor and
    // needs no reset.
    if (player_tid != 0) legacy_status_reset(0);
}

void legacy_show_panels() {
    ui::UIHardware::_setStatusBarHeight(0);
    if (ui::UIApplication *application = ui::UIApplication::sharedApplication()) {
        application->setStatusBarHidden_animated(false, false);
        application->setStatusBarMode_duration(0, 0);
    }
    if (!legacy_main_view) return;
    // Each call puts its view above the earlier ones, so the status view ends on top.
    if (legacy_nav_bar) legacy_main_view->bringSubviewToFront(legacy_nav_bar.get());
    if (legacy_player_view) legacy_main_view->bringSubviewToFront(legacy_player_view);
    if (legacy_status_view) legacy_main_view->bringSubviewToFront(legacy_status_view);
}

void legacy_hide_panels() {
    if (ui::UIApplication *application = ui::UIApplication::sharedApplication())
        application->setStatusBarHidden_animated(true, false);
    if (!legacy_main_view) return;
    // Sending a view to the back puts it behind the screen view as well, so the picture covers it.
    if (legacy_nav_bar) legacy_main_view->sendSubviewToBack(legacy_nav_bar.get());
    if (legacy_player_view) legacy_main_view->sendSubviewToBack(legacy_player_view);
    if (legacy_status_view) legacy_main_view->sendSubviewToBack(legacy_status_view);
}
