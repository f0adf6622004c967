// Subtitles end to end: a movie with a SubRip file beside it, played headless through the real
// engine and the screen output (or the tool's own), hands each subtitle's lines to the player
// screen while the pictures of its interval are shown and clears them once after.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/quartz/png_file.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
struct ShownSubtitle {
    double at;
    std::string text;
};

std::vector<ShownSubtitle> subtitle_events(const ToolRun &run) {
    std::vector<ShownSubtitle> events;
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
            std::vector<ShownSubtitle> events = subtitle_events(run);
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

// The screen's snapshot holds what the player screen shows: the subtitle labels over the picture,
// in their rows below it; a cue of more lines than the three rows shows nothing, though it is
// handed over (and printed).
TEST_F(PlaySubtitles, TheScreensSnapshotsShowTheSubtitleLabels) {
    const std::string folder = root + "/movie.d/", snapshots = root + "/snaps";
    std::filesystem::create_directories(snapshots);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test_media_path("e2e_h264_mp3.avi"), folder + "Clip.avi");
    write_file(folder + "Clip.srt",
               "1\n00:00:00,500 --> 00:00:01,200\nHello\nWorld\n\n"
               "2\n00:00:01,400 --> 00:00:01,900\nOne\nTwo\nThree\nFour\n\n");
    ToolRun run =
        run_tool("TOVIMAR_ROOT=" + root, "play --model 3 --vo screen --ao null --snapshot-every 0.8 " +
                                             snapshots + " " + folder + "Clip.avi");
    ASSERT_EQ(run.status, 0);
    std::vector<ShownSubtitle> events = subtitle_events(run);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].text, "One|Two|Three|Four");
    // White text in the rows under the picture (which ends above them, at 312): at 0.8 s the
    // first cue, at 1.6 s the four lines that have no room, at 2.4 s none.
    const struct {
        const char *snapshot;
        bool text;
    } expected[] = {{"/snap-0001.png", true}, {"/snap-0002.png", false}, {"/snap-0003.png", false}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.snapshot);
        cg::Canvas canvas;
        ASSERT_EQ(cg::readPNG(snapshots + e.snapshot, &canvas), 0);
        ASSERT_EQ(canvas.width, 320);
        ASSERT_EQ(canvas.height, 480);
        int white = 0;
        for (int y = 314; y < 400; y++)
            for (int x = 0; x < canvas.width; x++) white += (canvas.at(x, y) & 0xC0C0C0) == 0xC0C0C0;
        if (e.text)
            EXPECT_GT(white, 100);
        else
            EXPECT_EQ(white, 0);
    }
}

// Cues at 2-3, 5-6 and 8-9 s beside pictures at 10 a second: each comes on with the first
// picture at or after its start and goes off with the first after its end, also where the
// decoder gives the pictures out packets after their own (three B-frames), and where the
// container stamps decode times and its edit starts at the first picture's presentation (MP4).
TEST_F(PlaySubtitles, CuesComeWithThePictureOfTheirTimeBesideReorderedPictures) {
    for (const char *movie :
         {"e2e_h264_baseline_10fps.mkv", "e2e_h264_bframes_10fps.mkv", "e2e_h264_bframes_10fps.mp4"}) {
        SCOPED_TRACE(movie);
        const std::string folder = root + "/" + movie + ".d/";
        std::filesystem::create_directories(folder);
        const std::string clip = folder + "Clip" + std::filesystem::path(movie).extension().string();
        std::filesystem::copy_file(test_media_path(movie), clip);
        write_file(folder + "Clip.srt",
                   "1\n00:00:02,000 --> 00:00:03,000\nONE\n\n2\n00:00:05,000 --> 00:00:06,000\nTWO\n\n"
                   "3\n00:00:08,000 --> 00:00:09,000\nTHREE\n");
        // The sound heard is what prints each picture shown.
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root,
                               "play --model 3 --vo null --ao null --heard " + folder + "heard.wav " + clip);
        ASSERT_EQ(run.status, 0);
        std::vector<ShownSubtitle> events = subtitle_events(run);
        const std::vector<std::pair<double, std::string>> expected = {
            {2.0, "ONE"}, {3.1, "clear"}, {5.0, "TWO"}, {6.1, "clear"}, {8.0, "THREE"}, {9.1, "clear"}};
        ASSERT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < events.size(); i++) {
            EXPECT_EQ(events[i].text, expected[i].second);
            EXPECT_NEAR(events[i].at, expected[i].first, 1e-3) << events[i].text;
        }
        // Every picture is shown, in order: the one shown with each change is the one of its time.
        std::vector<int> with_change;
        bool changed = false;
        for (const std::string &line : run.lines) {
            if (line.rfind("subtitle ", 0) == 0) changed = true;
            if (changed && line.rfind("shown ", 0) == 0) {
                with_change.push_back(std::atoi(line.c_str() + 6));
                changed = false;
            }
        }
        ASSERT_EQ(with_change.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++)
            EXPECT_EQ(with_change[i], static_cast<int>(std::lround(expected[i].first * 10)) + 1)
                << expected[i].second;
    }
}

