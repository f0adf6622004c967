// The MPEG-4 Part 2 decoder's frame store, motion-compensation kernels and inverse transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/fourcc.h"
#include "codecs/mpeg4/m4v_internal.h"
#include "codecs/mpeg4/mp4_decode.h"

namespace {

// Ties the decoder's global state, m4v, to a scope. The destructor closes it even after a failed
// open or a fatal assertion that leaves the test early, so the next test starts from a closed
// decoder. As the state is global, two of these must not be alive at once.
struct Opened {
    Opened(int width, int height) { ok = m4vdec_open(width, height, fourcc("XVID"), 500, 0) == 1; }
    ~Opened() { m4vdec_close(1); }
    bool ok;
};

TEST(M4vFrames, GeometryOfThePaddedFrame) {
    struct Case {
        int width, height, stride, rows;
        int64_t frame_size;
    };
    // Width and height are rounded up to whole macroblocks and gain 32 samples on each side:
    // 318x238 becomes 320x240, then 384x304. The frame size adds two quarter-size chroma planes to
    // the luma: 384 * 304 * 3 / 2 = 175104.
    const Case cases[] = {
        {176, 144, 240, 208, 74880},
        {1008, 1008, 1072, 1072, 1723776},
        {318, 238, 384, 304, 175104},
    };
    for (const Case &c : cases) {
        Opened open(c.width, c.height);
        ASSERT_TRUE(open.ok) << c.width;
        EXPECT_EQ(m4v.stride, c.stride);
        EXPECT_EQ(m4v.rows, c.rows);
        EXPECT_EQ(m4v.frame_size, c.frame_size);
    }
}

TEST(M4vFrames, PlanesStartInsideTheirBorders) {
    Opened open(176, 144);
    ASSERT_TRUE(open.ok);
    EXPECT_EQ(m4v.luma_size, 49920);
    std::vector<uint8_t> packet;  // nothing decoded: no picture yet
    uint8_t *y, *cb, *cr;
    int stride;
    EXPECT_EQ(m4vdec_decode(1, packet.data(), 0, &y, &cb, &cr, &stride, 0), 0);
    // Hand out frame 0 to see where its planes lie.
    m4v.output_index = 0;
    ASSERT_EQ(m4vdec_decode(1, packet.data(), 0, &y, &cb, &cr, &stride, 0), 1);
    const uint8_t *base = m4v.frames[0].base;
    // The luma picture starts 32 rows down and 32 samples in: 32 * 240 + 32 = 7712. Chroma has
    // half the stride and half the border, so Cb lies 16 * 120 + 16 = 1936 past the luma plane.
    EXPECT_EQ(y - base, 7712);
    EXPECT_EQ(cb - base, 49920 + 1936);
    // One chroma plane with its borders takes 120 * 104 = 12480 bytes, a quarter of the luma size.
    EXPECT_EQ(cr - cb, 12480);
    EXPECT_EQ(stride, 240);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
}

// Double-precision reference of the 8x8 inverse DCT.
void reference_idct(const int16_t in[64], double out[64]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // Index 0 carries a weight of sqrt(0.5) in each direction. With the final
                    // division by 4, a lone DC gives dc * 0.5 / 4 = dc / 8, the scale the
                    // decoder's transform uses.
                    double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    sum += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = sum / 4;
        }
}

TEST(M4vTransform, DcOnlyBlocksGiveTheirRoundedEighthEverywhere) {
    // Covers the whole 12-bit coefficient range. The shift rounds towards minus infinity after
    // adding 4, so -4 gives 0 but -5 gives -1.
    for (int dc = -2048; dc <= 2047; ++dc) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(dc);
        int16_t full[64], four[64];
        m4vdec_idct(block, false, full);
        m4vdec_idct(block, true, four);
        // The inter DC-only shortcut adds (dc + 4) >> 3: it must be the same value.
        int expected = (dc + 4) >> 3;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(full[i], expected) << "dc " << dc << " sample " << i;
            ASSERT_EQ(four[i], expected) << "dc " << dc << " sample " << i;
        }
    }
    int16_t block[64] = {1024};
    int16_t out[64];
    m4vdec_idct(block, false, out);
    EXPECT_EQ(out[0], 128);
    block[0] = -8;
    m4vdec_idct(block, false, out);
    EXPECT_EQ(out[63], -1);
}

