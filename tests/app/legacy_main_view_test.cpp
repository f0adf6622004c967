// The single-view interface set as the application's mainView and shown by its resume
// handler: the browser over a temporary folder and an .m3u file, playback through load on the
// scripted player, the status bar's states, the settings page and the full-screen tap.

#include "app/legacy_main_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/ini_file.h"
#include "app/tovimar_app.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "output/screen_state.h"
#include "platform/backend/headless/headless_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_font.h"
#include "platform/uikit/ui_simulator.h"
#include "tests/support/player_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Brings the single-view interface up on a headless display, on top of the scripted player that
// PlayerTest provides. The run loop, the display and several globals are shared by the whole
// process, so both SetUp and TearDown reset them. Tests act through sim or call the view directly,
// then read the globals and the player's trace.
class LegacyMainViewTest : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        ui::useHeadlessDisplay();
        legacy_m3u_mode = 0;
        // The browser opens on /private/var at resume, so the folder is made under the data root
        // beforehand.
        std::filesystem::create_directories(platform_path("/private/var"));
        std::filesystem::create_directories(platform_path("/Applications/tovimar.app"));
        application = ns::Ref<app>::adopt(new app());
        // The main view must be set before the resume call, since that is what puts it in a
        // window. The view member is a plain pointer; the application holds the reference.
        application->mainView = ns::make<MainView>(cg::CGRectMake(0, 0, 320, 480));
        application->applicationDidResume();
        view = application->mainView.get();
        sim.settle();
    }
    void TearDown() override {
        // The player is told to stop and waited for before any view is released, so that its
        // thread is not still at work while the screen view goes away.
        req_stop.store(1);
        player_send_quit();
        player_wait_idle();
        view = nullptr;
        application->mainView = nullptr;
        application->window = nullptr;
        application = nullptr;
        screen_view = nullptr;
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        // Put back to 20 so that a height set during one test does not carry over into the next.
        ui::UIHardware::_setStatusBarHeight(20);
        PlayerTest::TearDown();
    }

    // Copies the paths out by asking for entries from 0 up until the call returns something other
    // than 0. Titles are not wanted, hence the null.
    Rows playlistPaths() {
        Rows paths;
        std::string path;
        for (int i = 0; playlist_get_entry(i, nullptr, &path) == 0; i++) paths.push_back(path);
        return paths;
    }

    // Runs the main loop until the player is idle; false after ten seconds.
    bool runToIdle() {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (player_busy()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            // Turning the loop instead of sleeping lets work queued for the main thread run while
            // the player plays. The limit is checked between turns.
            ns::RunLoop::main().runOnce(1000);
        }
        return true;
    }

    ns::Ref<app> application;
    MainView *view = nullptr;
    ui::Simulator sim;
};

TEST_F(LegacyMainViewTest, ResumeShowsTheMainViewInANewFullScreenWindowOverTheDataFolder) {
    EXPECT_EQ(legacy_main_view, view);
    ASSERT_TRUE(application->window);
    EXPECT_EQ(ui::UIWindow::keyWindow(), application->window.get());
    EXPECT_EQ(application->window->frame(), cg::CGRectMake(0, 0, 320, 480));
    EXPECT_EQ(application->statusBarMode(), 2);
    EXPECT_EQ(view->fileBrowser->path(), platform_path("/private/var"));
    EXPECT_EQ(legacy_nav_bar->topItem()->title(), "tovimar");
    EXPECT_EQ(view->subviews().back().get(), view->fileBrowser.get()) << "the browser is in front";
    EXPECT_EQ(legacy_screen_view.get(), screen_view.get());
}

