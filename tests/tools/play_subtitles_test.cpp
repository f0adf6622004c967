// Subtitles end to end: a movie with a SubRip file beside it, played headless through the real
// engine and the screen output (or the tool's own), hands each subtitle's lines to the player
// screen while the pictures of its interval are shown and clears them once after.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
struct Shown {
    double at;
    std::string text;
};

std::vector<Shown> subtitle_events(const ToolRun &run) {
    std::vector<Shown> events;
    for (const std::string &rest : run.starting_with("subtitle ")) {
        size_t blank = rest.find(' ');
        events.push_back({std::atof(rest.substr(0, blank).c_str()), rest.substr(blank + 1)});
    }
    return events;
}
}  // namespace

using PlaySubtitles = TempRootTest;

TEST_F(PlaySubtitles, LinesShowWithinTheirIntervalAndClearOnceAfter) {
    // ASF times count a preroll (3.1 s in ffmpeg's files) that the movie's time leaves out.
    const char *movies[] = {"e2e_h264_mp3.avi", "e2e_demo.flv", "e2e_wmv1_wma1.wmv"};
    for (const char *movie : movies) {
        SCOPED_TRACE(movie);
        std::string folder = root + "/" + movie + ".d/";
        std::filesystem::create_directories(folder);
        std::string extension = std::filesystem::path(movie).extension().string();
        std::filesystem::copy_file(test_media_path(movie), folder + "Clip" + extension);
        write_file(
            folder + "clip.srt",
            "1\n00:00:00,500 --> 00:00:01,200\nHello\nWorld\n\n2\n00:00:01,400 --> 00:00:01,700\nSecond\n");
        write_file(folder + "Clip.nfo", "not a subtitle");
        // The tool's own picture output hands the lines over as the screen does.
        for (const char *vo : {"screen", "null"}) {
            SCOPED_TRACE(vo);
            ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --model 3 --vo " + std::string(vo) +
                                                               " --ao null " + folder + "Clip" + extension);
            ASSERT_EQ(run.status, 0);
            std::vector<Shown> events = subtitle_events(run);
            ASSERT_EQ(events.size(), 4u);
            const double frame = 0.1;  // a picture or two at 25 per second
            const struct {
                const char *text;
                double from, to;
            } expected[] = {{"Hello|World", 0.5, 1.2},
                            {"clear", 1.2, 1.2 + frame},
                            {"Second", 1.4, 1.7},
                            {"clear", 1.7, 1.7 + frame}};
            for (size_t i = 0; i < events.size(); i++) {
                SCOPED_TRACE(events[i].text + " at " + std::to_string(events[i].at));
                EXPECT_EQ(events[i].text, expected[i].text);
                EXPECT_GE(events[i].at, expected[i].from);
                EXPECT_LE(events[i].at, expected[i].to);
            }
        }
    }
}
