// Seeks into the sound that goes on after the last picture, and past the end, in every container
// with a seek slot: one second of pictures and three of sound (tests/media/seek.list), played
// through "tovimar-tool play" with one seek at a set time. The sound written must be ffmpeg's
// decode of the file up to the seek and ffmpeg's decode from the seek's target on: never the
// sound already heard again, never the sound from where the pictures ended.
//
// The sound is followed in windows of 1024 samples of the left channel, each held to the
// reference where the last one fitted; a window that does not fit there is looked for in the
// whole reference. Decoded sound fits where the difference has less than 1% of its energy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/asf_rewrite.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/files.h"
#include "tests/support/flv_index.h"
#include "tests/support/media.h"
#include "tests/support/mkv_rewrite.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr double rate = 44100;
constexpr size_t window = 1024;
constexpr size_t step = 32;  // how finely the start of the sound after a seek is found

std::vector<double> left_channel(const std::string &bytes) {
    std::vector<double> left(bytes.size() / 4);
    for (size_t i = 0; i < left.size(); i++) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + 4 * i, 2);
        left[i] = sample;
    }
    return left;
}

// The energy of `length` samples of `played` from `at` (plus one, so that silence divides).
double energy_of(const std::vector<double> &played, size_t at, size_t length) {
    const double *p = played.data() + at;
    double energy = 1;
    for (size_t i = 0; i < length; i++) energy += p[i] * p[i];
    return energy;
}

// The difference's energy over the played stretch's, for `length` samples of `played` from `at`
// against the reference from `offset`. A search wants only offsets below `limit`: the sum stops
// once it reaches it, which spares most of the reference.
double misfit(const std::vector<double> &ref, const std::vector<double> &played, size_t at, long offset,
              size_t length, double energy, double limit) {
    if (offset < 0 || static_cast<size_t>(offset) + length > ref.size() || at + length > played.size())
        return 1e9;
    const double *p = played.data() + at;
    const double *r = ref.data() + offset;
    const double stop = limit * energy;
    double difference = 0;
    for (size_t i = 0; i < length; i++) {
        double d = p[i] - r[i];
        difference += d * d;
        if (difference >= stop) return 1e9;
    }
    return difference / energy;
}

constexpr double fits = 0.01;

// Whether `length` samples of `played` from `at` follow the reference from `offset`.
bool fits_at(const std::vector<double> &ref, const std::vector<double> &played, size_t at, long offset,
             size_t length) {
    if (at + length > played.size()) return false;
    return misfit(ref, played, at, offset, length, energy_of(played, at, length), fits) < fits;
}

long best_offset(const std::vector<double> &ref, const std::vector<double> &played, size_t at) {
    if (at + window > played.size()) return -1;
    const double energy = energy_of(played, at, window);
    long best = -1;
    double best_misfit = fits;
    for (size_t k = 0; k + window <= ref.size(); k++) {
        double m = misfit(ref, played, at, static_cast<long>(k), window, energy, best_misfit);
        if (m < best_misfit) {
            best_misfit = m;
            best = static_cast<long>(k);
        }
    }
    return best;
}

// How the played sound follows the reference: from its start, then at most one jump.
struct Walk {
    bool starts_right = false;
    int jumps = 0;
    double jump_at = -1;  // seconds of sound written before the jump
    double landed = -1;   // where in the reference the sound goes on
    double after = 0;     // seconds played after the jump
    double played = 0;
    std::string trouble;  // a stretch that fits nowhere, or a second jump
};

