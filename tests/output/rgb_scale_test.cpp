/*
 * Scales small 32-bit pictures and compares the pixels with rows worked out beforehand, first
 * across, then down, then for the choice of scaling class. The later tests fill the target with
 * 0xEE and put the pictures in guarded buffers, so a write outside the target box or a row left
 * unwritten shows up. The widths alone choose the class, so the heights are varied separately
 * against it.
 */
#include "output/rgb_scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/guarded_buffer.h"

namespace {

// The index counts pixels, not bytes. memcpy avoids any demand on the alignment of the byte
// pointer.
void put_word(uint8_t *pixels, size_t index, uint32_t word) {
    std::memcpy(pixels + 4 * index, &word, 4);
}

}  // namespace

// Rows of byte-0 values through the whole scaler, one row high.
TEST(RgbScale, RowsOfEachClassScaleAsInTheExamples) {
    // From 4 to 8, 15 is the average of 10 and 20, and the last pixel, with no right neighbour to
    // blend with, is written twice. Narrowing 7 to 3 takes source pixels 0, 2 and 4 without
    // blending.
    struct Case {
        std::vector<uint32_t> source;
        int dw;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{10, 20, 30, 40}, 5, {10, 20, 30, 30, 40}},
        {{10, 20, 30, 40}, 7, {10, 20, 20, 30, 30, 40, 40}},
        {{10, 20, 30, 40}, 8, {10, 15, 20, 25, 30, 35, 40, 40}},
        {{10, 20, 30, 40}, 9, {10, 15, 20, 25, 30, 30, 35, 40, 40}},
        {{10, 20, 30, 40, 50, 60, 70}, 3, {10, 30, 50}},
        {{10, 20, 30, 40}, 4, {10, 20, 30, 40}},
    };
    for (const Case &c : cases) {
        const int sw = static_cast<int>(c.source.size());
        GuardedBuffer src(c.source.size() * 4), dst(static_cast<size_t>(c.dw) * 4);
        for (int i = 0; i < sw; i++) put_word(src.data(), i, c.source[i]);
        EXPECT_EQ(scale_rgb32_image(dst.data(), c.dw, 1, c.dw * 4, src.data(), sw, 1, sw * 4), 0);
        std::vector<uint32_t> got(c.dw);
        for (int i = 0; i < c.dw; i++) got[i] = word_at(dst.data(), i);
        EXPECT_EQ(got, c.expected) << sw << " -> " << c.dw;
        EXPECT_TRUE(dst.guardsIntact());
    }
}

TEST(RgbScale, FourByFourToTenByTenBlendsRowsInTheirOrder) {
    const int sw = 4, sh = 4, dw = 10, dh = 10;
    uint32_t source[sh][sw];
    for (int y = 0; y < sh; y++) {
        // The low byte peaks at 0xC0 + 0x30 = 0xF0, so the steps across do not carry into the next
        // byte and no two source pixels are equal.
        for (int x = 0; x < sw; x++) source[y][x] = static_cast<uint32_t>(0x102030 * (y + 1) + 16 * x);
    }
    std::vector<uint32_t> out(dw * dh, 0);
    ASSERT_EQ(scale_rgb32_image(reinterpret_cast<uint8_t *>(out.data()), dw, dh, dw * 4,
                                reinterpret_cast<const uint8_t *>(source), sw, sh, sw * 4),
              0);

    uint32_t scaled[sh][dw];
    // The expected rows use the scaler's own copier and rgb_avg, so this test checks the vertical
    // order alone. Index 4 is the class for more than doubling, here 4 to 10.
    for (int y = 0; y < sh; y++) scale_row_copiers[4](scaled[y], dw, source[y], sw);
    auto between = [&](int a, int b) {
        std::vector<uint32_t> row(dw);
        for (int x = 0; x < dw; x++) row[x] = rgb_avg(scaled[a][x], scaled[b][x]);
        return row;
    };
    auto row = [&](int y) { return std::vector<uint32_t>(scaled[y], scaled[y] + dw); };
    // Row 3 ends the picture three times over, as there is no row after it to blend with.
    std::vector<std::vector<uint32_t>> expected = {row(0), between(0, 1), row(1), row(1), between(1, 2),
                                                   row(2), between(2, 3), row(3), row(3), row(3)};
    for (int y = 0; y < dh; y++) {
        EXPECT_EQ(std::vector<uint32_t>(out.begin() + y * dw, out.begin() + (y + 1) * dw), expected[y])
            << "row " << y;
    }
}

