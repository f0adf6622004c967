// Seeks in files as encoders make them by default (tests/media/seek_default.list: H.264 with
// B-frames and a key frame every 250 pictures, at 0 and 10 s; WMV2 with the same in ASF; XVID
// with B-frames in AVI), through "tovimar-tool play" with seeks at set times. Where the
// pictures land is worked out from the key frames ffprobe finds and the rule every seek keeps:
// a seek never lands against its direction from the picture on screen, and otherwise each
// container takes its own key frame (MP4 the nearest, ASF the one after the target, the others
// the one after going forward and the one at or before going back). Once the pictures have ended
// the sound being heard tells the direction and is where a step counts from, in every container.
// The landing is read from the bar codes of the pictures shown, and the sound must go on with the
// pictures to the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr int no_picture = -1;

// The README's rule as a table: which of the two key frames around a target (the last one
// before it, the first at or after it) each container takes, going forward and going back.
enum Key { key_before, key_after, key_nearest };
struct Choice {
    Key forward, back;
};
constexpr Choice by_direction{key_after, key_before};  // AVI, Matroska, FLV
constexpr Choice after_target{key_after, key_after};   // ASF
constexpr Choice nearest{key_nearest, key_nearest};    // MP4, MOV

// The key frame the rule takes for a target picture (fractional), with the picture `shown` on
// screen. Without one (the pictures have ended) the sound `heard` tells the direction.
int rule_landing(const std::vector<int> &keys, int pictures, double target, double shown, double heard,
                 Choice choice) {
    if (target >= pictures) return no_picture;
    int before = -1, after = -1;
    for (int k : keys) {
        if (k < target) before = k;
        if (k >= target && after < 0) after = k;
    }
    const bool forward = shown >= 0 ? target > shown : target > heard;
    // Going back, "the one at or before the target" is the one after it when that one is at it.
    const int at_or_before = after >= 0 && after <= target ? after : before >= 0 ? before : after;
    int pick;
    switch (forward ? choice.forward : choice.back) {
        case key_nearest:
            pick = before < 0                         ? after
                   : after < 0                        ? before
                   : target - before < after - target ? before
                                                      : after;
            break;
        case key_after:
            pick = after >= 0 ? after : before;
            break;
        default:
            pick = at_or_before;
            break;
    }
    // Never against the direction from the picture on screen.
    if (shown < 0) return pick;
    if (target > shown && pick <= shown) return after > shown ? after : no_picture;
    if (target <= shown && pick > shown) return after >= 0 && after <= target ? after : before;
    return pick;
}

// The pictures in display order that ffprobe marks as key frames.
std::vector<int> key_pictures(const std::string &path, int *count) {
    std::istringstream lines(run_command(
        "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" + path + "'"));
    std::vector<int> keys;
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] == '1') keys.push_back(n);
        n++;
    }
    *count = n;
    return keys;
}

// A seek's target: seconds, a step from the picture on screen, or a share of the length.
enum Kind { absolute, step, share };

struct Seek {
    double at;
    const char *command;
    Kind kind;
    double value;
};

struct DefaultCase {
    const char *name;
    std::vector<Seek> seeks;
};

