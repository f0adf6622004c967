/*
 * Checks what is read from a video stream: each frame's duration, the rate kept in the stream
 * header, and the picture format and size taken from a bitmap header. Each case scripts one video
 * track under a container type, opens it and calls the reader on the video stream's header.
 * Depending on the type, a duration comes from the step to the next stamp, the step since the
 * previous one, or the nominal rate. The current stamp and the frame counts live in the header and
 * advance with each read.
 */
#include "demux/video_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/testfmt.h"

namespace {
// One row of the duration table. pts and durations run in parallel, one entry a frame, so they
// need the same length. frame_rate is what the track declares; final_rate and final_frame_duration
// are what the header holds after the last frame, and they can differ: steady MP4 ends at rate 25
// but keeps 1/30 s.
struct DurationCase {
    const char *what;
    int type;
    float frame_rate;
    std::vector<double> pts;
    // With 0 the container type decides. The row with 30 ignores the stamps, yet its durations are
    // 0.1 s from the track's rate of 10, not 1/30 s.
    int forced_fps;
    std::vector<float> durations;
    float final_rate;
    float final_frame_duration;
};

// Builds a 40-byte bitmap header with its own size, width, height and fourcc set and the rest
// zero; fourcc must hold at least four characters.
std::vector<uint8_t> bitmap_header(int32_t width, int32_t height, const char *fourcc) {
    std::vector<uint8_t> bytes(40, 0);
    // Writes little-endian whatever the host's byte order. A negative height goes in as two's
    // complement: -240 is 0xFFFFFF10, stored as 10 FF FF FF.
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    for (int i = 0; i < 4; i++) bytes[16 + i] = static_cast<uint8_t>(fourcc[i]);
    return bytes;
}
}  // namespace

// MP4 looks ahead: stamps 0.08, 0.04, 0.12 at rate 10 give the nominal 0.1 for the step back, then
// 0.08, and the last frame, with no successor, repeats 0.08; the rate becomes 1 / 0.08 = 12.5.
// Matroska looks back: 0.5, 0.54, 0.6, 0.55 give the nominal 0.1 for the first frame, then 0.04,
// 0.06, and 0.1 again for the step back.
TEST(VideoReader, FrameDurationsFollowTheContainerType) {
    // For LAVF a declared rate of 25 wins over the stamps, while 1000 and 1 count as placeholders
    // and let the stamps decide; the header's rate stays as declared either way.
    const DurationCase cases[] = {
        {"asf placeholder rate",
         DEMUXER_TYPE_ASF,
         1000,
         {0.04, 0.08, 0.12},
         0,
         {0.04f, 0.04f, 0.04f},
         25,
         0.04f},
        {"mp4 steady", DEMUXER_TYPE_MOV, 30, {0.04, 0.08, 0.12}, 0, {0.04f, 0.04f, 0.04f}, 25, 1 / 30.0f},
        {"mp4 equal stamps", DEMUXER_TYPE_MOV, 10, {0.04, 0.04, 0.08}, 0, {0.0f, 0.04f, 0.04f}, 25, 0.1f},
        {"mp4 backwards", DEMUXER_TYPE_MOV, 10, {0.08, 0.04, 0.12}, 0, {0.1f, 0.08f, 0.08f}, 12.5f, 0.1f},
        {"mkv", DEMUXER_TYPE_MATROSKA, 10, {0.5, 0.54, 0.6, 0.55}, 0, {0.1f, 0.04f, 0.06f, 0.1f}, 10, 0.1f},
        {"lavf real rate", DEMUXER_TYPE_LAVF, 25, {0.1, 0.3, 0.6}, 0, {0.04f, 0.04f, 0.04f}, 25, 0.04f},
        {"lavf placeholder rate",
         DEMUXER_TYPE_LAVF,
         1000,
         {0.1, 0.3, 0.6},
         0,
         {0.2f, 0.3f, 0.3f},
         1000,
         0.001f},
        {"lavf unit rate", DEMUXER_TYPE_LAVF, 1, {0.1, 0.3, 0.2}, 0, {0.2f, 1.0f, 1.0f}, 1, 1.0f},
        {"avi", DEMUXER_TYPE_AVI, 10, {0.04, 0.08, 0.12}, 0, {0.1f, 0.1f, 0.1f}, 10, 0.1f},
        {"forced rate", DEMUXER_TYPE_MOV, 10, {0.04, 0.08, 0.12}, 30, {0.1f, 0.1f, 0.1f}, 10, 0.1f},
        // MP4, MOV and ASF give a step past ten seconds to the next stamp as it is, however long
        // (a still picture, or a damaged file's gap of days, which the playback tells from its
        // length), without taking it for the stream's rate.
        {"asf gap of days",
         DEMUXER_TYPE_ASF,
         25,
         {0.04, 4294967.0, 4294967.04},
         0,
         {4294966.96f, 0.04f, 0.04f},
         25,
         0.04f},
        {"mp4 gap past ten seconds", DEMUXER_TYPE_MOV, 10, {1, 12, 12.1}, 0, {11.0f, 0.1f, 0.1f}, 10, 0.1f},
        // Damaged files: a gap of days in the other containers, or a nominal duration of years,
        // is no frame's duration; the stream's nominal one (or 1/25 s) stands in.
        {"mkv absurd gap", DEMUXER_TYPE_MATROSKA, 10, {0.5, 1e7, 1e7 + 0.1}, 0, {0.1f, 0.1f, 0.1f}, 10, 0.1f},
        {"lavf absurd gap", DEMUXER_TYPE_LAVF, 1, {0.1, 1e6, 1e6 + 1}, 0, {1.0f, 1.0f, 1.0f}, 1, 1.0f},
        {"avi absurd nominal",
         DEMUXER_TYPE_AVI,
         1e-9f,
         {0, 1, 2},
         0,
         {0.04f, 0.04f, 0.04f},
         1e-9f,
         1.0f / 1e-9f},
    };
    for (const DurationCase &c : cases) {
        SCOPED_TRACE(c.what);
        TestFmt format("x", c.type, true);
        TestFmtList list{&format};
        format.tracks = {{'v', 0, 0, c.frame_rate}};
        for (size_t i = 0; i < c.pts.size(); i++)
            format.packets.push_back({'v', 0, c.pts[i], static_cast<int>(10 + i)});
        // Packet i is 10 + i bytes long, so the length a read returns tells which packet it was.
        ByteStream *s = testfmt_stream();
        Demuxer *d = testfmt_open(format, s);
        ASSERT_NE(d, nullptr);
        auto *header = static_cast<VideoStreamHeader *>(d->video->header);
        for (size_t i = 0; i < c.pts.size(); i++) {
            float duration = -1;
            uint8_t *data = nullptr;
            ASSERT_EQ(vstream_read_frame(header, &duration, &data, c.forced_fps), static_cast<int>(10 + i));
            EXPECT_EQ(testfmt_payload_id(data), static_cast<int>(i));
            // At the gap of days a float moves in steps of 0.5, so this tolerance is met there by
            // both sides rounding to the same float.
            EXPECT_NEAR(duration, c.durations[i], 1e-6) << "frame " << i;
            // Measuring to the next stamp needs the following packet, yet the header must show the
            // stamp of the frame just returned.
            EXPECT_EQ(header->pts, c.pts[i]);
        }
        EXPECT_NEAR(header->frame_rate, c.final_rate, 1e-3);
        EXPECT_NEAR(header->frame_duration, c.final_frame_duration, 1e-6);
        EXPECT_EQ(header->frame_count, static_cast<int>(c.pts.size()));
        EXPECT_EQ(header->frames_read, static_cast<float>(c.pts.size()));

        // The end leaves the header as it was.
        float duration = -1;
        // Starts non-null so that the null check proves the call cleared it, while duration must
        // keep its -1.
        uint8_t *data = reinterpret_cast<uint8_t *>(&data);
        double pts = header->pts;
        EXPECT_EQ(vstream_read_frame(header, &duration, &data, c.forced_fps), -1);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(duration, -1);
        EXPECT_EQ(header->pts, pts);
        EXPECT_EQ(header->frame_count, static_cast<int>(c.pts.size()));
        demuxer_free(d);
        stream_destroy(s);
    }
}

