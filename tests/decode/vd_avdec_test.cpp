// The "avdec" driver: real FLV1 and H.264 streams through the video decoder framework against
// ffmpeg's own decoding, and a scripted decoder in the codec library for what real streams
// cannot easily show.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/codeclib/codeclib.h"
#include "decode/device_model.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "tests/support/damaged_input.h"
#include "tests/support/fake_decoders.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"
#include "tests/support/video_track.h"

namespace {
// A decoder of the codec library whose pictures the test scripts: every decode gives a picture
// of the scripted size, pixel format and sample aspect ratio, planes filled with 16, 128 and
// 200 plus the row number in the chroma planes.
struct ScriptedCodec {
    // Script.
    int width = 64;
    // With 64 x 48 the halved chroma planes are exactly 32 x 24, so the default picture needs no
    // rounding.
    int height = 48;
    CodeclibPixelFormat pix_fmt = CODECLIB_PIX_FMT_YUV420P;
    CodeclibRational sample_aspect = {1, 1};
    // Records.
    int opens = 0;
    // A copy of the whole buffer, zero padding included, which is why the stated size is recorded
    // apart from it.
    std::vector<uint8_t> extradata;
    // Minus one means the codec was never opened; a codec opened without extradata records 0.
    int extradata_size = -1;
    int bits_per_coded_sample = -1;
    uint32_t codec_tag = 0;
    // One entry for each call that reached the decoder, so its length also counts the calls.
    std::vector<int> hurry_up;
    // Picture.
    std::vector<uint8_t> planes[3];
};
// Global because the codec table below holds plain function pointers, which cannot carry a fixture
// with them. The records pile up over a whole test and are cleared only between tests.
ScriptedCodec scripted;

// Copies what the driver put into the context before opening the codec. Each open overwrites the
// last one's values, so a test that loops over cases reads those of its latest run.
int scripted_init(CodeclibContext *context) {
    ++scripted.opens;
    scripted.extradata_size = context->extradata_size;
    scripted.extradata = context->extradata;
    scripted.bits_per_coded_sample = context->bits_per_coded_sample;
    scripted.codec_tag = context->codec_tag;
    return 0;
}

// Nothing to free: the planes belong to the global script and outlive the codec context.
int scripted_close(CodeclibContext *) {
    return 0;
}

// The packet's bytes are ignored and its whole size is reported as consumed. The frame only points
// into the script's planes, so a picture holds until the next decode refills them or the script is
// reset.
int scripted_decode(CodeclibContext *context, CodeclibFrame *frame, int *got_picture, const uint8_t *,
                    int size) {
    // Recorded but not obeyed: a picture comes out at any level, so when a test sees none it was
    // the caller that withheld it.
    scripted.hurry_up.push_back(context->hurry_up);
    const int width = scripted.width;
    const int height = scripted.height;
    const CodeclibPixelFormat f = scripted.pix_fmt;
    // 4:2:2 halves the chroma columns but keeps all the rows, so rows and columns need separate
    // flags.
    const bool full_chroma_rows = f == CODECLIB_PIX_FMT_YUV422P || f == CODECLIB_PIX_FMT_YUV444P ||
                                  f == CODECLIB_PIX_FMT_YUV422P10 || f == CODECLIB_PIX_FMT_YUV444P10;
    const bool full_chroma_columns = f == CODECLIB_PIX_FMT_YUV444P || f == CODECLIB_PIX_FMT_YUV444P10;
    // 10 bits: the same values two bits up, with low bits set that the output drops.
    const bool ten_bits =
        f == CODECLIB_PIX_FMT_YUV420P10 || f == CODECLIB_PIX_FMT_YUV422P10 || f == CODECLIB_PIX_FMT_YUV444P10;
    const int sample_bytes = ten_bits ? 2 : 1;
    // Halves round up, so an odd size keeps a chroma sample for its last column or row.
    const int chroma_width = full_chroma_columns ? width : (width + 1) / 2;
    const int chroma_height = full_chroma_rows ? height : (height + 1) / 2;
    // Rows are packed without padding. Values must stay within 8 bits: the third plane starts at
    // 200 and reaches 247 at row 47, but would wrap from row 56 on.
    auto fill = [&](std::vector<uint8_t> &plane, int plane_width, int plane_height, int first, int per_row) {
        plane.resize(static_cast<size_t>(plane_width) * plane_height * sample_bytes);
        for (int row = 0; row < plane_height; ++row) {
            for (int x = 0; x < plane_width; ++x) {
                const int value = first + per_row * row;
                uint8_t *at = plane.data() + (static_cast<size_t>(row) * plane_width + x) * sample_bytes;
                if (!ten_bits) {
                    *at = static_cast<uint8_t>(value);
                } else {
                    // For chroma row 5 of the second plane the value 133 becomes 133 x 4 + 3 =
                    // 535, and 535 >> 2 gives 133 again. The copy goes through memcpy because the
                    // plane is a byte buffer.
                    const uint16_t sample = static_cast<uint16_t>(value << 2 | 3);
                    std::memcpy(at, &sample, 2);
                }
            }
        }
    };
    // Luma is flat, while chroma rises by one a row, so a sample tells which row it was read from.
    // The different starts, 128 and 200, would expose swapped chroma planes.
    fill(scripted.planes[0], width, height, 16, 0);
    fill(scripted.planes[1], chroma_width, chroma_height, 128, 1);
    fill(scripted.planes[2], chroma_width, chroma_height, 200, 1);
    for (int plane = 0; plane < 3; ++plane) {
        frame->data[plane] = scripted.planes[plane].data();
        // Strides count bytes, not samples: a 4:2:0 chroma row of 32 samples takes 32 bytes at 8
        // bits and 64 at 10 bits.
        frame->linesize[plane] = (plane == 0 ? width : chroma_width) * sample_bytes;
    }
    frame->pict_type = 1;
    // Written on every decode, not at open, so a script changed between two packets looks like a
    // stream that changes in the middle.
    context->width = width;
    context->height = height;
    context->pix_fmt = scripted.pix_fmt;
    context->sample_aspect_ratio = scripted.sample_aspect;
    *got_picture = 1;
    return size;
}

// The name must match the one in the codec entry that ScriptedAvdecTest builds, or the driver
// could not find this codec.
CodeclibCodec scripted_codec = {
    "scripted", CODECLIB_TYPE_VIDEO, CODECLIB_CODEC_ID_NONE, 0, scripted_init,
    nullptr,    scripted_close,      scripted_decode,        0, nullptr,
    nullptr,
};

// The model, the codec tables and the codec registrations are global to the process. Each test
// starts them at model 3, and the teardown puts the model back to -1 and resets the rest, so that
// no test depends on the one before it.
class AvdecTest : public ::testing::Test {
  protected:
    void SetUp() override { use_model(3); }
    void TearDown() override {
        device_model = -1;
        codec_tables_init();
        codeclib_register_all_reset();
    }
    // The model is set first because the tables are then built anew for it. Call this before
    // creating a track run, whose init picks its codec entry from those tables.
    void use_model(int model) {
        device_model = model;
        codec_tables_init();
        codeclib_register_all_reset();
    }
};

// Keeps the scripted decoder registered and reachable as codec entry "scripted" for FourCC FAKE.
class ScriptedAvdecTest : public AvdecTest {
  protected:
    // The base runs first because it resets the registrations, which would undo the scripted
    // codec's. The script is replaced before any run can open the codec, so neither sizes nor
    // records leak in from an earlier test.
    void SetUp() override {
        AvdecTest::SetUp();
        scripted = ScriptedCodec{};
        codeclib_register_all();
        codeclib_register(&scripted_codec);
        fakes = std::make_unique<FakeDecoders>(
            std::vector<CodecEntry>{codec_entry("scripted", "scripted", "scripted", "avdec", {fourcc("FAKE")},
                                                {fourcc("YV12"), fourcc("I420"), fourcc("IYUV")})});
    }
    // The reverse order of the setup: the fake entries go before the base builds the real tables
    // again.
    void TearDown() override {
        fakes.reset();
        AvdecTest::TearDown();
    }
    std::unique_ptr<FakeDecoders> fakes;
};

// The picture drawn as one buffer in the raw file's layout.
std::vector<uint8_t> drawn_bytes(const FakeVideoFrame &frame) {
    // Planes are joined in the order stored, with no gaps, so the result compares directly with
    // one picture's slice of the reference file.
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t> &plane : frame.planes)
        bytes.insert(bytes.end(), plane.begin(), plane.end());
    return bytes;
}
}  // namespace

