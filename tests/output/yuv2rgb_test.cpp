#include "output/yuv2rgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "output/rgb_scale.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/yuv_picture.h"

namespace {

uint32_t bytes_of(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3 = 0) {
    return b0 | b1 << 8 | b2 << 16 | static_cast<uint32_t>(b3) << 24;
}

// The conversion of one sample triple (C1 = Cr, C2 = Cb; bytes blue, green, red), written from
// the equations rather than the kernel.
uint32_t reference_pixel(int y, int c1, int c2) {
    auto sat = [](long v) { return static_cast<uint32_t>(std::clamp(v >> 13, 0L, 255L)); };
    long luma = 9535L * y;
    long b0 = luma + 16531L * (c2 - 128) - 148464;
    long b1 = luma - 6660L * (c1 - 128) - 3203L * (c2 - 128) - 148464;
    long b2 = luma + 13074L * (c1 - 128) - 148464;
    return sat(b0) | sat(b1) << 8 | sat(b2) << 16;
}

}  // namespace

TEST(Yuv2Rgb, WorkedTriplesGiveTheirBytes) {
    // (Y, C1 = V, C2 = U) and the bytes blue, green, red.
    struct Case {
        uint8_t y, c1, c2, b0, b1, b2;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},        {235, 128, 128, 255, 255, 255}, {128, 128, 128, 130, 130, 130},
        {126, 128, 128, 128, 128, 128}, {81, 90, 240, 255, 63, 15},     {41, 240, 110, 0, 0, 208},
        {255, 255, 255, 255, 125, 255}, {0, 0, 0, 0, 135, 0},           {81, 240, 90, 0, 0, 254},
        {41, 110, 240, 255, 0, 0},      {145, 34, 54, 1, 255, 0},
    };
    for (const Case &c : cases) {
        YuvPicture picture(2, 2, c.y, c.c1, c.c2);
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(yuv420_to_rgb32(picture.planes, picture.strides, out, 2, 2, 2), 0);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(word_at(out, i), bytes_of(c.b0, c.b1, c.b2))
                << int(c.y) << "," << int(c.c1) << "," << int(c.c2);
        }
    }
}

// Every size, odd ones included, converts exactly its own box, reads only its planes, and
// each pixel uses the chroma sample of its 2 x 2 block.
TEST(Yuv2Rgb, ConvertsExactlyItsBoxForEverySize) {
    const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1},  {2, 2},  {3, 3},
                            {4, 4}, {5, 7}, {17, 9}, {33, 2}, {6, 11}};
    for (const auto &size : sizes) {
        const int width = size[0], height = size[1];
        YuvPicture picture = YuvPicture::random(width, height, static_cast<uint32_t>(width * 100 + height));
        const int stride = width + 3;  // columns past the picture must stay untouched
        GuardedBuffer out(static_cast<size_t>(stride) * height * 4);
        std::memset(out.data(), 0x77, out.size());
        yuv420_to_rgb32(picture.planes, picture.strides, out.data(), stride, width, height);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < stride; x++) {
                uint32_t expected =
                    x < width ? reference_pixel(picture.sample(0, x, y), picture.sample(1, x / 2, y / 2),
                                                picture.sample(2, x / 2, y / 2))
                              : 0x77777777u;
                ASSERT_EQ(word_at(out.data(), static_cast<size_t>(y) * stride + x), expected)
                    << width << "x" << height << " at " << x << "," << y;
            }
        }
        EXPECT_TRUE(out.guardsIntact()) << width << "x" << height;
        EXPECT_TRUE(picture.guardsIntact()) << width << "x" << height;
    }
}

// The vector kernel gives the portable kernel's bytes on random planes of odd and even sizes,
// saturating extremes included, and writes nothing past its box.
TEST(Yuv2Rgb, VectorKernelMatchesThePortableOne) {
    const int sizes[][2] = {{7, 3},  {8, 2},   {9, 5},   {15, 15},  {16, 16},
                            {23, 4}, {64, 48}, {641, 3}, {640, 360}};
    for (const auto &size : sizes) {
        const int width = size[0], height = size[1];
        YuvPicture picture = YuvPicture::random(width, height, static_cast<uint32_t>(width * 7 + height));
        // Every tenth row of chroma at the extremes, where the clamps act.
        for (int row = 0; row < (height + 1) / 2; row += 10)
            for (int x = 0; x < (width + 1) / 2; x++) {
                picture.planes[1][row * picture.strides[1] + x] = x % 2 ? 0 : 255;
                picture.planes[2][row * picture.strides[2] + x] = x % 3 ? 255 : 0;
            }
        const int stride = width + 5;
        GuardedBuffer vector_out(static_cast<size_t>(stride) * height * 4);
        GuardedBuffer portable_out(vector_out.size());
        std::memset(vector_out.data(), 0x5A, vector_out.size());
        std::memset(portable_out.data(), 0x5A, portable_out.size());
        if (!yuv420_to_rgb32_sse2(picture.planes, picture.strides, vector_out.data(), stride, width, height))
            GTEST_SKIP() << "no SSE2 here";
        yuv420_to_rgb32_portable(picture.planes, picture.strides, portable_out.data(), stride, width, height);
        EXPECT_EQ(std::memcmp(vector_out.data(), portable_out.data(), vector_out.size()), 0)
            << width << "x" << height;
        EXPECT_TRUE(vector_out.guardsIntact()) << width << "x" << height;
        EXPECT_TRUE(picture.guardsIntact()) << width << "x" << height;
    }
}

TEST(RgbAvg, AveragesColourBytesAndAndsTheSpareByte) {
    EXPECT_EQ(rgb_avg(bytes_of(1, 0, 255), bytes_of(3, 0, 1)), bytes_of(2, 0, 128));
    EXPECT_EQ(rgb_avg(bytes_of(9, 200, 31, 7), bytes_of(9, 200, 31, 7)), bytes_of(9, 200, 31, 7));
    EXPECT_EQ(rgb_avg(bytes_of(0, 0, 0, 255), bytes_of(0, 0, 0, 0)), bytes_of(0, 0, 0, 0));
}