namespace {
struct CueCase {
    const char *movie;
    const char *options;  // the device model and the commands
    // MPEG-4 in AVI gives the cue one picture early: the picture before each end may go either way.
    bool a_picture_early = false;
};

void PrintTo(const CueCase &c, std::ostream *out) {
    *out << c.movie << " " << c.options;
}

class PlaySubtitleCue : public TempRootTest, public ::testing::WithParamInterface<CueCase> {};

// A cue from 2 to 3 s beside bar-coded pictures at 25 a second: it is on every picture of its
// time and on no other, from the start, after a seek back into it (a short one included, and one
// from just after it), and where the decoder gives pictures out packets after their own
// (H.264 B-frames).
TEST_P(PlaySubtitleCue, IsOnThePicturesOfItsTimeOnly) {
    const CueCase &c = GetParam();
    const std::string folder = root + "/cue/";
    std::filesystem::create_directories(folder);
    const std::string extension = std::filesystem::path(c.movie).extension().string();
    std::filesystem::copy_file(test_media_path(c.movie), folder + "Clip" + extension);
    write_file(folder + "Clip.srt", "1\n00:00:02,000 --> 00:00:03,000\nONE\n");
    const std::string y4m = folder + "shown.y4m";
    // The sound heard is what prints each picture shown.
    ToolRun run = run_tool("TOVIMAR_ROOT=" + root, std::string("play ") + c.options + " --vo y4m:" + y4m +
                                                       " --ao null --heard " + folder + "heard.wav " +
                                                       folder + "Clip" + extension);
    ASSERT_EQ(run.status, 0);
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    std::string on_screen = "clear";
    int with = 0, wrong = 0, previous = -1;
    bool seeking = false;
    std::string list;
    for (const std::string &line : run.lines) {
        if (line.rfind("subtitle ", 0) == 0) {
            on_screen = line.substr(line.find(' ', 9) + 1);
            continue;
        }
        // A picture decoded before the seek may still be shown after it: judged from the landing on.
        if (line.rfind("at ", 0) == 0) seeking = true;
        if (line.rfind("shown ", 0) != 0) continue;
        // The count of pictures handed: one handed as a seek came is never shown.
        const size_t picture = static_cast<size_t>(std::atol(line.c_str() + 6));
        if (picture < 1 || picture > frames.size()) continue;
        const int frame = frames[picture - 1];
        if (frame < 0) continue;
        if (seeking && frame > previous) {
            previous = frame;
            continue;
        }
        seeking = false;
        previous = frame;
        const bool on = on_screen == "ONE";
        with += on;
        if (c.a_picture_early && (frame == 49 || frame == 75)) continue;
        // The cue holds its start and its end time (pictures 50 and 75), as the lookup does.
        if (on != (frame >= 50 && frame <= 75) && ++wrong <= 8)
            list += " " + std::to_string(frame) + (on ? " with it," : " without it,");
    }
    EXPECT_EQ(wrong, 0) << "pictures" << list;
    EXPECT_GE(with, 23) << "pictures shown with the cue";
}

const CueCase cue_cases[] = {
    {"sync.avi", "", true},
    // Back by less than a second from inside the cue, from just after its end, and from just
    // after its start to before it.
    {"sync.avi", "--at 2.6 'seek 2.2 2'", true},
    {"sync.avi", "--at 3.3 'seek 2.6 2'", true},
    {"sync.mp4", "--at 2.6 'seek 2.2 2'"},
    {"sync.mp4", "--at 2.2 'seek 1.6 2'"},
    {"sync_bframes.mkv", "--model 3"},
    {"sync_bframes.mkv", "--model 3 --at 3.3 'seek 2.6 2'"},
    {"sync_bframes.mkv", "--model 3 --at 2.2 'seek 1.6 2'"},
    {"sync_bframes.mp4", "--model 3"},
    {"sync_bframes.mp4", "--model 3 --at 3.3 'seek 2.6 2'"},
    {"sync_bframes.mp4", "--model 3 --at 2.2 'seek 1.6 2'"},
};

INSTANTIATE_TEST_SUITE_P(SeeksAndReorderedPictures, PlaySubtitleCue, ::testing::ValuesIn(cue_cases));
}  // namespace