// The reference file's length gives the number of pictures expected. The packets are played, the
// held pictures drained, and then everything drawn is compared in display order.
TEST_F(AvdecTest, PicturesMatchFfmpegBitForBitToTheLast) {
    struct Case {
        const char *file;
        const char *reference;
        uint32_t format;
        int delayed;  // pictures the decoder still holds when the packets run out
    } cases[] = {
        {"drv_flv1.flv", "drv_flv1.yuv", fourcc("FLV1"), 0},
        {"drv_h264.mp4", "drv_h264.yuv", fourcc("avc1"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LavfTrack track = lavf_read_track(test_media_path(c.file), 'v');
        ASSERT_TRUE(track.found);
        const std::string file = read_whole_file(test_media_path(c.reference));
        std::vector<uint8_t> reference(file.begin(), file.end());
        const size_t size = yuv_frame_size(track.width, track.height);
        // Checked apart from the division below, which an empty file would pass with a remainder
        // of 0.
        ASSERT_GT(reference.size(), 0u);
        // A partial picture would mean that the size is wrong, and each later offset into the
        // reference with it.
        ASSERT_EQ(reference.size() % size, 0u);
        const int total = static_cast<int>(reference.size() / size);

        // MP4 keeps H.264's parameter sets outside the packets, so the track's extradata has to
        // travel behind the bitmap header.
        VideoTrackRun run(c.format, track.width, track.height,
                          bitmap_header_bytes(track.width, track.height, c.format, track.extradata));
        ASSERT_EQ(run.init(), 1);
        EXPECT_STREQ(run.header.codec->driver, "avdec");
        lavf_queue_packets(&run.ds, track);
        int shown = run.play();
        // Only a range is required here: with a delay of 2, anything from total - 2 to total may
        // appear during play. The exact sum is checked after draining.
        EXPECT_LE(shown, total);
        EXPECT_GE(shown, total - c.delayed);
        // At the end the held pictures come out one an ask, then none.
        int drained = 0;
        while (ImageBuffer *held = vdec_end_of_stream(&run.header)) {
            // Also ends a drain that would never stop. With a delay of 2 the third picture fails
            // (2 < 2), and for FLV1 the very first does (0 < 0).
            ASSERT_LT(drained++, c.delayed);
            EXPECT_GT(vdec_filter_frame(&run.header, held, run.header.pts), 0);
        }
        EXPECT_EQ(shown + drained, total);
        EXPECT_EQ(vdec_end_of_stream(&run.header), nullptr);

        const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
        ASSERT_EQ(frames.size(), static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) {
            ASSERT_EQ(frames[i].width, track.width);
            ASSERT_EQ(frames[i].height, track.height);
            // Exact equality is asked for, not a PSNR limit. The four-iterator std::equal also
            // compares lengths, so a short or padded picture fails too.
            std::vector<uint8_t> drawn = drawn_bytes(frames[i]);
            ASSERT_TRUE(std::equal(drawn.begin(), drawn.end(), reference.begin() + i * size,
                                   reference.begin() + (i + 1) * size))
                << "picture " << i << " differs";
        }
        // Neither stream states a sample aspect ratio that changes the picture's shape.
        ASSERT_FALSE(fake_video_output_state().configs.empty());
        EXPECT_EQ(fake_video_output_state().configs[0].display_width, static_cast<uint32_t>(track.width));
    }
}

TEST_F(AvdecTest, FirstPictureConfiguresTheOutputAfterItIsDecoded) {
    LavfTrack track = lavf_read_track(test_media_path("drv_flv1.flv"), 'v');
    ASSERT_TRUE(track.found);
    // The container's size is wrong; the decoded picture's counts.
    VideoTrackRun run(fourcc("FLV1"), 320, 240);
    ASSERT_EQ(run.init(), 1);
    // Opening the decoder must leave the output alone, since only the container's size, here a
    // wrong one, is known by then.
    EXPECT_EQ(vo_setup_count, 0);
    EXPECT_EQ(run.header.first_filter->export_image, nullptr);

    // Decoded directly, without the packet queue, so the checks below see the state after exactly
    // one packet and before anything is drawn.
    ImageBuffer *image =
        vdec_decode(&run.header, track.packets[0].data(), static_cast<int>(track.packets[0].size()), 0, 0.0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, track.width);
    EXPECT_EQ(image->height, track.height);
    EXPECT_EQ(image->type, IMAGE_TYPE_EXPORT);
    EXPECT_EQ(run.header.display_width, track.width);
    const std::vector<FakeVideoConfig> &configs = fake_video_output_state().configs;
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].width, static_cast<uint32_t>(track.width));
    EXPECT_EQ(configs[0].height, static_cast<uint32_t>(track.height));
    // No sample aspect ratio in the stream and none from the container: square pixels.
    EXPECT_EQ(run.header.aspect, 0.0f);
}

