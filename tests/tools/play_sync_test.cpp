// The sound heard against the picture shown, on the play tool's manual clock: each picture
// shown gives its frame number (its bar code) and the sound being heard at that moment gives
// its own time (the chirp's pitch), so that "picture time - sound time" says how the two stand.
// Without a seek the pictures lead the sound by the device's audio delay less the output's
// buffer; a seek, in any container and either way, must leave them standing so, and a track
// that starts after the other must start at its time with every picture shown.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/avi_test_file.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/mov_edits.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {

struct Shown {
    int frame = -1;     // the bar code of the picture shown
    double at = 0;      // the clock when it was shown
    double sound = -1;  // the time of the sound heard then; -1 where none reads
};

struct SyncRun {
    int status = -1;
    double rate = 25;  // the file's pictures a second
    std::vector<Shown> shown;
    double sound_seconds = -1;  // all the sound the player gave out
    double chunk_seconds = 0;   // what the output takes at a time: a last piece less than that is left out
    std::vector<double> heard;  // the first channel of the sound heard, at `heard_rate`
    int heard_rate = 0;
};

// The pictures a second of the file's video stream, as ffprobe gives them; 0 where none reads.
double picture_rate(const std::string &path) {
    const std::string rate = run_command(
        "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
        "-of csv=p=0 '" +
        path + "'");
    const double over = std::atof(rate.c_str()),
                 under = std::atof(rate.c_str() + std::min(rate.find('/') + 1, rate.size()));
    return under > 0 ? over / under : over;
}

uint32_t le(const std::string &bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// One channel of a WAV file's data in the forms the play tool writes: unsigned 8-bit, signed
// 16-, 24- and 32-bit little-endian, and 32-bit float; scaled to 16-bit. With the frame size.
struct WavChannel {
    std::vector<double> samples;
    size_t frame_bytes = 0;
    int rate = 0;
    int channels = 0;
};
WavChannel wav_channel(const std::string &wav, int channel) {
    WavChannel out;
    if (wav.size() < 44) return out;
    const int tag = static_cast<int>(le(wav, 20, 2));
    const int channels = static_cast<int>(le(wav, 22, 2));
    const int bits = static_cast<int>(le(wav, 34, 2));
    out.rate = static_cast<int>(le(wav, 24, 4));
    out.channels = channels;
    if (channels <= 0 || channel >= channels || bits % 8 != 0 || bits < 8 || bits > 32) return out;
    const size_t sample = static_cast<size_t>(bits / 8);
    out.frame_bytes = sample * static_cast<size_t>(channels);
    const std::string data = wav_data_chunk(wav);
    for (size_t at = sample * static_cast<size_t>(channel); at + sample <= data.size();
         at += out.frame_bytes) {
        const uint32_t raw = le(data, at, static_cast<int>(sample));
        double value;
        if (tag == 3 && bits == 32) {
            float f;
            std::memcpy(&f, &raw, sizeof f);
            value = f * 32768.0;
        } else if (bits == 8) {
            value = (static_cast<int>(raw) - 128) * 256.0;
        } else {
            // Sign-extended from the sample's top bit, then scaled to 16 bits.
            const int shift = 32 - bits;
            value = static_cast<double>(static_cast<int32_t>(raw << shift) >> shift) / (1 << (bits - 16));
        }
        out.samples.push_back(value);
    }
    return out;
}

// A file of the test media by its name, or one a test wrote by its whole path.
std::string media_file(const std::string &file) {
    return !file.empty() && file[0] == '/' ? file : test_media_path(file);
}

// Plays `file` with the commands given ("--at 2 \"seek 3 0\"") and reads what was seen and heard.
SyncRun play(const std::string &file, const std::string &commands) {
    const std::string base = ::testing::TempDir() + "/play_sync_" + std::to_string(getpid());
    const std::string y4m = base + ".y4m", wav = base + ".wav";
    ToolRun run =
        run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                 "play --vo y4m:" + y4m + " --heard " + wav + " " + commands + " " + media_file(file));
    SyncRun result;
    result.status = run.status;
    result.rate = picture_rate(media_file(file));
    if (!(result.rate > 0)) return result;
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    const WavChannel heard = wav_channel(read_file(wav), 0);
    std::remove(y4m.c_str());
    std::remove(wav.c_str());
    if (heard.frame_bytes == 0 || heard.rate <= 0) return result;
    result.chunk_seconds = static_cast<double>(1024 / (2 * std::max(heard.channels, 1))) / heard.rate;
    if (run.starting_with("audio bytes ").size() == 1)
        result.sound_seconds = std::atof(run.starting_with("audio bytes ")[0].c_str()) /
                               static_cast<double>(heard.frame_bytes * static_cast<size_t>(heard.rate));
    const std::vector<double> &sound = heard.samples;
    constexpr size_t half_window = 512;
    result.heard = heard.samples;
    result.heard_rate = heard.rate;
    for (const std::string &line : run.starting_with("shown ")) {
        std::istringstream fields(line);
        long long picture = 0, at_us = 0, heard_bytes = 0;
        fields >> picture >> at_us >> heard_bytes;
        Shown shown;
        if (picture >= 1 && static_cast<size_t>(picture) <= frames.size())
            shown.frame = frames[static_cast<size_t>(picture) - 1];
        shown.at = static_cast<double>(at_us) / 1e6;
        const size_t sample = static_cast<size_t>(heard_bytes) / heard.frame_bytes;
        if (sample >= half_window && sample + half_window <= sound.size())
            shown.sound = chirp_time(
                std::span<const double>(sound.data() + sample - half_window, 2 * half_window), heard.rate);
        result.shown.push_back(shown);
    }
    return result;
}

constexpr double in_step = 0.04;

// The figure once the clocks have settled: over the last second of pictures, long after the
// start or a seek.
double settled_lead(const SyncRun &run) {
    std::vector<double> leads;
    for (const Shown &shown : run.shown)
        if (shown.frame >= 0 && shown.sound >= 0) leads.push_back(shown.frame / run.rate - shown.sound);
    if (leads.size() > 25) leads.erase(leads.begin(), leads.end() - 25);
    if (leads.empty()) return 1e9;
    std::sort(leads.begin(), leads.end());
    return leads[leads.size() / 2];
}

