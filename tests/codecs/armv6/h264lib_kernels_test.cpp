// The kernels for the codec library's H.264 decoder: against the standard's formulas on flat and
// random input, against the own H.264 decoder's interpolation, transforms and predictors, and
// the edge cases of their formulas.

#include "codecs/armv6/h264lib_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/h264/avc_decoder.h"
#include "codecs/h264/avc_intra.h"
#include "codecs/h264/avc_transform.h"

namespace {
// Runs each ARMv6 kernel on a small plane and compares the result with a reference: a formula
// written out here, the own decoder's function for the same job, or a floating-point DCT. Picture
// is the plane type the tests share, and the helpers after it make inputs and compute half samples
// for the luma tests. A typical test fills a picture from a fixed seed, keeps a copy, calls the
// kernel at an inner position and compares sample by sample. Several tests also compare what lies
// outside the block, which catches stray writes. Hand-worked cases pin down rounding, clipping and
// pointer use.
constexpr int stride = 32;

// A 32x32 plane; the tiles sit at (8, 8), so that every neighbour and tap lies inside.
struct Picture {
    // Holds 32 x 32 = 1024 bytes, zero at first. Copying a Picture copies the samples, which is
    // how the tests keep their "before" state.
    std::vector<uint8_t> p = std::vector<uint8_t>(stride * stride);
    // There is no bounds check, so x and y must stay in 0..31. Even a 16x16 block at (8, 8) ends
    // at 23, which leaves eight samples on every side.
    uint8_t *at(int x, int y) { return p.data() + y * stride + x; }
};

// The generator is passed by reference, so successive calls give different pictures while a fixed
// seed repeats the whole sequence. Both low and high can occur.
Picture random_picture(std::mt19937 &rng, int low = 0, int high = 255) {
    Picture pic;
    std::uniform_int_distribution<int> d(low, high);
    for (uint8_t &v : pic.p) v = static_cast<uint8_t>(d(rng));
    return pic;
}

Picture flat_picture(int value) {
    Picture pic;
    std::fill(pic.p.begin(), pic.p.end(), static_cast<uint8_t>(value));
    return pic;
}

int clip1(int v) {
    return std::clamp(v, 0, 255);
}

// The standard's half samples at the tile's sample (x, y).
int tap(const uint8_t *s, int step) {
    // The weights add up to 32, and the sum is returned unscaled because j_sample needs the full
    // precision. With samples of 0 and 255 it runs from -10 x 255 = -2550 to 42 x 255 = 10710.
    return s[-2 * step] - 5 * s[-step] + 20 * s[0] + 20 * s[step] - 5 * s[2 * step] + s[3 * step];
}
int b_sample(Picture &pic, int x, int y) {
    // The shift comes before the clipping: a sum of -2550 becomes -80 and then 0, and 10710
    // becomes 335 and then 255.
    return clip1((tap(pic.at(x, y), 1) + 16) >> 5);
}
int h_sample(Picture &pic, int x, int y) {
    return clip1((tap(pic.at(x, y), stride) + 16) >> 5);
}
int j_sample(Picture &pic, int x, int y) {
    int j1 = 0;
    const int w[6] = {1, -5, 20, 20, -5, 1};
    // Applies the same six weights down the unrounded row sums of rows y - 2 to y + 3. Both passes
    // scale by 32, together 1024, hence the single rounding by 512 and the shift by 10; rounding
    // each row first could change the result.
    for (int k = 0; k < 6; k++) j1 += w[k] * tap(pic.at(x, y + k - 2), 1);
    return clip1((j1 + 512) >> 10);
}

// Seeds its own generator, so every kernel is tried on the same 62 pictures: two flat, 40 random
// and 20 with extremes only.
std::vector<Picture> qpel_inputs() {
    std::mt19937 rng(7);
    std::vector<Picture> out = {flat_picture(0), flat_picture(255)};
    for (int i = 0; i < 40; i++) out.push_back(random_picture(rng));
    // Extremes only: sums far below 0 and above the clipping limit.
    for (int i = 0; i < 20; i++) {
        Picture pic = random_picture(rng);
        // The lowest bit of each random sample decides between 255 and 0.
        for (uint8_t &v : pic.p) v = v & 1 ? 255 : 0;
        out.push_back(pic);
    }
    return out;
}
}  // namespace