void PrintTo(const DefaultCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr double fps = 25;

// Rows for each file. The picture on screen at the first seek is where the clock stands then, at
// a later one where the seek before landed; the targets keep clear of the key frames by more
// than the few pictures that may differ.
const DefaultCase rows[] = {
    {"forward", {{2, "seek 2 0", step, 2}}},
    {"back_inside_a_group", {{8, "seek -2 0", step, -2}}},
    {"back_across_a_key_frame", {{11, "seek -3 0", step, -3}}},
    {"absolute", {{2, "seek 9 2", absolute, 9}}},
    {"percent", {{2, "seek 50 1", share, 0.5}}},
    {"to_0", {{6, "seek 0 2", absolute, 0}}},
    {"last_key_frame_interval", {{2, "seek 11 2", absolute, 11}}},
    {"past_the_pictures", {{2, "seek 12.5 2", absolute, 12.5}}},
    {"past_the_pictures_then_back", {{2, "seek 12.5 2", absolute, 12.5}, {2.5, "seek 6 2", absolute, 6}}},
    {"three_quick_seeks",
     {{2, "seek 9 2", absolute, 9}, {2.04, "seek 3 2", absolute, 3}, {2.08, "seek 6 2", absolute, 6}}},
    // Once the pictures have ended (at 12 s), back into them, as a time and as a step from the
    // sound being heard, and a step on from it.
    {"back_after_the_pictures", {{13, "seek 4.8 2", absolute, 4.8}}},
    {"step_back_after_the_pictures", {{13, "seek -5 0", step, -5}}},
    {"step_forward_after_the_pictures", {{12.5, "seek 1 0", step, 1}}},
    {"share_back_after_the_pictures", {{13, "seek 40 1", share, 0.4}}},
    {"past_the_pictures_then_a_step_back",
     {{2, "seek 12.5 2", absolute, 12.5}, {2.6, "seek -5 0", step, -5}}},
};

struct DefaultSeekFile {
    const char *file;
    Choice choice;
    const char *model = "3";
    const char *label = nullptr;  // in the test's name, where the file's extension is not enough
    // The longest step between pictures shown in order, which frame dropping makes.
    int largest_step = 8;
};

const DefaultSeekFile files[] = {
    {"seek_default.avi", by_direction}, {"seek_default.mp4", nearest},
    {"seek_default.mov", nearest},      {"seek_default.mkv", by_direction},
    {"seek_default.wmv", after_target}, {"seek_default_12s.flv", by_direction},
};

// XVID with B-frames (tests/media/seek_default.list), through xvidcore on model 3 and through the
// system's own decoder on model 7, which shows no B-frames: every third picture, so a dropped
// one leaves a step of six or more. The rows that tell a picture held from before a seek: seeks
// past the pictures as each kind of picture is on screen.
const DefaultSeekFile xvid_files[] = {
    {"seek_xvid_packed.avi", by_direction, "3", "xvid_packed_model3"},
    {"seek_xvid.avi", by_direction, "3", "xvid_model3"},
    {"seek_xvid.avi", by_direction, "7", "xvid_model7", 15},
};

const DefaultCase xvid_rows[] = {
    {"forward", {{2, "seek 2 0", step, 2}}},
    {"back_across_a_key_frame", {{11, "seek -3 0", step, -3}}},
    {"past_the_pictures", {{2, "seek 12.5 2", absolute, 12.5}}},
    {"past_the_pictures_a_picture_later", {{2.04, "seek 12.5 2", absolute, 12.5}}},
    {"past_the_pictures_two_pictures_later", {{2.08, "seek 12.5 2", absolute, 12.5}}},
    {"past_the_pictures_then_back", {{2.04, "seek 12.5 2", absolute, 12.5}, {2.5, "seek 6 2", absolute, 6}}},
    {"three_quick_seeks",
     {{2, "seek 9 2", absolute, 9}, {2.04, "seek 3 2", absolute, 3}, {2.08, "seek 6 2", absolute, 6}}},
};

// The pictures shown and the sound written by a run of the play tool with these options.
struct PlayedRun {
    std::vector<int> pictures;
    std::vector<double> sound;
};

PlayedRun play(const std::string &model, const std::string &options, const std::string &input) {
    const std::string base = ::testing::TempDir() + "/play_seek_default_" + std::to_string(getpid());
    const std::string y4m = base + ".y4m", wav = base + ".wav";
    ToolRun run =
        run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                 "play --model " + model + " --vo y4m:" + y4m + " --ao wav:" + wav + options + " " + input);
    EXPECT_EQ(run.status, 0);
    const std::string written = read_file(wav);
    // The channels as the WAV header gives them: mono sound plays as mono.
    PlayedRun played{
        y4m_frame_numbers(y4m),
        s16_channel(wav_data_chunk(written), written.size() > 22 ? static_cast<uint8_t>(written[22]) : 2, 0)};
    std::remove(y4m.c_str());
    std::remove(wav.c_str());
    return played;
}

using Param = std::tuple<DefaultSeekFile, DefaultCase>;

class PlaySeekDefault : public ::testing::TestWithParam<Param> {};

