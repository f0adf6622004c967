// The core's input callback: a raw_data_block given short continues into the bytes the callback
// delivers and decodes as the whole block does, while a block given whole never asks for more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/aac_core.h"
#include "tests/support/media.h"

namespace {
// The rest of a block, handed out in windows of `window` bytes.
struct Feed {
    const uint8_t *data = nullptr;
    int left = 0;
    int window = 0;
    int calls = 0;
};

int feed_input(const uint8_t **data, int *length, const aacplus_mem_config *config) {
    auto *feed = static_cast<Feed *>(config->input_context);
    ++feed->calls;
    if (feed->left == 0) return -1;
    *data = feed->data;
    *length = std::min(feed->left, feed->window);
    feed->data += *length;
    feed->left -= *length;
    return 0;
}

struct Split {
    const char *name;
    int head;    // bytes given to the frame call; -1: half the block
    int window;  // bytes per callback answer; 0: all the rest at once
};

constexpr Split splits[] = {
    {"second half in one window", -1, 0},
    {"nothing in hand", 0, 0},
    {"one byte in hand", 1, 0},
    {"three bytes in hand", 3, 0},
    {"byte by byte", 5, 1},
    {"windows of seven bytes", 2, 7},
    {"windows past the staging size", 0, 1500},
};

int head_of(const Split &split, int size) {
    return std::min(split.head < 0 ? size / 2 : split.head, size);
}

// The track's blocks behind two data stream elements of 510 bytes each, whole bytes that the
// core reads over: blocks longer than the core's 1024-byte staging buffer.
AacCoreTrack with_long_blocks(AacCoreTrack track) {
    std::vector<uint8_t> front;
    for (int e = 0; e < 2; ++e) {
        // id 4, tag 0, no alignment; count 255 plus 255 more
        front.insert(front.end(), {0x80, 0xFF, 0xFF});
        for (int i = 0; i < 510; ++i) front.push_back(static_cast<uint8_t>(i * 37 + e));
    }
    for (std::vector<uint8_t> &block : track.blocks) block.insert(block.begin(), front.begin(), front.end());
    return track;
}

std::vector<int16_t> planar_pcm(const AacCore &core) {
    std::vector<int16_t> pcm;
    for (int c = 0; c < core.frame.channels; ++c)
        pcm.insert(pcm.end(), core.pcm + 2048 * c, core.pcm + 2048 * c + core.frame.samples);
    return pcm;
}
}  // namespace

// Blocks of LC streams (stereo, loud, with M/S and intensity, with a program config element in the
// frames, mono from Matroska, and blocks longer than the staging buffer, which a window of the
// callback delivers in more than one piece) and HE-AAC, whose SBR payloads are read in the fill
// elements.
TEST(AacCoreInput, BlocksSplitAcrossTheCallbackDecodeAsWholeBlocks) {
    constexpr size_t max_blocks = 40;
    const struct {
        std::string path;
        bool long_blocks;
    } files[] = {
        {test_media_path("aac_noise.aac"), false},
        {test_media_path("aac_loud.aac"), false},
        {test_media_path("aac_loud.aac"), true},
        {test_media_path("aac_ms_is.aac"), false},
        {test_media_path("aac_pce.aac"), false},
        {test_media_path("aac_raw.mka"), false},
        {shared_media_path("aac_he/tones_nero_44100_stereo_aac_he.m4a"), false},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.path + (file.long_blocks ? " behind data elements" : ""));
        if (!row_file_present(file.path)) continue;
        const AacCoreTrack read = aac_core_track(file.path);
        ASSERT_TRUE(read.read);
        const AacCoreTrack track = file.long_blocks ? with_long_blocks(read) : read;
        const size_t blocks = std::min(track.blocks.size(), max_blocks);
        for (const Split &split : splits) {
            SCOPED_TRACE(split.name);
            Feed whole_feed, split_feed;
            AacCore whole, cut;
            ASSERT_TRUE(whole.open(feed_input, &whole_feed));
            ASSERT_TRUE(cut.open(feed_input, &split_feed));
            for (size_t k = 0; k < blocks; ++k) {
                SCOPED_TRACE("block " + std::to_string(k));
                const std::vector<uint8_t> &block = track.blocks[k];
                const int size = static_cast<int>(block.size());
                const int head = head_of(split, size);
                split_feed.data = block.data() + head;
                split_feed.left = size - head;
                split_feed.window = split.window > 0 ? split.window : size;
                const int expected = whole.decode(track, k);
                ASSERT_EQ(cut.decode(track, k, block.data(), head), expected);
                ASSERT_EQ(expected, 0);
                EXPECT_EQ(cut.frame.bits_used, whole.frame.bits_used);
                EXPECT_EQ(cut.frame.sample_rate, whole.frame.sample_rate);
                ASSERT_EQ(cut.frame.channels, whole.frame.channels);
                ASSERT_EQ(cut.frame.samples, whole.frame.samples);
                ASSERT_EQ(planar_pcm(cut), planar_pcm(whole));
            }
            EXPECT_EQ(whole_feed.calls, 0);
            EXPECT_GT(split_feed.calls, 0);
        }
    }
}

// With nothing more to come the short block ends the frame with "out of input", and the core goes
// on with the next block as it comes.
TEST(AacCoreInput, AShortBlockWithoutFurtherInputFailsAlone) {
    const AacCoreTrack track = aac_core_track(test_media_path("aac_noise.aac"));
    ASSERT_TRUE(track.read);
    ASSERT_GE(track.blocks.size(), 3u);
    Feed feed;
    AacCore core;
    ASSERT_TRUE(core.open(feed_input, &feed));
    ASSERT_EQ(core.decode(track, 0), 0);
    const std::vector<uint8_t> &block = track.blocks[1];
    EXPECT_EQ(core.decode(track, 1, block.data(), static_cast<int>(block.size() / 2)),
              aacplus_err_end_of_data);
    EXPECT_EQ(feed.calls, 1);
    EXPECT_EQ(core.decode(track, 2), 0);
    EXPECT_EQ(core.frame.samples, 1024);
    EXPECT_EQ(feed.calls, 1);
}
