// The Playlist tab's deletes and "Del All" while the player thread walks the playlist: the
// list model's lock and its rule for the current entry keep both sides safe.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/playlist_view_controller.h"
#include "engine/playlist.h"
#include "tests/support/launched_app.h"

namespace {

// Runs the tab's deletes against the engine's playlist, first on one thread to pin down where the
// current entry goes, then with a second thread stepping through the same list. The fixture
// supplies forty entries and the open tab; the tests compare the tab's rows with the engine's own
// answers.
class PlaylistWhilePlayingTest : public LaunchedAppTest {
  protected:
    void SetUp() override {
        LaunchedAppTest::SetUp();
        std::string list;
        for (int i = 0; i < 40; i++)
            list += "#Entry " + std::to_string(i) + "\r\n/var/mobile/Media/" + std::to_string(i) + ".avi\r\n";
        // Written before launch(), since the rows the tests delete come from this file.
        write_file(real_path(PLAYLIST_FILE_PATH), list);
        launch();
        ASSERT_TRUE(sim.selectTab(3));
        playlist = playlist_controller;
        ASSERT_NE(playlist, nullptr);
    }
    void swipe_delete_first_row() { swipe_delete(playlist->strTableView.get(), 0); }

    PlaylistViewController *playlist = nullptr;
};

TEST_F(PlaylistWhilePlayingTest, DeletingThePlayingRowMovesTheCurrentEntryToTheNext) {
    playlist_select_by_path("/var/mobile/Media/0.avi");
    swipe_delete_first_row();
    std::string path;
    ASSERT_EQ(playlist_copy_current(&path), 0);
    EXPECT_EQ(path, "/var/mobile/Media/1.avi");
    ASSERT_TRUE(sim.tapText("Del All"));
    EXPECT_EQ(playlist_copy_current(&path), -1);
}

TEST_F(PlaylistWhilePlayingTest, DeletesAndDelAllWhileThePlayerWalksTheList) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread player([&] {
        std::string path;
        while (!stop.load()) {
            playlist_next();
            // A result of -1 is normal here, as "Del All" leaves no current entry; only a
            // successful copy with a damaged path counts as bad.
            if (playlist_copy_current(&path) == 0 && !path.starts_with("/var/mobile/Media/")) bad++;
            playlist_pick_random(&path);
        }
    });
    for (int round = 0; round < 3; round++) {
        // Round one goes from 40 rows to 35, later rounds from 20 to 15, so "Del All" still has
        // entries to remove.
        for (int i = 0; i < 5 && !playlist->array.empty(); i++) swipe_delete_first_row();
        EXPECT_TRUE(sim.tapText("Del All"));
        EXPECT_TRUE(playlist->array.empty());
        for (int i = 0; i < 20; i++)
            playlist_add_item("Again", ("/var/mobile/Media/again" + std::to_string(i) + ".avi").c_str());
        // Added entries reach the tab's array only through this reload.
        ui_reload_playlist_view();
        EXPECT_EQ(playlist->array.size(), 20u);
    }
    // Must precede join(), or the loop would never end.
    stop.store(true);
    player.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(playlist_count_entries(), 20);
}

}  // namespace
