// The player's entry as a person starts it: it finds the data root and writes the log there.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"

class RunTest : public TempRootTest {};

TEST_F(RunTest, ToolReportsThePlacedDevicePaths) {
    std::string command =
        "TOVIMAR_ROOT=" + root + " TOVIMAR_MACHINE=iPhone2,1 " + TOVIMAR_TOOL_PATH + " paths";
    CommandOutput run = run_shell_command(command);
    ASSERT_EQ(run.status, 0);
    const std::string &out = run.out;
    EXPECT_NE(out.find("log " + root + "/Applications/tovimar.app/log.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("data " + root + "/private/var/mobile/.tovimar\n"), std::string::npos) << out;
    EXPECT_NE(out.find("device_model 3\n"), std::string::npos) << out;
}

TEST_F(RunTest, PlayerCreatesItsFoldersAndWritesTheLog) {
    std::string fresh = root + "/fresh";
    std::string command = "TOVIMAR_ROOT=" + fresh + " " + TOVIMAR_PLAYER_PATH + " " +
                          test_media_path("flv1_mp3.flv") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string log = read_file(fresh + LOG_FILE_PATH);
    EXPECT_NE(log.find("started on model 7"), std::string::npos) << log;
    EXPECT_NE(log.find("flv1_mp3.flv"), std::string::npos) << log;
    EXPECT_TRUE(file_exists(fresh + "/private/var/mobile/.tovimar"));
    EXPECT_TRUE(file_exists(fresh + "/var/mobile/Media"));
}