// How the pictures and the sound stand over the last second of `run`, which (re)started at the
// clock `since` (a seek's time), against `plain` at the same time after its start: the clocks
// settle for some seconds after a start and after a seek alike, and a seek near the end leaves
// less than that. The median difference; 1e9 where nothing reads.
double lead_against_start(const SyncRun &run, double since, const SyncRun &plain) {
    std::vector<std::pair<double, double>> start;  // time after the start, figure
    for (const Shown &shown : plain.shown)
        if (shown.frame >= 0 && shown.sound >= 0)
            start.emplace_back(shown.at, shown.frame / plain.rate - shown.sound);
    std::vector<double> differences;
    for (const Shown &shown : run.shown) {
        if (shown.frame < 0 || shown.sound < 0 || shown.at < since) continue;
        const double after = shown.at - since;
        auto next = std::lower_bound(start.begin(), start.end(), std::make_pair(after, -1e9));
        if (next == start.begin() || next == start.end()) continue;
        auto previous = next - 1;
        const double span = next->first - previous->first;
        const double then =
            span > 0 ? previous->second + (next->second - previous->second) * (after - previous->first) / span
                     : previous->second;
        differences.push_back(shown.frame / run.rate - shown.sound - then);
    }
    if (differences.size() > 25) differences.erase(differences.begin(), differences.end() - 25);
    if (differences.empty()) return 1e9;
    std::sort(differences.begin(), differences.end());
    return differences[differences.size() / 2];
}

// The runs without a seek, one per file and options ("--model 3").
const SyncRun &unseeked(const std::string &file, const std::string &options = "") {
    static std::map<std::string, SyncRun> runs;
    const std::string key = options + " " + file;
    auto found = runs.find(key);
    if (found == runs.end()) found = runs.emplace(key, play(file, options)).first;
    return found->second;
}

struct SeekCase {
    const char *file;
    const char *at;
    const char *command;
};

void PrintTo(const SeekCase &c, std::ostream *out) {
    *out << c.file << " --at " << c.at << " \"" << c.command << "\"";
}

class PlaySync : public ::testing::TestWithParam<SeekCase> {};

TEST_P(PlaySync, AfterASeekPicturesAndSoundStandAsWithout) {
    const SeekCase &c = GetParam();
    const SyncRun &plain = unseeked(c.file);
    ASSERT_EQ(plain.status, 0);
    const double before = settled_lead(plain);
    ASSERT_LT(before, 100.0) << "no picture and sound read in the run without a seek";

    SyncRun seeked = play(c.file, std::string("--at ") + c.at + " \"" + c.command + "\"");
    ASSERT_EQ(seeked.status, 0);
    const double after = settled_lead(seeked);
    const double change = lead_against_start(seeked, std::stod(c.at), plain);
    SCOPED_TRACE(std::string(c.file) + " --at " + c.at + " \"" + c.command +
                 "\": pictures lead the sound by " + std::to_string(before) + " s without the seek, " +
                 std::to_string(after) + " s at the end after it, " + std::to_string(change) +
                 " s more than as long after the start");
    EXPECT_NEAR(change, 0, in_step);
}

const SeekCase seek_cases[] = {
    {"sync.avi", "2", "seek 3 0"},
    {"sync.avi", "5", "seek -3 0"},
    {"sync.avi", "4", "seek 0 2"},
    {"sync.mp4", "2", "seek 3 0"},
    {"sync.mp4", "5", "seek -3 0"},
    {"sync.mp4", "4", "seek 0 2"},
    {"sync.mov", "2", "seek 3 0"},
    {"sync.mov", "5", "seek -3 0"},
    {"sync.mov", "4", "seek 0 2"},
    {"sync.mkv", "2", "seek 3 0"},
    {"sync.mkv", "5", "seek -3 0"},
    {"sync.mkv", "4", "seek 0 2"},
    {"sync.wmv", "2", "seek 3 0"},
    {"sync.wmv", "5", "seek -3 0"},
    {"sync.wmv", "4", "seek 0 2"},
    {"sync.flv", "2", "seek 3 0"},
    {"sync.flv", "5", "seek -3 0"},
    {"sync.flv", "4", "seek 0 2"},
    // Back before a late sound's start: silence again up to it; back before late pictures: the
    // sound from its start while the first picture waits for its time.
    {"sync_late.mp4", "4", "seek 0 2"},
    {"sync_late.mkv", "4", "seek 0 2"},
    {"sync_vlate.mkv", "4", "seek 0 2"},
    {"sync_vlate.flv", "4", "seek 0 2"},
};

INSTANTIATE_TEST_SUITE_P(EveryContainer, PlaySync, ::testing::ValuesIn(seek_cases));

// Every sound form the output takes, in every container, with each kind of picture: from the
// first picture on, and after a seek forward, a seek back and a seek back into the pictures after
// they have ended, the sound heard with each picture is that picture's time, within 20 ms at any
// picture rate; the sound is as long as ffmpeg's; and no picture is left out on the manual clock.
class PlaySyncForms : public ::testing::TestWithParam<const char *> {};

// The sound ffmpeg's timeline has under each of its pictures: for the k-th picture it decodes,
// the chirp's time in ffmpeg's sound at that picture's time (-1 where none reads: silence, a gap).
// Both come from the decoded frames' times, not the packets': a container that stamps decoding
// times while the decoder holds pictures back, a sound decoder that gives nothing for its first
// packets (WMA), a picture's time left out (ffmpeg's AVI of an MPEG-4 and MP3 at 6 a second),
// a gap or a jump of the times. The sound is placed by its frames' times, its gaps silent.
struct FfmpegTimeline {
    std::vector<double> sound_under_pictures;
    // The sound on the timeline, its gaps' silence too, from the first picture or sound on.
    double sound_seconds = 0;
};

// The time of the first frame ffmpeg decodes of a stream ("v:0", "a:0"); 0 where none reads.
double first_frame_time(const std::string &path, const char *stream) {
    const std::string first = run_command(
        "ffprobe -v error -select_streams " + std::string(stream) +
        " -show_entries frame=best_effort_timestamp_time -read_intervals %+#1 -of csv=p=0 '" + path + "'");
    return std::atof(first.c_str());
}
// ffmpeg's timeline puts silence into a gap of the times and drops an overlap once either is
// more than `hard_compensation`: 0.1 s (its own default) leaves times that wobble as decoded;
// 5 ms follows the packets' own times.
constexpr double wobble_left_alone = 0.1;
constexpr double packet_times_followed = 0.005;
FfmpegTimeline ffmpeg_timeline(const std::string &file, double hard_compensation) {
    const std::string path = media_file(file);
    std::istringstream frames(
        run_command("ffprobe -v error -select_streams v:0 -show_entries "
                    "frame=best_effort_timestamp_time -of csv=p=0 '" +
                    path + "'"));
    std::vector<double> pictures;
    for (std::string line; std::getline(frames, line);)
        if (!line.empty() && line.compare(0, 3, "N/A") != 0) pictures.push_back(std::atof(line.c_str()));
    constexpr int rate = 48000;
    const std::vector<double> samples =
        s16_channel(run_command("ffmpeg -v error -copyts -i '" + path +
                                "' -map 0:a:0 -af aresample=48000:async=1:min_hard_comp=" +
                                std::to_string(hard_compensation) + ":first_pts=0 -ac 1 -f s16le -"),
                    1, 0);
    FfmpegTimeline timeline;
    // The timeline's sound counts from 0; playback starts with the first picture or sound.
    const double start = std::min(first_frame_time(path, "v:0"), first_frame_time(path, "a:0"));
    timeline.sound_seconds = static_cast<double>(samples.size()) / rate - std::max(start, 0.0);
    std::vector<double> &sound = timeline.sound_under_pictures;
    constexpr size_t half_window = 512;
    for (double time : pictures) {
        const double at = std::round(time * rate);
        const bool inside = at >= half_window && at + half_window <= static_cast<double>(samples.size());
        sound.push_back(
            inside ? chirp_time(std::span<const double>(
                                    samples.data() + static_cast<size_t>(at) - half_window, 2 * half_window),
                                rate)
                   : -1);
    }
    return timeline;
}