TEST(H264LibKernels, LumaTilesAreTheStandardsHalfSamples) {
    struct Kernel {
        const char *name;
        H264QpelLowpass kernel;
        bool average;
        int kind;  // 0 b, 1 h, 2 j
    } kernels[] = {
        {"h put", armv6_h264_qpel4_h_lowpass_put, false, 0},
        {"v put", armv6_h264_qpel4_v_lowpass_put, false, 1},
        {"hv put", armv6_h264_qpel4_hv_lowpass_put, false, 2},
        {"h avg", armv6_h264_qpel4_h_lowpass_avg, true, 0},
        {"v avg", armv6_h264_qpel4_v_lowpass_avg, true, 1},
        {"hv avg", armv6_h264_qpel4_hv_lowpass_avg, true, 2},
    };
    std::mt19937 rng(11);
    for (const Kernel &k : kernels) {
        SCOPED_TRACE(k.name);
        for (Picture pic : qpel_inputs()) {
            // The destination starts as noise: the averaging kernels need old samples to blend
            // with, and a stray write would hardly show on samples that already had the written
            // value.
            Picture out = random_picture(rng), before = out;
            // The kernels expect the first sample their filter reads across: the horizontal one
            // starts two samples left of the tile, the combined one two left and two above. The
            // vertical one takes the tile's own corner and reaches up by itself.
            const uint8_t *src = k.kind == 0 ? pic.at(6, 8) : k.kind == 1 ? pic.at(8, 8) : pic.at(6, 6);
            k.kernel(src, stride, out.at(4, 4), stride);
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    int v = k.kind == 0   ? b_sample(pic, 8 + x, 8 + y)
                            : k.kind == 1 ? h_sample(pic, 8 + x, 8 + y)
                                          : j_sample(pic, 8 + x, 8 + y);
                    // The old sample comes from the copy, since the kernel has already overwritten
                    // it in out. The average rounds halves up: 100 and 101 give 101.
                    if (k.average) v = (*before.at(4 + x, 4 + y) + v + 1) >> 1;
                    ASSERT_EQ(*out.at(4 + x, 4 + y), v) << x << "," << y;
                }
            }
            // Nothing outside the tile.
            for (int y = 0; y < stride; y++)
                for (int x = 0; x < stride; x++) {
                    if (x < 4 || x >= 8 || y < 4 || y >= 8) {
                        ASSERT_EQ(*out.at(x, y), *before.at(x, y));
                    }
                }
        }
    }
}

// The own decoder's quarter-sample positions (2, 0), (0, 2) and (2, 2) are these tiles.
TEST(H264LibKernels, LumaTilesMatchTheOwnDecodersHalfSamplePositions) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; round++) {
        Picture pic = random_picture(rng);
        // Kinds 0, 1 and 2 become the fractions (2, 0), (0, 2) and (2, 2) in the call to the own
        // decoder, x before y.
        for (int kind = 0; kind < 3; kind++) {
            // A packed tile: the destination stride is 4 while the source stride stays 32, so a
            // kernel that mixed up the two would fail here.
            uint8_t out[16];
            const uint8_t *src = kind == 0 ? pic.at(6, 8) : kind == 1 ? pic.at(8, 8) : pic.at(6, 6);
            (kind == 0   ? armv6_h264_qpel4_h_lowpass_put
             : kind == 1 ? armv6_h264_qpel4_v_lowpass_put
                         : armv6_h264_qpel4_hv_lowpass_put)(src, stride, out, 4);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    ASSERT_EQ(out[4 * y + x],
                              avcdec_luma_prediction_sample(pic.p.data(), stride, stride, stride, 8 + x,
                                                            8 + y, kind == 1 ? 0 : 2, kind == 0 ? 0 : 2))
                        << kind;
        }
    }
}

