/*
 * Tests the "vo" filter, which ends a filter chain and passes pictures to a video output, together
 * with the image buffers and the configuration call that filters share. The fixture opens one such
 * filter over a fake output that records what it is sent. A picture's way is vfilter_next_config,
 * then vfilter_get_image, then put_image, and several tests step off it to see what an
 * unconfigured filter refuses. Results show up in the filter's own fields, in the fake output's
 * records and in the globals vo_setup_count and audio_only_mode.
 */
#include "decode/video_filter.h"

#include <gtest/gtest.h>

#include "decode/codec_tables.h"
#include "engine/player_state.h"
#include "tests/support/fake_video_output.h"

namespace {
class VideoFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_video_output_reset();
        vo_setup_count = 0;
        // Starts as audio only so that a successful configuration can be seen to clear it.
        audio_only_mode = 1;
        const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
        vo = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));
        ASSERT_NE(vo, nullptr);
    }
    void TearDown() override {
        // The filter goes before the output's state is reset, because it still refers to that
        // output.
        vfilter_uninit_chain(vo);
        fake_video_output_reset();
        vo_setup_count = 0;
        player_state_reset();
    }
    // Stores the size in the filter as well as passing it on, and uses it for the display size
    // too, so no scaling is involved.
    int configure(int width, int height, uint32_t format = fourcc("YV12")) {
        vo->width = width;
        vo->height = height;
        return vfilter_next_config(vo, width, height, width, height, 0, format);
    }
    FakeVideoOutput &output() { return fake_video_output_state(); }

    VideoFilter *vo = nullptr;
};

// Planes whose bytes tell them apart.
struct Picture {
    // A 16x8 picture in 4:2:0: both chroma planes are 8x4, and the rows have no padding.
    uint8_t y[16 * 8];
    uint8_t u[8 * 4];
    uint8_t v[8 * 4];
    Picture() {
        std::fill(std::begin(y), std::end(y), 1);
        std::fill(std::begin(u), std::end(u), 2);
        std::fill(std::begin(v), std::end(v), 3);
    }
    // The image borrows these arrays, so the Picture must outlive the last put_image that uses
    // them.
    void fill(ImageBuffer *image) {
        image->planes[0] = y;
        image->planes[1] = u;
        image->planes[2] = v;
        image->strides[0] = 16;
        image->strides[1] = image->strides[2] = 8;
    }
};
}  // namespace

TEST_F(VideoFilterTest, OpensOnlyKnownFiltersWithAnOutput) {
    EXPECT_EQ(vfilter_open_filter(vo, "scale", nullptr), nullptr);
    EXPECT_EQ(vfilter_open_filter(nullptr, "vo", nullptr), nullptr);
    // An argument list under another key counts as no output at all.
    const VideoFilterArg other[] = {{"driver", &fake_video_output}, {nullptr, nullptr}};
    EXPECT_EQ(vfilter_open_filter(nullptr, "vo", other), nullptr);
    EXPECT_STREQ(vo->info->name, "vo");
    EXPECT_EQ(vo->next, nullptr);
}

// The planar 4:2:0 formats get 0x400 on top of the 1 that packed formats report.
TEST_F(VideoFilterTest, QueryFormatAddsArbitraryStridesForPlanar420) {
    struct Case {
        uint32_t format;
        int caps;
    } cases[] = {{fourcc("YV12"), 0x401},
                 {fourcc("I420"), 0x401},
                 {fourcc("IYUV"), 0x401},
                 {fourcc("YUY2"), 1},
                 {fourcc("UYVY"), 1}};
    for (const Case &c : cases) EXPECT_EQ(vo->query_format(vo, c.format), c.caps) << std::hex << c.format;
}

TEST_F(VideoFilterTest, ConfigPassesSizesToTheOutputAndCounts) {
    ASSERT_EQ(vfilter_next_config(vo, 320, 240, 426, 240, 0, fourcc("YV12")), 1);
    ASSERT_EQ(output().configs.size(), 1u);
    const FakeVideoConfig &config = output().configs[0];
    EXPECT_EQ(config.width, 320u);
    EXPECT_EQ(config.height, 240u);
    EXPECT_EQ(config.display_width, 426u);
    EXPECT_EQ(config.display_height, 240u);
    EXPECT_EQ(config.title, "power");
    EXPECT_EQ(config.format, fourcc("YV12"));
    EXPECT_EQ(vo_setup_count, 1);
    // The filter keeps the capabilities of the format it was configured with.
    EXPECT_EQ(vo->default_caps, 0x401);
    EXPECT_EQ(audio_only_mode.load(), 0);
}

