/*
 * Checks that setting a format on a picture buffer fills in its depth, flags, plane count and
 * chroma geometry, and that planes allocated from that description have the right strides, extent
 * and black contents. Both tests give the buffer its width and height first, then the format,
 * since the chroma size is derived from them. The first stops at the description, the second goes
 * on to memory and to requests that must be refused.
 */
#include "decode/image_buffer.h"

#include <gtest/gtest.h>

#include "decode/codec_tables.h"

// The sizes belong to a 320x240 picture shifted right: YVU9 with shifts of 2 and 2 has chroma
// planes of 320 >> 2 = 80 by 240 >> 2 = 60, while 411P with 2 and 0 keeps all 240 rows.
TEST(ImageBuffer, FormatSetUpTable) {
    struct Case {
        uint32_t format;
        int bits;
        uint16_t flags;
        int planes;  // -1: left alone (not a picture format)
        int chroma_width, chroma_height, x_shift, y_shift;
    } cases[] = {
        {fourcc("YV12"), 12, IMAGE_YUV | IMAGE_PLANAR, 3, 160, 120, 1, 1},
        {fourcc("I420"), 12, IMAGE_YUV | IMAGE_PLANAR | IMAGE_SWAPPED, 3, 160, 120, 1, 1},
        {fourcc("IYUV"), 12, IMAGE_YUV | IMAGE_PLANAR | IMAGE_SWAPPED, 3, 160, 120, 1, 1},
        {fourcc("NV12"), 12, IMAGE_YUV | IMAGE_PLANAR | IMAGE_SWAPPED, 2, 320, 120, 0, 1},
        {fourcc("NV21"), 12, IMAGE_YUV | IMAGE_PLANAR, 2, 320, 120, 0, 1},
        {fourcc("YVU9"), 9, IMAGE_YUV | IMAGE_PLANAR, 3, 80, 60, 2, 2},
        {fourcc("IF09"), 9, IMAGE_YUV | IMAGE_PLANAR, 4, 80, 60, 2, 2},
        {fourcc("411P"), 12, IMAGE_YUV | IMAGE_PLANAR, 3, 80, 240, 2, 0},
        {fourcc("422P"), 16, IMAGE_YUV | IMAGE_PLANAR, 3, 160, 240, 1, 0},
        {fourcc("444P"), 24, IMAGE_YUV | IMAGE_PLANAR, 3, 320, 240, 0, 0},
        {fourcc("YUY2"), 16, IMAGE_YUV, 1, 0, 0, 0, 0},
        {fourcc("UYVY"), 16, IMAGE_YUV | IMAGE_SWAPPED, 1, 0, 0, 0, 0},
        {fourcc("Y800"), 8, IMAGE_YUV, 1, 0, 0, 0, 0},
        {0x20203859, 8, IMAGE_YUV, 1, 0, 0, 0, 0},
        {0x52474220, 32, 0, 1, 0, 0, 0, 0},              // RGB32
        {0x52474218, 24, 0, 1, 0, 0, 0, 0},              // RGB24
        {0x4247520f, 16, IMAGE_SWAPPED, 1, 0, 0, 0, 0},  // BGR15 is stored in 16 bits
        {0x42475204, 4, IMAGE_SWAPPED, 1, 0, 0, 0, 0},
        {0x42475284, 8, IMAGE_SWAPPED, 1, 0, 0, 0, 0},  // bit 0x80 rounds up to bytes
        {fourcc("MPES"), 0, 0, -1, 0, 0, 0, 0},
        {fourcc("ZRIB"), 0, 0, -1, 0, 0, 0, 0},
        {0x1DC70042, 0, 0, -1, 0, 0, 0, 0},
        {fourcc("ABCD"), 0, IMAGE_YUV, 3, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ImageBuffer image;
        image.width = 320;
        image.height = 240;
        // Set-up replaces what an earlier format left; other flags stay.
        image.flags = IMAGE_PLANAR | IMAGE_YUV | IMAGE_SWAPPED | IMAGE_USED;
        image_setup_format(&image, c.format);
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.bits_per_pixel, c.bits);
        EXPECT_EQ(image.flags, c.flags | IMAGE_USED);
        // Rows with -1 expect the count of a new buffer, 0, although the format flags are cleared
        // for them too.
        EXPECT_EQ(image.plane_count, c.planes == -1 ? 0 : c.planes);
        EXPECT_EQ(image.chroma_width, c.chroma_width);
        EXPECT_EQ(image.chroma_height, c.chroma_height);
        EXPECT_EQ(image.chroma_x_shift, c.x_shift);
        EXPECT_EQ(image.chroma_y_shift, c.y_shift);
    }
}

// Chroma sizes round up: 33x17 gives (33 + 1) / 2 = 17 by (17 + 1) / 2 = 9, so the last chroma
// sample is at index 152.
TEST(ImageBuffer, AllocatedPlanesAreBlackAndHoldOddSizes) {
    // Made with new because image_free is its only release; the stack buffers below are never
    // passed to it.
    ImageBuffer *image = new ImageBuffer;
    image->width = 33;
    image->height = 17;
    image_setup_format(image, fourcc("YV12"));
    ASSERT_EQ(image_alloc_planes(image), 1);
    EXPECT_TRUE(image->flags & IMAGE_ALLOCATED);
    EXPECT_EQ(image->strides[0], 33);
    EXPECT_EQ(image->strides[1], 17);
    // The last chroma row and column of an odd picture exist.
    EXPECT_EQ(image->planes[0][33 * 17 - 1], 0);
    // Black is luma 0 with neutral chroma 128, so zeroing all planes alike would fail here.
    EXPECT_EQ(image->planes[1][17 * 9 - 1], 128);
    EXPECT_EQ(image->planes[2][17 * 9 - 1], 128);
    image_free(image);

    ImageBuffer unknown;
    unknown.width = 16;
    unknown.height = 16;
    image_setup_format(&unknown, fourcc("MPES"));
    EXPECT_EQ(image_alloc_planes(&unknown), 0);
    ImageBuffer huge;
    // At two bytes per pixel this asks for 2^61 bytes. In 32-bit arithmetic the product would wrap
    // to 0 and look like a small request.
    huge.width = 1 << 30;
    huge.height = 1 << 30;
    image_setup_format(&huge, fourcc("YUY2"));
    EXPECT_EQ(image_alloc_planes(&huge), 0);
}
