// AAC of every usual channel layout, in MP4, Matroska and ADTS, played through the developer tool:
// the sound plays at the file's length and pitch, mixed down to stereo as ffmpeg mixes it
// (`-ac 2`) with each channel where its element places it, and `probe` counts the stream's
// channels as ffprobe does. Mono plays as mono.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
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
    // Where a program config element tells the layout: FFmpeg's decoder gives the channels in the
    // order of their elements but not their places, which this filter tells it, each channel where
    // the kind and group of its element put it. FFmpeg's encoder fills its elements with the
    // channels in its layout's order whatever their places: 6.0's back centre and left surround
    // go into the pair it lists beside, 6.1's back centre and left surround into the back pair.
    const char *places = nullptr;
};

const AacLayout aac_layouts[] = {
    {"4.0", 4},
    {"4.0_pce", 4, "channelmap=channel_layout=4.0"},
    {"5.0", 5},
    {"5.0_pce", 5, "channelmap=channel_layout=5.0"},
    {"5.1", 6},
    {"5.1_pce", 6, "channelmap=channel_layout=5.1"},
    {"6.1_pce", 7, "channelmap=channel_layout=6.1(back)"},
    {"7.0_pce", 7, "channelmap=channel_layout=7.0"},
    {"7.1", 8},
    {"7.1_pce", 8, "channelmap=channel_layout=7.1"},
    {"mono", 1},
    // Layouts only a program config element tells, FFmpeg's elements in another order than it
    // lists them.
    {"3.1_pce", 4, "channelmap=channel_layout=3.1"},
    {"4.1_pce", 5, "channelmap=channel_layout=4.1"},
    {"6.0_pce", 6, "channelmap=map=0|1|2|5|3|4:channel_layout=6.0"},
    {"hexagonal_pce", 6, "channelmap=channel_layout=hexagonal"},
};

struct LayoutRun {
    std::string file;
    int expected_channels = 0;
    std::string places;  // where a program config element tells the layout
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

// Checks where each channel's tone (300 Hz, 410 Hz ... up) is heard in a stereo mix: 'L' on the
// left alone, 'R' on the right alone, 'C' alike on both, '-' on neither.
void expect_sides(const std::vector<int16_t> &sound, const std::string &sides) {
    double loudest = 0;
    for (size_t tone = 0; tone < sides.size(); ++tone) {
        for (int c = 0; c < 2; ++c) loudest = std::max(loudest, layout_tone(sound, 2, c, 300 + 110.0 * tone));
    }
    EXPECT_GT(loudest, 1000);
    for (size_t tone = 0; tone < sides.size(); ++tone) {
        const double hz = 300 + 110.0 * tone;
        const double left = layout_tone(sound, 2, 0, hz), right = layout_tone(sound, 2, 1, hz);
        SCOPED_TRACE(std::to_string(hz) + " Hz, left " + std::to_string(left) + ", right " +
                     std::to_string(right));
        switch (sides[tone]) {
            case 'L':
                EXPECT_GT(left, loudest / 4);
                EXPECT_LT(right, left / 100);
                break;
            case 'R':
                EXPECT_GT(right, loudest / 4);
                EXPECT_LT(left, right / 100);
                break;
            case 'C':
                EXPECT_GT(std::min(left, right), loudest / 4);
                EXPECT_NEAR(left / std::max(right, 1.0), 1, 0.1);
                break;
            default:
                EXPECT_LT(std::max(left, right), loudest / 100);
        }
    }
}

// The sound the tool plays of `file`, as 16-bit stereo.
std::vector<int16_t> played_sound(const std::string &root, const std::string &file, const std::string &name,
                                  ToolRun *play = nullptr) {
    const std::string wav = root + "/" + name + ".wav";
    const ToolRun run = run_tool("", "play --vo null --ao wav:" + wav + " " + file, true);
    if (play) *play = run;
    EXPECT_EQ(run.status, 0) << file;
    return s16_samples(wav_data_chunk(read_file(wav)));
}

// Runs `run` for each index below `count`, three at a time: each run waits mostly on the tool.
void in_parallel(size_t count, const std::function<void(size_t)> &run) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) run(i);
        });
    }
    for (std::thread &thread : threads) thread.join();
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
            if (layout.places) run.places = layout.places;
        }
    }
    in_parallel(runs.size(), [&](size_t i) {
        LayoutRun &run = runs[i];
        const std::string wav = root + "/out" + std::to_string(i) + ".wav";
        run.probe = run_tool("", "probe " + run.file);
        run.play = run_tool("", "play --vo null --ao wav:" + wav + " " + run.file, true);
        const std::string bytes = read_file(wav);
        run.wav_channels = layout_wav_channels(bytes);
        run.sound = s16_samples(wav_data_chunk(bytes));
        const std::string relabel = run.places.empty() ? "" : " -af '" + run.places + "'";
        run.reference = s16_samples(
            run_shell_command("ffmpeg -nostdin -loglevel error -i '" + run.file + "'" + relabel + " -ac " +
                              std::to_string(std::min(run.expected_channels, 2)) + " -f s16le -")
                .out);
    });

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
        const std::string path = root + "/rewritten" + extension;
        ASSERT_TRUE(::write_file(path, file));
        // Front left, right, centre, back left, right, centre, as the elements come.
        expect_sides(played_sound(root, path, "out"), "LRCLRC");
    }
}

