// MP3 whose channel mode changes where two files are joined, played through "tovimar-tool play"
// against ffmpeg's decoding of each file, channel by channel: the output keeps the first frame's
// channels, a mono stretch is heard on both channels of stereo output at its own level, a stereo
// stretch in mono output as the mean of its two (as ffmpeg mixes it), and the sound starts with
// the first frame, whatever its mode. (ffmpeg's own decoding of the joined bytes leaves out a
// frame at the change and plays mono at -3 dB on each side of stereo: each file's is taken.)

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr size_t frame_samples = 1152;

struct Stretch {
    const char *file;
    int channels;
};

// ffmpeg's decoding of the file in `channels` output channels.
std::vector<int16_t> decoded_as(const Stretch &stretch, int channels) {
    const std::vector<int16_t> own = ffmpeg_decode_s16(test_media_path(stretch.file));
    if (stretch.channels == channels) return own;
    std::vector<int16_t> out;
    if (channels == 2) {
        for (int16_t sample : own) out.insert(out.end(), 2, sample);
    } else {
        for (size_t i = 0; i + 1 < own.size(); i += 2)
            out.push_back(static_cast<int16_t>((own[i] + own[i + 1]) / 2));
    }
    return out;
}

// One channel of interleaved samples, from sample `from` to `to`.
std::vector<int16_t> channel_span(const std::vector<int16_t> &samples, int channels, int channel, size_t from,
                                  size_t to) {
    std::vector<int16_t> out;
    for (size_t i = from; i < to && i * channels + channel < samples.size(); i++)
        out.push_back(samples[i * channels + channel]);
    return out;
}

TEST(PlayMp3ChannelModes, EachStretchPlaysAsFfmpegDecodesItOnEachChannel) {
    const std::string base = ::testing::TempDir() + "/play_mp3_modes_" + std::to_string(getpid());
    const std::string input = base + ".mp3", wav = base + ".wav";
    const Stretch stereo{"mode_stereo.mp3", 2}, mono{"mode_mono.mp3", 1},
        short_mono{"mode_mono_short.mp3", 1};
    const Stretch joins[][2] = {{stereo, mono}, {short_mono, stereo}};
    for (const auto &join : joins) {
        SCOPED_TRACE(std::string(join[0].file) + " then " + join[1].file);
        const int channels = join[0].channels;
        const std::vector<int16_t> first = decoded_as(join[0], channels),
                                   second = decoded_as(join[1], channels);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        std::vector<int16_t> reference = first;
        reference.insert(reference.end(), second.begin(), second.end());
        ASSERT_TRUE(write_file(
            input, read_file(test_media_path(join[0].file)) + read_file(test_media_path(join[1].file))));
        ToolRun run =
            run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(), "play --vo null --ao wav:" + wav + " " + input);
        const std::string out = read_file(wav);
        std::remove(input.c_str());
        std::remove(wav.c_str());
        ASSERT_EQ(run.status, 0);
        ASSERT_GT(out.size(), 44u);
        ASSERT_EQ(static_cast<uint8_t>(out[22]), channels);
        const std::vector<int16_t> heard = s16_samples(wav_data_chunk(out));
        // All of it: the first file's frames are not left out for their mode (the end may lose a
        // few samples of the encoder's padding).
        EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(reference.size()),
                    channels * frame_samples / 4.0);
        // Each stretch but a frame at either side of the change, where the overlap of the frames
        // reaches across it.
        const size_t change = first.size() / channels, end = reference.size() / channels;
        for (int channel = 0; channel < channels; channel++) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            EXPECT_GT(snr_db(channel_span(reference, channels, channel, 0, change - frame_samples),
                             channel_span(heard, channels, channel, 0, change - frame_samples)),
                      60)
                << "the first file";
            EXPECT_GT(snr_db(channel_span(reference, channels, channel, change + frame_samples, end),
                             channel_span(heard, channels, channel, change + frame_samples, end)),
                      60)
                << "the second file";
        }
    }
}
}  // namespace
