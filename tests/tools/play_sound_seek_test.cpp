// Seeks of sound that plays without its pictures, played through "tovimar-tool play": Matroska
// sound alone, whose cues lie about every 5 s (tests/media/seek_sound_mkv.list); sound beside
// pictures no decoder takes; and FLV sound whose times start again where an encoder restarted
// (tests/media/seek_sound_alone.list). The sound after the seek is read from its chirp's pitch,
// which tells where it lies in the source: it goes on from the target, forward and back alike,
// never from a cue or a key frame before it, nor in the other recording.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
// Where the sound after a seek to `target` is heard from: the coder's delay (AAC's 1024 samples,
// LAME's 1105, none for PCM) puts the sound that much behind its packets' times. The MP3 decoder
// may give nothing for the first frame or two read after the seek (their bit reservoir reaches
// before them), which then lands up to two frames later.
void expect_landed(const std::string &file, double landed, double target) {
    constexpr double rate = 44100;
    if (file.find("aac") != std::string::npos) {
        EXPECT_NEAR(landed, target - 1024 / rate, 0.01);
    } else if (file.find("pcm") != std::string::npos) {
        EXPECT_NEAR(landed, target, 0.01);
    } else {
        EXPECT_GE(landed, target - 1105 / rate - 0.01);
        EXPECT_LE(landed, target - 1105 / rate + 2 * 1152 / rate + 0.005);
    }
}

// The sound heard from playing `path` with `command` given at `at`, split where it jumped.
struct HeardSeek {
    int status = -1;
    SoundWalk sound;
};
HeardSeek play_and_seek(const std::string &path, const std::string &options, const std::string &at,
                        const std::string &command) {
    const std::string wav = ::testing::TempDir() + "/play_sound_seek_" + std::to_string(getpid()) + ".wav";
    const ToolRun run =
        run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                 "play " + options + " --ao wav:" + wav + " --at " + at + " \"" + command + "\" " + path);
    const std::string out = read_file(wav);
    std::remove(wav.c_str());
    HeardSeek heard;
    heard.status = run.status;
    if (out.size() <= 44) return heard;
    constexpr int rate = 44100;
    constexpr size_t window = 1024;
    const std::vector<double> played = s16_channel(wav_data_chunk(out), static_cast<uint8_t>(out[22]), 0);
    heard.sound = split_sound(chirp_timeline(played, rate, Chirp{200, 400}, window),
                              static_cast<double>(window) / rate);
    return heard;
}

// A run that played, its sound jumped once, to where a seek to `target` is heard from, and then
// played on to `end` s of the chirp.
void expect_one_jump(const HeardSeek &heard, const std::string &file, double target, double end) {
    ASSERT_EQ(heard.status, 0);
    const SoundWalk &sound = heard.sound;
    ASSERT_EQ(sound.jumps, 1) << "the sound last jumped at " << sound.jump_at << " s to " << sound.landed;
    expect_landed(file, sound.landed, target);
    EXPECT_GT(sound.last, end - 0.1);
}

struct MkvSoundSeekCase {
    const char *file;
    const char *at;
    const char *command;
    double target;
};

void PrintTo(const MkvSoundSeekCase &c, std::ostream *os) {
    *os << c.file << " --at " << c.at << " \"" << c.command << "\"";
}

class PlayMkvSoundSeek : public ::testing::TestWithParam<MkvSoundSeekCase> {};

TEST_P(PlayMkvSoundSeek, SoundGoesOnFromTheTarget) {
    const MkvSoundSeekCase &c = GetParam();
    const HeardSeek heard = play_and_seek(test_media_path(c.file), "--vo null", c.at, c.command);
    expect_one_jump(heard, c.file, c.target, 12);
}