Walk follow(const std::vector<double> &ref, const std::vector<double> &played) {
    Walk walk;
    walk.played = static_cast<double>(played.size()) / rate;
    long delta = 0;  // reference index less played index
    walk.starts_right = fits_at(ref, played, 0, 0, window);
    for (size_t at = 0; at + window <= played.size(); at += window) {
        if (fits_at(ref, played, at, static_cast<long>(at) + delta, window)) continue;
        // The seek: its window mixes both sides, so the sound after it is found in the next ones
        // (a decoder restarting may take a frame or two to fit).
        size_t next = at + window;
        long found = -1;
        for (int tries = 0; tries < 4 && found < 0 && next + window <= played.size(); tries++, next += window)
            found = best_offset(ref, played, next);
        if (found < 0) {
            if (next + window > played.size()) break;  // the last part window of the file
            walk.trouble = "sound at " + std::to_string(static_cast<double>(at) / rate) + " s fits nowhere";
            return walk;
        }
        next -= window;
        long new_delta = found - static_cast<long>(next);
        size_t start = at;
        while (start + step < next &&
               !fits_at(ref, played, start, static_cast<long>(start) + new_delta, step))
            start += step;
        if (++walk.jumps > 1) {
            walk.trouble = "a second jump at " + std::to_string(static_cast<double>(start) / rate) + " s";
            return walk;
        }
        walk.jump_at = static_cast<double>(start) / rate;
        walk.landed = static_cast<double>(static_cast<long>(start) + new_delta) / rate;
        walk.after = static_cast<double>(played.size() - start) / rate;
        delta = new_delta;
        at = next;
    }
    return walk;
}

constexpr double ends = -1;
constexpr double relative = -2;

struct Case {
    const char *file;
    const char *at;
    const char *command;
    double target;  // seconds in the reference; `ends`: nothing plays after the seek;
                    // `relative`: a second after the sound being heard
    double tolerance;
    // The file as GStreamer writes it: this track's SimpleBlocks without the key flag.
    int unkeyed_track = 0;
};

// A copy of a Matroska test file whose sound blocks have no key flag, beside the test's other
// outputs; the path of the file itself when the case asks for none.
std::string unkeyed_copy(const std::string &input, int track) {
    if (track == 0) return input;
    const std::string path = ::testing::TempDir() + "/unkeyed_" + std::to_string(getpid()) + "_" +
                             input.substr(input.rfind('/') + 1);
    write_file(path, mkv_without_key_flags(read_file(input), static_cast<uint64_t>(track)));
    return path;
}

class PlaySeek : public ::testing::TestWithParam<Case> {};

TEST_P(PlaySeek, SoundGoesOnFromTheTarget) {
    const Case &c = GetParam();
    const std::string input = test_media_path(c.file);
    const std::string played_file = unkeyed_copy(input, c.unkeyed_track);
    const std::string wav = ::testing::TempDir() + "/play_seek_" + std::to_string(getpid()) + ".wav";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(), std::string("play --vo null --ao wav:") +
                                                                       wav + " --at " + c.at + " \"" +
                                                                       c.command + "\" " + played_file);
    if (played_file != input) std::remove(played_file.c_str());
    ASSERT_EQ(run.status, 0);
    std::vector<double> played = left_channel(wav_data_chunk(read_file(wav)));
    std::remove(wav.c_str());
    // The silence WMA's sound starts with, where ffmpeg's decode has none: the decode starts at
    // the time of its first frame, `lead` into the track.
    double lead = 0;
    if (wma_lead_samples(input) > 0) {
        lead = ffmpeg_first_frame_time(input, "a:0") - ffmpeg_first_frame_time(input, "a:0", true);
        const size_t frames = static_cast<size_t>(std::max(0L, std::lround(lead * rate)));
        played.erase(played.begin(), played.begin() + static_cast<long>(std::min(frames, played.size())));
    }
    std::vector<double> ref = left_channel(read_file(input + ".s16"));
    ASSERT_FALSE(ref.empty());
    const double length = static_cast<double>(ref.size()) / rate;

    Walk walk = follow(ref, played);
    SCOPED_TRACE(std::string(c.file) + " --at " + c.at + " \"" + c.command + "\": played " +
                 std::to_string(walk.played) + " s, jump at " + std::to_string(walk.jump_at) + " s to " +
                 std::to_string(walk.landed) + " s");
    EXPECT_TRUE(walk.starts_right) << "the sound does not start as ffmpeg's";
    EXPECT_EQ(walk.trouble, "");
    const double at = std::stod(c.at);
    if (c.target == ends) {
        EXPECT_EQ(walk.jumps, 0);
        // Only what was written before the seek: the output's buffer ahead of the clock.
        EXPECT_LT(walk.played, at + 0.4);
        return;
    }
    ASSERT_EQ(walk.jumps, 1);
    if (c.target == relative) {
        // The sound heard lies behind the sound written by at most the output's buffer.
        EXPECT_LE(walk.landed, walk.jump_at + 1 + c.tolerance);
        EXPECT_GE(walk.landed, walk.jump_at + 1 - 0.7);
    } else {
        EXPECT_NEAR(walk.landed + lead, c.target, c.tolerance);
    }
    // Everything from there to the end, in whole chunks of the output.
    EXPECT_LE(walk.after, length - walk.landed + 0.002);
    EXPECT_GE(walk.after, length - walk.landed - 0.03);
}