TEST(M4vTransform, FourColumnFormEqualsTheFullOneWhenColumnsFourToSevenAreEmpty) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-300, 300);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t block[64] = {};
        // Up to 12 coefficients are drawn, but positions may repeat, so a block can hold fewer.
        // The column index is taken modulo 4, which keeps columns 4 to 7 empty as the short form
        // requires.
        int count = 1 + trial % 12;
        for (int i = 0; i < count; ++i)
            block[(random() % 8) * 8 + random() % 4] = static_cast<int16_t>(value(random));
        int16_t full[64], four[64];
        m4vdec_idct(block, false, full);
        m4vdec_idct(block, true, four);
        // The outputs must be identical, not merely close, for the choice of form to have no
        // effect on the picture.
        ASSERT_EQ(0, std::memcmp(full, four, sizeof full)) << "trial " << trial;
    }
}

TEST(M4vTransform, ARowOnlyBlockIsConstantDownEachColumnAndAColumnOnlyBlockAlongEachRow) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(-256, 256);
    for (int trial = 0; trial < 500; ++trial) {
        int16_t rows[64] = {}, columns[64] = {};
        for (int i = 0; i < 8; ++i) {
            rows[i] = static_cast<int16_t>(value(random));
            columns[i * 8] = static_cast<int16_t>(value(random));
        }
        int16_t a[64], b[64];
        m4vdec_idct(rows, false, a);
        m4vdec_idct(columns, false, b);
        // y serves as the row index in a and as the column index in b. It starts at 1 because row
        // 0 of a and column 0 of b are what the others are compared with.
        for (int y = 1; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(a[y * 8 + x], a[x]) << trial;
                ASSERT_EQ(b[x * 8 + y], b[x * 8]) << trial;
            }
    }
}

// The transform is far from IEEE 1180 accuracy; its figures are printed, and the bars only catch
// a transform that has gone wrong (a wrong constant or a lost rounding moves them by far more).
TEST(M4vTransform, AccuracyAgainstADoublePrecisionTransform) {
    const int ranges[] = {5, 256, 300};
    for (int range : ranges) {
        // Seeding with the range repeats the same blocks on each run, so the printed figures
        // change only when the arithmetic does.
        std::mt19937 random(range);
        std::uniform_int_distribution<int> value(-range, range);
        double peak = 0, square = 0, mean = 0;
        const int blocks = 3000;
        for (int trial = 0; trial < blocks; ++trial) {
            // Random spatial blocks transformed forward, so that coefficients look like real ones.
            double spatial[64];
            for (double &s : spatial) s = value(random);
            int16_t coefficients[64];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double sum = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            sum += spatial[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                                   std::cos((2 * y + 1) * v * M_PI / 16);
                    double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    double c = std::round(sum * cu * cv / 4);
                    // The clamp matters for the wide ranges: a flat block of 300 has a DC of 300 *
                    // 64 / 8 = 2400, above the 12-bit limit of 2047.
                    coefficients[v * 8 + u] = static_cast<int16_t>(std::clamp(c, -2048.0, 2047.0));
                }
            double exact[64];
            // The reference starts from the same rounded and clamped coefficients as the decoder,
            // so the loss in the forward step does not count as error of the inverse.
            reference_idct(coefficients, exact);
            int16_t ours[64];
            m4vdec_idct(coefficients, false, ours);
            for (int i = 0; i < 64; ++i) {
                // Rounding the exact value first makes each error a whole number, so a peak of 3
                // means three sample levels.
                double error = ours[i] - std::round(exact[i]);
                peak = std::max(peak, std::fabs(error));
                square += error * error;
                mean += error;
            }
        }
        double samples = 64.0 * blocks;
        std::printf(
            "inverse transform, range +-%d: peak error %.0f, mean square error %.4f, mean error %.4f\n",
            range, peak, square / samples, mean / samples);
        EXPECT_LE(peak, 3.0) << range;
        EXPECT_LE(square / samples, 0.6) << range;
    }
}

