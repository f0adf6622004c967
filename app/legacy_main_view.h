#pragma once
// The older single-view interface: one full-screen view with a navigation bar, a file browser
// over the machine's folders and .m3u files, the player panel, the status bar and the screen
// view for the picture. The application shows it only when its mainView is set, which the tab
// interface never does.

#include <cstdint>
#include <string>

#include "app/legacy_browser.h"
#include "app/legacy_panels.h"
#include "app/screen_view.h"
#include "platform/uikit/ui_alert.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_legacy.h"

// The maker's home page (opened from the settings page and the URL alert) and the address
// the idle status bar shows.
extern const char *const legacy_home_page;
extern const char *const legacy_web_address;

class MainView : public ui::UIView,
                 public FileBrowserDelegate,
                 public ui::UINavigationBarDelegate,
                 public ui::UIAlertSheetDelegate,
                 public ui::UIAlertViewDelegate {
  public:
    explicit MainView(const cg::CGRect &frame);

    void createNavBar();
    void setNavBar();
    void createPlayView();
    void createBrowser();
    void navigationBar_buttonClicked(ui::UINavigationBar *, int index) override;
    void fileBrowser_fileSelected(FileBrowser *, const std::string &path) override;
    void alertSheet_buttonClicked(ui::UIAlertSheet *sheet, int index) override;
    void alertView_clickedButtonAtIndex(ui::UIAlertView *, int index) override;
    void load();
    void startPlayer();
    void inputurl();
    void addurl();
    void initSurface();
    void listFiles();
    int savePreferences() { return 1; }
    int getCurrentView() const { return currentView; }

    std::string m_currentFile;
    cg::CGRect mainRect;
    ns::Ref<FileBrowser> fileBrowser;
    ns::Ref<ui::UINavigationItem> navItem;
    int currentView = 0;         // 0 the file list, 1 the settings page
    int currentBrowserPage = 0;  // nothing uses it
    uint64_t player_tid = 0;     // the run started last, 0 before the first
    ns::Ref<ui::UIAlertSheet> selectMedia;
    ns::Ref<ui::UITextField> myTextField;
    ns::Ref<ui::UIAlertView> myAlertView;

  protected:
    ~MainView() override;
};

// The live interface, or null; legacy_nav_bar and legacy_screen_view are kept by it.
extern MainView *legacy_main_view;
extern ns::Ref<ui::UINavigationBar> legacy_nav_bar;
extern ns::Ref<ScreenView> legacy_screen_view;

// The status bar, navigation bar and panels come to the front (the picture in portrait), or go
// behind the picture (full screen).
void legacy_show_panels();
void legacy_hide_panels();