// MP3 after a seek: the frame whose bit reservoir lies before where reading starts gives no sound;
// the rest lands to the sample.
constexpr double mp3_frame = 0.01;

// Within the pictures the sound follows where the pictures landed: the AVI sound starts with the
// picture landed on, Matroska's at the picture after the target.
const Case cases[] = {
    {"seek_tail.avi", "1.5", "seek 10 0", ends, 0},
    {"seek_tail.avi", "1.5", "seek 2 0", ends, 0},
    {"seek_tail.avi", "1.5", "seek 90 1", 2.7, 0.01},
    {"seek_tail.avi", "1.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_tail.avi", "0.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_tail.avi", "1.5", "seek 1 0", relative, 0.01},
    {"seek_tail.avi", "1.5", "seek 0 2", 0, 0.01},
    {"seek_whole.avi", "1", "seek 10 2", ends, 0},
    {"seek_whole.avi", "1", "seek 10 0", ends, 0},
    {"seek_tail.mov", "1.5", "seek 10 0", ends, 0},
    {"seek_tail.mov", "1.5", "seek 2 0", ends, 0},
    {"seek_tail.mov", "1.5", "seek 90 1", 2.7, 0.01},
    {"seek_tail.mov", "1.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_tail.mov", "0.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_tail.mov", "1.5", "seek 1 0", relative, 0.01},
    {"seek_tail.mov", "1.5", "seek 0 2", 0, 0.01},
    {"seek_tail.mp4", "1.5", "seek 10 0", ends, 0},
    {"seek_tail.mp4", "1.5", "seek 90 1", 2.7, mp3_frame},
    {"seek_tail.mp4", "0.5", "seek 2.5 2", 2.5, mp3_frame},
    {"seek_tail.mp4", "1.5", "seek 1 0", relative, mp3_frame},
    {"seek_tail.mp4", "1.5", "seek 0 2", 0, mp3_frame},
    {"seek_tail.wmv", "1.5", "seek 10 0", ends, 0},
    {"seek_tail.wmv", "1.5", "seek 90 1", 2.7, 0.01},
    {"seek_tail.wmv", "1.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_tail.wmv", "0.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_tail.wmv", "1.5", "seek 1 0", relative, 0.01},
    // ASF sound other than WMA comes in objects of its own, read from a little before the
    // target; and ASF sound without pictures.
    {"seek_tail_mp3.wmv", "1.5", "seek 90 1", 2.7, mp3_frame},
    {"seek_tail_mp3.wmv", "0.2", "seek 2.5 2", 2.5, mp3_frame},
    {"seek_tail_mp3.wmv", "0.5", "seek 2.5 2", 2.5, mp3_frame},
    {"seek_tail_mp3.wmv", "1.5", "seek 1 0", relative, mp3_frame},
    {"seek_sound.wma", "0.5", "seek 2.5 2", 2.5, 0.01},
    {"seek_sound.wma", "1.5", "seek 1 0", relative, 0.01},
    {"seek_tail.mkv", "1.5", "seek 10 0", ends, 0},
    {"seek_tail.mkv", "1.5", "seek 2 0", ends, 0},
    {"seek_tail.mkv", "1.5", "seek 90 1", 2.7, 0.03},
    {"seek_tail.mkv", "1.5", "seek 2.5 2", 2.5, 0.03},
    {"seek_tail.mkv", "0.5", "seek 2.5 2", 2.5, 0.03},
    {"seek_tail.mkv", "1.5", "seek 1 0", relative, 0.03},
    {"seek_tail.mkv", "1.5", "seek 0 2", 0, 0.01},
    // The first cue (the first key frame, at 25 ms) comes after the start: a seek to 0 goes to
    // it, the sound from its cluster's start.
    {"e2e_mpeg4_mp3.mkv", "1", "seek 0 2", 0, 0.03},
    // PCM blocks without the key flag, as GStreamer writes them: the sound starts at any block,
    // with the pictures (at the key frame of 0.96 s) within them.
    {"seek_tail.mkv", "0.5", "seek 2.5 2", 2.5, 0.03, 2},
    {"seek_tail.mkv", "0.5", "seek 0.6 2", 0.96, 0.03, 2},
    {"seek_tail.mkv", "1.5", "seek 1 0", relative, 0.03, 2},
};