TEST(M4vMotion, KernelsRoundAsTheirSetSays) {
    // One 9x9 area whose samples are a, its right b, below c, below-right d.
    struct Case {
        int kernel, a, b, c, d;
        int put0, put1, average_into_100;
    };
    // Set 0 rounds halves up and set 1 rounds them down: for 10 and 11, (21 + 1) >> 1 = 11 but 21
    // >> 1 = 10. Over four samples the added term is 2 or 1: a sum of 42 gives 44 >> 2 = 11 or 43
    // >> 2 = 10. Averaging into the destination drops the half: (255 + 100) >> 1 = 177.
    const Case cases[] = {
        {0, 10, 0, 0, 0, 10, 10, 55},    {1, 10, 11, 0, 0, 11, 10, 55},
        {2, 10, 0, 11, 0, 11, 10, 55},   {3, 10, 10, 11, 11, 11, 10, 55},
        {3, 10, 10, 10, 11, 10, 10, 55}, {3, 255, 255, 255, 255, 255, 255, 177},
    };
    for (const Case &c : cases) {
        // An 8x8 block at half-sample positions also reads the column to its right and the row
        // below, hence nine rows. The area has a stride of 16 and the output one of 8.
        uint8_t area[9 * 16] = {};
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                bool right = x % 2, below = y % 2;
                area[y * 16 + x] = static_cast<uint8_t>(right ? (below ? c.d : c.b) : (below ? c.c : c.a));
            }
        uint8_t out[64];
        m4vdec_put_kernels[0][c.kernel](area, out, 16, 8);
        EXPECT_EQ(out[0], c.put0) << c.kernel;
        m4vdec_put_kernels[1][c.kernel](area, out, 16, 8);
        EXPECT_EQ(out[0], c.put1) << c.kernel;
        // The averaging kernels read the destination, so the result of the previous kernel has to
        // be replaced by a known value.
        std::memset(out, 100, sizeof out);
        m4vdec_avg_kernels[c.kernel](area, out, 16, 8);
        EXPECT_EQ(out[0], c.average_into_100) << c.kernel;
    }
}

// A frame's picture filled with a pattern, borders untouched.
void fill_picture(int frame, uint8_t seed) {
    uint8_t *base = m4v.frames[frame].base;
    // rows and stride include both 32-sample borders, so for 176x144 this covers 208 - 64 = 144
    // rows of 240 - 64 = 176 samples. Only luma is written, and the values wrap modulo 256.
    for (int y = 0; y < m4v.rows - 64; ++y)
        for (int x = 0; x < m4v.stride - 64; ++x)
            base[(32 + y) * m4v.stride + 32 + x] = static_cast<uint8_t>(seed + x + 3 * y);
}

TEST(M4vFrames, BordersAreExtendedOnceForAReferenceUsedTwice) {
    Opened open(176, 144);
    ASSERT_TRUE(open.ok);
    fill_picture(0, 1);
    // Frame 0 is the reference and frame 1 the target. Selecting a reference is what fills its
    // borders, so the picture must be in place before this call.
    m4vdec_select_frames(1, 1, 0, -1, 1);
    const uint8_t *base = m4v.frames[0].base;
    EXPECT_EQ(base[0], base[32 * m4v.stride + 32]);  // corner from the first sample
    EXPECT_EQ(base[40 * m4v.stride + m4v.stride - 1], base[40 * m4v.stride + 32 + 175]);  // right border
    // A second P-VOP on the same reference must not extend again: a marked border sample survives.
    m4v.frames[0].base[5] = 77;
    m4vdec_select_frames(2, 1, 0, -1, 1);
    EXPECT_EQ(m4v.frames[0].base[5], 77);
    // Once the frame is rewritten as a target it is extended afresh when used again.
    m4vdec_select_frames(3, 0, 1, -1, 0);
    // Sample 5 lies in the top left corner area, which takes the picture's first sample, here the
    // seed 1. A renewed extension therefore overwrites the 77.
    m4vdec_select_frames(4, 1, 0, -1, 1);
    EXPECT_NE(m4v.frames[0].base[5], 77);
}