TEST(H264LibKernels, ChromaBlocksMatchTheOwnDecodersEighthSamples) {
    std::mt19937 rng(5);
    for (int width : {2, 4, 8}) {
        for (int frac = 0; frac < 64; frac++) {
            // The low three bits give the x fraction and the high three the y fraction, so the
            // loop covers all 64 pairs; frac 29 is x = 5, y = 3.
            int xf = frac & 7, yf = frac >> 3;
            Picture pic = random_picture(rng), out = random_picture(rng), before = out;
            int h = width == 2 ? 2 : width == 4 ? 4 : 8;
            H264ChromaMc put = width == 2   ? armv6_h264_chroma_mc2_put
                               : width == 4 ? armv6_h264_chroma_mc4_put
                                            : armv6_h264_chroma_mc8_put;
            put(pic.at(8, 8), stride, out.at(4, 4), stride, h, xf, yf);
            // The averaging kernel starts from the same destination samples as the put kernel did,
            // so one predicted value v serves both checks.
            Picture averaged = before;
            armv6_h264_chroma_mc_avg(pic.at(8, 8), stride, averaged.at(4, 4), stride, width, h, xf, yf);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < width; x++) {
                    int v = avcdec_chroma_prediction_sample(pic.p.data(), stride, stride, stride, 8 + x,
                                                            8 + y, xf, yf);
                    ASSERT_EQ(*out.at(4 + x, 4 + y), v) << width << " " << xf << "," << yf;
                    ASSERT_EQ(*averaged.at(4 + x, 4 + y), (*before.at(4 + x, 4 + y) + v + 1) >> 1);
                }
            }
        }
    }
}

TEST(H264LibKernels, EdgeCasesOfTheInterpolationFormulas) {
    // A destination of 100 averaged with a filtered 101 rounds up to 101: a flat 101 filters to 101.
    Picture pic = flat_picture(101);
    uint8_t out[16];
    std::fill(out, out + 16, 100);
    // The flat 101 filters to (32 x 101 + 16) >> 5 = 101, and (100 + 101 + 1) >> 1 = 101. Rounding
    // down would leave 100.
    armv6_h264_qpel4_h_lowpass_avg(pic.at(6, 8), stride, out, 4);
    for (uint8_t v : out) EXPECT_EQ(v, 101);

    // x = y = 0 copies the source.
    std::mt19937 rng(9);
    Picture src = random_picture(rng), dst = flat_picture(0);
    // Six rows, unlike the two rows that the comparison with the own decoder uses at this width.
    armv6_h264_chroma_mc2_put(src.at(3, 5), stride, dst.at(0, 0), stride, 6, 0, 0);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 2; x++) EXPECT_EQ(*dst.at(x, y), *src.at(3 + x, 5 + y));

    // Width 2, x = 3, y = 5: every row of each pair averages with its own destination sample.
    Picture avg_dst = random_picture(rng), before = avg_dst;
    armv6_h264_chroma_mc_avg(src.at(3, 5), stride, avg_dst.at(1, 1), stride, 2, 4, 3, 5);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 2; x++) {
            const uint8_t *s = src.at(3 + x, 5 + y);
            // The weights are (8 - 3)(8 - 5) = 15, 3 x 3 = 9, 5 x 5 = 25 and 3 x 5 = 15. They add
            // up to 64, hence the rounding by 32 and the shift by 6.
            int v = (15 * s[0] + 9 * s[1] + 25 * s[stride] + 15 * s[stride + 1] + 32) >> 6;
            EXPECT_EQ(*avg_dst.at(1 + x, 1 + y), (*before.at(1 + x, 1 + y) + v + 1) >> 1);
        }
    }
}

