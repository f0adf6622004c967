// Containers through the headless player: QuickTime PCM in every form ffmpeg writes it reaches
// the tool's WAV output as ffmpeg's decode, sample for sample, and a sound track with more
// channels than any output takes is refused at its opening instead of stalling the file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
using PlayContainerFaults = TempRootTest;

TEST_F(PlayContainerFaults, BigEndianSamplesPlayAsFfmpegDecodesThem) {
    struct Case {
        const char *file;
        const char *reference;  // ffmpeg's decode at the samples' own width, little-endian
    };
    const Case cases[] = {
        {"pcm_s16be.mov", "pcm_s16be_mov.s16"},
        {"pcm_s24be.mov", "pcm_s24be_mov.s24"},
        {"pcm_f32be.mov", "pcm_f32be_mov.f32"},
        {"mov_twos.mov", nullptr},  // beside a picture track
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string wav = root + "/out.wav";
        ToolRun run =
            run_tool("TOVIMAR_ROOT=" + root, "play --ao wav:" + wav + " " + test_media_path(c.file));
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.starting_with("start hook").size(), 1u);
        std::vector<std::string> audio = run.starting_with("audio bytes ");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NE(audio[0], "0");
        if (!c.reference) continue;
        std::string reference = read_file(test_media_path(c.reference));
        ASSERT_FALSE(reference.empty());
        EXPECT_TRUE(wav_data_chunk(read_file(wav)) == reference);
    }
}

TEST_F(PlayContainerFaults, SoundWithMoreChannelsThanTheOutputTakesIsRefused) {
    std::string made = read_file(test_media_path("asf_wmv1_wmav2.wmv"));
    // The wave format of the WMA track: tag 0x161, 2 channels, 22050 Hz.
    const std::string wave("\x61\x01\x02\x00\x22\x56\x00\x00", 8);
    size_t at = made.find(wave);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(made.find(wave, at + 1), std::string::npos);
    for (int channels : {36032, 65}) {
        SCOPED_TRACE(channels);
        std::string changed = made;
        changed[at + 2] = static_cast<char>(channels & 0xFF);
        changed[at + 3] = static_cast<char>(channels >> 8);
        std::string path = root + "/channels.wmv";
        write_file(path, changed);
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 60", "play --vo null --ao null " + path);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.starting_with("audio bytes "), std::vector<std::string>{"0"});
        ASSERT_EQ(run.starting_with("pictures ").size(), 1u);
        EXPECT_NE(run.starting_with("pictures ")[0], "0");
        std::string message = std::to_string(channels) + " audio channels: the output takes at most 64";
        EXPECT_NE(read_file(real_path("/Applications/tovimar.app/log.txt")).find(message), std::string::npos);
    }
}
}  // namespace
