// Seeks in MP3 files whose first frame says too little of the rest, played through
// "tovimar-tool play": the sound after the seek is read from its chirp's pitch, which tells where
// it lies in the source. It must go on from the target, at once: no silence and no stretch of
// the frames that only prime the decoder in front of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "demux/mpeg_audio_header.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
// Where the first frame starts: behind an ID3v2 tag, if any.
size_t first_frame(const std::string &file) {
    if (file.size() < 10 || file.compare(0, 3, "ID3") != 0) return 0;
    const auto byte = [&file](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(file[i])); };
    return 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
}

// The file with its first frame (the encoder's Info frame) rewritten at 64 kbit/s, cut to its new
// length, as older muxers wrote it.
std::string with_info_at_64k(std::string file) {
    const size_t at = first_frame(file);
    uint8_t *head = reinterpret_cast<uint8_t *>(file.data() + at);
    const int length = mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr);
    head[2] = static_cast<uint8_t>(0x50 | (head[2] & 0x0F));
    const int shorter = mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr);
    file.erase(at + static_cast<size_t>(shorter), static_cast<size_t>(length - shorter));
    return file;
}

struct Mp3SeekCase {
    const char *name;
    std::string (*make)();  // the file's bytes
    int rate;
    Chirp chirp;
    const char *at;
    const char *command;
    double sound_from;  // the source time the sound goes on from
    double within;
    double length = 12;  // of the source
    size_t window = 0;   // samples a pitch is read over; 0: about 23 ms at 44.1 kHz, as long at lower rates
};

void PrintTo(const Mp3SeekCase &c, std::ostream *os) {
    *os << c.name << " --at " << c.at << " \"" << c.command << "\"";
}

std::string media(const char *name) {
    return read_file(test_media_path(name));
}

class PlayMp3Seek : public ::testing::TestWithParam<Mp3SeekCase> {};

TEST_P(PlayMp3Seek, SoundGoesOnFromTheTargetAtOnce) {
    const Mp3SeekCase &c = GetParam();
    const std::string base = ::testing::TempDir() + "/play_mp3_seek_" + std::to_string(getpid());
    const std::string input = base + ".mp3", wav = base + ".wav";
    const std::string bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(write_file(input, bytes));
    ToolRun run = run_tool(
        "TOVIMAR_ROOT=" + ::testing::TempDir(),
        std::string("play --vo null --ao wav:") + wav + " --at " + c.at + " \"" + c.command + "\" " + input);
    const std::string out = read_file(wav);
    std::remove(input.c_str());
    std::remove(wav.c_str());
    ASSERT_EQ(run.status, 0);
    ASSERT_GT(out.size(), 44u);
    const int channels = static_cast<uint8_t>(out[22]);
    const std::vector<double> played = s16_channel(wav_data_chunk(out), channels, 0);
    const size_t window = c.window ? c.window : c.rate >= 32000 ? 1024 : 512;
    const double window_seconds = static_cast<double>(window) / c.rate;
    const std::vector<double> times = chirp_timeline(played, c.rate, c.chirp, window);
    SoundWalk sound = split_sound(times, window_seconds);
    ASSERT_EQ(sound.jumps, 1) << "the sound last jumped at " << sound.jump_at << " s to " << sound.landed;
    EXPECT_NEAR(sound.landed, c.sound_from, c.within);
    // The window the seek falls in mixes the two sounds; any more that give no tone are silence
    // or the priming frames.
    size_t jump = static_cast<size_t>(sound.jump_at / window_seconds + 0.5), silent = 0;
    while (jump > 0 && times[jump - 1] < 0) {
        jump--;
        silent++;
    }
    EXPECT_LE(silent, 1u) << "the sound went on " << silent * window_seconds << " s late";
    // And on to the end of the file.
    EXPECT_GT(sound.last, c.length - 0.1);
}

std::string joined() {
    return media("mp3_join_a.mp3") + media("mp3_join_b.mp3");
}
std::string cbr_info() {
    return media("mp3_cbr_info.mp3");
}
std::string info_at_64k() {
    return with_info_at_64k(media("mp3_cbr_info.mp3"));
}
std::string no_header() {
    return media("mp3_vbr_no_header.mp3");
}
std::string two_minutes() {
    return media("mp3_vbr_two_minutes.mp3");
}
std::string low_rate() {
    return media("mp3_8k.mp3");
}

constexpr Chirp seek_chirp{200, 400};
constexpr Chirp slow_chirp{200, 60};
constexpr Chirp low_chirp{200, 150};
// LAME's delay: the sound starts this long after the first frame's.
constexpr double delay_44k = 1105.0 / 44100, delay_8k = 1105.0 / 8000;