// Dequantisation factors of the kernels for a QP: v(QP % 6, 0) x 2^(QP / 6 + 6).
TEST(H264LibKernels, DcTransformsMatchTheOwnDecoders) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> level(-200, 200);
    // Each 4x4 block owns 16 consecutive coefficients, and the blocks are numbered in groups of
    // 2x2. Column 2 of row 1 is 64 + 32 = 96, the DC of block 6.
    static const int x_offset[4] = {0, 16, 64, 80}, y_offset[4] = {0, 32, 128, 160};
    for (int qp = 0; qp <= 51; qp++) {
        // QP 0 gives 10 << 6 = 640. At QP 51 it is 14 << 14 = 229376, which needs more than 16
        // bits.
        const int qmul = avcdec_norm_adjust(qp % 6, 0) << (qp / 6 + 6);
        for (int round = 0; round < 10; round++) {
            int16_t raster[16], block[256] = {};
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++)
                    block[x_offset[i] + y_offset[j]] = raster[4 * j + i] = static_cast<int16_t>(level(rng));
            // Works in place on the raster copy, while the kernel finds the same levels at their
            // scattered places in block.
            avcdec_luma_dc_dequant(raster, qp);
            armv6_h264_luma_dc_dequant_idct(block, qp, qmul);
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++)
                    ASSERT_EQ(block[x_offset[i] + y_offset[j]], raster[4 * j + i]) << qp;

            int16_t dc[4], chroma[64] = {};
            // The DC of each chroma block is its first coefficient, 16 entries apart.
            for (int k = 0; k < 4; k++) chroma[16 * k] = dc[k] = static_cast<int16_t>(level(rng));
            avcdec_chroma_dc_dequant(dc, qp);
            armv6_h264_chroma_dc_dequant_idct(chroma, qp, qmul);
            for (int k = 0; k < 4; k++) ASSERT_EQ(chroma[16 * k], dc[k]) << qp;
        }
    }
    // Worked by hand: a lone DC of 10 (chroma) or 16 (luma) with qmul 640 spreads evenly over the blocks.
    int16_t chroma[64] = {10};
    // Only one input is set, so each of the four sums is 10, and 10 x 640 / 128 = 50.
    armv6_h264_chroma_dc_dequant_idct(chroma, 0, 640);
    for (int k = 0; k < 4; k++) EXPECT_EQ(chroma[16 * k], 50);
    int16_t luma[256] = {16};
    // Here each sum is 16, and 16 x 640 / 256 = 40, which is exact and so does not depend on the
    // rounding.
    armv6_h264_luma_dc_dequant_idct(luma, 0, 640);
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) EXPECT_EQ(luma[x_offset[i] + y_offset[j]], 40);
}

TEST(H264LibKernels, Idct4AddMatchesTheOwnDecoder) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> level(-1500, 1500);
    for (int round = 0; round < 500; round++) {
        int16_t block[16], residual[16];
        // Every fifth round uses an all-zero block, which must leave the picture as it was.
        for (int16_t &c : block) c = static_cast<int16_t>(round % 5 == 0 ? 0 : level(rng));
        Picture pic = random_picture(rng), expected = pic;
        avcdec_idct4x4(block, residual, 4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                *expected.at(8 + x, 8 + y) =
                    static_cast<uint8_t>(clip1(*pic.at(8 + x, 8 + y) + residual[4 * y + x]));
        armv6_h264_idct4_add(pic.at(8, 8), block, stride);
        // Compares the whole planes, so a write outside the 4x4 tile fails as well.
        ASSERT_EQ(pic.p, expected.p);
    }
}

