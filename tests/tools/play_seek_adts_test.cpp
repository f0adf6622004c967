// Seeks in ADTS files at 16, 22.05, 24 and 44.1 kHz, played through "tovimar-tool play": at
// 24 kHz and below the decoder gives out twice the stream's rate, and a seek still lands on its
// target. The sound is a chirp whose pitch tells where in the source it lies
// (tests/support/timed_media.h).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr Chirp adts_chirp{200, 150};
constexpr double relative = -1;  // the landing is the sound heard when the seek came, plus the step

struct AdtsSeekCase {
    const char *file;
    int rate;  // of the stream, in its headers
    const char *at;
    const char *command;
    double target;  // the time the seek asks for; `relative` for a step from the sound heard
    double step = 0;
};

void PrintTo(const AdtsSeekCase &c, std::ostream *os) {
    *os << c.file << " --at " << c.at << " \"" << c.command << "\"";
}

class PlaySeekAdts : public ::testing::TestWithParam<AdtsSeekCase> {};

TEST_P(PlaySeekAdts, SoundGoesOnFromTheTarget) {
    const AdtsSeekCase &c = GetParam();
    const std::string wav = ::testing::TempDir() + "/play_seek_adts_" + std::to_string(getpid()) + ".wav";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                           std::string("play --vo null --ao wav:") + wav + " --at " + c.at + " \"" +
                               c.command + "\" " + test_media_path(c.file));
    const std::string out = read_file(wav);
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0);
    ASSERT_GT(out.size(), 44u);
    const int channels = static_cast<uint8_t>(out[22]);
    uint32_t out_rate = 0;
    std::memcpy(&out_rate, out.data() + 24, 4);
    const int rate = static_cast<int>(out_rate);
    ASSERT_GE(rate, c.rate);
    const std::vector<double> played = s16_channel(wav_data_chunk(out), channels, 0);
    const size_t window = 1024;
    const double window_seconds = static_cast<double>(window) / rate;
    SoundWalk sound = split_sound(chirp_timeline(played, rate, adts_chirp, window), window_seconds);
    ASSERT_EQ(sound.jumps, 1) << "the sound last jumped at " << sound.jump_at << " s to " << sound.landed;
    // A seek lands on a frame start (1024 samples at the stream's rate) at or before its target,
    // with up to a frame of the encoder's priming in front of the source's sound: it goes on from
    // up to two frames before the target (and a pitch read to within 10 ms). A relative one
    // counts from the frames read, ahead of the sound heard.
    const double frame = 1024.0 / c.rate;
    if (c.step == 0) {
        EXPECT_LE(sound.landed, c.target + 0.01);
        EXPECT_GE(sound.landed, c.target - 2 * frame - 0.01);
    } else {
        EXPECT_LE(sound.landed, sound.jump_at + c.step + frame);
        EXPECT_GE(sound.landed, sound.jump_at + c.step - 0.7);
    }
    // And on to the end.
    EXPECT_GT(sound.last, 19.8);
}

// Forward, back, and a step back from the sound heard, at each rate.
const AdtsSeekCase adts_cases[] = {
    {"adts_chirp_16k.aac", 16000, "1", "seek 8 2", 8},
    {"adts_chirp_16k.aac", 16000, "12", "seek 3 2", 3},
    {"adts_chirp_16k.aac", 16000, "5", "seek -1.5 0", relative, -1.5},
    {"adts_chirp_22k.aac", 22050, "1", "seek 6 2", 6},
    {"adts_chirp_22k.aac", 22050, "1", "seek 14 2", 14},
    {"adts_chirp_22k.aac", 22050, "12", "seek 3 2", 3},
    {"adts_chirp_22k.aac", 22050, "5", "seek -1.5 0", relative, -1.5},
    {"adts_chirp_24k.aac", 24000, "1", "seek 10 2", 10},
    {"adts_chirp_24k.aac", 24000, "12", "seek 3 2", 3},
    {"adts_chirp_24k.aac", 24000, "5", "seek -1.5 0", relative, -1.5},
    {"adts_chirp_44k.aac", 44100, "1", "seek 14 2", 14},
    {"adts_chirp_44k.aac", 44100, "12", "seek 3 2", 3},
    {"adts_chirp_44k.aac", 44100, "5", "seek -1.5 0", relative, -1.5},
};

INSTANTIATE_TEST_SUITE_P(Rates, PlaySeekAdts, ::testing::ValuesIn(adts_cases));
}  // namespace