// How long a stream's times stop for: over the steps between its packets longer than its usual
// step by a tenth of a second (packets missing, or a jump of the times), what they are longer.
// The sound's less the pictures' is heard as silence under pictures.
double time_stops(const std::string &file, const char *stream) {
    std::istringstream times(run_command("ffprobe -v error -select_streams " + std::string(stream) +
                                         " -show_entries packet=pts_time -of csv=p=0 '" +
                                         test_media_path(file) + "'"));
    std::vector<double> packets;
    for (std::string line; std::getline(times, line);)
        if (!line.empty() && line.compare(0, 3, "N/A") != 0) packets.push_back(std::atof(line.c_str()));
    std::sort(packets.begin(), packets.end());
    if (packets.size() < 3) return 0;
    std::vector<double> steps;
    for (size_t i = 1; i < packets.size(); i++) steps.push_back(packets[i] - packets[i - 1]);
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    double stops = 0;
    for (double step : steps)
        if (step > usual + 0.1) stops += step - usual;
    return stops;
}

// How far the sound heard with a picture may stand from ffmpeg's, whatever the pictures' rate:
// less than the smallest fault worth finding (the AAC decoder's delay is 21 ms at 48 kHz).
constexpr double sound_allowance = 0.02;

// The pictures shown whose sound heard stands further than the allowance from the sound ffmpeg's
// timeline has under them (`expected`, by bar code).
std::string out_of_step(const SyncRun &run, const std::vector<double> &expected,
                        const std::vector<double> &seeks = {}, double allowance = sound_allowance) {
    std::string bad;
    int count = 0;
    for (const Shown &shown : run.shown) {
        if (shown.frame < 0 || shown.sound < 0 || static_cast<size_t>(shown.frame) >= expected.size() ||
            expected[static_cast<size_t>(shown.frame)] < 0)
            continue;
        // The sound read across a seek's splice (half a reading window each side) is of neither side.
        if (std::any_of(seeks.begin(), seeks.end(),
                        [&](double at) { return shown.at > at - 0.07 && shown.at < at + 0.1; }))
            continue;
        const double wanted = expected[static_cast<size_t>(shown.frame)];
        if (std::fabs(shown.sound - wanted) <= allowance) continue;
        if (++count <= 5)
            bad += " picture " + std::to_string(shown.frame) + " at " + std::to_string(shown.at) +
                   " s with the sound of " + std::to_string(shown.sound) + " s, ffmpeg's " +
                   std::to_string(wanted) + " s;";
    }
    return count ? std::to_string(count) + " out of step:" + bad : "";
}

// The file's `picture_seconds` of pictures, each with its sound against ffmpeg's timeline with
// the compensation given, and so after three seeks.
void expect_each_picture_with_its_sound(const std::string &file, double picture_seconds,
                                        double hard_compensation) {
    // A model whose decoders take every picture form here (B-frames, High profile).
    const std::string model = "--model 3 ";
    const SyncRun plain = play(file, model);
    ASSERT_EQ(plain.status, 0);
    // Every picture once, in order (a bar code that does not read is -1).
    int read = 0;
    const size_t pictures = static_cast<size_t>(std::lround(picture_seconds * plain.rate));
    ASSERT_EQ(plain.shown.size(), pictures);
    for (size_t i = 0; i < plain.shown.size(); i++) {
        const Shown &s = plain.shown[i];
        if (s.frame >= 0) {
            EXPECT_EQ(s.frame, static_cast<int>(i));
        }
        read += s.frame >= 0 && s.sound >= 0;
    }
    // All but a few, where the sound's times do not stop (a gap in them is heard as silence).
    const double silent = std::max(0.0, time_stops(file, "a:0") - time_stops(file, "v:0"));
    EXPECT_GT(read, static_cast<int>(pictures * 0.87 - silent * plain.rate)) << "pictures whose sound reads";
    const FfmpegTimeline timeline = ffmpeg_timeline(file, hard_compensation);
    const std::vector<double> &expected = timeline.sound_under_pictures;
    ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](double t) { return t >= 0; }),
              static_cast<long>(pictures / 2))
        << "ffmpeg's sound does not read";
    EXPECT_EQ(out_of_step(plain, expected), "");
    // As much sound as ffmpeg's timeline holds: times that wobble add and take nothing. Less at
    // the end a last piece smaller than the output's chunk, and what a decoder still holds there
    // (AAC decoded at twice its rate keeps the filter bank's lead: 64 ms at 8 kHz).
    constexpr double decoder_held_at_end = 0.064;
    // ffmpeg's timeline against the packets' own times also takes up steps of its times smaller
    // than the player's bound for a difference that stands (15 ms), which stay as decoded.
    const double left_as_decoded = hard_compensation < wobble_left_alone ? 0.015 : 0;
    EXPECT_LE(plain.sound_seconds, timeline.sound_seconds + sound_allowance + left_as_decoded)
        << "seconds of sound";
    EXPECT_GE(plain.sound_seconds,
              timeline.sound_seconds - plain.chunk_seconds - decoder_held_at_end - sound_allowance)
        << "seconds of sound";

    // Forward a second at 0.6 s; back a second at 1.2 s; at 4.5 s, after the last picture (3 s),
    // back to 1 s.
    const SyncRun seeked =
        play(file, model + "--at 0.6 \"seek 1 0\" --at 1.2 \"seek -1 0\" --at 4.5 \"seek 1 2\"");
    ASSERT_EQ(seeked.status, 0);
    EXPECT_EQ(out_of_step(seeked, expected, {0.6, 1.2, 4.5}), "");
    // Between the landings the pictures follow one another, none left out.
    std::vector<int> jumps;
    for (size_t i = 1; i < seeked.shown.size(); i++) {
        const int before = seeked.shown[i - 1].frame, after = seeked.shown[i].frame;
        if (before >= 0 && after >= 0 && after != before + 1) jumps.push_back(after - before);
    }
    // One jump a seek, unless a seek landed on the key frame next to the picture on screen.
    ASSERT_GE(jumps.size(), 2u);
    ASSERT_LE(jumps.size(), 3u);
    EXPECT_LT(jumps.back(), 0) << "back after the pictures";
    ASSERT_FALSE(seeked.shown.empty());
    EXPECT_EQ(seeked.shown.back().frame, static_cast<int>(pictures) - 1);
}