// A zero or negative size is refused before the output hears of it. The last row has a good size,
// and there it is the output's nonzero result that refuses. In either case the filter stays
// unconfigured and the setup is not counted.
TEST_F(VideoFilterTest, ConfigRefusals) {
    struct Case {
        int width, height, display_width, display_height;
        int output_result;
    } cases[] = {
        {320, 240, 320, 0, 0},
        {0, 240, 320, 240, 0},
        {320, -2, 320, 240, 0},
        {320, 240, 320, 240, 5},
    };
    for (const Case &c : cases) {
        output().config_result = c.output_result;
        EXPECT_EQ(
            vfilter_next_config(vo, c.width, c.height, c.display_width, c.display_height, 0, fourcc("YV12")),
            0);
        EXPECT_EQ(vo_setup_count, 0);
        EXPECT_EQ(vo->configured, 0);
    }
    // Only the output's own refusal reached it.
    EXPECT_EQ(output().configs.size(), 1u);
}

TEST_F(VideoFilterTest, PutImageDrawsOnlyOnceConfigured) {
    Picture picture;
    ImageBuffer *image = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_EXPORT, 0, 16, 8);
    ASSERT_NE(image, nullptr);
    picture.fill(image);
    // Images can be had before configuration, but putting one fails and leaves the output
    // untouched.
    EXPECT_EQ(vo->put_image(vo, image, 1.5), 0);
    EXPECT_TRUE(output().frames.empty());
    EXPECT_EQ(vo->control(vo, VFCTRL_DRAW_OSD, nullptr), 0);

    ASSERT_EQ(configure(16, 8), 1);
    image = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_EXPORT, 0, 16, 8);
    picture.fill(image);
    // Has to be on before the picture is drawn, as the planes are checked afterwards.
    output().keep_planes = true;
    EXPECT_EQ(vo->put_image(vo, image, 2.5), 1);
    ASSERT_EQ(output().frames.size(), 1u);
    const FakeVideoFrame &frame = output().frames[0];
    EXPECT_EQ(frame.width, 16);
    EXPECT_EQ(frame.height, 8);
    // Y, U, V in the order the image holds them.
    EXPECT_EQ(frame.planes[0], std::vector<uint8_t>(16 * 8, 1));
    EXPECT_EQ(frame.planes[1], std::vector<uint8_t>(8 * 4, 2));
    EXPECT_EQ(frame.planes[2], std::vector<uint8_t>(8 * 4, 3));
    EXPECT_EQ(vo->control(vo, VFCTRL_DRAW_OSD, nullptr), 1);
    EXPECT_EQ(output().draw_osd_calls, 1);

    double pts = 0;
    // The filter remembers the time stamp of the picture it drew last.
    EXPECT_EQ(vo->control(vo, VFCTRL_GET_PTS, &pts), 1);
    EXPECT_EQ(pts, 2.5);
    // The output was offered the whole picture first.
    EXPECT_EQ(output().requests, std::vector<uint32_t>{VOCTRL_DRAW_IMAGE});
}

TEST_F(VideoFilterTest, PtsBeforeAnyImageIsZero) {
    // Starts at -1 so that the zero must have been written by the filter.
    double pts = -1;
    EXPECT_EQ(vo->control(vo, VFCTRL_GET_PTS, &pts), 1);
    EXPECT_EQ(pts, 0.0);
}

// Either flag says the pixels have already reached the output. put_image still reports success,
// since the picture counts as shown.
TEST_F(VideoFilterTest, PicturesDrawnElsewhereAreNotDrawnAgain) {
    ASSERT_EQ(configure(16, 8), 1);
    Picture picture;
    for (uint16_t flag : {IMAGE_DRAW_CALLBACK, IMAGE_DIRECT}) {
        ImageBuffer image;
        picture.fill(&image);
        image.flags = flag;
        EXPECT_EQ(vo->put_image(vo, &image, 0.1), 1);
    }
    EXPECT_TRUE(output().frames.empty());
    EXPECT_EQ(output().draw_frame_calls, 0);
}

TEST_F(VideoFilterTest, PackedFormatsGoThroughDrawFrame) {
    ASSERT_EQ(configure(16, 8, fourcc("YUY2")), 1);
    EXPECT_EQ(vo->default_caps, 1);
    // A static image has memory of its own, so it can be put without a decoder filling in plane
    // pointers.
    ImageBuffer *image = vfilter_get_image(vo, fourcc("YUY2"), IMAGE_TYPE_STATIC, 0, 16, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(vo->put_image(vo, image, 0.1), 1);
    EXPECT_EQ(output().draw_frame_calls, 1);
    EXPECT_TRUE(output().frames.empty());
}

TEST_F(VideoFilterTest, EqualizerRequestsWaitForConfiguration) {
    VideoEqualizer equalizer = {"brightness", 10};
    EXPECT_EQ(vo->control(vo, VFCTRL_SET_EQUALIZER, &equalizer), 0);
    EXPECT_EQ(vo->control(vo, VFCTRL_GET_EQUALIZER, &equalizer), 0);
    // Before configuration the filter answers 0 by itself, and nothing is forwarded.
    EXPECT_TRUE(output().requests.empty());
    ASSERT_EQ(configure(16, 8), 1);
    // The screen output implements neither.
    EXPECT_EQ(vo->control(vo, VFCTRL_SET_EQUALIZER, &equalizer), 0);
    EXPECT_EQ(vo->control(vo, VFCTRL_GET_EQUALIZER, &equalizer), 0);
    // The answer is 0 again, yet this time the requests did arrive, so the refusal is the
    // output's.
    EXPECT_EQ(output().requests, (std::vector<uint32_t>{VOCTRL_SET_EQUALIZER, VOCTRL_GET_EQUALIZER}));
    // An unknown request gives -1, distinct from the 0 of a known request that was not carried
    // out.
    EXPECT_EQ(vo->control(vo, 99, nullptr), -1);
}

// The record belongs to the filter and its planes to the decoder, so asking again neither
// allocates nor clears the pointers. YV12 averages 12 bits per pixel: 8 for Y and 2 each for U and
// V.
TEST_F(VideoFilterTest, ExportImageIsTheSameRecordEachTime) {
    ASSERT_EQ(configure(64, 48), 1);
    ImageBuffer *first = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_EXPORT, 0, 64, 48);
    ASSERT_NE(first, nullptr);
    uint8_t plane[4] = {};
    first->planes[0] = plane;
    ImageBuffer *second = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_EXPORT, 0, 64, 48);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->planes[0], plane);  // whatever the decoder stored last
    EXPECT_FALSE(second->flags & IMAGE_ALLOCATED);
    EXPECT_TRUE(second->flags & IMAGE_USED);
    EXPECT_EQ(second->type, IMAGE_TYPE_EXPORT);
    EXPECT_EQ(second->bits_per_pixel, 12);
    EXPECT_EQ(second->visible_width, 64);
    EXPECT_EQ(second->visible_height, 48);
}