TEST_F(AvdecTest, SampleAspectChangeReconfiguresAtTheSameSize) {
    LavfTrack track = lavf_read_track(test_media_path("drv_sar_change.h264"), 'v');
    ASSERT_TRUE(track.found);
    VideoTrackRun run(fourcc("H264"), track.width, track.height);
    ASSERT_EQ(run.init(), 1);
    lavf_queue_packets(&run.ds, track);
    EXPECT_GT(run.play(), 10);

    const std::vector<FakeVideoConfig> &configs = fake_video_output_state().configs;
    // One configuration for the first picture and one for the new aspect. The size stays the same
    // throughout, so a check of width and height alone would miss the second.
    ASSERT_EQ(configs.size(), 2u);
    for (const FakeVideoConfig &config : configs) {
        EXPECT_EQ(config.width, 176u);
        EXPECT_EQ(config.height, 144u);
    }
    EXPECT_EQ(configs[0].display_width, 176u);
    // 16:11 pixels: 176 x 16 / 11 = 256.
    EXPECT_EQ(configs[1].display_width, 256u);
    EXPECT_EQ(configs[1].display_height, 144u);
    // The header holds the shape of the whole picture, not of a pixel: 16/11 x 176/144 equals
    // 256/144, about 1.778.
    EXPECT_FLOAT_EQ(run.header.aspect, 16.0f / 11.0f * 176.0f / 144.0f);
}