TEST_P(PlaySyncForms, EachPictureComesWithItsSound) {
    expect_each_picture_with_its_sound(GetParam(), 3, wobble_left_alone);
}

INSTANTIATE_TEST_SUITE_P(
    EverySoundForm, PlaySyncForms,
    ::testing::Values("forms_u8_8k.avi", "forms_s16_11k.avi", "forms_s16_22k.avi", "forms_s24_48k.avi",
                      "forms_f32_48k.avi", "forms_mp3_44k_bframes.avi", "forms_mp3_22k_mono.avi",
                      "forms_aac_48k.mp4", "forms_aac_48k_bframes.mp4", "forms_aac_48k_bframes.mkv",
                      "forms_aac_48k_bframes.flv", "forms_mp3_44k.mp4", "forms_s16_22k.mkv",
                      "forms_aac_48k.mkv", "forms_s24_48k.mkv", "forms_f32_48k.mkv", "forms_mp3_44k.flv",
                      "forms_s16_22k.flv", "forms_u8_8k.asf", "forms_mp3_44k.asf", "forms_wma_44k.asf"),
    [](const ::testing::TestParamInfo<const char *> &info) {
        std::string name = info.param;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// MP3 of 128 kbit/s counted in bytes (sample size and block size 1), as GStreamer stores it:
// after the seeks the sound goes on from whole frames, each picture with the sound of its time.
TEST(PlaySyncSoundInBytes, EachPictureComesWithItsSoundAfterSeeks) {
    const std::string file =
        ::testing::TempDir() + "/play_sync_in_bytes_" + std::to_string(getpid()) + ".avi";
    const std::string bytes =
        avi_test_sound_in_bytes(read_file(test_media_path("forms_mp3_44k_bframes.avi")), 1, 16000, 1);
    ASSERT_NE(bytes, "");
    ASSERT_TRUE(write_file(file, bytes));
    expect_each_picture_with_its_sound(file, 3, wobble_left_alone);
    std::remove(file.c_str());
}

// A test's name from a file's: its dots as underscores.
std::string file_test_name(std::string file) {
    std::replace(file.begin(), file.end(), '.', '_');
    return file;
}

// Pictures at 7 a second and fewer; a second of sound packets missing, their times kept; both
// tracks jumping ahead together.
std::string form_name(const ::testing::TestParamInfo<const char *> &info) {
    return file_test_name(info.param);
}
INSTANTIATE_TEST_SUITE_P(FewPicturesAndBrokenTimes, PlaySyncForms,
                         ::testing::Values("forms_r5_aac_44k.mkv", "forms_r6_aac_44k.flv",
                                           "forms_r7_aac_44k.mp4", "forms_r6_mp3_44k.avi",
                                           "forms_gap_mp3_44k.mkv", "forms_jump_aac_44k.flv",
                                           "forms_jump_mp3_44k.mkv"),
                         form_name);
// The sound's time as its decoder gives it: WMA, whose decoder gives nothing for its first
// packets; AAC-LC at 24 kHz and below, decoded at twice its rate; 5.1 AAC, mixed down.
INSTANTIATE_TEST_SUITE_P(DecoderTimes, PlaySyncForms,
                         ::testing::Values("forms_wma_44k_r60.asf", "forms_wma2_22k.asf",
                                           "forms_wma1_44k.asf", "forms_wma_44k.mkv", "forms_aac_8k.mkv",
                                           "forms_aac_16k.mp4", "forms_aac_22k.mkv", "forms_aac_24k.flv",
                                           "forms_aac_32k.mp4", "forms_aac51_48k.mkv"),
                         form_name);

// Sound packets stamped a few milliseconds off their place, later and earlier: the sound stays
// as decoded, neither behind its pictures nor longer.
INSTANTIATE_TEST_SUITE_P(WobblingSoundTimes, PlaySyncForms,
                         ::testing::Values("forms_wobble_aac_48k.flv", "forms_wobble_mp3_44k.flv",
                                           "forms_wobble_aac_48k.mkv", "forms_wobble_mp3_44k.mkv"),
                         form_name);

// Sound whose decoder holds bytes back (MP3's bit reservoir, AAC's frame) is placed by the time
// of the packet its decoder's reading stands in, never by the bytes read so far. On the manual
// clock each picture is shown when it is due and the sound is heard as the output takes it, so a
// start placed off by a few milliseconds shows whole there, though well within the allowance of
// the rig's wobble: over the first second each picture comes with ffmpeg's sound of its time to
// within what the chirp's reading resolves. At 8 kHz the reading window (128 ms) reaches into the
// coder's start, which two decoders ramp differently, and reads a few milliseconds apart: that
// rate is left to the allowance.
constexpr double chirp_reading_error = 0.002;

class PlaySyncHeldBytes : public ::testing::TestWithParam<const char *> {};

TEST_P(PlaySyncHeldBytes, FirstSecondsPicturesComeWithTheirSoundToTheMillisecond) {
    const SyncRun run = play(GetParam(), "--model 3");
    ASSERT_EQ(run.status, 0);
    const std::vector<double> expected = ffmpeg_timeline(GetParam(), wobble_left_alone).sound_under_pictures;
    double largest = 0;
    int read = 0;
    for (const Shown &shown : run.shown) {
        if (shown.at >= 1.0 || shown.frame < 0 || shown.sound < 0 ||
            static_cast<size_t>(shown.frame) >= expected.size() ||
            expected[static_cast<size_t>(shown.frame)] < 0)
            continue;
        largest = std::max(largest, std::fabs(shown.sound - expected[static_cast<size_t>(shown.frame)]));
        read++;
    }
    EXPECT_GE(read, static_cast<int>(run.rate * 0.8)) << "pictures of the first second whose sound reads";
    EXPECT_LE(largest, chirp_reading_error) << "largest distance from ffmpeg's sound, s";
}

// MP3 at 22.05 kHz mono and 44.1 kHz stereo in AVI, whose times are counted from the chunks, and
// in FLV; AAC at 22.05 and 48 kHz in Matroska and MP4.
INSTANTIATE_TEST_SUITE_P(Mp3AndAac, PlaySyncHeldBytes,
                         ::testing::Values("forms_mp3_22k_mono.avi", "forms_mp3_44k_bframes.avi",
                                           "forms_mp3_44k.flv", "forms_aac_22k.mkv", "forms_aac_48k.mkv",
                                           "forms_aac_48k.mp4"),
                         form_name);

// Sound times that part from the sound and stand so: packets lost at 2 s (45, 70 and 90 ms of
// them; in MP4 inside the one edit that leaves out the coder's delay), the 2 s between the first
// clip's sound and the second's in ffmpeg's join of MP4s, times that step back (150 and 300 ms
// at 2 s), and a recorder's clock 0.3 % fast over 12 s. Each picture comes with the sound of its
// time by the packets' own times, to within the allowance.
struct StandingCase {
    const char *file;
    double picture_seconds;
};
class PlaySyncStandingTimes : public ::testing::TestWithParam<StandingCase> {};

TEST_P(PlaySyncStandingTimes, EachPictureComesWithTheSoundOfItsTime) {
    expect_each_picture_with_its_sound(GetParam().file, GetParam().picture_seconds, packet_times_followed);
}

const StandingCase standing_cases[] = {
    {"forms_gap45_aac_44k.flv", 3},      {"forms_gap70_aac_44k.flv", 3},  {"forms_gap90_aac_44k.flv", 3},
    {"forms_gap45_mp3_44k.mkv", 3},      {"forms_gap70_mp3_44k.mkv", 3},  {"forms_gap90_mp3_44k.mkv", 3},
    {"forms_gap45_aac_44k.mp4", 3},      {"forms_join_aac_44k.mp4", 6},   {"forms_overlap150_aac_48k.mkv", 3},
    {"forms_overlap300_mp3_44k.mkv", 3}, {"forms_drift_aac_44k.flv", 12},
};
std::string standing_name(const ::testing::TestParamInfo<StandingCase> &info) {
    std::string name = info.param.file;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}
INSTANTIATE_TEST_SUITE_P(GapsOverlapsAndDrift, PlaySyncStandingTimes, ::testing::ValuesIn(standing_cases),
                         standing_name);
// PCM in packets of 1500 samples, 200 ms of times missing at 1.95 s: the decoder's reading
// stands at a packet's start once in 32 packets, and the time is read inside them.
INSTANTIATE_TEST_SUITE_P(LargePackets, PlaySyncStandingTimes,
                         ::testing::Values(StandingCase{"forms_gap200_s16_22k_1500.mkv", 3}), standing_name);
// Reordered pictures in MP4 without an edit list, whose sound's first packet lasts from 0 to the
// second packet's time (the pictures' reordering delay) with only the coder's delay of sound in
// it, and the same at 30 a second beside the file with its edits: from the first picture, and
// after the seeks forward, back, and back after the pictures, each picture comes with the sound of
// its time.
INSTANTIATE_TEST_SUITE_P(ReorderedWithoutEdits, PlaySyncStandingTimes,
                         ::testing::Values(StandingCase{"forms_noedit_aac_44k.mp4", 3},
                                           StandingCase{"forms_noedit_aac_48k_r30.mp4", 3},
                                           StandingCase{"forms_edit_aac_48k_r30.mp4", 3}),
                         standing_name);

// Sound whose times AVI counts from the bytes or blocks before each chunk, where the count does
// not time it: MP3 of a variable bit rate labelled as bytes at its average rate (as GStreamer
// writes it), and as blocks at a rate that times each frame at a hundredth of its sound. The
// times are estimates: the sound plays whole and continuous, as long as ffmpeg decodes it, and
// each picture comes with the sound of its time, as in the file whose header counts the frames.
struct CountedCase {
    const char *name;
    uint32_t scale;
    uint32_t rate;  // 0: the sound's average bytes a second
    uint16_t block_align;
};
void PrintTo(const CountedCase &c, std::ostream *out) {
    *out << c.name;
}

// How far the sound heard strays from running on in order: over the windows where the chirp
// reads, the most and least of its time less the time it was heard at. A chop, a repeat or
// silence put into the sound shows as their difference.
double heard_spread(const SyncRun &run) {
    constexpr size_t window = 1024;
    const double window_seconds = static_cast<double>(window) / run.heard_rate;
    const std::vector<double> times = chirp_timeline(run.heard, run.heard_rate, {}, window);
    double least = 1e9, most = -1e9;
    for (size_t w = 0; w < times.size(); w++) {
        if (times[w] < 0) continue;
        const double offset = times[w] - (static_cast<double>(w) + 0.5) * window_seconds;
        least = std::min(least, offset);
        most = std::max(most, offset);
    }
    return most - least;
}

class PlaySyncCountedTimes : public ::testing::TestWithParam<CountedCase> {};

TEST_P(PlaySyncCountedTimes, TheSoundPlaysWholeWithItsPictures) {
    const CountedCase &c = GetParam();
    const std::string original = test_media_path("forms_vbr_mp3_44k.avi");
    const std::string file = ::testing::TempDir() + "/play_sync_counted_" + std::to_string(getpid()) + ".avi";
    const std::string bytes = avi_test_sound_in_bytes(read_file(original), c.scale, c.rate, c.block_align);
    ASSERT_NE(bytes, "");
    ASSERT_TRUE(write_file(file, bytes));
    const FfmpegTimeline timeline = ffmpeg_timeline(original, packet_times_followed);
    const SyncRun plain = play(file, "");
    std::remove(file.c_str());
    ASSERT_EQ(plain.status, 0);
    ASSERT_GT(std::count_if(timeline.sound_under_pictures.begin(), timeline.sound_under_pictures.end(),
                            [](double t) { return t >= 0; }),
              37)
        << "ffmpeg's sound does not read";
    EXPECT_EQ(plain.shown.size(), 75u) << "pictures shown";
    EXPECT_EQ(out_of_step(plain, timeline.sound_under_pictures), "");
    EXPECT_LE(plain.sound_seconds, timeline.sound_seconds + sound_allowance) << "seconds of sound";
    EXPECT_GE(plain.sound_seconds, timeline.sound_seconds - plain.chunk_seconds - sound_allowance)
        << "seconds of sound";
    ASSERT_GT(plain.heard_rate, 0);
    EXPECT_LT(heard_spread(plain), 0.005) << "the sound heard runs on in order, nothing cut out or put in";
}

INSTANTIATE_TEST_SUITE_P(ByteCounts, PlaySyncCountedTimes,
                         ::testing::Values(CountedCase{"bytes_at_the_average_rate", 1, 0, 1},
                                           CountedCase{"blocks_a_hundredth_of_a_frame", 32, 122500, 1152}),
                         [](const ::testing::TestParamInfo<CountedCase> &info) { return info.param.name; });

// A live recording whose encoder restarted, joined as recorders join them, without the second
// file's header: its times start again 10 s back, 3 s back, or jump 50 s ahead; with B-frames,
// 10 s back and 5 s back. The pictures keep their pace, none at the clock time of another, and
// each part's pictures come with the sound of their own times by the part's packets, within the
// allowance (twice that where the sound read spans the step); a seek back after the step lands
// by the rule among the second part's key frames.
struct JoinCase {
    const char *first;
    const char *second;
    int landing;  // the picture a step of 3 s back from 18.3 s lands on
};
void PrintTo(const JoinCase &c, std::ostream *out) {
    *out << c.first << " + " << c.second;
}

class PlaySyncJoined : public ::testing::TestWithParam<JoinCase> {};

// `first` and `second` joined in a file of the tests' folder ("" when it cannot be
// written), and ffmpeg's sound under each bar code, which goes on from the first part's pictures
// to the second's.
struct JoinedParts {
    std::string file;
    std::vector<double> expected;
};
JoinedParts join_parts(const char *first, const char *second) {
    JoinedParts joined;
    const std::string file = ::testing::TempDir() + "/play_sync_joined_" + std::to_string(getpid()) + ".flv";
    const std::string first_bytes = read_file(test_media_path(first)),
                      second_bytes = read_file(test_media_path(second));
    constexpr size_t file_header = 13;  // the signature, flags, header size and first tag-size field
    if (second_bytes.size() <= file_header ||
        !write_file(file, first_bytes + second_bytes.substr(file_header)))
        return joined;
    joined.file = file;
    joined.expected = ffmpeg_timeline(first, packet_times_followed).sound_under_pictures;
    const std::vector<double> rest = ffmpeg_timeline(second, packet_times_followed).sound_under_pictures;
    joined.expected.insert(joined.expected.end(), rest.begin(), rest.end());
    return joined;
}

// The bar code of the first picture shown after `seek_at` that steps back from the one before it
// (where a seek back landed); -1 when none does.
int seek_back_landing(const SyncRun &run, double seek_at) {
    for (size_t i = 1; i < run.shown.size(); i++)
        if (run.shown[i].at >= seek_at && run.shown[i].frame >= 0 &&
            run.shown[i].frame < run.shown[i - 1].frame)
            return run.shown[i].frame;
    return -1;
}

TEST_P(PlaySyncJoined, EachPartsPicturesComeWithTheSoundOfTheirTimesAtTheirPace) {
    const JoinCase &c = GetParam();
    const auto [file, expected] = join_parts(c.first, c.second);
    ASSERT_NE(file, "");
    constexpr double seek_at = 18.3;
    const SyncRun plain = play(file, "--model 3");
    const SyncRun seeked = play(file, "--model 3 --at 18.3 \"seek -3 0\"");
    std::remove(file.c_str());
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(seeked.status, 0);
    ASSERT_EQ(expected.size(), 500u);

    ASSERT_EQ(plain.shown.size(), 500u);
    double step_at = -1;
    size_t longest_run = 1, run = 1;
    for (size_t i = 0; i < plain.shown.size(); i++) {
        if (plain.shown[i].frame >= 0) {
            EXPECT_EQ(plain.shown[i].frame, static_cast<int>(i));
        }
        if (i == 250) step_at = plain.shown[i].at;
        run = i > 0 && plain.shown[i].at == plain.shown[i - 1].at ? run + 1 : 1;
        longest_run = std::max(longest_run, run);
    }
    EXPECT_LE(longest_run, 1u) << "pictures shown at one clock time";
    EXPECT_NEAR(step_at, 10.0, 0.1) << "the second part's first picture";
    EXPECT_EQ(out_of_step(plain, expected, {step_at}), "");
    EXPECT_EQ(out_of_step(plain, expected, {}, 2 * sound_allowance), "");

    EXPECT_EQ(seek_back_landing(seeked, seek_at), c.landing);
    EXPECT_EQ(out_of_step(seeked, expected, {step_at, seek_at}), "");
}

// The second part's key frame at or before 5.3 s after its start (its pictures start at 10 s of
// the bar codes' and have a key frame every second, or every two).
const JoinCase join_cases[] = {
    {"joined_part1.flv", "joined_part2.flv", 375},
    {"joined_part1.flv", "joined_part2_at7.flv", 375},
    {"joined_part1.flv", "joined_part2_at60.flv", 375},
    {"joined_bf3_part1.flv", "joined_bf3_part2.flv", 375},
    {"joined_bf2_part1.flv", "joined_bf2_part2_at5.flv", 350},
};
INSTANTIATE_TEST_SUITE_P(RestartedRecordings, PlaySyncJoined, ::testing::ValuesIn(join_cases),
                         [](const auto &info) { return file_test_name(info.param.second); });

// A seek back to the second part's first key frame, where its times start again: the reading
// starts there, not at the first part's last key frame, whose sound (of later times) would
// otherwise come first, with the second part's first pictures.
TEST(PlaySyncJoinedSeek, BackToTheSecondPartsStartBringsNoneOfTheFirstPartsSound) {
    const auto [file, expected] = join_parts("joined_part1.flv", "joined_part2.flv");
    ASSERT_NE(file, "");
    constexpr double seek_at = 13.3;
    const SyncRun seeked = play(file, "--model 3 --at 13.3 \"seek 0.5 2\"");
    std::remove(file.c_str());
    ASSERT_EQ(seeked.status, 0);
    EXPECT_EQ(seek_back_landing(seeked, seek_at), 250);
    EXPECT_EQ(out_of_step(seeked, expected, {10.0, seek_at}), "");
}

// The frame numbers shown, each once.
std::vector<int> frames_shown(const SyncRun &run) {
    std::vector<int> frames;
    for (const Shown &shown : run.shown)
        if (shown.frame >= 0) frames.push_back(shown.frame);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

// How much later the sound starts than the pictures, as ffprobe reads the file's streams.
double ffprobe_start_distance(const std::string &file) {
    std::istringstream lines(
        run_command("ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 '" +
                    test_media_path(file) + "'"));
    double pictures = 1e9, sound = 1e9;
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        double &start = line.compare(0, comma, "video") == 0 ? pictures : sound;
        if (start == 1e9) start = std::atof(line.c_str() + comma + 1);
    }
    return sound - pictures;
}

struct StartCase {
    const char *file;
    const char *plain;  // the same tracks (or the same coders) starting as the file's maker started them
    const char *options = "";  // for both runs: a device model whose decoders take the pictures
};

void PrintTo(const StartCase &c, std::ostream *out) {
    *out << c.options << " " << c.file << " against " << c.plain;
}

class PlayLateSound : public ::testing::TestWithParam<StartCase> {};

// A track that starts after the other starts at its time: a late sound after silence, late
// pictures held back from the start of the sound.
TEST_P(PlayLateSound, EveryPictureIsShownAndTheTracksStandAsTheirTimesSay) {
    const StartCase &c = GetParam();
    const SyncRun &together = unseeked(c.plain, c.options);
    const SyncRun &late = unseeked(c.file, c.options);
    ASSERT_EQ(together.status, 0);
    ASSERT_EQ(late.status, 0);
    const std::vector<int> all = frames_shown(together), shown = frames_shown(late);
    ASSERT_FALSE(all.empty());
    // Every picture, from the first: none is dropped while the sound fills the output.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.size(), all.size()) << shown.size() << " pictures shown of " << all.size();
    EXPECT_EQ(shown.back(), all.back());
    for (int frame = 0; frame <= all.back(); frame++)
        EXPECT_TRUE(std::binary_search(shown.begin(), shown.end(), frame))
            << "picture " << frame << " not shown";
    // Once the sound plays.
    const double offset = ffprobe_start_distance(c.file) - ffprobe_start_distance(c.plain);
    const double lead = settled_lead(late), plain = settled_lead(together);
    EXPECT_NEAR(lead, plain + offset, in_step) << "as the plain file: " << plain << ", offset " << offset;
}

const StartCase start_cases[] = {
    // Sound a second late: an MP4 empty edit, Matroska's and FLV's own times.
    {"sync_late.mp4", "sync_together.mp4"},
    {"sync_late.mkv", "sync_together.mkv"},
    {"sync_late.flv", "sync_together.flv"},
    // Pictures half a second late.
    {"sync_vlate.mp4", "sync_together.mp4"},
    {"sync_vlate.mkv", "sync_together.mkv"},
    {"sync_vlate.flv", "sync_together.flv"},
    // Pictures two seconds late, past the open's read: their start is settled at the first one.
    {"sync_pcm_vfar.mkv", "sync_pcm_together.mkv"},
    // The writer's own small offsets (the sound's priming kept in its times, so that the first
    // picture is stamped after the first sound), against a container that takes it off.
    {"sync_together.mkv", "sync_together.mp4"},
    {"sync_together.flv", "sync_together.mp4"},
    {"sync.mkv", "sync.mp4"},
    {"sync_mp3.asf", "sync.avi"},
    // Pictures the decoder gives out one or two packets after their own (B-frames): each at its
    // own time, in containers that stamp presentation times as in MP4, which stamps decoding
    // times, and there as without B-frames.
    {"sync_bframes.mkv", "sync_bframes.mp4", "--model 3"},
    {"sync_bframes.flv", "sync_bframes.mp4", "--model 3"},
    {"sync_bframes.mp4", "sync_together.mp4", "--model 3"},
    {"sync_mpeg4_bframe.mkv", "sync_mpeg4_bframe.mp4", "--model 3"},
    {"sync_mpeg4_bframe.mp4", "sync_together.mp4", "--model 3"},
};

INSTANTIATE_TEST_SUITE_P(LateStart, PlayLateSound, ::testing::ValuesIn(start_cases));

// A tone that starts 1, 4 and 10 s after the pictures in Matroska, the later two past what the
// open reads to find where the tracks begin: its first samples are heard at their time, and all
// of it, rather than after a buffer's worth of silence put past its start.
TEST(PlayLateSoundFile, ALateTonesFirstSamplesAreHeardAtTheirTime) {
    for (int late : {1, 4, 10}) {
        SCOPED_TRACE(std::to_string(late) + " s late");
        const std::string input = test_media_path("sync_tone_late" + std::to_string(late) + ".mkv");
        const std::string wav = ::testing::TempDir() + "/play_sync_tone_" + std::to_string(getpid()) + ".wav";
        ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(), "play --ao wav:" + wav + " " + input);
        ASSERT_EQ(run.status, 0);
        const std::vector<double> played = s16_channel(wav_data_chunk(read_file(wav)), 1, 0);
        std::remove(wav.c_str());
        // The tone (1 kHz at an eighth of full scale) is past 300 from its second sample on.
        const auto loud = [](double sample) { return std::fabs(sample) > 300; };
        const auto first = std::find_if(played.begin(), played.end(), loud);
        ASSERT_NE(first, played.end());
        const auto last = std::find_if(played.rbegin(), played.rend(), loud);
        const double starts = static_cast<double>(first - played.begin()) / 44100;
        const double heard = static_cast<double>(played.rend() - last - (first - played.begin())) / 44100;
        EXPECT_NEAR(starts, late, 0.003);
        // All of it, but for a last piece less than the output takes at a time (512 frames).
        EXPECT_LE(heard, 3.0 + 0.003);
        EXPECT_GE(heard, 3.0 - 512.0 / 44100 - 0.003);
    }
}

// A movie of 75 pictures whose sound starts 1.5 s late, as it was reported.
TEST(PlayLateSoundFile, ThePicturesBeforeTheSoundAreShown) {
    const std::string path = shared_fault_path("mp4_sound_starts_late.mp4");
    if (!file_exists(path)) GTEST_SKIP() << "fault file not present: " << path;
    const std::string wav = ::testing::TempDir() + "/play_sync_late_" + std::to_string(getpid()) + ".wav";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(), "play --heard " + wav + " " + path);
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0);
    EXPECT_GE(run.starting_with("shown ").size(), 75u - 8u);
}
}  // namespace

