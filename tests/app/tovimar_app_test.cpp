// The application launched on the headless screen in an empty device root: the data folder and
// lists, the six tabs, the followed volume, and the home button that writes the lists and ends.

#include "app/tovimar_app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_data.h"
#include "app/list_rows.h"
#include "app/settings_view_controller.h"
#include "app/web_view_controller.h"
#include "engine/playlist.h"
#include "platform/backend/headless/headless_display.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"
#include "tests/support/launched_app.h"

namespace {

// Each test gets a freshly launched application, so the default lists and the first tab are the
// known starting point.
class AppTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        launch();
    }
};

TEST_F(AppTest, LaunchShowsTheSixTabsInOrderWithTheSettingsTabLive) {
    // The globals must name the very objects the application owns, since the rest of the code
    // reaches the application and its window through them.
    EXPECT_EQ(app_instance, application.get());
    EXPECT_EQ(app_window, application->window.get());
    ASSERT_TRUE(tab_bar_controller);
    // The tabs start below the top 20 points and reach the bottom edge: 20 + 460 = 480.
    EXPECT_EQ(tab_bar_controller->view()->frame(), cg::CGRectMake(0, 20, 320, 460));
    const char *titles[] = {"Browser", "Files", "Streams", "Playlist", "Settings", "About"};
    const auto &controllers = tab_bar_controller->viewControllers();
    ASSERT_EQ(controllers.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(controllers[i]->tabBarItem()->title(), titles[i]) << i;
        // The browser at index 0 stands alone; the other five tabs sit in navigation controllers,
        // which is what lets them push forms such as the new-stream one.
        EXPECT_EQ(dynamic_cast<ui::UINavigationController *>(controllers[i].get()) != nullptr, i != 0) << i;
    }
    EXPECT_EQ(tab_bar_controller->selectedIndex(), 0u);
    // The bar shows the titles: a tap on one opens its tab.
    ASSERT_TRUE(sim.tapText("Settings"));
    EXPECT_EQ(tab_bar_controller->selectedIndex(), 4u);
    EXPECT_TRUE(sim.labelVisible("TV Out:"));
    EXPECT_EQ(ui_subtitles_enabled(), 1);
    EXPECT_EQ(ui_tv_out_enabled(), 0);
    std::filesystem::create_directories("app-snapshots");
    EXPECT_TRUE(sim.snapshot("app-snapshots/settings.png"));
}

// The application is the banners' delegate and names its publisher.
TEST_F(AppTest, TheApplicationAnswersTheBannersForItsPublisher) {
    // Asks through the delegate interface, as a banner would, and then checks that the shared list
    // banner carries the same identifier.
    ads::AdBannerDelegate *delegate = application.get();
    EXPECT_EQ(delegate->publisherId(), ads::publisherIdSetting());
    EXPECT_TRUE(ads::validPublisherId(delegate->publisherId()));
    EXPECT_EQ(list_banner()->publisherId(), delegate->publisherId());
}