TEST_F(AvdecTest, OnlyRegisteredDecodersOpen) {
    struct Case {
        int model;
        uint32_t format;
        int initialised;
        const char *driver;  // of the entry chosen, when initialised
    } cases[] = {
        // No "vp6" or "vp6f" is ever registered.
        {3, fourcc("VP6F"), 0, nullptr},
        {3, fourcc("VP62"), 0, nullptr},
        {3, fourcc("FLV1"), 1, "avdec"},
        {3, fourcc("H264"), 1, "avdec"},
        {3, fourcc("XVID"), 1, "mpeg4d"},
        {1, fourcc("FLV1"), 1, "avdec"},
        // The slower models reach the system's own H.264 and MPEG-4 decoders.
        {1, fourcc("H264"), 1, "avdec"},
        {1, fourcc("XVID"), 1, "avdec"},
    };
    for (const Case &c : cases) {
        // The FourCC's four bytes are printed as they lie in memory, which reads in the right
        // order on a little-endian machine.
        SCOPED_TRACE(testing::Message() << "model " << c.model << " "
                                        << std::string(reinterpret_cast<const char *>(&c.format), 4));
        // Has to come before the run is created, or init would choose from the previous case's
        // tables.
        use_model(c.model);
        VideoTrackRun run(c.format, 176, 144);
        EXPECT_EQ(run.init(), c.initialised);
        EXPECT_EQ(run.header.initialised, c.initialised);
        if (c.initialised) {
            EXPECT_STREQ(run.header.codec->driver, c.driver);
        } else {
            // A failed init must not leave a driver context behind.
            EXPECT_EQ(run.header.driver_context, nullptr);
        }
    }
}

