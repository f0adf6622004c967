/*
 * Checks that accepted messages are appended, each with CR LF, to the log file in force at the
 * time of the call, so a removed file or a new destination matters from the next write on. The
 * tests work under a temporary data root. The root and the file function are shared state, so a
 * test that changes them puts them back.
 */
#include "base/log.h"

#include <cstdio>
#include <string>

#include "platform/system/data_root.h"
#include "tests/support/temp_root.h"

class LogTest : public TempRootTest {};

TEST_F(LogTest, WritesLevelsUpToTwoWithCrLf) {
    log_write(0, 0, "zero %d", 0);
    log_write(5, 1, "one");
    // The text is an argument and not the format, so its own "%s" is written as it stands.
    log_write(0, 2, "%s", "two %s not a format");
    log_write(0, 3, "dropped");
    // A negative level with a null format must neither write nor crash.
    log_write(0, -1, nullptr);
    EXPECT_EQ(read_file(real_path(LOG_FILE_PATH)), "zero 0\r\none\r\ntwo %s not a format\r\n");
}

TEST_F(LogTest, AppendsToAnExistingFileAndSurvivesItsRemoval) {
    write_file(real_path(LOG_FILE_PATH), "old\r\n");
    log_write(0, 0, "new");
    EXPECT_EQ(read_file(real_path(LOG_FILE_PATH)), "old\r\nnew\r\n");
    std::remove(real_path(LOG_FILE_PATH).c_str());
    log_write(0, 0, "again");
    EXPECT_EQ(read_file(real_path(LOG_FILE_PATH)), "again\r\n");
}

TEST_F(LogTest, MissingFolderLosesTheMessageSilently) {
    platform_set_data_root(root + "/absent/deeper");
    log_write(0, 0, "lost");
    // Put back before the check, because real_path() depends on the current root.
    platform_set_data_root(root);
    EXPECT_EQ(read_file(real_path(LOG_FILE_PATH)), "");
}

TEST_F(LogTest, GoesToTheFileItIsToldAndNowhereBeforeThat) {
    // Static, since the lambda given to log_set_file captures nothing.
    static std::string told;
    told = root + "/elsewhere.txt";
    log_set_file([] { return told; });
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "moved");
    log_set_file(nullptr);
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "dropped");
    log_set_file([] { return platform_path(LOG_FILE_PATH); });  // as the data root tells it
    EXPECT_EQ(read_file(told), "moved\r\n");
    EXPECT_EQ(read_file(real_path(LOG_FILE_PATH)), "");
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_WARN, "back");
    EXPECT_EQ(read_file(real_path(LOG_FILE_PATH)), "back\r\n");
}

// This query is stricter than log_write, which also writes levels 1 and 2. The module number makes
// no difference, not even a negative one.
TEST(LogLevel, OnlyLevelZeroIsEnabled) {
    EXPECT_EQ(log_level_enabled(0, 0), 1);
    EXPECT_EQ(log_level_enabled(0, 1), 0);
    EXPECT_EQ(log_level_enabled(7, 2), 0);
    EXPECT_EQ(log_level_enabled(-3, 0), 1);
    EXPECT_EQ(log_level_enabled(1000, 1), 0);
}
