// tovimar-tool runs its stream commands without loading the media libraries and hands every
// other command, with its arguments, to the program beside it that has them all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tool_run.h"

TEST(ToolLauncher, NamesNoMediaLibrary) {
    std::string program = read_file(TOVIMAR_TOOL_PATH);
    ASSERT_FALSE(program.empty());
    for (const char *library : {"libavcodec", "libavformat", "libSDL2", "libmad", "libfaad"})
        EXPECT_EQ(program.find(library), std::string::npos) << library;
}

TEST(ToolLauncher, OtherCommandsAndTheUsageComeFromTheWholeProgram) {
    ToolRun usage = run_tool("", "", true);
    EXPECT_EQ(usage.status, 2 << 8);
    bool lists_cat = false;
    bool lists_probe = false;
    for (const std::string &line : usage.lines) {
        lists_cat = lists_cat || line.rfind("  cat ", 0) == 0;
        lists_probe = lists_probe || line.rfind("  probe ", 0) == 0;
    }
    EXPECT_TRUE(lists_cat);
    EXPECT_TRUE(lists_probe);

    // Its arguments reach the command unchanged.
    ToolRun codecs = run_tool("", "codecs --model 7 video avc1");
    EXPECT_EQ(codecs.status, 0);
    EXPECT_EQ(codecs.starting_with("name "), std::vector<std::string>{"h264"});
    EXPECT_EQ(codecs.starting_with("model "), std::vector<std::string>{"7"});
}