// The 8x4 and 4x8 transforms are the orthonormal two-dimensional inverse DCT of their block
// size to within one step.
TEST(H264LibKernels, EightByFourTransformsAreTheInverseDct) {
    struct Case {
        const char *name;
        int rows, cols;  // of coefficients and of the result
    } cases[] = {{"8x4", 4, 8}, {"4x8", 8, 4}};
    std::mt19937 rng(19);
    // Small enough that the row pass's results fit their 16-bit lanes.
    std::uniform_int_distribution<int> level(-100, 100);
    const double pi = std::acos(-1.0);
    // Value at sample n of the cosine with frequency k, scaled so that the transform is
    // orthonormal. A lone first coefficient of 32 in an 8x4 block adds 32 x 0.354 x 0.5 = 5.66
    // everywhere, so 128 becomes 134.
    auto basis = [&](int n, int k, int size) {
        return (k == 0 ? std::sqrt(1.0 / size) : std::sqrt(2.0 / size)) *
               std::cos(pi * (2 * n + 1) * k / (2.0 * size));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int worst = 0;
        for (int round = 0; round < 300; round++) {
            int16_t block[32];
            for (int k = 0; k < 32; k++)
                block[k] = static_cast<int16_t>(round % 4 == 0 && k % c.cols ? 0 : level(rng));
            // The expected sums read this copy, so they hold even if the kernel uses block as its
            // workspace.
            std::vector<int16_t> coefs(block, block + 32);
            Picture pic = flat_picture(128), before = pic;
            if (c.cols == 8)
                armv6_idct84_add(pic.at(8, 8), stride, block);
            else
                armv6_idct48_add(pic.at(8, 8), stride, block);
            for (int y = 0; y < c.rows; y++) {
                for (int x = 0; x < c.cols; x++) {
                    double v = 0;
                    for (int v_ = 0; v_ < c.rows; v_++)
                        for (int u = 0; u < c.cols; u++)
                            v += coefs[v_ * c.cols + u] * basis(x, u, c.cols) * basis(y, v_, c.rows);
                    // Rounds the exact sum once and then clips it, as the stored sample must lie
                    // in 0..255.
                    int expected = clip1(static_cast<int>(std::lround(128 + v)));
                    worst = std::max(worst, std::abs(*pic.at(8 + x, 8 + y) - expected));
                }
            }
            for (int y = 0; y < stride; y++) {
                for (int x = 0; x < stride; x++) {
                    if (x < 8 || x >= 8 + c.cols || y < 8 || y >= 8 + c.rows) {
                        ASSERT_EQ(*pic.at(x, y), *before.at(x, y));
                    }
                }
            }
        }
        // Checked after all rounds, so a failure reports the largest deviation of that block size.
        EXPECT_LE(worst, 1);
    }
}

// With every neighbour there, each predictor is the own decoder's of the same mode.
// Damaged streams can give coefficients at both ends of their range: the passes stay defined and
// write only the block.
TEST(H264LibKernels, EightByFourTransformsTakeCoefficientsAtTheEndsOfTheirRange) {
    // All 32 coefficients get the same extreme value. The samples inside the block are not
    // compared, only those around it.
    for (int16_t extreme : {int16_t(-32768), int16_t(32767)}) {
        for (bool wide : {true, false}) {
            int16_t block[32];
            std::fill(block, block + 32, extreme);
            Picture pic = flat_picture(128), before = pic;
            if (wide)
                armv6_idct84_add(pic.at(8, 8), stride, block);
            else
                armv6_idct48_add(pic.at(8, 8), stride, block);
            const int cols = wide ? 8 : 4, rows = wide ? 4 : 8;
            for (int y = 0; y < stride; y++)
                for (int x = 0; x < stride; x++)
                    if (x < 8 || x >= 8 + cols || y < 8 || y >= 8 + rows) {
                        ASSERT_EQ(*pic.at(x, y), *before.at(x, y));
                    }
        }
    }
}