INSTANTIATE_TEST_SUITE_P(IntoTheSoundAfterThePictures, PlaySeek, ::testing::ValuesIn(cases));
}  // namespace

namespace {
// Where a seek lands, read from what was shown and heard: files whose pictures carry their frame
// number and whose sound is a chirp (tests/media/seek_timed.list: 10 s of pictures, a key frame
// every 2 s, i.e. every 50 pictures, and 12 s of sound).
constexpr int no_picture = -1;  // no picture after the seek
constexpr int stays = -2;       // the seek does not move: the pictures go on in order
constexpr double any_sound = -1;
// One frame of the WMA track of these files. ffmpeg's decode of it starts with the sound it
// times two frames into the track (its decoder gives nothing for the first two packets), and the
// sound goes on from the first packet at or after the target, one frame on: in the decode, that
// is one frame before the target.
constexpr double wma_frame = 2048.0 / 44100.0;
constexpr double heard = -2;  // `sound_within` seconds after the sound heard when the seek came

struct TimedCase {
    const char *file;
    const char *at;
    const char *command;
    int first_picture;         // the frame number of the first picture after the seek
    double sound_from;         // where the sound goes on after the seek
    double sound_within;       // how far from it; with `heard`, the step of a relative seek
    const char *options = "";  // for the tool, before the commands
    int unkeyed_track = 0;     // as in `Case`
    // The file as another writer makes it, from ffmpeg's bytes; none to play ffmpeg's own.
    std::string (*rewrite)(const std::string &) = nullptr;
};

// MP3 of 128 kbit/s in AVI counted in bytes, the block size 1, as GStreamer stores it.
std::string mp3_in_bytes(const std::string &file) {
    return avi_test_sound_in_bytes(file, 1, 16000, 1);
}

// The file's index of key frames pointing past its end, as a recording cut short keeps it.
std::string flv_index_past_the_end(const std::string &flv) {
    return flv_with_index_places(flv, FlvIndexPlaces::past_the_end);
}

void PrintTo(const TimedCase &c, std::ostream *os) {
    *os << c.file << (c.rewrite ? " rewritten" : "") << " --at " << c.at << " \"" << c.command << "\"";
}

class PlaySeekTimed : public ::testing::TestWithParam<TimedCase> {};

// The pictures shown, split where the order breaks: a step back, or a step forward of more than
// frame dropping makes.
struct PictureWalk {
    std::vector<int> before, after;
    std::string trouble;
};

PictureWalk split_pictures(const std::vector<int> &numbers) {
    PictureWalk walk;
    for (size_t i = 0; i < numbers.size(); i++) {
        if (numbers[i] < 0) {
            walk.trouble = "picture " + std::to_string(i) + " does not read";
            return walk;
        }
        std::vector<int> &side = walk.after.empty() ? walk.before : walk.after;
        if (!side.empty() && (numbers[i] <= side.back() || numbers[i] > side.back() + 8)) {
            if (&side == &walk.after) {
                walk.trouble = "a second break at picture " + std::to_string(i) + ": " +
                               std::to_string(side.back()) + " then " + std::to_string(numbers[i]);
                return walk;
            }
            walk.after.push_back(numbers[i]);
            continue;
        }
        side.push_back(numbers[i]);
    }
    return walk;
}

TEST_P(PlaySeekTimed, PicturesAndSoundLandWhereTheSeekSays) {
    const TimedCase &c = GetParam();
    std::string input = unkeyed_copy(test_media_path(c.file), c.unkeyed_track);
    const std::string base = ::testing::TempDir() + "/play_seek_timed_" + std::to_string(getpid());
    if (c.rewrite) {
        const std::string rewritten = c.rewrite(read_file(input));
        ASSERT_NE(rewritten, "");
        input = base + "_rewritten_" + c.file;
        ASSERT_TRUE(write_file(input, rewritten));
    }
    const std::string y4m = base + ".y4m", wav = base + ".wav";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                           std::string("play ") + c.options + " --vo y4m:" + y4m + " --ao wav:" + wav +
                               " --at " + c.at + " \"" + c.command + "\" " + input);
    if (c.unkeyed_track || c.rewrite) std::remove(input.c_str());
    ASSERT_EQ(run.status, 0);
    std::vector<int> numbers = y4m_frame_numbers(y4m);
    std::vector<double> played = s16_channel(wav_data_chunk(read_file(wav)), 2, 0);
    std::remove(y4m.c_str());
    std::remove(wav.c_str());