// AVI and ASF take format and size from the bitmap header and return 0 without a whole one; MP4
// and Matroska return 1 and leave the fields alone, even with a bitmap present.
TEST(VideoReader, PropertiesComeFromTheBitmapHeaderOfAviAndAsf) {
    struct Case {
        const char *what;
        int type;
        std::vector<uint8_t> bitmap;
        int result;
        uint32_t format;
        int width, height;
    };
    // The first letter sits in the lowest byte, as a little-endian read of the four characters
    // gives it: 0x44495658.
    const uint32_t xvid = 'X' | 'V' << 8 | 'I' << 16 | 'D' << 24;
    // 7 is the format the track declares, so finding it afterwards means it was not overwritten.
    // The 19-byte header lacks just the last fourcc byte, and its width and height are not taken
    // either. INT_MIN has no positive counterpart in an int, so that height becomes INT_MAX.
    const Case cases[] = {
        {"avi top-down", DEMUXER_TYPE_AVI, bitmap_header(320, -240, "XVID"), 1, xvid, 320, 240},
        {"asf", DEMUXER_TYPE_ASF, bitmap_header(176, 144, "XVID"), 1, xvid, 176, 144},
        {"avi without header", DEMUXER_TYPE_AVI, {}, 0, 7, 0, 0},
        {"asf with a cut header", DEMUXER_TYPE_ASF, std::vector<uint8_t>(19, 1), 0, 7, 0, 0},
        {"avi most negative height", DEMUXER_TYPE_AVI, bitmap_header(16, INT_MIN, "XVID"), 1, xvid, 16,
         INT_MAX},
        {"mp4 keeps its header", DEMUXER_TYPE_MOV, {}, 1, 7, 0, 0},
        {"mkv keeps its header", DEMUXER_TYPE_MATROSKA, bitmap_header(320, 240, "XVID"), 1, 7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestFmt format("x", c.type, true);
        TestFmtList list{&format};
        format.tracks = {{'v', 0, 7, 25, 0, c.bitmap}};
        ByteStream *s = testfmt_stream();
        Demuxer *d = testfmt_open(format, s);
        ASSERT_NE(d, nullptr);
        auto *header = static_cast<VideoStreamHeader *>(d->video->header);
        EXPECT_EQ(vstream_read_properties(header), c.result);
        EXPECT_EQ(header->format, c.format);
        EXPECT_EQ(header->display_width, c.width);
        EXPECT_EQ(header->display_height, c.height);
        demuxer_free(d);
        stream_destroy(s);
    }
}