namespace {
// An MP4 cut at a key frame whose first MP3 frame has its bits before the cut: that frame is
// silence of its length, as ffmpeg plays it, so the sound after it stands as in the uncut file
// and begins without a click.
TEST(PlayMp3Cut, AFrameWithoutItsBitsIsSilenceAndTheSoundStaysInStep) {
    const SyncRun &whole = unseeked("sync_mp3.mp4");
    const SyncRun &cut = unseeked("sync_mp3_cut.mp4");
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(cut.status, 0);
    EXPECT_NEAR(settled_lead(cut), settled_lead(whole), 0.01);

    const std::string input = test_media_path("sync_mp3_cut.mp4");
    const std::string wav = ::testing::TempDir() + "/play_sync_cut_" + std::to_string(getpid()) + ".wav";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(), "play --ao wav:" + wav + " " + input);
    ASSERT_EQ(run.status, 0);
    const std::string played_bytes = wav_data_chunk(read_file(wav));
    std::remove(wav.c_str());
    const std::vector<double> played = s16_channel(played_bytes, 1, 0);
    const std::vector<double> reference = s16_channel(read_file(input + ".s16"), 1, 0);
    ASSERT_GT(played.size(), 44100u);
    ASSERT_GT(reference.size(), 44100u);
    // The first tenth of a second, sample for sample.
    double worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < 4410; i++) {
        double difference = std::fabs(played[i] - reference[i]);
        if (difference > worst) {
            worst = difference;
            worst_at = i;
        }
    }
    EXPECT_LT(worst, 300) << "at sample " << worst_at;
}
}  // namespace