TEST_F(VideoFilterTest, TemporaryImageKeepsItsFirstSize) {
    ImageBuffer *first = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_TEMP, 0, 320, 240);
    ASSERT_NE(first, nullptr);
    // The second request has another format, another size and a flag, and none of them changes the
    // record: it keeps 320x240. This filter was never configured, and flags and bit depth remain
    // 0.
    ImageBuffer *again = vfilter_get_image(vo, fourcc("I420"), IMAGE_TYPE_TEMP, IMAGE_READABLE, 176, 144);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->width, 320);
    EXPECT_EQ(again->height, 240);
    EXPECT_EQ(again->visible_width, 320);
    EXPECT_EQ(again->visible_height, 240);
    EXPECT_EQ(again->flags, 0);
    EXPECT_EQ(again->bits_per_pixel, 0);
}

TEST_F(VideoFilterTest, ImagesTakeTheConfiguredSizeAndGrowTheirPlanes) {
    ASSERT_EQ(configure(32, 16), 1);
    // A size of -1 asks for the configured one, 32x16.
    ImageBuffer *image = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_STATIC, 0, -1, -1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 16);
    EXPECT_TRUE(image->flags & IMAGE_ALLOCATED);
    // A larger request replaces the planes; the aligned-width request rounds the buffer up.
    image = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_STATIC, IMAGE_ACCEPT_ALIGNED_WIDTH, 40, 20);
    ASSERT_NE(image, nullptr);
    // 40 is rounded up to the next multiple of 16, and the chroma width follows the rounded value:
    // 48 / 2 = 24. The height stays at 20.
    EXPECT_EQ(image->width, 48);
    EXPECT_EQ(image->height, 20);
    EXPECT_EQ(image->chroma_width, 24);
    EXPECT_EQ(image->chroma_height, 10);
    image->planes[0][48 * 20 - 1] = 7;  // the whole new size is writable
    // The visible size was set by the first request and does not follow the larger buffer.
    EXPECT_EQ(image->visible_width, 32);

    // IP images alternate between the two static buffers.
    ImageBuffer *ip1 = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_IP, 0, 32, 16);
    ImageBuffer *ip2 = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_IP, 0, 32, 16);
    ImageBuffer *ip3 = vfilter_get_image(vo, fourcc("YV12"), IMAGE_TYPE_IP, 0, 32, 16);
    EXPECT_NE(ip1, ip2);
    EXPECT_EQ(ip1, ip3);
    // 9 is no known image type, and the answer is null instead of a default buffer.
    EXPECT_EQ(vfilter_get_image(vo, fourcc("YV12"), 9, 0, 32, 16), nullptr);
}

// A constant filter cannot be configured twice. It compares size and format with the first
// configuration and answers 1 if they match, even with a display size of 99x99, and 0 for a height
// of 10 instead of 8. The output is not asked either time.
TEST_F(VideoFilterTest, ConstantFilterAnswersRepeatedConfigurationsFromMemory) {
    ASSERT_EQ(configure(16, 8), 1);
    vo->default_caps |= VFCAP_CONSTANT;
    EXPECT_EQ(vfilter_next_config(vo, 16, 8, 99, 99, 0, fourcc("YV12")), 1);
    EXPECT_EQ(vfilter_next_config(vo, 16, 10, 16, 10, 0, fourcc("YV12")), 0);
    EXPECT_EQ(output().configs.size(), 1u);
    EXPECT_EQ(vo_setup_count, 1);
}

// With nothing waiting in the chain the call reports 0.
TEST_F(VideoFilterTest, NoQueuedImages) {
    EXPECT_EQ(vfilter_run_queued(vo), 0);
}
