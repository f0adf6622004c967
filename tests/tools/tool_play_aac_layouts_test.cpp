// AAC of every usual channel layout, in MP4, Matroska and ADTS, played through the developer tool:
// the sound plays at the file's length and pitch, mixed down to stereo as ffmpeg mixes it
// (`-ac 2`), and `probe` counts the stream's channels as ffprobe does. Mono plays as mono.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
struct AacLayout {
    const char *name;
    int channels;
};

const AacLayout aac_layouts[] = {
    {"4.0", 4},
    {"4.0_pce", 4},
    {"5.0", 5},
    {"5.0_pce", 5},
    {"5.1", 6},
    {"5.1_pce", 6},
    {"6.1_pce", 7},
    {"7.0_pce", 7},
    {"7.1", 8},
    {"7.1_pce", 8},
    {"mono", 1},
    // Layouts only a program config element tells, FFmpeg's elements in another order than it
    // lists them.
    {"3.1_pce", 4},
    {"4.1_pce", 5},
    {"6.0_pce", 6},
    {"hexagonal_pce", 6},
};

struct LayoutRun {
    std::string file;
    int expected_channels = 0;
    std::string layout;  // where a program config element tells it
    ToolRun probe, play;
    int wav_channels = 0;
    std::vector<int16_t> sound, reference;
};

int layout_wav_channels(const std::string &wav) {
    const size_t fmt = wav.find("fmt ");
    if (fmt == std::string::npos || fmt + 12 > wav.size()) return 0;
    return static_cast<unsigned char>(wav[fmt + 10]) | static_cast<unsigned char>(wav[fmt + 11]) << 8;
}

// The amplitude of a tone of `hz` in one channel of 44.1 kHz sound, over 16384 frames from its
// middle (Hann-windowed, so that the tones 110 Hz apart do not leak into each other).
double layout_tone(const std::vector<int16_t> &sound, int channels, int channel, double hz) {
    constexpr int64_t window = 16384;
    const int64_t frames = static_cast<int64_t>(sound.size()) / channels;
    if (frames < window) return -1;
    const int64_t from = (frames - window) / 2;
    double re = 0, im = 0, weights = 0;
    for (int64_t k = 0; k < window; ++k) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(k) / window);
        const double x = sound[static_cast<size_t>((from + k) * channels + channel)] * hann;
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(k) / 44100;
        re += x * std::cos(phase);
        im += x * std::sin(phase);
        weights += hann;
    }
    return 2 * std::hypot(re, im) / weights;
}

class PlayAacLayouts : public TempRootTest {};
}  // namespace

