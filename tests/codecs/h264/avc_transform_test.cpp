/*
 * Checks the H.264 inverse transform, DC-only fill, dequantisation and Hadamard functions on
 * inputs small enough to work out by hand. The inverse transform writes to a separate output with
 * its own stride, whereas the DC and Hadamard functions overwrite their argument, so those tests
 * build a fresh array for each call. The DC-only fill must give the same samples as the full
 * transform.
 */
#include "codecs/h264/avc_transform.h"

#include <gtest/gtest.h>

TEST(AvcTransform, DcOnlyBlockTransformsFlatAndMatchesTheFill) {
    // The values straddle the rounding steps: 31 gives 63 >> 6 = 0 and 32 gives 1, while -33 gives
    // -1 >> 6 = -1.
    for (int dc : {0, 1, 31, 32, 100, -33, -64, 1000}) {
        int16_t coefs[16] = {static_cast<int16_t>(dc)};
        int16_t out[16], flat[16];
        avcdec_idct4x4(coefs, out, 4);
        avcdec_fill_dc_block(dc, flat, 4);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(out[i], (dc + 32) >> 6) << dc;
            EXPECT_EQ(flat[i], out[i]) << dc;
        }
    }
}

TEST(AvcTransform, InverseTransformOfOneBasisFunction) {
    // Coefficient (0, 1) at 64: rows give {64, 32, -32, -64}; columns keep them.
    int16_t coefs[16] = {0, 64};
    int16_t out[16];
    avcdec_idct4x4(coefs, out, 4);
    const int16_t row[4] = {1, 1, 0, -1};  // (64 + 32) >> 6, (32 + 32) >> 6, (-32 + 32) >> 6, (-64 + 32) >> 6
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) EXPECT_EQ(out[r * 4 + c], row[c]) << r << "," << c;
    }
}

TEST(AvcTransform, DequantisationFactorsFollowThePositionClass) {
    EXPECT_EQ(avcdec_norm_adjust(0, 0), 10);
    EXPECT_EQ(avcdec_norm_adjust(0, 5), 16);  // both odd
    EXPECT_EQ(avcdec_norm_adjust(0, 1), 13);  // mixed
    EXPECT_EQ(avcdec_norm_adjust(5, 15), 29);
    EXPECT_EQ(avcdec_norm_adjust(3, 8), 14);
    EXPECT_EQ(avcdec_norm_adjust(4, 6), 20);
}

TEST(AvcTransform, LumaDcRoundsBelowQp12AndShiftsFrom12) {
    struct Case {
        int qp;
        int expected;  // of a lone DC level 3 at raster 0: every f is 3
    } cases[] = {{0, (3 * 10 + 2) >> 2},  {5, (3 * 18 + 2) >> 2}, {6, (3 * 10 + 1) >> 1},
                 {11, (3 * 18 + 1) >> 1}, {12, 3 * 10},           {30, 3 * 10 << 3},
                 {51, 3 * 14 << 6}};
    // Above QP 12 the shift is qp / 6 - 2: QP 51 has factor 14 (51 % 6 = 3) and shift 6, so 3 * 14
    // << 6 = 2688.
    for (const Case &c : cases) {
        int16_t dc[16] = {3};
        avcdec_luma_dc_dequant(dc, c.qp);
        for (int k = 0; k < 16; k++) EXPECT_EQ(dc[k], c.expected) << "QP " << c.qp;
    }
}

TEST(AvcTransform, ChromaDcHadamardAndScale) {
    int16_t dc[4] = {4, 1, 2, 3};
    avcdec_chroma_dc_dequant(dc, 0);
    // f = 10, 2, 0, 4; v = 10; p = 0: (f v) >> 1.
    EXPECT_EQ(dc[0], 50);
    EXPECT_EQ(dc[1], 10);
    EXPECT_EQ(dc[2], 0);
    EXPECT_EQ(dc[3], 20);
    int16_t high[4] = {1, 0, 0, 0};
    avcdec_chroma_dc_dequant(high, 39);  // v(3) = 14, p = 6
    // The lone level makes all four sums 1, and (14 << 6) >> 1 is 14 << 5 = 448.
    for (int16_t v : high) EXPECT_EQ(v, 14 << 5);
}

TEST(AvcTransform, HadamardOfAnImpulseIsFlat) {
    int16_t v[16] = {1};
    avcdec_hadamard4x4(v);
    for (int16_t x : v) EXPECT_EQ(x, 1);
    int16_t w[16] = {};
    // Raster 5 is row 1, column 1, whose signs run 1, 1, -1, -1 both ways. Each output is the
    // product of its row and column signs, so w[10] is -1 * -1 = 1.
    w[5] = 1;
    avcdec_hadamard4x4(w);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(w[2], -1);
    EXPECT_EQ(w[4], 1);
    EXPECT_EQ(w[8], -1);
    EXPECT_EQ(w[10], 1);
}