    const double at = std::stod(c.at);
    if (c.first_picture != no_picture || !numbers.empty()) {
        PictureWalk pictures = split_pictures(numbers);
        EXPECT_EQ(pictures.trouble, "");
        ASSERT_FALSE(pictures.before.empty());
        // The pictures up to the seek, counted from the file's first (an edited movie's starts
        // later in its source); without a seek that moved, up to the end.
        if (c.first_picture != stays) {
            EXPECT_NEAR(pictures.before.back() - pictures.before.front(), at * 25, 15)
                << "the pictures before the seek";
        }
        if (c.first_picture == stays) {
            EXPECT_TRUE(pictures.after.empty()) << "the seek moved to picture " << pictures.after.front();
        } else if (c.first_picture == no_picture) {
            EXPECT_TRUE(pictures.after.empty()) << "picture " << pictures.after.front() << " after the seek";
            EXPECT_LT(pictures.before.back() - pictures.before.front(), at * 25 + 15)
                << "pictures shown after the seek";
        } else {
            ASSERT_FALSE(pictures.after.empty()) << "no picture after the seek";
            EXPECT_EQ(pictures.after.front(), c.first_picture);
            EXPECT_GE(pictures.after.back(), 245) << "the pictures after the seek stop early";
        }
    }
    if (played.empty()) return;
    const double window = 1024.0 / 44100.0;
    SoundWalk sound = split_sound(chirp_timeline(played, 44100), window);
    if (c.first_picture == stays && c.sound_from == any_sound) {
        EXPECT_EQ(sound.jumps, 0) << "the sound jumped to " << sound.landed;
    } else {
        ASSERT_EQ(sound.jumps, 1) << "the sound last jumped at " << sound.jump_at << " s to " << sound.landed;
        if (c.sound_from == heard) {
            // The sound heard lies behind the sound written by the output's buffer.
            EXPECT_LE(sound.landed, sound.jump_at + c.sound_within + 0.05);
            EXPECT_GE(sound.landed, sound.jump_at + c.sound_within - 0.7);
        } else if (c.sound_from != any_sound) {
            EXPECT_NEAR(sound.landed, c.sound_from, c.sound_within);
        }
    }
    // The sound plays to the end of the file.
    EXPECT_GT(sound.last, 11.9);
}