// Every layout FFmpeg writes with a program config element alone: each channel is heard where the
// kind and group of its element place it (faad gives the tones in the order of their elements, one
// to a channel), and an LFE not at all. FFmpeg writes
// 6.1's element for 6.1(back) and 6.1(front) too, and fills the elements in its layout's order: a
// decoder hears all three as 6.1(back), so 6.1(front)'s LFE is a centre and its front left centre
// the LFE. Its octagonal puts the back centre and left surround into the back pair and the right
// surround into the back single element.
TEST_F(PlayAacLayouts, EachChannelIsHeardWhereItsElementPlacesIt) {
    const struct {
        const char *name, *sides;
    } layouts[] = {
        {"2.1", "LR-"},
        {"3.0back", "LRC"},
        {"quad", "LRLR"},
        {"quadside", "LRLR"},
        {"5.0side", "LRCLR"},
        {"5.1side", "LRC-LR"},
        {"6.0front", "LRLRLR"},
        {"6.1back", "LRC-LRC"},
        {"6.1front", "LRC-LRC"},
        {"7.0front", "LRCLRLR"},
        {"octagonal", "LRCLRLRC"},
        {"7.1wide", "LRC-LRLR"},
        {"7.1wideside", "LRC-LRLR"},
    };
    struct Run {
        std::string file, sides;
        std::vector<int16_t> sound;
    };
    std::vector<Run> runs;
    for (const auto &layout : layouts) {
        for (const char *extension : {".m4a", ".mkv", ".aac"})
            runs.push_back({test_media_path(std::string("aac_layout_") + layout.name + "_pce" + extension),
                            layout.sides,
                            {}});
    }
    in_parallel(runs.size(), [&](size_t i) {
        runs[i].sound = played_sound(root, runs[i].file, "out" + std::to_string(i));
    });
    for (const Run &run : runs) {
        SCOPED_TRACE(run.file);
        expect_sides(run.sound, run.sides);
    }
}

// An ADTS stream whose header tells a configuration by its channel count alone, without the program
// config element its encoder's layout needs (GStreamer's, made from FFmpeg's frames): the channels
// play where the configuration places their elements, an LFE not at all, and a stream whose
// elements the configuration has no places for is refused in one line.
TEST_F(PlayAacLayouts, AdtsWhoseConfigurationLacksTheElementsPlacesOrRefuses) {
    const struct {
        const char *name;
        int channel_config;
        const char *sides;  // null: refused
    } cases[] = {
        {"3.1", 4, "LRC-"},
        {"4.1", 5, nullptr},
        {"6.0front", 6, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream =
            read_file(test_media_path(std::string("aac_layout_") + c.name + "_pce.aac"));
        // FFmpeg's first frame carries the element: the stream starts after it, each header with
        // the configuration.
        std::string crafted;
        for (size_t at = 0, frame = 0; at + 7 <= stream.size(); ++frame) {
            const size_t length = size_t(uint8_t(stream[at + 3]) & 3) << 11 |
                                  size_t(uint8_t(stream[at + 4])) << 3 | uint8_t(stream[at + 5]) >> 5;
            ASSERT_GE(length, 7u);
            std::string bytes = stream.substr(at, length);
            at += length;
            if (frame == 0) continue;
            bytes[2] = static_cast<char>((bytes[2] & 0xFE) | c.channel_config >> 2);
            bytes[3] = static_cast<char>((bytes[3] & 0x3F) | (c.channel_config & 3) << 6);
            crafted += bytes;
        }
        const std::string path = root + "/crafted.aac";
        ASSERT_TRUE(::write_file(path, crafted));
        if (c.sides) {
            expect_sides(played_sound(root, path, "crafted"), c.sides);
            continue;
        }
        const ToolRun play = run_tool("", "play --vo null --ao null " + path, true);
        EXPECT_NE(play.status, 0);
        const std::string refusal =
            "play: " + path + ": the sound's AAC frames hold other channels than their ADTS header tells";
        EXPECT_EQ(std::count(play.lines.begin(), play.lines.end(), refusal), 1)
            << play.lines.size() << " lines";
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