TEST_F(ScriptedAvdecTest, ExtradataAndBitCountFromTheBitmapHeader) {
    std::vector<uint8_t> four = {1, 2, 3, 4};
    std::vector<uint8_t> overstated = bitmap_header_bytes(64, 48, fourcc("FAKE"), four);
    // 0x03E8 stored low byte first is 1000, while the buffer holds 40 + 4 = 44 bytes. The
    // extradata must be limited to the 4 bytes really present.
    overstated[0] = 0xE8;  // the size field says 1000 bytes
    overstated[1] = 0x03;
    std::vector<uint8_t> short_record = bitmap_header_bytes(64, 48, fourcc("FAKE"));
    // Cut to 30 of the header's 40 bytes. The bit count at offset 14 is still inside, yet 0 is
    // expected: a partial header counts as none at all.
    short_record.resize(30);
    struct Case {
        const char *what;
        std::vector<uint8_t> bitmap;
        std::vector<uint8_t> extradata;
        int bits;
    } cases[] = {
        {"exactly 40 bytes", bitmap_header_bytes(64, 48, fourcc("FAKE")), {}, 24},
        {"4 bytes of extradata", bitmap_header_bytes(64, 48, fourcc("FAKE"), four), four, 24},
        {"size beyond the bytes held", overstated, four, 24},
        {"8 bits, no palette", bitmap_header_bytes(64, 48, fourcc("FAKE"), {}, 8), {}, 8},
        {"no whole record", short_record, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoTrackRun run(fourcc("FAKE"), 64, 48, c.bitmap);
        // No packet is needed, because the codec is opened during init and scripted_init records
        // everything checked below.
        ASSERT_EQ(run.init(), 1);
        EXPECT_EQ(scripted.codec_tag, fourcc("FAKE"));
        EXPECT_EQ(scripted.bits_per_coded_sample, c.bits);
        // The stated size leaves the padding out: 4 for the four bytes, though the buffer itself
        // is longer by codeclib_input_padding.
        ASSERT_EQ(scripted.extradata_size, static_cast<int>(c.extradata.size()));
        if (!c.extradata.empty()) {
            // Followed by the zero padding decoders may read into.
            ASSERT_EQ(scripted.extradata.size(), c.extradata.size() + codeclib_input_padding);
            EXPECT_TRUE(std::equal(c.extradata.begin(), c.extradata.end(), scripted.extradata.begin()));
            for (size_t i = c.extradata.size(); i < scripted.extradata.size(); ++i)
                ASSERT_EQ(scripted.extradata[i], 0) << i;
        } else {
            EXPECT_TRUE(scripted.extradata.empty());
        }
    }
}

// What the output does not take is made 4:2:0 of 8 bits: each chroma sample the mean of the
// two rows (and columns) it covers where the decoder gives more, the top 8 of 10 bits.
TEST_F(ScriptedAvdecTest, PixelFormatsTheOutputCanShow) {
    struct Case {
        CodeclibPixelFormat pix_fmt;
        int chroma_stride;  // of the image handed on
        int row5, row23;    // what the output's chroma rows 5 and 23 show of the decoder's rows
    } cases[] = {
        {CODECLIB_PIX_FMT_YUV420P, 32, 5, 23},
        {CODECLIB_PIX_FMT_YUVJ420P, 32, 5, 23},
        // Every other chroma row of 4:2:2, read in place.
        {CODECLIB_PIX_FMT_YUV422P, 64, 10, 46},
        // Rows 10 and 11 (10.5 rounded up), 46 and 47.
        {CODECLIB_PIX_FMT_YUV444P, 32, 11, 47},
        {CODECLIB_PIX_FMT_YUV420P10, 32, 5, 23},
        {CODECLIB_PIX_FMT_YUV422P10, 32, 11, 47},
        {CODECLIB_PIX_FMT_YUV444P10, 32, 11, 47},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pix_fmt);
        scripted.pix_fmt = c.pix_fmt;
        // A new run for each format, so every case configures its output from nothing.
        VideoTrackRun run(fourcc("FAKE"), 64, 48);
        ASSERT_EQ(run.init(), 1);
        const uint8_t packet[4] = {};
        ImageBuffer *image = vdec_decode(&run.header, packet, 4, 0, 0.0);
        ASSERT_NE(image, nullptr);
        // For 4:2:2 the stride is 64 where a row has 32 bytes, so each step skips a row: output
        // row 5 starts at 5 x 64 = 320, which is decoder row 10.
        EXPECT_EQ(image->strides[1], c.chroma_stride);
        EXPECT_EQ(image->strides[2], c.chroma_stride);
        ASSERT_EQ(vdec_filter_frame(&run.header, image, 0.0), 1);
        const FakeVideoFrame &frame = fake_video_output_state().frames.back();
        ASSERT_EQ(frame.planes[0].size(), 64u * 48u);
        ASSERT_EQ(frame.planes[1].size(), 32u * 24u);
        // The last luma sample of the picture. From 10 bits it is 16 x 4 + 3 = 67, and 67 >> 2 is
        // 16 again.
        EXPECT_EQ(frame.planes[0][64 * 47 + 63], 16);
        // For 4:4:4, rows 10 and 11 hold 138 and 139, whose mean 138.5 rounds up to 139 = 128 +
        // 11. At 10 bits they are 555 and 559, with mean 557, and 557 >> 2 is 139 as well.
        EXPECT_EQ(frame.planes[1][5 * 32], 128 + c.row5);
        EXPECT_EQ(frame.planes[2][5 * 32 + 31], 200 + c.row5);
        // The last sample of the last chroma row, where a wrong stride or row count shows most.
        // With two rows averaged it is 200 + 47 = 247.
        EXPECT_EQ(frame.planes[2][23 * 32 + 31], 200 + c.row23);
    }
}