TEST(H264LibKernels, PredictorsMatchTheOwnDecoders) {
    std::mt19937 rng(23);
    const int all = avc_avail_top | avc_avail_left | avc_avail_top_left | avc_avail_top_right;
    H264LibKernels k{};
    // Fills the zeroed table with the predictors; the loops below index it with the same mode
    // number they give the own decoder.
    armv6_h264_install(&k);
    for (int round = 0; round < 30; round++) {
        // Steep and flat pictures, so that plane prediction leaves 0..255 and comes back.
        Picture pic = round % 3 == 0 ? random_picture(rng, 0, 40) : random_picture(rng);
        // The step in the row above falls in the middle of the 16x16 block, which spans x = 8..23.
        // For the 8x8 and 4x4 blocks the row is all 0.
        if (round % 3 == 1)
            for (int x = 0; x < stride; x++) *pic.at(x, 7) = static_cast<uint8_t>(x < 16 ? 0 : 255);
        // These point into pic, not into the work copies, so the own decoder reads neighbours that
        // no kernel has touched.
        const uint8_t *top = pic.at(8, 7), *left = pic.at(7, 8), *top_left = pic.at(7, 7);
        for (int mode = 0; mode < 9; mode++) {
            Picture work = pic;
            uint8_t expected[16];
            avcdec_pred_luma4x4(left, top, top_left, expected, stride, 4, mode, all);
            // The four samples above and to the right start at x = 12, straight after the block's
            // own top row.
            k.pred4x4[mode](work.at(8, 8), work.at(12, 7), stride);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    ASSERT_EQ(*work.at(8 + x, 8 + y), expected[4 * y + x]) << "4x4 mode " << mode;
        }
        using OwnPredictor =
            void (*)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int, int, int, int);
        for (int size : {16, 8}) {
            const OwnPredictor own = size == 16 ? avcdec_pred_luma16x16 : avcdec_pred_chroma8x8;
            for (int mode = 0; mode < 4; mode++) {
                Picture work = pic;
                // Large enough for 16x16; the 8x8 case packs its samples into the first 64 entries
                // with stride 8.
                uint8_t expected[256];
                own(left, top, top_left, expected, stride, size, mode, all);
                (size == 16 ? k.pred16x16 : k.pred8x8)[mode](work.at(8, 8), stride);
                for (int y = 0; y < size; y++)
                    for (int x = 0; x < size; x++)
                        ASSERT_EQ(*work.at(8 + x, 8 + y), expected[size * y + x]) << size << " mode " << mode;
            }
        }
    }
}

TEST(H264LibKernels, EdgeCasesOfThePredictors) {
    // The above-right samples come from the top-right pointer, wherever it points.
    Picture pic = flat_picture(0);
    for (int x = 0; x < 8; x++) *pic.at(8 + x, 7) = static_cast<uint8_t>(10 * x);
    const uint8_t elsewhere[4] = {200, 210, 220, 230};
    Picture down_left = pic, vertical_left = pic;
    // The picture holds 40, 50, 60 and 70 above and to the right, so a kernel that read there
    // instead of from the pointer would give clearly lower values.
    armv6_h264_pred4x4_down_left(down_left.at(8, 8), elsewhere, stride);
    armv6_h264_pred4x4_vertical_left(vertical_left.at(8, 8), elsewhere, stride);
    // The last sample has no ninth neighbour, so 230 counts three times: 912 >> 2 = 228.
    EXPECT_EQ(*down_left.at(11, 11), (220 + 3 * 230 + 2) >> 2);
    EXPECT_EQ(*down_left.at(10, 10), (200 + 2 * 210 + 220 + 2) >> 2);
    EXPECT_EQ(*vertical_left.at(11, 10), (200 + 210 + 1) >> 1);
    // Mixes both sources: 30 is the last sample of the row above, 200 and 210 come from the
    // pointer, and 642 >> 2 = 160.
    EXPECT_EQ(*vertical_left.at(11, 9), (30 + 2 * 200 + 210 + 2) >> 2);

    // Chroma plane whose top-left sample is negative before clipping: the row above and the
    // column to the left rise steeply in their middle and fall back to 0 at their ends.
    Picture steep = flat_picture(0);
    for (int k = 4; k < 7; k++) {
        *steep.at(8 + k, 7) = 255;
        *steep.at(7, 8 + k) = 255;
    }
    armv6_h264_pred8x8_plane(steep.at(8, 8), stride);
    // The differences across the middle are 255, 255, 255 and 0 with weights 1 to 4, so H = 1530
    // and b = 26026 >> 5 = 813. Both far corners are 0, which makes a 0.
    const int H = 1 * 255 + 2 * 255 + 3 * 255, b = (17 * H + 16) >> 5, a = 0;
    // The first sample is (-4878 + 16) >> 5 = -152 and must clip to 0 instead of wrapping.
    EXPECT_LT(a - 6 * b + 16, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(*steep.at(8 + x, 8 + y), clip1((a + b * (x - 3) + b * (y - 3) + 16) >> 5));
}
