/*
 * Checks the intra predictors for 4x4 luma, 16x16 luma and 8x8 chroma against values that can be
 * worked out by hand. Each test fills a 48 x 48 picture, passes pointers to the left column, top
 * row and corner of the block at (16, 16), and compares the predicted block, which lands in a
 * packed buffer. The last argument says which neighbours may be used. The samples exist either
 * way, so a predictor that ignored a cleared flag would give other values.
 */
#include "codecs/h264/avc_intra.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A picture holding the linear field f(x, y) = base + dx * x + dy * y around a block at (16, 16).
struct Field {
    // The cast wraps modulo 256, so the field is linear just where its values stay within 0..255.
    // With (60, 2, 3) the sample at (0, 0) would be -20 and wraps, but the block and its edges run
    // from 55 to 135.
    Field(int base, int dx, int dy) {
        for (int y = 0; y < 48; y++) {
            for (int x = 0; x < 48; x++)
                at(x, y) = static_cast<uint8_t>(base + dx * (x - 16) + dy * (y - 16));
        }
    }
    uint8_t &at(int x, int y) { return s[static_cast<size_t>(y * 48 + x)]; }
    const uint8_t *left() { return &at(15, 16); }
    const uint8_t *top() { return &at(16, 15); }
    const uint8_t *top_left() { return &at(15, 15); }
    // Built before the constructor body runs, which lets that body write through at().
    std::vector<uint8_t> s = std::vector<uint8_t>(48 * 48);
};

constexpr int all = avc_avail_top | avc_avail_left | avc_avail_top_left | avc_avail_top_right;

}  // namespace

TEST(AvcIntra, EveryModeOfAFlatNeighbourhoodIsFlat) {
    Field flat(77, 0, 0);
    uint8_t out[256];
    for (int mode = 0; mode < 9; mode++) {
        avcdec_pred_luma4x4(flat.left(), flat.top(), flat.top_left(), out, 48, 4, mode, all);
        for (int i = 0; i < 16; i++) ASSERT_EQ(out[i], 77) << "4x4 mode " << mode;
    }
    for (int mode = 0; mode < 4; mode++) {
        avcdec_pred_luma16x16(flat.left(), flat.top(), flat.top_left(), out, 48, 16, mode, all);
        for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], 77) << "16x16 mode " << mode;
        avcdec_pred_chroma8x8(flat.left(), flat.top(), flat.top_left(), out, 48, 8, mode, all);
        for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], 77) << "chroma mode " << mode;
    }
}

TEST(AvcIntra, PlanePredictionRebuildsALinearField) {
    Field ramp(60, 2, 3);
    uint8_t out[256];
    // Mode 3 fits a plane to the edges. The weighted horizontal sum is 816 here, so the slope is
    // (5 * 816 + 32) >> 6 = 64, exactly 2 per sample in units of 1/32, and strict equality holds.
    avcdec_pred_luma16x16(ramp.left(), ramp.top(), ramp.top_left(), out, 48, 16, 3, all);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) ASSERT_EQ(out[y * 16 + x], 60 + 2 * x + 3 * y) << x << "," << y;
    }
    Field chroma(100, -3, 2);
    avcdec_pred_chroma8x8(chroma.left(), chroma.top(), chroma.top_left(), out, 48, 8, 3, all);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) ASSERT_EQ(out[y * 8 + x], 100 - 3 * x + 2 * y) << x << "," << y;
    }
}