TEST_P(PlaySeekDefault, LandsByTheRuleAndPlaysOn) {
    const DefaultSeekFile &f = std::get<0>(GetParam());
    const DefaultCase &c = std::get<1>(GetParam());
    const std::string input = test_media_path(f.file);
    int pictures = 0;
    const std::vector<int> keys = key_pictures(input, &pictures);
    ASSERT_FALSE(keys.empty());
    const double length = std::stod(ffprobe_format_value(input, "duration"));
    // Seek by seek: after the pictures have ended no picture counts as on screen, and the sound
    // being heard (which runs with the clock) tells the direction and the base of a step.
    const double first_at = c.seeks.front().at;
    double shown = first_at * fps < pictures ? first_at * fps : no_picture, heard = first_at, target = 0;
    int expected = no_picture, first_expected = no_picture;
    for (size_t i = 0; i < c.seeks.size(); i++) {
        const Seek &s = c.seeks[i];
        const double base = shown >= 0 ? shown / fps : heard;
        target = s.kind == step ? base + s.value : s.kind == share ? s.value * length : s.value;
        expected = rule_landing(keys, pictures, target * fps, shown, heard * fps, f.choice);
        if (i == 0) first_expected = expected;
        shown = expected;
        if (i + 1 < c.seeks.size())
            heard = (expected == no_picture ? target : expected / fps) + c.seeks[i + 1].at - s.at;
    }
    std::string options;
    for (const Seek &s : c.seeks) options += " --at " + std::to_string(s.at) + " \"" + s.command + "\"";
    const PlayedRun run = play(f.model, options, input);
    const std::vector<int> &numbers = run.pictures;
    const std::vector<double> &played = run.sound;
    SCOPED_TRACE(std::string(f.file) + " " + c.name + ": expected picture " + std::to_string(expected));
    std::string shown_list;
    for (size_t i = 0; i < numbers.size(); i++)
        if (i == 0 || numbers[i] != numbers[i - 1] + 1) shown_list += " " + std::to_string(numbers[i]);
    SCOPED_TRACE("pictures starting runs:" + shown_list);

    if (first_expected == no_picture) {
        // Nothing is decoded after a seek past the pictures, so no picture comes after it but
        // where a later seek lands: up to there, the pictures of a run that stops at the seek.
        const std::vector<int> until =
            play(f.model, " --at " + std::to_string(c.seeks.front().at) + " quit", input).pictures;
        ASSERT_LE(until.size(), numbers.size());
        EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + static_cast<long>(until.size())), until)
            << "the pictures up to the seek past the pictures";
        if (until.size() < numbers.size()) {
            EXPECT_EQ(numbers[until.size()], expected)
                << "the first picture after the seek past the pictures";
        }
    }

    // The pictures after the last break in their order: where the last seek landed.
    ASSERT_FALSE(numbers.empty());
    size_t last_run = 0;
    for (size_t i = 0; i < numbers.size(); i++) {
        ASSERT_GE(numbers[i], 0) << "picture " << i << " does not read";
        if (i > 0 && (numbers[i] <= numbers[i - 1] || numbers[i] > numbers[i - 1] + f.largest_step))
            last_run = i;
    }
    const double first_seek = c.seeks.front().at;
    if (expected == no_picture) {
        EXPECT_EQ(last_run, 0u) << "picture " << numbers[last_run] << " after the seek";
        EXPECT_LT(numbers.back(), first_seek * fps + 15) << "pictures shown after the seek";
    } else if (expected <= first_seek * fps && expected >= first_seek * fps - 15 && last_run == 0) {
        ADD_FAILURE() << "a landing on the pictures going on: nothing to tell the seek by";
    } else {
        ASSERT_GT(last_run, 0u) << "the pictures never jumped";
        EXPECT_EQ(numbers[last_run], expected);
        EXPECT_GE(numbers.back(), pictures - 5) << "the pictures after the seek stop early";
    }

    // The sound goes on with the pictures (past them, from the target) to its end.
    ASSERT_FALSE(played.empty());
    SoundWalk sound = split_sound(chirp_timeline(played, 44100), 1024.0 / 44100.0);
    EXPECT_GE(sound.jumps, 1);
    const double landing = expected == no_picture ? target : expected / fps;
    // Within what the output's buffer and the sound coders' frames allow.
    EXPECT_NEAR(sound.landed, landing, 0.1);
    EXPECT_GT(sound.last, 13.9);
}

