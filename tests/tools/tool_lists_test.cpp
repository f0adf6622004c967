// "tovimar-tool lists" loads the fixture lists, walks the playlist and saves the lists unchanged.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>

#include "engine/playlist.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"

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
};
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

    for (const char *file : list_files) EXPECT_EQ(read_file(real_path(file)), fixture(file)) << file;
}

TEST_F(ToolListsTest, UnknownStepIsRefusedBeforeAnythingIsWalkedOrWritten) {
    install_fixtures();
    int status = -1;
    std::string out = run("next sideways", &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out, "");
    for (const char *file : list_files) EXPECT_EQ(read_file(real_path(file)), fixture(file)) << file;
}