TEST(AvcIntra, DcFollowsTheAvailableNeighbours) {
    Field f(0, 0, 1);  // left column 0..15 going down, top row -1
    for (int y = 0; y < 48; y++) f.at(15, y) = static_cast<uint8_t>(y >= 16 ? 10 * (y - 16) % 200 : 0);
    uint8_t out[256];
    avcdec_pred_luma16x16(f.left(), f.top(), f.top_left(), out, 48, 16, 2, 0);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[255], 128);
    int sum = 0;
    for (int y = 0; y < 16; y++) sum += f.at(15, 16 + y);
    // The left samples 0, 10 .. 150 sum to 1200, which gives 1208 >> 4 = 75. The top row holds 255
    // (-1 after the cast) and would raise the average if it were read.
    avcdec_pred_luma16x16(f.left(), f.top(), f.top_left(), out, 48, 16, 2, avc_avail_left);
    EXPECT_EQ(out[17], (sum + 8) >> 4);
    // Chroma with only the left: upper quadrants from left samples 0..3, lower from 4..7.
    avcdec_pred_chroma8x8(f.left(), f.top(), f.top_left(), out, 48, 8, 0, avc_avail_left);
    int upper = (0 + 10 + 20 + 30 + 2) >> 2, lower = (40 + 50 + 60 + 70 + 2) >> 2;
    EXPECT_EQ(out[0], upper);
    EXPECT_EQ(out[7], upper);
    EXPECT_EQ(out[4 * 8], lower);
    EXPECT_EQ(out[63], lower);
}

TEST(AvcIntra, DiagonalDownLeftWithoutAboveRightRepeatsTheFourthTopSample) {
    Field f(0, 0, 0);
    // The 250s mark the above-right samples: sample 2 of the block is 362 >> 2 = 90 when they are
    // used and 152 >> 2 = 38 when 40 is repeated.
    const int row[8] = {10, 20, 30, 40, 250, 250, 250, 250};
    for (int x = 0; x < 8; x++) f.at(16 + x, 15) = static_cast<uint8_t>(row[x]);
    uint8_t with[16], without[16];
    avcdec_pred_luma4x4(f.left(), f.top(), f.top_left(), without, 48, 4, 3, all & ~avc_avail_top_right);
    avcdec_pred_luma4x4(f.left(), f.top(), f.top_left(), with, 48, 4, 3, all);
    EXPECT_EQ(without[15], 40);  // (t6 + 3 t7 + 2) >> 2 with t4..t7 = 40
    EXPECT_EQ(without[0], (10 + 2 * 20 + 30 + 2) >> 2);
    EXPECT_EQ(without[3 * 4 + 2], 40);
    EXPECT_EQ(with[15], 250);
    EXPECT_EQ(with[2], (30 + 2 * 40 + 250 + 2) >> 2);
}

TEST(AvcIntra, DirectionalModesOfALinearFieldKeepItsDirection) {
    // f = 100 + 4x: vertical prediction and every mode built from the top row see no vertical
    // change; horizontal-up only reads the left column (constant 96).
    Field f(100, 4, 0);
    uint8_t out[16];
    avcdec_pred_luma4x4(f.left(), f.top(), f.top_left(), out, 48, 4, 0, all);
    EXPECT_EQ(out[4 * 3 + 2], 108);
    avcdec_pred_luma4x4(f.left(), f.top(), f.top_left(), out, 48, 4, 8, all);
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], 96);
    avcdec_pred_luma4x4(f.left(), f.top(), f.top_left(), out, 48, 4, 7, all);
    EXPECT_EQ(out[0], (100 + 104 + 1) >> 1);
    EXPECT_EQ(out[4 + 0], 104);
    // This sample reaches into the above-right block: (116 + 2 * 120 + 124 + 2) >> 2 = 120.
    EXPECT_EQ(out[12 + 3], 120);
    // Diagonal down-right of f = 100 + 4x: along the diagonal the top-left sample (96) weighs in.
    avcdec_pred_luma4x4(f.left(), f.top(), f.top_left(), out, 48, 4, 4, all);
    EXPECT_EQ(out[0], (100 + 2 * 96 + 96 + 2) >> 2);
    EXPECT_EQ(out[1], (96 + 2 * 100 + 104 + 2) >> 2);
    EXPECT_EQ(out[4], 96);
}