TEST(M4vMotion, VectorsFarOutsideFormNoPredictionWhileBorderReadsStay) {
    Opened open(176, 144);
    ASSERT_TRUE(open.ok);
    fill_picture(0, 0);
    m4vdec_select_frames(1, 1, 0, -1, 1);
    m4vdec_set_rounding(0);
    const int s = m4v.stride;
    int16_t none[64] = {};
    struct Case {
        int column, row, vx, vy;
        bool predicts;
        int expected_first;  // the sample the destination's first sample takes; -1: any
    };
    const int last_row = m4v.mb_rows - 1;
    const uint8_t *ref = m4v.frames[0].base;
    // Vectors count half samples, so -64 moves 32 samples left and 2 * 150 moves 150 rows down.
    // The expected samples are read from the reference here, which works only because the
    // selection above has already filled its borders.
    const Case cases[] = {
        // (-64, 0) at column 0 reads the 32-sample left border.
        {0, 0, -64, 0, true, ref[32 * s + 0]},
        // (-66, 0) starts one sample before the row: the previous row's right border.
        {0, 1, -66, 0, true, ref[(48 - 1) * s + s - 1]},
        // Starting below the limit of the last rows.
        {10, last_row, 60, 2 * 150, false, -1},
        // Starting above that limit, but nine luma rows down would leave the allocation.
        {0, last_row, 0, 2 * 145, false, -1},
        // Far above the frame.
        {0, 0, 0, -2 * 80, false, -1},
    };
    for (const Case &c : cases) {
        M4vMv list[6];
        for (M4vMv &v : list) v = {static_cast<int16_t>(c.vx), static_cast<int16_t>(c.vy)};
        // The allocation is 74880 / 240 = 312 luma-width rows. The last macroblock row starts at
        // 32 + 8 * 16 = 160, so 145 rows down starts at row 305, and nine rows from there pass the
        // end.
        uint8_t *dst = m4v.frames[1].base + (32 + c.row * 16) * s + 32 + c.column * 16;
        // Marks the destination afresh for each case, so an unchanged 201 shows that no prediction
        // was written. The first and last cases share a macroblock, and without this the last
        // would see the first one's prediction.
        std::memset(dst, 201, 8);
        m4vdec_inter_block(c.column, c.row, 0, none, 0, list, nullptr);
        if (c.predicts)
            EXPECT_EQ(dst[0], c.expected_first) << c.vx << "," << c.vy;
        else
            EXPECT_EQ(dst[0], 201) << c.vx << "," << c.vy;
    }
}

TEST(M4vMotion, DcOnlyInterBlocksAddTheRoundedEighth) {
    Opened open(176, 144);
    ASSERT_TRUE(open.ok);
    // Fills borders and chroma as well, so the prediction is 50 throughout and any difference
    // comes from the residual.
    std::memset(m4v.frames[0].base, 50, static_cast<size_t>(m4v.frame_size));
    m4vdec_select_frames(1, 1, 0, -1, 1);
    M4vMv list[6] = {};
    struct Case {
        int dc, expected;
    };
    // The residual is (dc + 4) >> 3, rounded before it is added: -12 gives -8 >> 3 = -1 and so 49,
    // while -13 gives -9 >> 3 = -2 and so 48. For 2047 it is 256, and the sum of 306 is clamped to
    // 255.
    for (Case c : {Case{-4, 50}, Case{12, 52}, Case{-12, 49}, Case{-13, 48}, Case{2047, 255}}) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(c.dc);
        m4vdec_inter_block(0, 0, 0, block, 1, list, nullptr);
        const uint8_t *dst = m4v.frames[1].base + 32 * m4v.stride + 32;
        EXPECT_EQ(dst[0], c.expected) << c.dc;
        // The opposite corner of the 8x8 block must match too, since a lone DC changes all samples
        // alike.
        EXPECT_EQ(dst[7 * m4v.stride + 7], c.expected) << c.dc;
    }
}
}  // namespace