namespace {
// An MP4 as VLC writes it: an empty edit of 61 ms before the pictures, whose first sample lasts
// no time. Each picture comes with its sound in plain play and after seeks forward and back,
// where the pictures' late start is not counted twice.
TEST(PlayEditedPictures, AfterSeeksEachPictureComesWithItsSound) {
    const std::string file = ::testing::TempDir() + "/play_sync_edited_" + std::to_string(getpid()) + ".mp4";
    const std::string source = read_file(test_media_path("forms_aac_48k.mp4"));
    const std::string movie =
        mov_with_picture_edits(mov_with_unlengthed_first_picture(source), {{0.061, -1}, {2.96, 0}});
    ASSERT_NE(movie, "");
    ASSERT_TRUE(write_file(file, movie));
    const std::vector<double> expected = ffmpeg_timeline(file, packet_times_followed).sound_under_pictures;
    // A model whose decoder takes the High profile.
    const SyncRun plain = play(file, "--model 3");
    const SyncRun seeked = play(file, "--model 3 --at 0.6 \"seek 1 0\" --at 1.2 \"seek -1 0\"");
    std::remove(file.c_str());
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(seeked.status, 0);
    ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](double t) { return t >= 0; }), 37)
        << "ffmpeg's sound does not read";
    EXPECT_GE(plain.shown.size(), 70u) << "pictures shown";
    EXPECT_EQ(out_of_step(plain, expected), "");
    EXPECT_EQ(out_of_step(seeked, expected, {0.6, 1.2}), "");
    // Both seeks moved: the pictures jump forward, then back.
    std::vector<int> jumps;
    for (size_t i = 1; i < seeked.shown.size(); i++) {
        const int before = seeked.shown[i - 1].frame, after = seeked.shown[i].frame;
        if (before >= 0 && after >= 0 && after != before + 1) jumps.push_back(after - before);
    }
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_GT(jumps[0], 0);
    EXPECT_LT(jumps[1], 0);
}