// Items: a target in the last stretch, after the last key frame, takes that key frame (item of
// the last stretch); past the last picture only the sound goes on, from the target; a forward
// seek whose nearest key frame lies behind the picture on screen goes to the next one; with no
// key frame ahead it does not move; relative seeks in sound files count from the sound heard.
const TimedCase timed_cases[] = {
    {"seek_gop.avi", "2", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop.mp4", "2", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop.mov", "2", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop.wmv", "2", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop.mkv", "2", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop.flv", "2", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop.avi", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop.mp4", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop.mov", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop.wmv", "2", "seek 11 2", no_picture, 11 - wma_frame, 0.02},
    {"seek_gop.mkv", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop.flv", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop.avi", "2.3", "seek 0.5 0", 100, any_sound, 0},
    {"seek_gop.mp4", "2.3", "seek 0.5 0", 100, any_sound, 0},
    {"seek_gop.mov", "2.3", "seek 0.5 0", 100, any_sound, 0},
    {"seek_gop.wmv", "2.3", "seek 0.5 0", 100, any_sound, 0},
    {"seek_gop.mkv", "2.3", "seek 0.5 0", 100, any_sound, 0},
    {"seek_gop.flv", "2.3", "seek 0.5 0", 100, any_sound, 0},
    // With the index of key frames ffmpeg writes, and with that index pointing past the end of
    // the file (not used): forward and back, as without an index.
    {"seek_gop_indexed.flv", "1", "seek 8.5 2", 200, any_sound, 0},
    {"seek_gop_indexed.flv", "1", "seek 8.5 2", 200, any_sound, 0, "", 0, flv_index_past_the_end},
    {"seek_gop_indexed.flv", "8.5", "seek -6 0", 50, any_sound, 0, "", 0, flv_index_past_the_end},
    // The key frame nearest the target (2 s) lies behind the picture on screen (about 2.5 s).
    {"seek_gop.mp4", "2.3", "seek 2.8 2", 100, any_sound, 0},
    {"seek_gop.mov", "2.3", "seek 2.8 2", 100, any_sound, 0},
    {"seek_gop.mkv", "2.3", "seek 2.8 2", 100, any_sound, 0},
    {"seek_gop.mp4", "8.3", "seek 0.5 0", stays, any_sound, 0},
    {"seek_gop.mkv", "8.3", "seek 0.5 0", stays, any_sound, 0},
    {"seek_gop.avi", "8.3", "seek 0.5 0", stays, any_sound, 0},
    {"seek_onekey.mp4", "1", "seek 1 0", stays, any_sound, 0},
    {"seek_onekey.mp4", "1", "seek 2.5 2", stays, any_sound, 0},
    // An edited movie whose edit starts 1 s into a group: a seek to its start shows it as
    // opening does, from the picture of 3 s.
    {"seek_cut.mp4", "2", "seek 0 2", 75, any_sound, 0},
    // As ffmpeg makes FLV by default: key frames at 0 and 10 s only, B-frames (a model whose
    // decoder takes the High profile). Forward to the next key frame; back across a group and
    // within one; into the last group from before it, where no key frame follows; forward in
    // it, where none lies ahead: no move; past the pictures; to 0.
    {"seek_default.flv", "3", "seek 3 0", 250, any_sound, 0, "--model 3"},
    {"seek_default.flv", "3", "seek 50 1", 250, any_sound, 0, "--model 3"},
    {"seek_default.flv", "12", "seek -4 0", 0, any_sound, 0, "--model 3"},
    {"seek_default.flv", "13", "seek -2 0", 250, any_sound, 0, "--model 3"},
    {"seek_default.flv", "3", "seek 12 2", 250, any_sound, 0, "--model 3"},
    {"seek_default.flv", "11", "seek 1 0", stays, any_sound, 0, "--model 3"},
    {"seek_default.flv", "3", "seek 15 2", no_picture, 15, 0.05, "--model 3"},
    {"seek_default.flv", "6", "seek 0 2", 0, any_sound, 0, "--model 3"},
    {"seek_chirp.wav", "3", "seek 2 0", no_picture, heard, 2},
    {"seek_chirp.wav", "7", "seek -3 0", no_picture, heard, -3},
    {"seek_chirp.mp3", "3", "seek 2 0", no_picture, heard, 2},
    {"seek_chirp.mp3", "7", "seek -3 0", no_picture, heard, -3},
    {"seek_chirp.aac", "3", "seek 2 0", no_picture, heard, 2},
    {"seek_chirp.aac", "7", "seek -3 0", no_picture, heard, -3},
    // Variable-rate MP3: where a time lies comes from its header's table, a share is one of the
    // length its frame count gives (12.04 s).
    {"seek_chirp_vbr.mp3", "1", "seek 3 2", no_picture, 3, 0.06},
    {"seek_chirp_vbr.mp3", "1", "seek 8.5 2", no_picture, 8.5, 0.06},
    {"seek_chirp_vbr.mp3", "7", "seek 2 2", no_picture, 2, 0.06},
    {"seek_chirp_vbr.mp3", "1", "seek 50 1", no_picture, 6.02, 0.06},
    // Its empty first edit is not played at the start, nor counted by a seek.
    {"seek_chirp_late.mov", "5", "seek 3 2", no_picture, 3, 0.05},
    {"seek_chirp_late.mov", "7", "seek -3 0", no_picture, heard, -3},
    // Sound blocks without the key flag, as GStreamer writes them: AAC beside pictures lands with
    // them, MP3 alone on its target, and both play on to the end.
    {"seek_gop.mkv", "2", "seek 5 2", 150, 6, 0.05, "", 2},
    {"seek_gop.mkv", "6.5", "seek -4 0", 50, 2, 0.05, "", 2},
    {"seek_chirp.mkv", "1", "seek 6 2", no_picture, 6, 0.05, "", 1},
    {"seek_chirp.mkv", "3", "seek 2 0", no_picture, heard, 2, "", 1},
    // ASF whose packets are sent the preroll before their payloads' times (ffmpeg) and at them
    // (VLC): both land on the key frame after the target, forward and back, the sound with the
    // pictures; the sound alone lands on the target.
    {"seek_gop.asf", "2", "seek 4.3 2", 150, 6, 0.05},
    {"seek_gop.asf", "2", "seek 4.3 2", 150, 6, 0.05, "", 0, asf_sent_as_vlc_sends},
    {"seek_gop.asf", "8.5", "seek -6 0", 100, 4, 0.05},
    {"seek_gop.asf", "8.5", "seek -6 0", 100, 4, 0.05, "", 0, asf_sent_as_vlc_sends},
    {"seek_gop_sound.asf", "2", "seek 6.3 2", no_picture, 6.3, 0.05},
    {"seek_gop_sound.asf", "2", "seek 6.3 2", no_picture, 6.3, 0.05, "", 0, asf_sent_as_vlc_sends},
    {"seek_gop_sound.asf", "8", "seek 3 2", no_picture, 3, 0.05},
    {"seek_gop_sound.asf", "8", "seek 3 2", no_picture, 3, 0.05, "", 0, asf_sent_as_vlc_sends},
    // MP3 in AVI, its frames counted as blocks at a constant and a variable bit rate, and in
    // bytes: forward, back and past the pictures, the sound from the target on, none of it
    // silenced for want of the frames before.
    {"seek_gop_mp3.avi", "2", "seek 4.3 2", 150, 6, 0.05},
    {"seek_gop_mp3.avi", "8.5", "seek -6 0", 50, 2, 0.05},
    {"seek_gop_mp3.avi", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop_vbr_mp3.avi", "2", "seek 4.3 2", 150, 6, 0.05},
    {"seek_gop_vbr_mp3.avi", "8.5", "seek -6 0", 50, 2, 0.05},
    {"seek_gop_vbr_mp3.avi", "2", "seek 11 2", no_picture, 11, 0.05},
    {"seek_gop_mp3.avi", "2", "seek 4.3 2", 150, 6, 0.05, "", 0, mp3_in_bytes},
    {"seek_gop_mp3.avi", "8.5", "seek -6 0", 50, 2, 0.05, "", 0, mp3_in_bytes},
    {"seek_gop_mp3.avi", "2", "seek 11 2", no_picture, 11, 0.05, "", 0, mp3_in_bytes},
};

INSTANTIATE_TEST_SUITE_P(TimedMedia, PlaySeekTimed, ::testing::ValuesIn(timed_cases));
}  // namespace