TEST_F(LegacyMainViewTest, BrowserListsFoldersAndMediaAndGoesUpWithDotDot) {
    // The names cover the edge cases: an upper-case extension still counts as media, the dots
    // inside "a..b.wmv" are not taken for the way up, the .m3u is listed but not queued, and the
    // .txt is left out altogether.
    std::string media = root + "/media";
    make_file("media/clip.avi");
    make_file("media/song.MP3");
    make_file("media/news.ts");
    make_file("media/list.m3u");
    make_file("media/notes.txt");
    make_file("media/a..b.wmv");
    std::filesystem::create_directories(media + "/Movies");

    view->fileBrowser->setPath(media);
    sim.settle();
    // In name order by character code, as the platform lists a folder.
    EXPECT_EQ(view->fileBrowser->rows(),
              (Rows{"..", "Movies", "a..b.wmv", "clip.avi", "list.m3u", "news.ts", "song.MP3"}));
    EXPECT_EQ(playlistPaths(),
              (Rows{media + "/a..b.wmv", media + "/clip.avi", media + "/news.ts", media + "/song.MP3"}))
        << "media files, not lists, become the playlist";
    // This is not the number of entries, which is four here; it stays 0 for a plain folder and is
    // 1 once an .m3u has been opened.
    EXPECT_EQ(playlist_get_count(), 0);
    EXPECT_EQ(legacy_status_view->title->text(), media) << "the status bar shows the listed folder";
    EXPECT_EQ(legacy_status_view->link->text(), legacy_web_address);
    std::filesystem::create_directories("app-snapshots");
    EXPECT_TRUE(sim.snapshot("app-snapshots/legacy_main_view.png"));

    ASSERT_TRUE(sim.tapText("Movies"));
    EXPECT_EQ(view->fileBrowser->path(), media + "/Movies");
    EXPECT_EQ(view->fileBrowser->rows(), Rows{".."});
    ASSERT_TRUE(sim.tapText(".."));
    // Going up leaves a slash at the end. The next ".." must still climb a level, from "media/" to
    // the root, and not merely drop that slash.
    EXPECT_EQ(view->fileBrowser->path(), media + "/");
    ASSERT_TRUE(sim.tapText(".."));
    EXPECT_EQ(view->fileBrowser->path(), root + "/");
    EXPECT_NE(std::find(view->fileBrowser->rows().begin(), view->fileBrowser->rows().end(), "media"),
              view->fileBrowser->rows().end());
    EXPECT_EQ(legacy_m3u_mode, 0);
}

TEST_F(LegacyMainViewTest, M3uShowsItsMediaEntriesAndLoadPlaysTheChosenOne) {
    script(format, 0.2, true, false);
    std::string clip = make_file("media/clip.avi");
    std::string list = root + "/media/list.M3U";
    // Four addresses, but three entries are expected below: the last address has no "#" title line
    // of its own. The notes entry is titled but is not media, so it counts as an entry and gets no
    // row.
    write_file(list, "#Clip\r\n" + clip + "\r\n#Notes\r\n" + root + "/media/notes.txt\r\n#Song\r\n" + root +
                         "/media/song.mp3\r\nhttp://example.com/live.flv\r\n");
    view->fileBrowser->setPath(root + "/media");
    sim.settle();
    ASSERT_TRUE(sim.tapText("list.M3U"));
    EXPECT_EQ(legacy_m3u_mode, 1);
    EXPECT_EQ(playlist_get_count(), 1);
    EXPECT_EQ(view->fileBrowser->rows(), (Rows{"..", clip, root + "/media/song.mp3"}))
        << "entries that are not media stay in the playlist but not in the rows";
    EXPECT_EQ(playlist_count_entries(), 3);

    ASSERT_TRUE(sim.tapText(clip));
    EXPECT_NE(view->player_tid, 0u);
    ASSERT_TRUE(runToIdle());
    Rows played;
    // Only the events that start with "play " matter; the five characters cut off leave the path.
    for (const std::string &event : trace())
        if (event.rfind("play ", 0) == 0) played.push_back(event.substr(5));
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.front(), clip) << "the list's own path is cut from the chosen row";
    EXPECT_GE(frames_drawn(), 1u);
}

