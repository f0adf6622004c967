// The application's data at launch and suspend: the data folder and list files, the followed
// volume, and the list files written at suspend.

#include "app/app_data.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/playlist.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/celestial/system_volume.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"

class AppDataTest : public TempRootTest {
  protected:
    void TearDown() override {
        lists_free_all();
        TempRootTest::TearDown();
    }
};

TEST_F(AppDataTest, FirstLaunchMakesTheFolderAndTheThreeListFiles) {
    app_prepare_lists();
    EXPECT_TRUE(file_exists(real_path(LISTS_FOLDER)));
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "");
    EXPECT_TRUE(file_exists(real_path(PLAYLIST_FILE_PATH)));
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)),
              std::string("#Flash Video\r\n") + app_default_stream_url + "\r\n");
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)),
              std::string("#Delvantrix\r\n") + app_default_bookmark_url + "\r\n");

    char title[PLAYLIST_TITLE_SIZE];
    char url[512];
    EXPECT_EQ(playlist_count_entries(), 0);
    ASSERT_EQ(streamlist_count_entries(), 1);
    ASSERT_EQ(streamlist_get_entry(0, title, url), 0);
    EXPECT_STREQ(title, "Flash Video");
    EXPECT_STREQ(url, app_default_stream_url);
    ASSERT_EQ(bookmarklist_count_entries(), 1);
    ASSERT_EQ(bookmarklist_get_entry(0, title, url), 0);
    EXPECT_STREQ(title, "Delvantrix");
}

TEST_F(AppDataTest, LaunchLeavesExistingListFilesAsTheyAre) {
    app_prepare_lists();
    lists_free_all();
    const std::string streams = "#A\r\nhttp://a/1\r\n#B\r\nhttp://b/2\r\n";
    write_file(real_path(STREAMLIST_FILE_PATH), streams);
    write_file(real_path(BOOKMARKLIST_FILE_PATH), "");
    write_file(real_path(PLAYLIST_FILE_PATH), "#x\r\n/var/mobile/Media/x.avi\r\n");
    app_prepare_lists();
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)), streams);
    EXPECT_EQ(read_file(real_path(BOOKMARKLIST_FILE_PATH)), "");
    EXPECT_EQ(streamlist_count_entries(), 2);
    EXPECT_EQ(bookmarklist_count_entries(), 0);
    EXPECT_EQ(playlist_count_entries(), 1);
}

TEST_F(AppDataTest, SuspendWritesTheListsWithCrLfAndFreesThem) {
    app_prepare_lists();
    ASSERT_TRUE(playlist_add_item("clip", "/var/mobile/Media/clip.avi"));
    EXPECT_TRUE(app_suspend_save(2000));
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "#clip\r\n/var/mobile/Media/clip.avi\r\n");
    EXPECT_EQ(read_file(real_path(STREAMLIST_FILE_PATH)),
              std::string("#Flash Video\r\n") + app_default_stream_url + "\r\n");
    EXPECT_EQ(playlist_count_entries(), 0);
    EXPECT_EQ(streamlist_count_entries(), 0);
}

TEST_F(AppDataTest, SystemVolumeFollowsTheControllerWithinRange) {
    AVSystemController *avs = AVSystemController::sharedAVSystemController();
    avs->setActiveCategoryVolume(0.25f);
    system_volume.store(1.0f);
    app_follow_system_volume();
    EXPECT_FLOAT_EQ(system_volume.load(), 0.25f);
    struct Case {
        float set;
        float seen;
    } cases[] = {{0.75f, 0.75f}, {0.0f, 0.0f}, {3.0f, 1.0f}, {-1.0f, 0.0f}};
    for (const Case &c : cases) {
        avs->setActiveCategoryVolume(c.set);
        EXPECT_FLOAT_EQ(system_volume.load(), c.seen) << c.set;
    }
    app_stop_following_volume();
    avs->setActiveCategoryVolume(0.5f);
    EXPECT_FLOAT_EQ(system_volume.load(), 0.0f);
    avs->setActiveCategoryVolume(1.0f);
    system_volume.store(1.0f);
}