// The bar codes of the pictures a run of the play tool wrote, with the run.
std::vector<int> pictures_written(const std::string &file, const std::string &options, ToolRun *run) {
    const std::string y4m = ::testing::TempDir() + "/play_sync_few_" + std::to_string(getpid()) + ".y4m";
    *run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                    "play " + options + " --vo y4m:" + y4m + " --ao null " + media_file(file));
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    std::remove(y4m.c_str());
    return frames;
}

std::vector<int> first_frames(int count) {
    std::vector<int> frames;
    for (int i = 0; i < count; i++) frames.push_back(i);
    return frames;
}

// One picture under its sound (a cover picture or a title card with music) and two pictures
// alone, as ffmpeg puts an encoder's pictures that may be reordered in MP4: the edit starts at
// the first picture's reordering delay, after the packets' decode times. Every picture is shown.
struct FewPicturesCase {
    const char *file;
    const char *model;  // one whose decoder takes the pictures: the codec library's, or the own one
    int pictures;
};
void PrintTo(const FewPicturesCase &c, std::ostream *out) {
    *out << c.model << " " << c.file;
}

class PlayFewReorderedPictures : public ::testing::TestWithParam<FewPicturesCase> {};

TEST_P(PlayFewReorderedPictures, EachPictureIsShown) {
    const FewPicturesCase &c = GetParam();
    ToolRun run;
    EXPECT_EQ(pictures_written(c.file, c.model, &run), first_frames(c.pictures));
    EXPECT_EQ(run.status, 0);
}