TEST_F(LegacyMainViewTest, ResetStateSwitchesTheStatusBetweenPlayingIdleAndPath) {
    StatusView *status = legacy_status_view;
    ASSERT_NE(status, nullptr);
    // A part counts as shown when it is a subview of the status bar, because the reset adds and
    // removes parts instead of hiding them.
    auto shown = [status](const auto &part) { return part->superview() == status; };
    flag_repeat.store(1);
    flag_random.store(0);

    legacy_status_reset(1);
    // The list of rotations grows over the whole test, so each later check repeats the earlier
    // turns and adds the new ones.
    EXPECT_EQ(ui->rotations(), (std::vector<int>{180, 90}));
    EXPECT_FALSE(shown(status->title));
    EXPECT_FALSE(shown(status->link));
    EXPECT_TRUE(shown(status->time));
    EXPECT_TRUE(shown(status->duration));
    EXPECT_TRUE(shown(status->seekSlider));
    EXPECT_TRUE(shown(status->repeat));
    EXPECT_FALSE(shown(status->norepeat));
    EXPECT_TRUE(shown(status->norandom));
    EXPECT_FALSE(shown(status->random));

    // Faces swap on the bar while it plays.
    ASSERT_TRUE(sim.tapView(status->repeat.get()));
    EXPECT_EQ(flag_repeat.load(), 0);
    EXPECT_TRUE(shown(status->norepeat));
    EXPECT_FALSE(shown(status->repeat));

    // Values other than the defaults, so that the "00:00" and 0 checked below can only come from
    // the reset.
    status->time->setText("01:02");
    status->seekSlider->setValue(0.5f);
    screen_landscape.store(0);
    legacy_status_reset(0);
    EXPECT_EQ(ui->rotations(), (std::vector<int>{180, 90, 90})) << "portrait is turned back";
    EXPECT_TRUE(shown(status->title));
    EXPECT_TRUE(shown(status->link));
    for (ui::UIView *part : std::initializer_list<ui::UIView *>{
             status->time.get(), status->duration.get(), status->seekSlider.get(), status->repeat.get(),
             status->norepeat.get(), status->random.get(), status->norandom.get()})
        EXPECT_FALSE(shown(part));
    EXPECT_EQ(status->time->text(), "00:00");
    EXPECT_EQ(status->seekSlider->value(), 0.0f);
    EXPECT_EQ(screen_landscape.load(), 0);

    view->fileBrowser->setPath(root);
    // Emptied first, so that the path found afterwards was put there by the reset and not by
    // setPath.
    status->title->setText("");
    legacy_status_reset(2);
    EXPECT_EQ(status->title->text(), root);
    EXPECT_EQ(status->link->text(), legacy_web_address);
    EXPECT_EQ(ui->rotations().size(), 3u) << "showing the path turns nothing";
}

// The status bar's times past an hour show their hours and shrink to fit the 45-point labels.
TEST_F(LegacyMainViewTest, StatusTimesPastAnHourShowHoursAndFit) {
    StatusView *status = legacy_status_view;
    ASSERT_NE(status, nullptr);
    player_running.store(1);
    // 3668.4 seconds are 3600 + 60 + 8.4, shown as 1:01:08 with the fraction dropped; 3900 are
    // 3600 + 300, shown as 1:05:00.
    play_position_published.store(3668.4);
    play_duration.store(3900);
    status->handleTimer(nullptr);
    player_running.store(0);
    EXPECT_EQ(status->time->text(), "1:01:08");
    EXPECT_EQ(status->duration->text(), "1:05:00");
    for (ui::UILabel *label : {status->time.get(), status->duration.get()}) {
        ui::UIFont font = label->font();
        // The label's font keeps its nominal size, so the width is measured at the size really
        // drawn. The shrinking must not go below 11 points.
        font.pointSize = label->drawnFontSize();
        EXPECT_LE(ui::textWidth(label->text(), font), label->bounds().size.width) << label->text();
        EXPECT_GE(font.pointSize, 11) << label->text();
    }
}