// Each half of the joined file plays its header frame and its encoder's delay before its sound:
// past the join the source time is that much behind the time of the whole. A constant rate and
// a variable rate, with and without a header: the target is found by walking the frames, or at a
// constant rate by its byte, and the sound goes on from there.
const Mp3SeekCase mp3_cases[] = {
    {"two VBR files joined", joined, 44100, seek_chirp, "1", "seek 9 2", 9 - 0.09, 0.04},
    {"Info frame at 128 kbit/s", cbr_info, 44100, seek_chirp, "1", "seek 9.5 2", 9.5 - delay_44k, 0.01},
    {"Info frame at 128 kbit/s", cbr_info, 44100, seek_chirp, "10", "seek 3.3 2", 3.3 - delay_44k, 0.01},
    {"Info frame at 64 kbit/s", info_at_64k, 44100, seek_chirp, "1", "seek 4 2", 4 - delay_44k, 0.01},
    {"Info frame at 64 kbit/s", info_at_64k, 44100, seek_chirp, "5", "seek 9.5 2", 9.5 - delay_44k, 0.01},
    {"VBR without a header", no_header, 44100, seek_chirp, "1", "seek 2 2", 2 - delay_44k, 0.01},
    {"VBR without a header", no_header, 44100, seek_chirp, "1", "seek 8 2", 8 - delay_44k, 0.01},
    {"VBR without a header", no_header, 44100, seek_chirp, "9", "seek 1 2", 1 - delay_44k, 0.01},
    {"two minutes of VBR", two_minutes, 44100, slow_chirp, "1", "seek 47 2", 47 - delay_44k, 0.01, 120, 2048},
    {"two minutes of VBR", two_minutes, 44100, slow_chirp, "1", "seek 101.5 2", 101.5 - delay_44k, 0.01, 120,
     2048},
    {"two minutes of VBR", two_minutes, 44100, slow_chirp, "100", "seek 30 2", 30 - delay_44k, 0.01, 120,
     2048},
    // Short windows: the old sound stops where the seek comes, anywhere within a window, and the
    // landing is read from the first clean window after it.
    {"8 kHz", low_rate, 8000, low_chirp, "1", "seek 6 2", 6 - delay_8k, 0.02, 12, 128},
    {"8 kHz", low_rate, 8000, low_chirp, "7", "seek 2 2", 2 - delay_8k, 0.02, 12, 128},
};

INSTANTIATE_TEST_SUITE_P(FirstFrameSaysTooLittle, PlayMp3Seek, ::testing::ValuesIn(mp3_cases));

// An ID3v2.4 tag appended behind the sound with its footer, as a tag editor writes it: a picture
// of 600,000 bytes (which holds what reads as frame headers), and an ID3v1 tag behind it when asked.
std::string with_appended_tag(const std::string &file, bool id3v1) {
    const auto syncsafe = [](size_t n) {
        std::string out;
        for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((n >> shift) & 0x7F);
        return out;
    };
    std::string picture(600000, '\0');
    uint32_t x = 1;
    for (char &c : picture) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    const std::string body = std::string("\0image/jpeg\0\x03\0", 14) + picture;
    const std::string frame = "APIC" + syncsafe(body.size()) + std::string(2, '\0') + body;
    const std::string fields = std::string("\x04\x00\x10", 3) + syncsafe(frame.size());
    std::string tagged = file + "ID3" + fields + frame + "3DI" + fields;
    if (id3v1) tagged += "TAG" + std::string(124, '\0') + '\x0C';
    return tagged;
}

// The tag is no sound: the length, a seek to the middle and the sound are the untagged file's.
// A constant rate behind its Info header and a variable rate behind its Xing header.
TEST(PlayMp3AppendedTag, LengthSeekAndSoundAreTheUntaggedFiles) {
    const std::string base = ::testing::TempDir() + "/play_mp3_tag_" + std::to_string(getpid());
    const std::string input = base + ".mp3", wav = base + ".wav";
    // The header frame and LAME's delay come before the sound ffmpeg gives.
    constexpr size_t lead_samples = 1152 + 1105;
    for (const char *name : {"mp3_cbr_info.mp3", "seek_chirp_vbr.mp3"}) {
        const std::string path = test_media_path(name);
        const std::vector<int16_t> reference = ffmpeg_decode_s16(path);
        const double length = std::stod(ffprobe_format_value(path, "duration"));
        ASSERT_FALSE(reference.empty()) << name;
        for (const bool id3v1 : {false, true}) {
            SCOPED_TRACE(std::string(name) + (id3v1 ? " with ID3v1" : ""));
            ASSERT_TRUE(write_file(input, with_appended_tag(read_file(path), id3v1)));
            int status = -1;
            const std::string probe =
                run_command(std::string(TOVIMAR_TOOL_PATH) + " probe '" + input + "'", &status);
            ASSERT_EQ(status, 0);
            const size_t at = probe.find("\nlength ");
            ASSERT_NE(at, std::string::npos) << probe;
            EXPECT_NEAR(std::stod(probe.substr(at + 8)), length, 0.05);

            ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                                   "play --vo null --ao wav:" + wav + " " + input);
            ASSERT_EQ(run.status, 0);
            const std::vector<int16_t> heard = s16_samples(wav_data_chunk(read_file(wav)));
            ASSERT_GE(heard.size(), reference.size() + 2 * lead_samples);
            const std::vector<int16_t> aligned(
                heard.begin() + 2 * lead_samples,
                heard.begin() + static_cast<ptrdiff_t>(2 * lead_samples + reference.size()));
            EXPECT_GE(snr_db(reference, aligned), 80);

            run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                           "play --vo null --ao wav:" + wav + " --at 1 \"seek 50 1\" " + input);
            ASSERT_EQ(run.status, 0);
            const std::string out = read_file(wav);
            const std::vector<double> played =
                s16_channel(wav_data_chunk(out), static_cast<uint8_t>(out[22]), 0);
            const SoundWalk sound = split_sound(chirp_timeline(played, 44100, seek_chirp), 1024.0 / 44100);
            ASSERT_EQ(sound.jumps, 1)
                << "the sound last jumped at " << sound.jump_at << " s to " << sound.landed;
            EXPECT_NEAR(sound.landed, length / 2 - delay_44k, 0.03);
            EXPECT_GT(sound.last, 12 - 0.1);
        }
    }
    std::remove(input.c_str());
    std::remove(wav.c_str());
}
}  // namespace
