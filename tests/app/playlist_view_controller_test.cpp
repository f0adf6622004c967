// The Playlist tab over the engine's playlist: rows of title and path, play by row, swipe
// delete, "Del All", and the list file written at the home button.

#include "app/playlist_view_controller.h"

#include <gtest/gtest.h>

#include "app/about_view_controller.h"
#include "engine/play_file.h"
#include "engine/playlist.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_alert.h"
#include "tests/support/launched_app.h"

namespace {

class PlaylistTabTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        write_file(real_path(PLAYLIST_FILE_PATH),
                   "#One\r\n/var/mobile/Media/one.avi\r\n"
                   "#Two\r\n/var/mobile/Media/clip.mov.avi\r\n"
                   "#Three\r\n/var/mobile/Media/three.mp3\r\n");
        launch();
        ASSERT_TRUE(sim.selectTab(3));
        playlist = tab<PlaylistViewController>(3);
        ASSERT_EQ(playlist, playlist_controller);
    }
    void swipe_delete(size_t row) { LaunchedAppTest::swipe_delete(playlist->strTableView.get(), row); }
    PlaylistViewController *playlist = nullptr;
};

TEST_F(PlaylistTabTest, RowsShowTitleAbovePathFromTheModel) {
    EXPECT_EQ(playlist->title(), "Playlist");
    EXPECT_EQ(playlist->array2, (std::vector<std::string>{"One", "Two", "Three"}));
    for (const char *text : {"One", "/var/mobile/Media/one.avi", "Three", "/var/mobile/Media/three.mp3"})
        EXPECT_TRUE(sim.labelVisible(text)) << text;
    EXPECT_EQ(playlist->strTableView->frame(), cg::CGRectMake(0, 48, 320, 316));
    EXPECT_EQ(playlist->strTableView->rowHeight(), 70);
    ASSERT_NE(playlist->banner, nullptr);
    // Changes made to the model show only after a reload request.
    playlist_add_item("Four", "/var/mobile/Media/four.avi");
    EXPECT_FALSE(sim.labelVisible("Four"));
    ui_reload_playlist_view();
    EXPECT_TRUE(sim.labelVisible("Four"));
    snapshot("playlist.png");
}

TEST_F(PlaylistTabTest, SwipeDeleteAndDelAllEmptyTheListAndItsFile) {
    swipe_delete(1);
    EXPECT_EQ(playlist->array2, (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(playlist_count_entries(), 2);
    swipe_delete(1);
    swipe_delete(0);
    EXPECT_TRUE(playlist->array.empty());
    // "Del All" on an empty list, then on a filled one.
    ASSERT_TRUE(sim.tapText("Del All"));
    playlist_add_item("A", "/var/mobile/Media/a.avi");
    ui_reload_playlist_view();
    ASSERT_TRUE(sim.tapText("Del All"));
    EXPECT_TRUE(playlist->array.empty());
    EXPECT_EQ(playlist_count_entries(), 0);
    sim.home();
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "");
}

TEST_F(PlaylistTabTest, PlayingARowUsesTheMarkersOfTheWholePath) {
    static std::vector<std::string> failures;
    failures.clear();
    player_failure.store([](const char *message) { failures.emplace_back(message); });
    // ".mov" inside the name sends even an AVI file to the movie player.
    ASSERT_TRUE(sim.tapText("Two"));
    EXPECT_NE(playlist->modalViewController(), nullptr);
    close_movie_player(playlist);
    ASSERT_TRUE(sim.tapText("Three"));
    EXPECT_EQ(playlist->modalViewController(), nullptr);
    EXPECT_TRUE(wait_player_idle());
    player_failure.store(nullptr);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find("/var/mobile/Media/three.mp3"), std::string::npos) << failures.front();
}

// The row played stays selected after the playback, as on the phone, with its title and path
// drawn in white on the blue so that both stay readable.
TEST_F(PlaylistTabTest, ThePlayedRowStaysSelectedWithItsTextInWhite) {
    player_failure.store([](const char *) {});
    ASSERT_TRUE(sim.tapText("/var/mobile/Media/three.mp3"));
    EXPECT_TRUE(wait_player_idle());
    player_failure.store(nullptr);
    sim.settle();
    ui::UITableViewCell *cell = playlist->strTableView->cellForRowAtIndexPath({0, 2});
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isSelected());
    for (int tag : {1, 2}) {
        auto *label = dynamic_cast<ui::UILabel *>(cell->viewWithTag(tag));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isHighlighted()) << tag;
    }
    snapshot("playlist-selected.png");
    cg::Canvas canvas;
    ASSERT_EQ(cg::readPNG("app-snapshots/playlist-selected.png", &canvas), 0);
    // Over the path's label: white letters on blue, none of the dark grey ones.
    cg::CGPoint at = cell->convertPoint_toView({10, 38}, nullptr);
    int white = 0, dark = 0;
    for (int y = static_cast<int>(at.y); y < static_cast<int>(at.y) + 25; y++)
        for (int x = static_cast<int>(at.x); x < static_cast<int>(at.x) + 300; x++) {
            uint32_t p = canvas.at(x, y);
            int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r > 220 && g > 220 && b > 220) white++;
            if (r < 110 && g < 110 && b < 110) dark++;
        }
    EXPECT_GT(white, 100);
    EXPECT_EQ(dark, 0);
    // Another row drawn afresh is not selected and keeps its colours.
    ui::UITableViewCell *other = playlist->strTableView->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->isSelected());
    EXPECT_FALSE(dynamic_cast<ui::UILabel *>(other->viewWithTag(2))->isHighlighted());
}

TEST_F(PlaylistTabTest, AddArrayOfItemsAppendsUntitledlessEntriesAndShowsTheTab) {
    ASSERT_TRUE(sim.selectTab(1));
    playlist->addArrayOfItems({"/var/mobile/Media/one.avi", "/var/mobile/Media/new.avi"});
    EXPECT_EQ(tab_bar_controller->selectedIndex(), 3u);
    EXPECT_EQ(playlist->array.back(), "/var/mobile/Media/new.avi");
    EXPECT_EQ(playlist->array2.back(), "");
    EXPECT_EQ(playlist->array.size(), 4u);
    playlist->showAbout();
    EXPECT_NE(dynamic_cast<AboutViewController *>(playlist->navigationController()->topViewController()),
              nullptr);
}

}  // namespace
