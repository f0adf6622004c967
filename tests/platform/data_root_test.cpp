/*
 * Checks how the data root is chosen from the environment, how device paths are placed below it,
 * how folders are made, and how hw.machine is answered. The settings are process-wide, so each
 * test puts the variables it depends on into a known state first.
 */
#include "platform/system/data_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system/sysctl.h"
#include "tests/support/temp_root.h"

TEST(DataRoot, ComesFromTheEnvironmentInOrder) {
    struct Case {
        const char *root, *xdg, *home, *expected;
    } cases[] = {
        {"/r/root/", "/x", "/h", "/r/root"},
        {nullptr, "/x", "/h", "/x/tovimar"},
        {nullptr, nullptr, "/h", "/h/.local/share/tovimar"},
        {"", "", "/h", "/h/.local/share/tovimar"},
    };
    // The first variable that is set and not empty decides. TOVIMAR_ROOT is taken as it is, less a
    // trailing slash; the other two get a folder of their own appended.
    for (const Case &c : cases) {
        c.root ? setenv("TOVIMAR_ROOT", c.root, 1) : unsetenv("TOVIMAR_ROOT");
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(platform_data_root(), c.expected);
    }
    setenv("TOVIMAR_ROOT", "/r", 1);
    EXPECT_EQ(platform_path("/private/var/mobile/.tovimar/playlist.m3u"), "/r/private/var/mobile/.tovimar/playlist.m3u");
    // A root set by code wins over TOVIMAR_ROOT, which is still /r here.
    platform_set_data_root("/other");
    EXPECT_EQ(platform_path("/var/mobile/Media"), "/other/var/mobile/Media");
    platform_set_data_root("");
}

class MakeDirsTest : public TempRootTest {};

TEST_F(MakeDirsTest, CreatesNestedFoldersAndRefusesFiles) {
    EXPECT_EQ(platform_make_dirs(root + "/a/b/c"), 1);
    // A folder that is already there counts as success.
    EXPECT_EQ(platform_make_dirs(root + "/a/b/c"), 1);
    write_file(root + "/file", "x");
    EXPECT_EQ(platform_make_dirs(root + "/file"), 0);
    EXPECT_EQ(platform_make_dirs(root + "/file/below"), 0);
}

TEST(Sysctl, AnswersHwMachineFromTheEnvironment) {
    unsetenv("TOVIMAR_MACHINE");
    size_t length = 0;
    ASSERT_EQ(platform_sysctlbyname("hw.machine", nullptr, &length), 0);
    // Without a buffer the call reports the room needed, final zero included: "i386" takes 5.
    EXPECT_EQ(length, 5u);
    char value[16];
    length = sizeof value;
    ASSERT_EQ(platform_sysctlbyname("hw.machine", value, &length), 0);
    EXPECT_STREQ(value, "i386");
    setenv("TOVIMAR_MACHINE", "iPhone2,1", 1);
    // "iPhone2,1" needs 10 bytes, so a buffer of 4 is refused.
    length = 4;
    EXPECT_EQ(platform_sysctlbyname("hw.machine", value, &length), -1);
    length = sizeof value;
    ASSERT_EQ(platform_sysctlbyname("hw.machine", value, &length), 0);
    EXPECT_STREQ(value, "iPhone2,1");
    EXPECT_EQ(platform_sysctlbyname("hw.model", nullptr, &length), -1);
    unsetenv("TOVIMAR_MACHINE");
}
