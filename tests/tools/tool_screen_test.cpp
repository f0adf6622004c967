/*
 * Runs the tool's screen-test command once per display mode and reads back the PNG it leaves,
 * checking the canvas size and one pixel on each side of the picture's edge.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/quartz/png_file.h"

namespace {

// Snapshots land in the build folder, for a person to look at after ./test.
std::string snapshot_dir() {
    return (std::filesystem::path(TOVIMAR_TOOL_PATH).parent_path() / "snapshots" / "screen-test").string();
}

}  // namespace

TEST(ToolScreenTest, WritesSnapshotsOfColourBarsInEachMode) {
    struct Case {
        const char *options, *name;
        int width, height;
        int x, y;                  // a pixel of the first (white) bar
        // In portrait, a 240-high picture centred on 480 rows leaves (480 - 240) / 2 = 120 above
        // it, so row 120 is white and row 119 still empty.
        int outside_x, outside_y;  // a pixel beside the picture
    } cases[] = {
        {"", "portrait-320x240", 320, 480, 0, 120, 0, 119},
        {"--landscape --size 640x360", "landscape-640x360", 320, 480, 200, 0, 10, 0},
        {"--tv", "tv-320x240", 780, 440, 94, 0, 93, 0},
    };
    const std::string dir = snapshot_dir();
    for (const Case &c : cases) {
        std::string screen = dir + "/screen-" + c.name + ".png";
        // The folder outlives a run, so without this an earlier screen file could satisfy the
        // checks below when the tool wrote none.
        std::filesystem::remove(screen);
        std::string command = std::string(TOVIMAR_TOOL_PATH) + " screen-test " + c.options + " --snapshot " +
                              dir + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        cg::Canvas canvas;
        ASSERT_EQ(cg::readPNG(screen, &canvas), 0) << screen;
        EXPECT_EQ(canvas.width, c.width);
        EXPECT_EQ(canvas.height, c.height);
        EXPECT_EQ(canvas.at(c.x, c.y), cg::rgb(255, 255, 255)) << c.name;
        EXPECT_EQ(canvas.at(c.outside_x, c.outside_y), 0u) << c.name;
        EXPECT_TRUE(std::filesystem::exists(dir + "/surface-" + c.name + ".png"));
    }
}