TEST_F(PlayAacLayouts, EveryLayoutMixesDownAtTheFilesLengthAndPitch) {
    std::vector<LayoutRun> runs;
    for (const AacLayout &layout : aac_layouts) {
        const bool mono = layout.channels == 1;
        for (const char *extension : {".m4a", mono ? ".mov" : ".mkv", mono ? "" : ".aac"}) {
            if (!*extension) continue;
            LayoutRun &run = runs.emplace_back();
            run.file = test_media_path(std::string("aac_layout_") + layout.name + extension);
            run.expected_channels = layout.channels;
            const std::string name = layout.name;
            if (name.ends_with("_pce")) run.layout = name.substr(0, name.size() - 4);
        }
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> players;
    for (int t = 0; t < 3; ++t) {
        players.emplace_back([&] {
            for (size_t i = next++; i < runs.size(); i = next++) {
                LayoutRun &run = runs[i];
                const std::string wav = root + "/out" + std::to_string(i) + ".wav";
                run.probe = run_tool("", "probe " + run.file);
                run.play = run_tool("", "play --vo null --ao wav:" + wav + " " + run.file, true);
                const std::string bytes = read_file(wav);
                run.wav_channels = layout_wav_channels(bytes);
                run.sound = s16_samples(wav_data_chunk(bytes));
                // FFmpeg's decoder gives a layout told by a program config element in the order
                // its encoder packed it, but not the layout itself: that is told it here.
                const std::string relabel =
                    run.layout.empty() ? "" : " -af channelmap=channel_layout=" + run.layout;
                run.reference = s16_samples(
                    run_shell_command("ffmpeg -nostdin -loglevel error -i '" + run.file + "'" + relabel +
                                      " -ac " + std::to_string(std::min(run.expected_channels, 2)) +
                                      " -f s16le -")
                        .out);
            }
        });
    }
    for (std::thread &player : players) player.join();

    ASSERT_EQ(runs.size(), 44u);
    for (const LayoutRun &run : runs) {
        SCOPED_TRACE(run.file);
        EXPECT_EQ(run.play.status, 0);
        const std::string channels = ffprobe_stream_value(run.file, "a:0", "channels");
        EXPECT_EQ(channels, std::to_string(run.expected_channels));
        const std::vector<std::string> audio = run.probe.starting_with("audio ");
        EXPECT_EQ(audio.size(), 1u);
        for (const std::string &line : audio)
            EXPECT_NE(line.find(" channels " + channels + " "), std::string::npos) << line;

        const int out_channels = std::min(run.expected_channels, 2);
        EXPECT_EQ(run.wav_channels, out_channels);
        // Length: the reference's, give or take the encoder's first frame and the output's last
        // block.
        const double seconds = static_cast<double>(run.sound.size()) / out_channels / 44100;
        const double reference_seconds = static_cast<double>(run.reference.size()) / out_channels / 44100;
        EXPECT_NEAR(seconds, reference_seconds, 0.05);
        // Pitch and mix: each channel's tone where ffmpeg's mix puts it, at its level (within 1 dB,
        // or both under 1% of the loudest).
        for (int c = 0; c < out_channels; ++c) {
            for (int tone = 0; tone < run.expected_channels; ++tone) {
                const double hz = 300 + 110 * tone;
                const double want = layout_tone(run.reference, out_channels, c, hz);
                const double got = layout_tone(run.sound, out_channels, c, hz);
                if (want < 100 && got < 100) continue;
                EXPECT_NEAR(20 * std::log10(std::max(got, 1.0) / want), 0, 1)
                    << "channel " << c << ", " << hz << " Hz: " << got << " against " << want;
            }
        }
    }
}

// Another encoder's element may list its elements in another order than they come: each channel
// is placed by the entry of its element's kind and tag. FFmpeg's hexagonal, its element rewritten
// to list the front and back single elements before the pairs, under a comment of its own.
TEST_F(PlayAacLayouts, ChannelsArePlacedByTheirElementsTags) {
    const std::string config(
        "\x12\x00\x05\x08\x08\x00\x20\x08\x84\x0d"
        "Lavc",
        14);
    const std::string replacement(
        "\x12\x00\x05\x08\x08\x00\x01\x00\xc4\x0d"
        "Test",
        14);
    for (const char *extension : {".m4a", ".mkv"}) {
        SCOPED_TRACE(extension);
        std::string file = read_file(test_media_path(std::string("aac_layout_hexagonal_pce") + extension));
        const size_t at = file.find(config);
        ASSERT_NE(at, std::string::npos);
        file.replace(at, config.size(), replacement);
        const std::string path = root + "/rewritten" + extension, wav = root + "/out.wav";
        ASSERT_TRUE(::write_file(path, file));
        const ToolRun play = run_tool("", "play --vo null --ao wav:" + wav + " " + path, true);
        EXPECT_EQ(play.status, 0);
        const std::vector<int16_t> sound = s16_samples(wav_data_chunk(read_file(wav)));
        // Front left, right, centre, back left, right, centre, as the elements come.
        const char sides[] = "LRBLRB";
        for (int tone = 0; tone < 6; ++tone) {
            const double hz = 300 + 110 * tone;
            const double left = layout_tone(sound, 2, 0, hz), right = layout_tone(sound, 2, 1, hz);
            SCOPED_TRACE(hz);
            EXPECT_GT(std::max(left, right), 1000);
            if (sides[tone] == 'L') {
                EXPECT_LT(right, left / 100);
            } else if (sides[tone] == 'R') {
                EXPECT_LT(left, right / 100);
            } else {
                EXPECT_NEAR(left / right, 1, 0.1);
            }
        }
    }
}

// A configuration that reserves its channel count (12) tells no count: `probe` keeps the
// container's, as `play` refuses the track.
TEST_F(PlayAacLayouts, AReservedChannelCountIsNotProbed) {
    std::string file = read_file(test_media_path("aac_layout_4.0.m4a"));
    const std::string config("\x05\x80\x80\x80\x05\x12\x20", 7);
    const size_t at = file.find(config);
    ASSERT_NE(at, std::string::npos);
    file[at + 6] = '\x60';
    const std::string path = root + "/reserved.m4a";
    ASSERT_TRUE(::write_file(path, file));
    const ToolRun probe = run_tool("", "probe " + path);
    const std::vector<std::string> audio = probe.starting_with("audio ");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NE(audio[0].find(" channels 2 "), std::string::npos) << audio[0];
    EXPECT_NE(run_tool("", "play --vo null --ao null " + path, true).status, 0);
}