TEST(RgbScale, ClassComesFromTheWidthsAlone) {
    // With 7 source pixels, 8 to 13 are class 2, 14 is exactly double and 15 is past it. From 1
    // pixel no width lies between equal and double, so class 2 cannot occur.
    struct Case {
        int dw, sw, expected;
    } cases[] = {{3, 7, 0},  {7, 7, 1}, {8, 7, 2}, {13, 7, 2}, {14, 7, 3},
                 {15, 7, 4}, {1, 1, 1}, {2, 1, 3}, {3, 1, 4}};
    for (const Case &c : cases) EXPECT_EQ(scale_class(c.dw, c.sw), c.expected) << c.dw << " from " << c.sw;

    // Equal widths copy rows even when the heights differ; rows past the source repeat its last.
    uint32_t source[2][3] = {{1, 2, 3}, {4, 5, 6}};
    uint32_t out[4][3] = {};
    ASSERT_EQ(scale_rgb32_image(reinterpret_cast<uint8_t *>(out), 3, 4, 12,
                                reinterpret_cast<uint8_t *>(source), 3, 2, 12),
              0);
    const uint32_t expected[4][3] = {{1, 2, 3}, {4, 5, 6}, {4, 5, 6}, {4, 5, 6}};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

TEST(RgbScale, DoublingWritesTwiceTheSourceRowsAndNoMoreThanTheBox) {
    const int sw = 3, sh = 3, dw = 6;
    GuardedBuffer src(sw * sh * 4);
    for (int i = 0; i < sw * sh; i++) put_word(src.data(), i, 0x010101u * (i + 1));
    // Three source rows double to 6: a height of 9 leaves rows 6 to 8 at 0xEE, while 2 and 5 cut
    // the picture short.
    for (int dh : {2, 5, 6, 9}) {
        GuardedBuffer dst(static_cast<size_t>(dw) * dh * 4);
        std::memset(dst.data(), 0xEE, dst.size());
        scale_rgb32_image(dst.data(), dw, dh, dw * 4, src.data(), sw, sh, sw * 4);
        for (int y = 0; y < dh; y++) {
            bool written = word_at(dst.data(), static_cast<size_t>(y) * dw) != 0xEEEEEEEEu;
            EXPECT_EQ(written, y < 2 * sh) << "dh " << dh << " row " << y;
        }
        EXPECT_TRUE(dst.guardsIntact()) << "dh " << dh;
    }
}

// Every class with heights that do not match it: reads stay in the source rows, writes in the
// dw x dh box with its pitch.
TEST(RgbScale, MismatchedHeightsStayInsideBothPictures) {
    const int widths[] = {1, 2, 3, 5, 8};
    const int heights[] = {1, 2, 3, 7, 17};
    for (int sw : widths) {
        for (int sh : heights) {
            GuardedBuffer src(static_cast<size_t>(sw) * sh * 4, 256);
            for (size_t i = 0; i < src.size(); i++) src.data()[i] = static_cast<uint8_t>(i * 7);
            // These widths reach every class: narrower, equal, between, double and beyond. For a
            // source one pixel wide, sw - 1 is 0 and is skipped below.
            for (int dw : {1, sw - 1, sw, sw + 1, 2 * sw, 2 * sw + 1, 3 * sw + 2}) {
                if (dw <= 0) continue;
                for (int dh : {1, 2, sh, 2 * sh - 1, 2 * sh, 2 * sh + 3, 5 * sh}) {
                    // One spare pixel ends each row and must keep its 0xEE. A scaler that took dw
                    // for the pitch would start row 1 on it.
                    const int pitch = dw + 1;
                    GuardedBuffer dst(static_cast<size_t>(pitch) * dh * 4, 256);
                    std::memset(dst.data(), 0xEE, dst.size());
                    ASSERT_EQ(scale_rgb32_image(dst.data(), dw, dh, pitch * 4, src.data(), sw, sh, sw * 4),
                              0);
                    for (int y = 0; y < dh; y++) {
                        ASSERT_EQ(word_at(dst.data(), static_cast<size_t>(y) * pitch + dw), 0xEEEEEEEEu)
                            << sw << "x" << sh << " -> " << dw << "x" << dh;
                    }
                    ASSERT_TRUE(dst.guardsIntact()) << sw << "x" << sh << " -> " << dw << "x" << dh;
                }
            }
            ASSERT_TRUE(src.guardsIntact());
        }
    }
}