const FewPicturesCase few_cases[] = {
    {"still_h264.mp4", "--model 3", 1},
    {"two_h264.mp4", "--model 3", 2},
    {"still_mpeg4.mp4", "--model 7", 1},
    {"two_mpeg4.mp4", "--model 7", 2},
};
INSTANTIATE_TEST_SUITE_P(OneOrTwo, PlayFewReorderedPictures, ::testing::ValuesIn(few_cases),
                         [](const auto &info) { return file_test_name(info.param.file); });

// A last edit that ends before the pictures do (a cut) shows the pictures of its time only, B-frames
// decoded after the last of them included: 2 s of ffmpeg's 3 s at 25 a second.
TEST(PlayEditedPictures, ALastEditCutShortShowsThePicturesOfItsTimeOnly) {
    const std::string file = ::testing::TempDir() + "/play_sync_cut_" + std::to_string(getpid()) + ".mp4";
    const std::string source = test_media_path("forms_aac_48k_bframes.mp4");
    // The edit starts where ffmpeg's does: at the first picture's reordering delay, which the
    // first packet's decode time stands before it.
    const double delay = -std::atof(run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                                "packet=dts -read_intervals %+#1 -of csv=p=0 '" +
                                                source + "'")
                                        .c_str());
    ASSERT_GT(delay, 0);
    const std::string movie = mov_with_picture_edits(read_file(source), {{2.0, static_cast<int32_t>(delay)}});
    ASSERT_NE(movie, "");
    ASSERT_TRUE(write_file(file, movie));
    ToolRun run;
    const std::vector<int> frames = pictures_written(file, "--model 3", &run);
    std::remove(file.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(frames, first_frames(50));
}

// After a seek, forward and back, the position shown is the presentation time of the picture on
// the screen (as a relative seek counts from it), in MP4 with ffmpeg's edit list and without one.
class PlayPositionReordered : public ::testing::TestWithParam<const char *> {};

TEST_P(PlayPositionReordered, IsThePictureOnTheScreensOwnTimeAfterSeeks) {
    const std::string file = GetParam();
    const std::string base = ::testing::TempDir() + "/play_sync_position_" + std::to_string(getpid());
    const std::string y4m = base + ".y4m", wav = base + ".wav";
    const ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                                 "play --model 3 --vo y4m:" + y4m + " --heard " + wav +
                                     " --at 0.6 \"seek 1 0\" --at 1.3 position --at 1.62 position"
                                     " --at 1.8 \"seek -1 0\" --at 2.5 position " +
                                     media_file(file));
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    std::remove(y4m.c_str());
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0);
    // ffmpeg's presentation time of each picture, by its bar code. A picture with side data (the
    // encoder's settings on the first) is listed with a line of its own after its time.
    std::istringstream listed(run_command(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
        media_file(file) + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(listed, line);)
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    int on_screen = -1, positions = 0;
    for (const std::string &line : run.lines) {
        if (line.compare(0, 6, "shown ") == 0) {
            const size_t handed = std::stoul(line.substr(6));
            on_screen = handed >= 1 && handed <= frames.size() ? frames[handed - 1] : -1;
        } else if (line.compare(0, 9, "position ") == 0) {
            positions++;
            ASSERT_GE(on_screen, 0) << "no picture on the screen at " << line;
            ASSERT_LT(static_cast<size_t>(on_screen), times.size());
            EXPECT_NEAR(std::atof(line.c_str() + 9), times[static_cast<size_t>(on_screen)], 0.001)
                << "picture " << on_screen;
        }
    }
    EXPECT_EQ(positions, 3);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutEdits, PlayPositionReordered,
                         ::testing::Values("forms_aac_48k_bframes.mp4", "forms_noedit_aac_44k.mp4"),
                         form_name);
}  // namespace
