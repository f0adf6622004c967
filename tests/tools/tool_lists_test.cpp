// "tovimar-tool lists" loads the fixture lists and walks the playlist; the lists, unchanged, are
// left as they were, byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "engine/playlist.h"
#include "tests/support/files.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_root.h"
#include "tests/support/xvfb.h"

namespace {
const char *const list_files[] = {PLAYLIST_FILE_PATH, STREAMLIST_FILE_PATH, BOOKMARKLIST_FILE_PATH};

class ToolListsTest : public TempRootTest {
  protected:
    static std::string fixture(const std::string &device_path) {
        return read_file(std::string(TOVIMAR_SOURCE_DIR) + "/tests/engine/fixtures/lists" +
                         device_path.substr(device_path.rfind('/')));
    }

    void install_fixtures() {
        for (const char *file : list_files) {
            std::string text = fixture(file);
            ASSERT_FALSE(text.empty()) << file;
            write_file(real_path(file), text);
        }
    }

    // Runs the tool with the steps; answers its output and sets *status.
    std::string run(const std::string &steps, int *status) {
        std::string command = "TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH + " lists " + steps;
        CommandOutput run = run_shell_command(command);
        *status = run.status;
        return run.out;
    }

    // Starts "lists" on the root's lists and sends SIGTERM once `under_way` says so; answers the
    // seconds from the signal to the run's end (30 and more: it was killed) and its wait status.
    double stop_during_load(const std::function<bool()> &under_way, int *status) {
        pid_t run = spawn_program({TOVIMAR_TOOL_PATH, "lists"}, {"TOVIMAR_ROOT=" + root});
        const auto start = std::chrono::steady_clock::now();
        while (!under_way() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(run, SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        double seconds = 0;
        while (waitpid(run, status, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
            if (seconds < 30) continue;
            kill(run, SIGKILL);
            waitpid(run, status, 0);
            break;
        }
        return seconds;
    }
};

// Ended by SIGTERM as the tool's other runs are: status 143 (or the signal itself, when it came
// before the handlers were in place).
bool ended_as_by_sigterm(int status) {
    return (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) ||
           (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}
}  // namespace

TEST_F(ToolListsTest, WalksAndSavesTheFixtureListsByteForByte) {
    install_fixtures();
    int status = -1;
    std::string out =
        run("next next next prev select /var/mobile/Media/clip.flv random random random", &status);
    ASSERT_EQ(status, 0) << out;

    EXPECT_NE(out.find("playlist 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Caf\xc3\xa9 \xe2\x80\x93 Nuit | /var/mobile/Media/Music/cafe nuit.mp3\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("streams 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("bookmarks 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("next /var/mobile/Media/Music/cafe nuit.mp3\n"
                       "next /var/mobile/Media/clip.flv\n"
                       "next /var/mobile/Media/Videos/bbb.avi\n"
                       "prev /var/mobile/Media/Videos/bbb.avi\n"
                       "select /var/mobile/Media/clip.flv\n"),
              std::string::npos)
        << out;
    std::set<std::string> picked;
    for (size_t at = out.find("random "); at != std::string::npos; at = out.find("random ", at + 1)) {
        picked.insert(out.substr(at + 7, out.find('\n', at) - at - 7));
    }
    EXPECT_EQ(picked,
              (std::set<std::string>{"/var/mobile/Media/Videos/bbb.avi",
                                     "/var/mobile/Media/Music/cafe nuit.mp3", "/var/mobile/Media/clip.flv"}))
        << out;

    for (const char *file : list_files)
        EXPECT_TRUE(same_bytes(read_file(real_path(file)), fixture(file))) << file;
}

// A playlist another player wrote (a header, a 300-byte path, a relative path, a 200-byte
// title, a blank line, a line of its own format, a title holding control bytes, LF line ends, no
// last line end) is listed, the control bytes shown as "?", and left as it was, not written again.
TEST_F(ToolListsTest, AnotherPlayersPlaylistIsListedAndKeptByteForByte) {
    install_fixtures();
    const std::string long_path = "/var/mobile/Media/" + std::string(282, 'p');
    const std::string long_title = std::string(200, 'T');
    const std::string playlist = "#EXTM3U\n#EXTINF:61,Artist - Song\n" + long_path + "\n\n[playlist]\n#" +
                                 long_title + "\r\nmusic/b.mp3\r\n#La\x1b[2Jst\x07\n/var/mobile/Media/d.avi";
    const std::string file = real_path(PLAYLIST_FILE_PATH);
    write_file(file, playlist);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    int status = -1;
    std::string out = run("next", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("playlist 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  " + long_title + " | music/b.mp3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("next " + real_path(LISTS_FOLDER) + "/music/b.mp3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  La?[2Jst? | /var/mobile/Media/d.avi\n"), std::string::npos) << out;
    EXPECT_TRUE(same_bytes(read_file(file), playlist));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ToolListsTest, UnknownStepIsRefusedBeforeAnythingIsWalkedOrWritten) {
    install_fixtures();
    int status = -1;
    std::string out = run("next sideways", &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out, "");
    for (const char *file : list_files)
        EXPECT_TRUE(same_bytes(read_file(real_path(file)), fixture(file))) << file;
}

// A SIGTERM during the load of a 200,000-entry playlist ends the run within a second (a load that
// searched the list for each entry took minutes), and the list files stay as they were.
TEST_F(ToolListsTest, ASignalDuringALongLoadEndsTheRunWithinASecond) {
    install_fixtures();
    std::string playlist;
    for (int i = 0; i < 200'000; i++)
        playlist += "#Song " + std::to_string(i) + "\r\n/var/mobile/Media/" + std::to_string(i) + ".mp3\r\n";
    write_file(real_path(PLAYLIST_FILE_PATH), playlist);
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    const double seconds = stop_during_load(
        [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300); }, &status);
    EXPECT_LT(seconds, 1.0);
    EXPECT_TRUE(ended_as_by_sigterm(status)) << status;
    EXPECT_TRUE(same_bytes(read_file(real_path(PLAYLIST_FILE_PATH)), playlist));
    for (const char *file : {STREAMLIST_FILE_PATH, BOOKMARKLIST_FILE_PATH})
        EXPECT_TRUE(same_bytes(read_file(real_path(file)), fixture(file))) << file;
}

// A list that has not ended loading when the stop comes (one that a pipe feeds without end):
// the run ends within a second of the signal, writing back neither that list, which it holds
// only part of, nor those it read whole and did not change. The second case has a million
// entries in each of the lists read before (the time once went to writing them back and freeing
// them, entry by entry).
TEST_F(ToolListsTest, AStopIsHeardWhileAListIsStillLoading) {
    struct Case {
        const char *fed;     // the list the pipe feeds
        int entries_before;  // in each list read before it
    } cases[] = {{PLAYLIST_FILE_PATH, 0}, {BOOKMARKLIST_FILE_PATH, 1'000'000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fed) + " fed, " + std::to_string(c.entries_before) + " entries before");
        install_fixtures();
        std::string playlist, streams;
        for (int i = 0; i < c.entries_before; i++) {
            const std::string n = std::to_string(i);
            playlist += "#Song " + n + "\r\n/var/mobile/Media/" + n + ".mp3\r\n";
            streams += "#Radio " + n + "\r\nhttp://radio.example/" + n + "/live\r\n";
        }
        if (c.entries_before) {
            write_file(real_path(PLAYLIST_FILE_PATH), playlist);
            write_file(real_path(STREAMLIST_FILE_PATH), streams);
        }
        const std::string fifo = real_path(c.fed);
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const bool urls = c.fed != std::string(PLAYLIST_FILE_PATH);
        std::atomic<long long> written{0};
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            // A write after the reader went fails instead of ending the test.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int fd = -1;
            while (!done && fd < 0 && std::chrono::steady_clock::now() < give_up) {
                fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0) return;
            fcntl(fd, F_SETFL, 0);
            for (long long i = 0; !done && std::chrono::steady_clock::now() < give_up; i++) {
                const std::string entry = "#Song\r\n" + std::string(urls ? "http://h" : "") +
                                          "/var/mobile/Media/" + std::to_string(i) + ".mp3\r\n";
                if (write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) break;
                written += static_cast<long long>(entry.size());
            }
            close(fd);
        });
        int status = 0;
        // Some tens of thousands of entries in.
        const double seconds = stop_during_load([&] { return written > (2 << 20); }, &status);
        done = true;
        feeder.join();
        std::remove(fifo.c_str());
        EXPECT_LT(seconds, 1.0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        if (c.entries_before) {
            EXPECT_TRUE(same_bytes(read_file(real_path(PLAYLIST_FILE_PATH)), playlist));
            EXPECT_TRUE(same_bytes(read_file(real_path(STREAMLIST_FILE_PATH)), streams));
        } else {
            for (const char *file : {STREAMLIST_FILE_PATH, BOOKMARKLIST_FILE_PATH})
                EXPECT_TRUE(same_bytes(read_file(real_path(file)), fixture(file))) << file;
        }
    }
}
