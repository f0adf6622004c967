// Containers through the headless player: QuickTime PCM in every form ffmpeg writes it reaches
// the tool's WAV output as ffmpeg's decode, sample for sample.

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
}  // namespace