// Cues at 0, 4.99 and 9.98 s in both files. Forward between cues (from 6 s to 7.5 s the cue before
// the target lies behind the sound heard), back between cues, and just past a cue, where the
// preroll starts before it. Then 12 s of HEVC pictures, a key frame every 2 s, beside MP3: no
// decoder takes the pictures, and the sound seeks as it does alone, in Matroska whose cues are the
// pictures' and in AVI whose index the pictures' frames count. Last, Motion JPEG beside AAC in
// AVI, which no decoder of the default device model takes either: a share of the length is one of
// the sound's 518 frames of 1024 samples (12.03 s), not of the data's bytes at the sound's rate,
// which counts the pictures' bytes too.
const MkvSoundSeekCase mkv_sound_seek_cases[] = {
    {"seek_sound_aac.mka", "1", "seek 8 2", 8},       {"seek_sound_aac.mka", "6", "seek 7.5 2", 7.5},
    {"seek_sound_aac.mka", "11", "seek 3 2", 3},      {"seek_sound_aac.mka", "9", "seek 6.5 2", 6.5},
    {"seek_sound_aac.mka", "2", "seek 10.1 2", 10.1}, {"seek_sound_mp3.mka", "1", "seek 8 2", 8},
    {"seek_sound_mp3.mka", "6", "seek 7.5 2", 7.5},   {"seek_sound_mp3.mka", "11", "seek 3 2", 3},
    {"seek_hevc_mp3.mkv", "1", "seek 8.5 2", 8.5},    {"seek_hevc_mp3.mkv", "9", "seek 3.3 2", 3.3},
    {"seek_hevc_mp3.mkv", "6", "seek 7.5 2", 7.5},    {"seek_hevc_pcm.avi", "1", "seek 8.5 2", 8.5},
    {"seek_hevc_pcm.avi", "9", "seek 3.3 2", 3.3},    {"seek_hevc_pcm.avi", "6", "seek 7.5 2", 7.5},
    {"seek_mjpeg_aac.avi", "1", "seek 50 1", 6.015},  {"seek_mjpeg_aac.avi", "9", "seek 25 1", 3.008},
    {"seek_mjpeg_aac.avi", "6", "seek 7.5 2", 7.5},
};

INSTANTIATE_TEST_SUITE_P(BetweenCues, PlayMkvSoundSeek, ::testing::ValuesIn(mkv_sound_seek_cases));

// Two recordings of sound alone joined as a recorder joins them, without the second file's header:
// the chirp's 10 s to 20 s follow its first 10 s with times from 0 again. A seek whose target the
// recording being heard holds lands there, forward and back, not in the other recording.
struct JoinedCase {
    const char *parts;  // the recordings' names without "_part1.flv" and "_part2.flv"
    const char *at;
    const char *command;
    double heard;  // the chirp's time the sound goes on from
};

void PrintTo(const JoinedCase &c, std::ostream *os) {
    *os << c.parts << " --at " << c.at << " \"" << c.command << "\"";
}

class PlayJoinedSoundSeek : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(PlayJoinedSoundSeek, SoundGoesOnFromTheTargetInTheRecordingHeard) {
    const JoinedCase &c = GetParam();
    const std::string parts = c.parts;
    const std::string first = read_file(test_media_path(parts + "_part1.flv")),
                      second = read_file(test_media_path(parts + "_part2.flv"));
    constexpr size_t file_header = 13;  // the signature, flags, header size and first tag-size field
    ASSERT_GT(second.size(), file_header);
    const std::string joined =
        ::testing::TempDir() + "/play_sound_seek_joined_" + std::to_string(getpid()) + ".flv";
    ASSERT_TRUE(write_file(joined, first + second.substr(file_header)));
    const HeardSeek heard = play_and_seek(joined, "", c.at, c.command);
    std::remove(joined.c_str());
    expect_one_jump(heard, parts, c.heard, 20);
}

// From 3 s into the second recording (13 s of the chirp) to 3 s and 1 s of its times and forward
// to 7 s; from 2 s into the first forward to 8 s, which both hold. Relative seeks count from the
// sound being heard, the clock less what the output holds (20 to 50 ms here): from 3 s into the second
// recording back 2 s, and from 2 s into it forward 3 s, in MP3 of a variable rate whose first frame's rate is
// seven times the rest's, so that the bytes the decoder holds undecoded (a second of them) must count at
// their packets' times, not at the first frame's rate.
const JoinedCase joined_cases[] = {
    {"joined_sound_mp3", "13", "seek 3 2", 13},  {"joined_sound_mp3", "13", "seek 1 2", 11},
    {"joined_sound_mp3", "12", "seek 7 2", 17},  {"joined_sound_mp3", "2", "seek 8 2", 8},
    {"joined_sound_aac", "13", "seek 1 2", 11},  {"joined_sound_aac", "12", "seek 7 2", 17},
    {"joined_sound_mp3", "13", "seek -2 0", 11}, {"joined_sound_mp3", "12", "seek 3 0", 14.98},
};

INSTANTIATE_TEST_SUITE_P(RestartedEncoder, PlayJoinedSoundSeek, ::testing::ValuesIn(joined_cases));
}  // namespace