TEST_F(ScriptedAvdecTest, DropLevelsSkipPicturesNothingRefersTo) {
    VideoTrackRun run(fourcc("FAKE"), 64, 48);
    ASSERT_EQ(run.init(), 1);
    const uint8_t packet[4] = {};
    // Ends on level 0 again to show that dropping leaves nothing behind and the next picture comes
    // out as usual.
    for (int drop : {0, 1, 2, 3, 0}) {
        ImageBuffer *image = vdec_decode(&run.header, packet, 4, drop, 0.0);
        EXPECT_EQ(image != nullptr, drop == 0) << drop;
    }
    // The drop level is passed on to the decoder but capped at 2, so level 3 arrives as 2. Dropped
    // packets are still handed to the decoder.
    EXPECT_EQ(scripted.hurry_up, (std::vector<int>{0, 1, 2, 2, 0}));
    // Nothing to decode reaches no decoder.
    EXPECT_EQ(vdec_decode(&run.header, packet, 0, 0, 0.0), nullptr);
    EXPECT_EQ(scripted.hurry_up.size(), 5u);
}

TEST_F(ScriptedAvdecTest, SizeChangeShowsTheNewSize) {
    VideoTrackRun run(fourcc("FAKE"), 64, 48);
    ASSERT_EQ(run.init(), 1);
    const uint8_t packet[4] = {};
    struct Step {
        int width, height;
    } steps[] = {{64, 48}, {64, 48}, {32, 24}, {32, 24}, {96, 64}};
    // Sizes repeat on purpose: a second picture of the same size must not configure the output
    // again, while both a smaller and a larger one must.
    for (const Step &step : steps) {
        scripted.width = step.width;
        scripted.height = step.height;
        ImageBuffer *image = vdec_decode(&run.header, packet, 4, 0, 0.0);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(vdec_filter_frame(&run.header, image, 0.0), 1);
        const FakeVideoFrame &frame = fake_video_output_state().frames.back();
        EXPECT_EQ(frame.width, step.width);
        EXPECT_EQ(frame.height, step.height);
    }
    // Five pictures but three sizes: 64 x 48, 32 x 24 and 96 x 64.
    EXPECT_EQ(fake_video_output_state().configs.size(), 3u);
}

// A container size below the decoded 64 x 48 is not enough to crop: 64 x 40 takes 8 rows off, but
// 32 x 24 is ignored and the picture shown whole. A container size above the decoded one never
// enlarges the picture.
TEST_F(ScriptedAvdecTest, ContainerSizeCropsOnlyThePicturesItDescribes) {
    struct Case {
        int container_width, container_height;
        uint32_t shown_width, shown_height;
    } cases[] = {
        {64, 40, 64, 40},  // a cropped picture
        {640, 480, 64, 48},
        {32, 24, 64, 48},  // a picture of a new size, its sequence header's own
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.container_width);
        VideoTrackRun run(fourcc("FAKE"), c.container_width, c.container_height);
        // Filled in before init so that the driver already finds it when it opens the decoder.
        run.header.image_description = {0, 0, 0, 8, 1, 2, 3, 4};
        ASSERT_EQ(run.init(), 1);
        const uint8_t packet[4] = {};
        ImageBuffer *image = vdec_decode(&run.header, packet, 4, 0, 0.0);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(vdec_filter_frame(&run.header, image, 0.0), 1);
        const FakeVideoFrame &frame = fake_video_output_state().frames.back();
        // Checked on the picture drawn, not on the decoder's image, so the crop has to hold all
        // the way to the output.
        EXPECT_EQ(static_cast<uint32_t>(frame.width), c.shown_width);
        EXPECT_EQ(static_cast<uint32_t>(frame.height), c.shown_height);
    }
}