std::string name_of(const ::testing::TestParamInfo<Param> &info) {
    const DefaultSeekFile &f = std::get<0>(info.param);
    const std::string file = f.file;
    return (f.label ? std::string(f.label) : file.substr(file.find('.') + 1)) + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(DefaultMedia, PlaySeekDefault,
                         ::testing::Combine(::testing::ValuesIn(files), ::testing::ValuesIn(rows)), name_of);
INSTANTIATE_TEST_SUITE_P(XvidMedia, PlaySeekDefault,
                         ::testing::Combine(::testing::ValuesIn(xvid_files), ::testing::ValuesIn(xvid_rows)),
                         name_of);

// A relative seek counts from the picture on screen, not from the packets the decoder has taken
// ahead of it for its B-frames. Key frames every 12 pictures and twelve steps a picture apart put
// one target just before a key frame, which counting from a later picture passes over. FLV
// counts absolute positions from its start time, which the step leaves out. Each step
// follows a seek to 0; the picture on screen is the last one put on it before the jump.
struct StepCase {
    const char *file;
    Choice choice;
    bool by_picture;  // AVI seeks to the picture whose time the target falls in
};

class PlaySeekSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(PlaySeekSteps, ARelativeSeekCountsFromThePictureOnScreen) {
    const StepCase &c = GetParam();
    const std::string input = test_media_path(c.file);
    int pictures = 0;
    const std::vector<int> keys = key_pictures(input, &pictures);
    ASSERT_GT(keys.size(), 5u);
    constexpr int steps = 12;
    const std::string y4m = ::testing::TempDir() + "/play_seek_steps_" + std::to_string(getpid()) + ".y4m";
    const std::string heard = ::testing::TempDir() + "/play_seek_steps_" + std::to_string(getpid()) + ".wav";
    std::string command = "play --model 3 --vo y4m:" + y4m + " --ao wav:/dev/null --heard " + heard;
    std::vector<double> values;
    for (int i = 0; i < steps; i++) {
        values.push_back(2.0 + (i + 0.5) / fps);  // between pictures, clear of rounding
        char at[96];
        std::snprintf(at, sizeof at, " --at %.2f \"seek %.2f 0\" --at %.2f \"seek 0 2\"", 0.8 + 1.6 * i,
                      values.back(), 1.6 + 1.6 * i);
        command += at;
    }
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(), command + " " + input);
    ASSERT_EQ(run.status, 0);
    const std::vector<int> numbers = y4m_frame_numbers(y4m);
    std::remove(y4m.c_str());
    std::remove(heard.c_str());
    // "shown N": the N-th picture written goes on the screen; one written just before a seek
    // may never get there.
    std::vector<int> on_screen_at(numbers.size() + 1, -1);
    for (const std::string &rest : run.starting_with("shown ")) {
        const size_t handed = std::stoul(rest);
        if (handed >= 1 && handed <= numbers.size()) on_screen_at[handed] = numbers[handed - 1];
    }
    for (size_t i = 1; i < on_screen_at.size(); i++)
        if (on_screen_at[i] < 0) on_screen_at[i] = on_screen_at[i - 1];
    // Forward jumps are the steps (dropped pictures leave gaps of a few); back ones the seeks to 0.
    std::vector<std::pair<int, int>> jumps;
    for (size_t i = 1; i < numbers.size(); i++)
        if (numbers[i] > numbers[i - 1] + 12) jumps.emplace_back(on_screen_at[i], numbers[i]);
    ASSERT_EQ(jumps.size(), values.size());
    for (size_t i = 0; i < jumps.size(); i++) {
        const auto [on_screen, landed] = jumps[i];
        double target = on_screen + values[i] * fps;
        if (c.by_picture) target = std::floor(target);
        const int expected = rule_landing(keys, pictures, target, on_screen, on_screen, c.choice);
        EXPECT_EQ(landed, expected) << "step " << values[i] << " s from picture " << on_screen;
    }
}

const StepCase step_files[] = {
    {"seek_key12.mkv", by_direction, false},
    {"seek_key12.mp4", nearest, false},
    {"seek_key12.avi", by_direction, true},
    {"seek_key12.flv", by_direction, false},
    // A key frame's packet before B-frames shown ahead of it: its decode time lies further
    // before its picture than the other pictures' do.
    {"seek_key12_mpeg4.mp4", nearest, false},
};

std::string step_name(const ::testing::TestParamInfo<StepCase> &info) {
    const std::string file = std::string(info.param.file).substr(std::strlen("seek_key12"));
    std::string name;
    for (char c : file)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(DefaultMedia, PlaySeekSteps, ::testing::ValuesIn(step_files), step_name);

// MP4 with B-frames whose packets carry decode times: a target after the last key frame (9.877 s)
// and after the last packet's time but before the last picture lands on that key frame.
TEST(PlaySeekDefault, PastTheLastKeyFrameOfReorderedPicturesShowsThemFromIt) {
    const std::string input = test_media_path("seek_bframes_37.mp4");
    const std::string y4m = ::testing::TempDir() + "/play_seek_b37_" + std::to_string(getpid()) + ".y4m";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                           "play --model 3 --vo y4m:" + y4m + " --ao null --at 2 \"seek 9.93 2\" " + input);
    ASSERT_EQ(run.status, 0);
    const std::vector<int> numbers = y4m_frame_numbers(y4m);
    std::remove(y4m.c_str());
    ASSERT_GE(numbers.size(), 4u);
    EXPECT_EQ(std::vector<int>(numbers.end() - 4, numbers.end()), (std::vector<int>{296, 297, 298, 299}));
}
}  // namespace
