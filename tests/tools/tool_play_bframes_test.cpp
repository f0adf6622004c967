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
