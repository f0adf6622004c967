// Seeks in Matroska sound without pictures, played through "tovimar-tool play": ffmpeg writes a
// cue about every 5 s (tests/media/seek_sound_mkv.list), and the targets lie between them. The
// sound after the seek is read from its chirp's pitch, which tells where it lies in the source: it
// goes on from the target, forward and back alike, never from the cue before it.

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
    const std::string wav =
        ::testing::TempDir() + "/play_mkv_sound_seek_" + std::to_string(getpid()) + ".wav";
    const ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                                 std::string("play --vo null --ao wav:") + wav + " --at " + c.at + " \"" +
                                     c.command + "\" " + test_media_path(c.file));
    const std::string out = read_file(wav);
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0);
    ASSERT_GT(out.size(), 44u);
    constexpr int rate = 44100;
    constexpr size_t window = 1024;
    const std::vector<double> played = s16_channel(wav_data_chunk(out), static_cast<uint8_t>(out[22]), 0);
    const SoundWalk sound = split_sound(chirp_timeline(played, rate, Chirp{200, 400}, window),
                                        static_cast<double>(window) / rate);
    ASSERT_EQ(sound.jumps, 1) << "the sound last jumped at " << sound.jump_at << " s to " << sound.landed;
    // The coder's delay (AAC's 1024 samples, LAME's 1105) puts the sound that much behind its
    // packets' times. The MP3 decoder may give nothing for the first frame read after the seek (its
    // bit reservoir reaches before it), which then lands a frame later.
    const bool aac = std::string(c.file).find("aac") != std::string::npos;
    EXPECT_NEAR(sound.landed, c.target - (aac ? 1024.0 : 1105.0) / rate, aac ? 0.01 : 0.03);
    EXPECT_GT(sound.last, 12 - 0.1);
}

// Cues at 0, 4.99 and 9.98 s in both files. Forward between cues (from 6 s to 7.5 s the cue before
// the target lies behind the sound heard), back between cues, and just past a cue, where the
// preroll starts before it.
const MkvSoundSeekCase cases[] = {
    {"seek_sound_aac.mka", "1", "seek 8 2", 8},       {"seek_sound_aac.mka", "6", "seek 7.5 2", 7.5},
    {"seek_sound_aac.mka", "11", "seek 3 2", 3},      {"seek_sound_aac.mka", "9", "seek 6.5 2", 6.5},
    {"seek_sound_aac.mka", "2", "seek 10.1 2", 10.1}, {"seek_sound_mp3.mka", "1", "seek 8 2", 8},
    {"seek_sound_mp3.mka", "6", "seek 7.5 2", 7.5},   {"seek_sound_mp3.mka", "11", "seek 3 2", 3},
};

INSTANTIATE_TEST_SUITE_P(BetweenCues, PlayMkvSoundSeek, ::testing::ValuesIn(cases));
}  // namespace