TEST_F(LegacyMainViewTest, SettingsPageButtonsOpenTheHomePageAndCreateTheEmptyIniFileOnReturn) {
    std::string ini = platform_path(INI_FILE_PATH);
    // Old contents, so that the size of 0 after "Back" shows the file was emptied and not just
    // left in place.
    write_file(ini, "old settings");
    view->navigationBar_buttonClicked(legacy_nav_bar.get(), 0);
    EXPECT_EQ(view->getCurrentView(), 1);
    EXPECT_EQ(legacy_nav_bar->topItem()->title(), "Settings");
    sim.settle();
    ASSERT_TRUE(sim.tapText("About"));
    EXPECT_EQ(application->openedURLs(), Rows{legacy_home_page});
    ASSERT_TRUE(sim.tapText("Back"));
    EXPECT_EQ(view->getCurrentView(), 0);
    EXPECT_EQ(legacy_nav_bar->topItem()->title(), "tovimar");
    EXPECT_EQ(view->subviews().back().get(), view->fileBrowser.get());
    ASSERT_TRUE(std::filesystem::exists(ini));
    EXPECT_EQ(std::filesystem::file_size(ini), 0u);

    // On the file list with an .m3u shown, the left button asks for a URL.
    legacy_m3u_mode = 1;
    view->navigationBar_buttonClicked(legacy_nav_bar.get(), 1);
    ASSERT_TRUE(view->myAlertView);
    EXPECT_EQ(view->myAlertView->title(), "Input URL!");
    EXPECT_TRUE(view->myTextField->isFirstResponder());
    ASSERT_TRUE(sim.tapAlertButton(1));
    // One address from "About" and one more from this alert button.
    EXPECT_EQ(application->openedURLs().size(), 2u);
    EXPECT_FALSE(view->myAlertView);
    EXPECT_FALSE(application->isTerminated());
}

TEST_F(LegacyMainViewTest, TapOnThePictureTurnsItFullScreenAndBackOnlyWhilePlaying) {
    // Takes the browser off the main view, so that the touches below land on the picture.
    view->initSurface();
    sim.settle();
    EXPECT_EQ(view->fileBrowser->superview(), nullptr);
    struct Case {
        int running;
        cg::CGPoint point;
        int landscape_after;
        std::vector<int> rotations;
    } cases[] = {
        {0, {160, 200}, 0, {}},       // nothing plays
        {1, {160, 60}, 0, {}},        // portrait, above the full-screen area
        {1, {160, 200}, 1, {90}},     // portrait, inside it
        {1, {10, 10}, 0, {90, 270}},  // landscape: anywhere turns it back
    };
    // Turns made before the loop are cut off the front of the list. What remains adds up from row
    // to row, so the last row expects both the 90 that turned the picture and the 270 that turned
    // it back.
    std::vector<int> before = ui->rotations();
    // The rows depend on their order, as each starts in the orientation the one before left: the
    // third turns to landscape, which the fourth needs in order to turn back.
    for (const Case &c : cases) {
        player_running.store(c.running);
        ui::deliverTouch(ui::TouchPhase::Began, c.point);
        ui::deliverTouch(ui::TouchPhase::Ended, c.point);
        EXPECT_EQ(screen_landscape.load(), c.landscape_after) << c.point.x << "," << c.point.y;
        std::vector<int> turned = ui->rotations();
        turned.erase(turned.begin(), turned.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(turned, c.rotations) << c.point.x << "," << c.point.y;
    }
    EXPECT_FALSE(application->isStatusBarHidden()) << "the panels are back";
    // Cleared by hand because the test set the flag itself, without a player run that would end
    // and clear it.
    player_running.store(0);
}

}  // namespace
