// The "mp3d" driver: an MP3 stream through the audio decoder framework against ffmpeg's own
// decoding, the sample conversion, and input libmad cannot decode.

#include "decode/ad_mp3d.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "demux/demuxer.h"
#include "tests/support/audio_track.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"

// Covers the MP3 driver from a queued packet stream to 16-bit samples. The tests queue input on a
// stream, let adec_init_best pick and open the decoder, then drain it and compare length and
// signal-to-noise ratio with a reference decode. The driver table is declared here because one
// test calls decode directly, with byte limits of its own. Opening the decoder already consumes
// input, so packets have to be queued before it.
extern const AudioDecoderDriver ad_mp3d;

namespace {
class Mp3dTest : public ::testing::Test {
  protected:
    void SetUp() override {
        codec_tables_init();
        header.ds = &ds;
        ds.header = &header;
        header.format = 0x55;
    }
    // The decoder is closed while the stream its header points to is still intact; the packets
    // left over go afterwards.
    void TearDown() override {
        adec_uninit(&header);
        dstream_flush(&ds);
    }
    void queue_bytes(const std::vector<uint8_t> &bytes) {
        DemuxPacket *packet = dpacket_new(static_cast<int>(bytes.size()));
        std::memcpy(packet->data, bytes.data(), bytes.size());
        dstream_append_packet(&ds, packet);
    }

    DemuxStream ds;
    AudioStreamHeader header;
};
}  // namespace

TEST_F(Mp3dTest, DecodesLikeFfmpegToTheLastFrame) {
    LavfTrack track = lavf_read_track(test_media_path("drv_tone.mp3"), 'a');
    ASSERT_TRUE(track.found);
    std::vector<int16_t> reference = read_s16_file(test_media_path("drv_tone_mp3.s16"));
    ASSERT_FALSE(reference.empty());
    lavf_queue_packets(&ds, track);

    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_STREQ(header.codec->name, "mp3");
    // Only the stream pointer and the format tag were set in the header, so these values have to
    // come from the MP3 data.
    EXPECT_EQ(header.sample_rate, 44100);
    EXPECT_EQ(header.channels, 2);
    EXPECT_EQ(header.sample_size, 2);
    EXPECT_EQ(header.input_bps, 192000 / 8);
    std::vector<int16_t> decoded = decode_audio_track(&header);
    EXPECT_EQ(decoded.size(), reference.size());
    // The length must match exactly, but the samples only closely, since two decoders may round
    // differently.
    EXPECT_GT(snr_db(reference, decoded), 80.0);
}

TEST_F(Mp3dTest, SamplesAreRoundedAndClamped) {
    struct Case {
        // Full scale is 0x10000000, so one 16-bit step is 0x2000: 0x08000000 / 0x2000 = 16384.
        // 0x0FFFFFFF would round up to 32768 and is clamped to 32767.
        int32_t sample;
        int16_t expected;
    } cases[] = {
        {0, 0},
        {0x0FFFFFFF, 32767},
        {-0x20000000, -32768},
        {0x7FFFFFFF, 32767},
        {INT32_MIN, -32768},
        {0x1000, 1},    // half a step rounds up
        {0x0FFF, 0},    // less than half
        {-0x1000, 0},   // half a step below zero rounds towards zero
        {-0x1001, -1},  // more than half
        {0x08000000, 16384},
    };
    for (const Case &c : cases) EXPECT_EQ(mp3d_sample_to_s16(c.sample), c.expected) << std::hex << c.sample;
}

TEST_F(Mp3dTest, DecodeNeedsRoomForAWholeFrame) {
    LavfTrack track = lavf_read_track(test_media_path("drv_tone.mp3"), 'a');
    ASSERT_TRUE(track.found);
    lavf_queue_packets(&ds, track);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    // Opening the decoder has already taken packets, so the count is compared with this value and
    // not with zero.
    const int taken = ds.packets_taken;
    std::vector<uint8_t> buffer(9216);
    // A frame is 1152 * 2 channels * 2 bytes = 4608 bytes, so this maximum is one byte short.
    EXPECT_EQ(ad_mp3d.decode(&header, buffer.data(), 1000, 4607), -1);
    EXPECT_EQ(ad_mp3d.decode(&header, buffer.data(), 0, 9216), -1);
    EXPECT_EQ(ds.packets_taken, taken);
    // One frame of 1152 stereo samples, then the pending one is used up first.
    EXPECT_EQ(ad_mp3d.decode(&header, buffer.data(), 1, 4608), 4608);
}

TEST_F(Mp3dTest, UndecodableInputEndsTheRead) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"zeros", std::vector<uint8_t>(20000, 0)},
        {"sync words without frames", std::vector<uint8_t>(20000, 0xFF)},
        {"a lone header", {0xFF, 0xFB, 0x90, 0x64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Decoder and packets are released before the structs are overwritten, because the fresh
        // values no longer refer to them.
        adec_uninit(&header);
        dstream_flush(&ds);
        ds = DemuxStream{};
        header = AudioStreamHeader{};
        header.ds = &ds;
        header.format = 0x55;
        queue_bytes(c.bytes);
        EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
        // A failed init must leave no driver state behind, as adec_uninit runs on this header
        // again.
        EXPECT_EQ(header.driver_context, nullptr);
    }
}

TEST_F(Mp3dTest, JunkBeforeTheFirstFrameIsSkipped) {
    LavfTrack track = lavf_read_track(test_media_path("drv_tone.mp3"), 'a');
    ASSERT_TRUE(track.found);
    std::vector<int16_t> reference = read_s16_file(test_media_path("drv_tone_mp3.s16"));
    std::vector<uint8_t> junk(300);
    // The pattern holds a single 0xFF, at index 242, followed by 0x24, so the junk contains no
    // sync word.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 5);
    queue_bytes(junk);
    lavf_queue_packets(&ds, track);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    std::vector<int16_t> decoded = decode_audio_track(&header);
    EXPECT_EQ(decoded.size(), reference.size());
    EXPECT_GT(snr_db(reference, decoded), 80.0);
}

TEST_F(Mp3dTest, ResyncStartsFromTheNextInput) {
    LavfTrack track = lavf_read_track(test_media_path("drv_tone.mp3"), 'a');
    ASSERT_TRUE(track.found);
    std::vector<int16_t> reference = read_s16_file(test_media_path("drv_tone_mp3.s16"));
    const size_t half = track.packets.size() / 2;
    lavf_queue_packets(&ds, track, 0, half);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    std::vector<int16_t> first = decode_audio_track(&header);
    EXPECT_GT(first.size(), 0u);

    // As after a seek: the rest of the stream, buffered input and decoder state dropped.
    lavf_queue_packets(&ds, track, half);
    // The second half is queued before the resync, and the header stays open: the same decoder has
    // to carry on with it.
    adec_resync(&header);
    std::vector<uint8_t> buffer(65536);
    int64_t more = 0;
    for (int got; (got = adec_decode(&header, buffer.data(), 4096, 65536)) > 0;) more += got;
    // Up to the two frames after the seek whose bit reservoir lies before it are lost.
    const int64_t expected = static_cast<int64_t>(reference.size() - first.size()) * 2;
    EXPECT_LE(more, expected);
    // The lower bound allows three whole frames, 13824 bytes, to be missing.
    EXPECT_GE(more, expected - 3 * 4608);
}
