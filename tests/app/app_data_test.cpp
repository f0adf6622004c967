// The application's data at launch and suspend: the data folder and list files, the followed
// volume, and the list files written at suspend.

#include "app/app_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/log.h"
#include "engine/playlist.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/celestial/system_volume.h"
#include "tests/support/launched_app.h"
#include "tests/support/media.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_root.h"
#include "tests/support/xvfb.h"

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

    std::string title, url;
    EXPECT_EQ(playlist_count_entries(), 0);
    ASSERT_EQ(streamlist_count_entries(), 1);
    ASSERT_EQ(streamlist_get_entry(0, &title, &url), 0);
    EXPECT_EQ(title, "Flash Video");
    EXPECT_EQ(url, app_default_stream_url);
    ASSERT_EQ(bookmarklist_count_entries(), 1);
    ASSERT_EQ(bookmarklist_get_entry(0, &title, &url), 0);
    EXPECT_EQ(title, "Delvantrix");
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

// The application run with a script while another run edits the list files: a list this run
// did not change (a playlist of another player's lines) is left byte for byte, with the other's
// entry; one it changed (a stream added on the streams tab) gets this run's entry added to the
// file as the other left it, said in a line, when a signal ends the run.
TEST_F(AppDataTest, TwoRunsAtOnceLoseNoEntry) {
    keep_browser_offline();
    const std::string long_path = "/var/mobile/Media/" + std::string(282, 'p');
    const std::string playlist = "#EXTM3U\n#EXTINF:61,Artist - Song\n" + long_path + "\n\n[playlist]\n#" +
                                 std::string(200, 'T') + "\r\nmusic/b.mp3\r\n#Last\n/var/mobile/Media/d.avi";
    const std::string streams = "#Old\r\nhttp://127.0.0.1/old.mp3\r\n";
    const std::string playlist_file = real_path(PLAYLIST_FILE_PATH),
                      streams_file = real_path(STREAMLIST_FILE_PATH);
    write_file(playlist_file, playlist);
    write_file(streams_file, streams);
    write_file(real_path(BOOKMARKLIST_FILE_PATH), "");
    const std::string script = root + "/script.txt", output = root + "/output.txt",
                      mark = root + "/added.png";
    write_file(script,
               "tab 2\ntap +\ntap Stream Item Name\ntype Mine\ntap Stream Item URL\n"
               "type http://127.0.0.1/mine.mp3\ntap Save\nexpect-label Mine\nsnapshot " +
                   mark + "\nwait 30\n");
    const pid_t run = spawn_program(
        {TOVIMAR_PLAYER_PATH, "--headless", "--script", script},
        {"TOVIMAR_ROOT=" + root, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, output);
    int status = 0;
    ASSERT_TRUE(wait_for_program_up(
        run, [&] { return file_exists(mark); }, &status))
        << read_file(output);
    auto append = [](const std::string &file, const std::string &text) {
        std::FILE *out = std::fopen(file.c_str(), "ab");
        ASSERT_NE(out, nullptr);
        std::fputs(text.c_str(), out);
        std::fclose(out);
    };
    append(playlist_file, "\n/var/mobile/Media/theirs.avi\n");
    append(streams_file, "#Theirs\r\nhttp://127.0.0.1/theirs.mp3\r\n");
    kill(run, SIGTERM);
    ASSERT_GE(wait_for_program_end(run, 20, &status), 0) << read_file(output);
    const std::string said = read_file(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << "\n" << said;
    EXPECT_TRUE(same_bytes(read_file(playlist_file), playlist + "\n/var/mobile/Media/theirs.avi\n"));
    EXPECT_EQ(read_file(streams_file),
              streams + "#Theirs\r\nhttp://127.0.0.1/theirs.mp3\r\n#Mine\r\nhttp://127.0.0.1/mine.mp3\r\n");
    EXPECT_NE(said.find("tovimar: " + streams_file + " was changed by another run since it was read"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find(playlist_file), std::string::npos) << said;
}

// A stop while the application launches over a playlist of a million entries (its load, then
// the tab's copy of it) ends the run within a second or so, at any moment of the launch, and
// leaves the list files as they were; the time once went to rewriting and freeing the lists,
// then to copying them onto the tabs.
TEST_F(AppDataTest, AStopWhileLongListsLoadEndsTheRunAtOnce) {
    keep_browser_offline();
    std::string playlist;
    for (int i = 0; i < 1'000'000; i++)
        playlist += "#Song " + std::to_string(i) + "\r\n/var/mobile/Media/" + std::to_string(i) + ".mp3\r\n";
    const std::string log = real_path(LOG_FILE_PATH);
    write_file(real_path(PLAYLIST_FILE_PATH), playlist);
    const std::string script = root + "/script.txt", output = root + "/output.txt";
    write_file(script, "wait 30\n");
    // Started, once the log says so (the lists are read just after); -1 when it did not start.
    auto start = [&] {
        std::remove(log.c_str());
        const pid_t run = spawn_program(
            {TOVIMAR_PLAYER_PATH, "--headless", "--script", script},
            {"TOVIMAR_ROOT=" + root, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, output);
        int status = 0;
        if (!wait_for_program_up(
                run, [&] { return read_file(log).find("started on model") != std::string::npos; }, &status))
            return pid_t{-1};
        return run;
    };
    // The whole launch first, for how long it takes here.
    pid_t run = start();
    ASSERT_GT(run, 0) << read_file(output);
    const auto from = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_TRUE(wait_for_program_up(
        run, [&] { return read_file(output).find("running headless") != std::string::npos; }, &status));
    const double launch_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    stop_program(run);
    for (double part : {0.3, 0.6}) {
        SCOPED_TRACE("signalled at " + std::to_string(part) + " of the launch's " + std::to_string(launch_s) +
                     " s");
        run = start();
        ASSERT_GT(run, 0) << read_file(output);
        std::this_thread::sleep_for(std::chrono::duration<double>(launch_s * part));
        kill(run, SIGTERM);
        const double took = wait_for_program_end(run, 30, &status);
        ASSERT_GE(took, 0) << read_file(output);
        // A sanitizer build's address space takes a while to go on a loaded machine.
        EXPECT_LT(took, 2.0) << read_file(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        EXPECT_TRUE(same_bytes(read_file(real_path(PLAYLIST_FILE_PATH)), playlist));
    }
}
