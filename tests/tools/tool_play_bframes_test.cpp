// MPEG-4 Part 2 with B-frames on the device models: the fast ones (xvidcore) show every picture;
// the others' own decoder leaves the B-frames out by design, and the run says so once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/tool_run.h"

namespace {
// The pictures ffprobe decodes from the file.
int bframes_reference_pictures(const std::string &path) {
    return std::atoi(run_shell_command("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=nb_read_frames -of csv=p=0 '" +
                                       path + "'")
                         .out.c_str());
}
}  // namespace

TEST(ToolPlayBframes, OwnDecoderSaysOnceThatItLeavesBframesOut) {
    struct Case {
        const char *file;
        bool b_frames;
    };
    const Case cases[] = {
        {"drv_xvid_b2.avi", true},
        {"e2e_xvid_bframes.avi", true},
        {"keys.avi", false},
    };
    for (const Case &c : cases) {
        const std::string path = test_media_path(c.file);
        const int pictures = bframes_reference_pictures(path);
        ASSERT_GT(pictures, 40) << c.file;
        int fast_count = 0;
        // Model 3 decodes with xvidcore, 7 and 1 with the own decoder.
        for (int model : {3, 7, 1}) {
            SCOPED_TRACE(std::string(c.file) + " on model " + std::to_string(model));
            const bool own = model != 3;
            const ToolRun run =
                run_tool("", "play --model " + std::to_string(model) + " --vo null --ao null " + path, true);
            EXPECT_EQ(run.status, 0);
            const std::vector<std::string> shown = run.starting_with("pictures ");
            ASSERT_EQ(shown.size(), 1u);
            const int count = std::stoi(shown[0]);
            if (!own) fast_count = count;
            // Every picture where B-frames are decoded or there are none (the last one held back
            // for reordering may stay in the decoder); fewer, but some, where they are left out.
            if (own && c.b_frames) {
                EXPECT_GT(count, 0);
                EXPECT_LT(count, fast_count * 3 / 4);
            } else {
                EXPECT_GE(count, pictures - 1);
            }
            const std::vector<std::string> said = run.starting_with(
                "play: " + path + ": the B-frames of MPEG-4 Part 2 are not shown on this device model");
            EXPECT_EQ(said.size(), own && c.b_frames ? 1u : 0u);
        }
    }
}

// Xvid's packed B-frames (a P-VOP and the B-VOP shown before it in one packet, a placeholder
// where the B-VOP stands; libxvid -bf 1 in AVI): the own decoder leaves the B-VOPs out as well
// and says so. Model 3 shows them (tool_play_mpeg4_tools_test.cpp).
TEST(ToolPlayBframes, OwnDecoderSaysItLeavesPackedBframesOut) {
    const std::string path = test_media_path("tools_xvid_packed.avi");
    const ToolRun run = run_tool("", "play --model 1 --vo null --ao null " + path, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.starting_with("play: " + path +
                                ": the B-frames of MPEG-4 Part 2 are not shown on this device model")
                  .size(),
              1u);
}

// A list: the line comes for every file whose B-frames are left out, and not for one without
// any after them.
TEST(ToolPlayBframes, TheLineIsSaidForEachFileOfAList) {
    const std::vector<std::string> files = {test_media_path("drv_xvid_b2.avi"),
                                            test_media_path("tools_xvid_packed.avi"),
                                            test_media_path("keys.avi")};
    const ToolRun run = run_tool("",
                                 "play --model 1 --vo null --ao null --at 0.5 next --at 1 next " + files[0] +
                                     " " + files[1] + " " + files[2],
                                 true);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.starting_with("play " + files[2]).size(), 1u);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::vector<std::string> said = run.starting_with(
            "play: " + files[i] + ": the B-frames of MPEG-4 Part 2 are not shown on this device model");
        EXPECT_EQ(said.size(), i < 2 ? 1u : 0u) << files[i];
    }
}