// The browser's toolbar and a pushed form, as the phone lays them out: forward ends before the
// address field, Bookmarks stays on the bar, and the form's title is clear of its buttons.
TEST_F(AppTest, BrowserToolbarAndPushedFormLeaveNoControlCoveredOrCut) {
    std::filesystem::create_directories("app-snapshots");
    ASSERT_TRUE(sim.tapText("Browser"));
    auto *browser = dynamic_cast<WebViewController *>(tab_bar_controller->viewControllers()[0].get());
    ASSERT_TRUE(browser);
    // Frames are settled by layout, so it is forced before they are read; otherwise the checks
    // could measure positions from before the toolbar was arranged.
    ui::layoutIfNeeded(*browser->toolbar);
    std::vector<cg::CGRect> buttons;
    for (const auto &view : browser->toolbar->subviews())
        if (dynamic_cast<ui::UIBarItemButton *>(view.get())) buttons.push_back(view->frame());
    ASSERT_EQ(buttons.size(), 3u);
    double field_start = browser->urlField->frame().origin.x;
    for (const cg::CGRect &b : buttons) {
        // A button passes if it lies wholly to the left or wholly to the right of the field.
        // Touching edges are allowed, and the next check keeps the button inside the 320-point
        // screen.
        EXPECT_TRUE(b.origin.x + b.size.width <= field_start ||
                    b.origin.x >= field_start + browser->urlField->frame().size.width)
            << b.origin.x;
        EXPECT_LE(b.origin.x + b.size.width, 320);
    }
    EXPECT_TRUE(sim.snapshot("app-snapshots/browser-toolbar.png"));

    ASSERT_TRUE(sim.tapText("Streams"));
    ASSERT_TRUE(sim.tapText("+"));
    auto *stack = dynamic_cast<ui::UINavigationController *>(tab_bar_controller->viewControllers()[2].get());
    ASSERT_TRUE(stack);
    // The stack holds the stream list and the form pushed on it, so index 1 below is the form.
    ASSERT_EQ(stack->viewControllers().size(), 2u);
    ui::UINavigationBar *bar = stack->navigationBar();
    ui::layoutIfNeeded(*bar);
    ui::UIFont font;
    // Returns the space given to the title and fills in the font it is drawn with, which may be
    // smaller than the usual one. The width check below has to measure with that same font.
    cg::CGRect title = bar->titleFrame(&font);
    for (const auto &view : bar->subviews()) {
        // The bar has other subviews, such as the title's own, so anything that is not a button is
        // passed over.
        if (!dynamic_cast<ui::UIButton *>(view.get())) continue;
        cg::CGRect b = view->frame();
        EXPECT_TRUE(b.origin.x + b.size.width <= title.origin.x ||
                    b.origin.x >= title.origin.x + title.size.width)
            << b.origin.x;
    }
    // The whole title shows, at most a little smaller.
    EXPECT_LE(ui::textWidth(stack->viewControllers()[1]->title(), font), title.size.width);
    EXPECT_TRUE(sim.snapshot("app-snapshots/pushed-form.png"));
}

TEST_F(AppTest, LaunchLoadsTheDefaultListsAndFollowsTheVolume) {
    // In an empty device root the playlist starts with nothing, while streams and bookmarks each
    // get one default entry.
    EXPECT_EQ(playlist_count_entries(), 0);
    EXPECT_EQ(streamlist_count_entries(), 1);
    EXPECT_EQ(bookmarklist_count_entries(), 1);
    // The volume is set on the system's side and read back from the engine's variable, so the
    // value must have travelled through the notification set up at launch.
    AVSystemController::sharedAVSystemController()->setActiveCategoryVolume(0.4f);
    EXPECT_FLOAT_EQ(system_volume.load(), 0.4f);
    // The controller is shared and outlives this test, so full volume is put back for the ones
    // that follow.
    AVSystemController::sharedAVSystemController()->setActiveCategoryVolume(1.0f);
}

TEST_F(AppTest, HomeWritesTheThreeListsWithCrLfAndEnds) {
    // Items go straight into the engine's list without passing through a tab, so the file must
    // come from that list and not from what a tab shows.
    ASSERT_TRUE(playlist_add_item("one", "/var/mobile/Media/one.avi"));
    ASSERT_TRUE(playlist_add_item("two", "/var/mobile/Media/two.mp3"));
    sim.home();
    // The test still holds the application object after it has ended, which is why its state can
    // be asked here.
    EXPECT_TRUE(application->isTerminated());
    // Each item takes two lines, the name after a # and then its path, in the order they were
    // added. The stream and bookmark files are written too, though nothing changed their default
    // entries.
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)),
              "#one\r\n/var/mobile/Media/one.avi\r\n#two\r\n/var/mobile/Media/two.mp3\r\n");
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)),
              std::string("#Flash Video\r\n") + app_default_stream_url + "\r\n");
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)),
              std::string("#Delvantrix\r\n") + app_default_bookmark_url + "\r\n");
    // Ending releases the global tab bar controller, so nothing may use the tabs after the home
    // button.
    EXPECT_FALSE(tab_bar_controller);
}

}  // namespace
