// The WMV decoder's packed kernels against their exact forms: the fast path's bicubic and bilinear
// prediction, the bidirectional residual addition, the version 4 and 5 pair kernels, the fast
// transform passes, the whole-picture resampling passes and the row-delayed overlap walker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/fast_transforms.h"
#include "codecs/wmv/mc_kernels.h"
#include "codecs/wmv/overlap_rows.h"
#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/resample_planes.h"
#include "codecs/wmv/transforms.h"

namespace {
// Both the row pitch and the height of a test plane, so a plane is 48 * 48 = 2304 bytes.
constexpr int kStride = 48;

// A 48 x 48 plane whose block of interest starts at (12, 12): every filter's reach stays inside.
struct RefPlane {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kStride * kStride);
    // Coordinates are relative to the block: at(0, 0) is byte 12 * 48 + 12 = 588, and x and y may
    // run from -12 to 35 before the pointer leaves the plane or slips into a neighbouring row.
    uint8_t *at(int x, int y) { return pixels.data() + (12 + y) * kStride + 12 + x; }
};

// Both bounds are inclusive. One value is drawn per pixel from the caller's generator, so adding
// or removing a plane changes the random data of everything drawn after it.
RefPlane random_plane(std::mt19937 &rng, int lo, int hi) {
    RefPlane p;
    std::uniform_int_distribution<int> d(lo, hi);
    for (uint8_t &v : p.pixels) v = uint8_t(d(rng));
    return p;
}

// Compares pixel lanes only. A packed row is 20 uint16_t long, and wmvdec_packed_lane gives the
// lane of column x; the lanes in between may hold scratch values that legitimately differ between
// two kernels.
bool same_block(const uint16_t *a, const uint16_t *b, int n) {
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (a[20 * y + wmvdec_packed_lane(x)] != b[20 * y + wmvdec_packed_lane(x)]) return false;
    return true;
}

// Sets up just the kernel tables and the rounding, which is what the prediction kernels need here.
// Tests that decode coefficients attach the record to a decoder instead.
wmvdec_fast_mb_ctx record(int rnd) {
    wmvdec_fast_mb_ctx rec;
    wmvdec_install_qpel_tables(&rec, false);
    wmvdec_fast_set_rounding(&rec, rnd);
    return rec;
}
}  // namespace

// A zero status is the packed kernel's promise that its output is exact, so only then is that
// output compared. The wrapper has to match the exact block whatever the status was, because it is
// expected to redo an overflowing block by the exact route.
TEST(WmvPackedBicubic, PackedKernelsEqualTheExactOneUnlessTheyReportOverflow) {
    std::mt19937 rng(7);
    // Counts of both outcomes. Without the two checks at the end, a change of planes could leave
    // one of the paths unexercised while the test still passed.
    int exact_runs = 0, packed_runs = 0;
    for (int trial = 0; trial < 24; ++trial) {
        // Low-contrast planes stay in the packed range; full-range ones often leave it.
        RefPlane p = trial % 2 ? random_plane(rng, 0, 255) : random_plane(rng, 60, 90);
        for (int rnd = 0; rnd < 2; ++rnd) {
            // The packed kernels take their rounding from the record, while the exact routine
            // takes it as an argument, so a new record is made for each rnd.
            wmvdec_fast_mb_ctx rec = record(rnd);
            for (int big = 0; big < 2; ++big)
                for (int fx = 0; fx < 4; ++fx)
                    for (int fy = 0; fy < 4; ++fy) {
                        const int n = 8 << big;
                        uint16_t packed[16 * 20] = {}, exact[16 * 20] = {}, fast[16 * 20] = {};
                        // The table is indexed 4 * fx + fy in quarter samples: fx = 2, fy = 1 is
                        // entry 9.
                        uint32_t status =
                            rec.bicubic_kernels[4 * fx + fy](p.at(0, 0), kStride, packed, &rec, fx, fy, big);
                        wmvdec_mc_bicubic_block(p.at(0, 0), kStride, exact, fx, fy, rnd, big);
                        if (fx == 0 && fy == 0) {
                            // The full-sample copy never needs the exact kernel.
                            ASSERT_EQ(status, 0u);
                            // Overwrites what the bicubic call left in exact, so at (0, 0) the
                            // plain copy is the reference for both comparisons below.
                            wmvdec_mc_block_copy(p.at(0, 0), kStride, exact, big);
                        }
                        if (status == 0) {
                            ++packed_runs;
                            ASSERT_TRUE(same_block(packed, exact, n)) << fx << "," << fy << " big " << big;
                        } else {
                            ++exact_runs;
                        }
                        // Writes to its own buffer, so nothing the direct kernel call left in
                        // packed can hide a missing fallback.
                        wmvdec_fast_mc_bicubic(&rec, p.at(0, 0), kStride, fast, fx, fy, big);
                        ASSERT_TRUE(same_block(fast, exact, n)) << fx << "," << fy << " big " << big;
                    }
        }
    }
    EXPECT_GT(exact_runs, 0);
    EXPECT_GT(packed_runs, 0);
}

TEST(WmvPackedBicubic, CraftedBlocksReportOverflowAndRoundByDirection) {
    // Rows (or columns) -1 .. 2 around the block's first one set from a pattern of four.
    auto patterned = [](std::initializer_list<int> four, int rest, bool columns) {
        // Everything outside the four patterned lines holds rest, so the filter result along the
        // block's first line depends on the pattern alone.
        RefPlane p;
        std::fill(p.pixels.begin(), p.pixels.end(), uint8_t(rest));
        int k = -1;
        for (int v : four) {
            // The line runs over the whole plane, from -12 to 35, so each of the block's samples
            // along it sees the same taps. k starts at -1, the first line a four-tap filter reads
            // for sample 0.
            for (int i = -12; i < 36; ++i) *(columns ? p.at(k, i) : p.at(i, k)) = uint8_t(v);
            ++k;
        }
        return p;
    };
    auto rows_plane = [&](std::initializer_list<int> four, int rest) { return patterned(four, rest, false); };
    auto columns_plane = [&](std::initializer_list<int> four, int rest) {
        return patterned(four, rest, true);
    };
    struct Case {
        const char *what;
        RefPlane plane;
        int fx, fy, rnd;
        bool overflow;
        int first;  // the fixed-up sample (0, 0)
    };
    // The half-sample taps -1, 9, 9, -1 turn 0, 1, 0, 1 into 9 - 1 = 8, exactly half of the
    // divisor 16, so the rounding alone decides between 0 and 1. The vertical pass rounds this tie
    // up with rnd 1, the horizontal one with rnd 0. The dark pair gives -255 - 255 = -510, which
    // is below the pixel range and must end as 0.
    const Case cases[] = {
        {"bright pair, vertical quarter", rows_plane({0, 255, 255, 0}, 0), 0, 1, 0, true, 255},
        {"dark pair, vertical half", rows_plane({255, 0, 0, 255}, 255), 0, 2, 1, true, 0},
        {"vertical half at one half, rnd 0", rows_plane({0, 1, 0, 1}, 0), 0, 2, 0, false, 0},
        {"vertical half at one half, rnd 1", rows_plane({0, 1, 0, 1}, 0), 0, 2, 1, false, 1},
        {"horizontal half at one half, rnd 0", columns_plane({0, 1, 0, 1}, 0), 2, 0, 0, false, 1},
        {"horizontal half at one half, rnd 1", columns_plane({0, 1, 0, 1}, 0), 2, 0, 1, false, 0},
    };
    for (const Case &c : cases) {
        // A mutable copy is needed because at() is not const.
        Case k = c;
        wmvdec_fast_mb_ctx rec = record(k.rnd);
        uint16_t packed[8 * 20] = {}, fixed[8 * 20] = {};
        uint32_t status =
            rec.bicubic_kernels[4 * k.fx + k.fy](k.plane.at(0, 0), kStride, packed, &rec, k.fx, k.fy, 0);
        // Only zero against non-zero matters; which bits a kernel reports is left open.
        EXPECT_EQ(status != 0, k.overflow) << k.what;
        wmvdec_fast_mc_bicubic(&rec, k.plane.at(0, 0), kStride, fixed, k.fx, k.fy, 0);
        EXPECT_EQ(fixed[0], k.first) << k.what;
    }
    // (1/2, 1/2): a first-pass value left of the block goes negative while the result stays in
    // range; the packed kernel gives up and the exact one keeps the definition.
    RefPlane p;
    std::fill(p.pixels.begin(), p.pixels.end(), uint8_t(100));
    *p.at(-1, -1) = 255;
    *p.at(-1, 0) = 0;
    *p.at(-1, 1) = 0;
    *p.at(-1, 2) = 255;
    // Column -1 is the only one that differs from 100, so just the samples whose horizontal taps
    // reach it can change. In the first row that is sample 0, which reads columns -1 to 2.
    wmvdec_fast_mb_ctx rec = record(0);
    uint16_t packed[8 * 20] = {}, fixed[8 * 20] = {};
    // Entry 10 is 4 * 2 + 2, the half-sample position in both directions.
    EXPECT_NE(rec.bicubic_kernels[10](p.at(0, 0), kStride, packed, &rec, 2, 2, 0), 0u);
    wmvdec_fast_mc_bicubic(&rec, p.at(0, 0), kStride, fixed, 2, 2, 0);
    // V(-1) = (-255 - 255) >> 1, V(0..2) = 800: (255 + 7200 + 7200 - 800 + 64) >> 7.
    EXPECT_EQ(fixed[0], 108);
    // Sample 1 reads columns 0 to 3, all with a first-pass value of 800: (-800 + 7200 + 7200 - 800
    // + 64) >> 7 = 12864 >> 7 = 100.
    EXPECT_EQ(fixed[wmvdec_packed_lane(1)], 100);
    // A flat block comes back unchanged, without overflow, at every position and rounding.
    RefPlane flat;
    // 0 and 255 are the ends of the pixel range, where an overflow check that is too strict would
    // raise a false alarm.
    for (int v : {0, 77, 255}) {
        std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(v));
        for (int rnd = 0; rnd < 2; ++rnd) {
            wmvdec_fast_mb_ctx r = record(rnd);
            for (int i = 0; i < 16; ++i) {
                uint16_t out[16 * 20] = {};
                // i >> 2 and i & 3 undo the index 4 * fx + fy. The status must be 0 here: a kernel
                // that gave up on flat input would still predict correctly through the wrapper,
                // but by the slow route.
                ASSERT_EQ(r.bicubic_kernels[i](flat.at(0, 0), kStride, out, &r, i >> 2, i & 3, 1), 0u);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) ASSERT_EQ(out[20 * y + wmvdec_packed_lane(x)], v);
            }
        }
    }
}

// Checks where the 8-wide kernels write, not what they write. Such a block shares its 20-lane rows
// with whatever lies beside it, so a stray store would damage a neighbour.
TEST(WmvPackedBicubic, EightWideKernelsStayInsideTheirRows) {
    std::mt19937 rng(3);
    // The narrow range 70 to 80 keeps each kernel within its packed range, so the status check
    // below holds and the kernel runs to its end.
    RefPlane p = random_plane(rng, 70, 80);
    wmvdec_fast_mb_ctx rec = record(1);
    for (int i = 1; i < 16; ++i) {
        uint16_t out[10 * 20];
        // The buffer is two rows longer than the block and filled with a marker far above any
        // pixel value, so a write below the block shows up as well as one beside it.
        std::fill(out, out + 10 * 20, uint16_t(0xABCD));
        ASSERT_EQ(rec.bicubic_kernels[i](p.at(0, 0), kStride, out, &rec, i >> 2, i & 3, 0), 0u);
        const bool vertical_only = (i >> 2) == 0;
        for (int y = 0; y < 10; ++y)
            for (int w = 0; w < 10; ++w) {
                // w counts 32-bit words, ten to a row and two lanes each. The eight pixels of a
                // row sit in words 0, 1, 5 and 6, that is lanes 0 to 3 and 10 to 13.
                const bool block = y < 8 && (w == 0 || w == 1 || w == 5 || w == 6);
                // Kernels with a horizontal part may also use the word after each pixel group as
                // scratch. Purely vertical ones may not, so a caller must not keep live data in
                // words 2 and 7 of a block row.
                const bool scratch = y < 8 && !vertical_only && (w == 2 || w == 7);
                // Both halves of the word must still hold the marker; a single 16-bit store is
                // enough to fail.
                const bool untouched = out[20 * y + 2 * w] == 0xABCD && out[20 * y + 2 * w + 1] == 0xABCD;
                if (!block && !scratch) {
                    ASSERT_TRUE(untouched) << "kernel " << i << " row " << y << " word " << w;
                }
            }
    }
}

TEST(WmvPackedBilinear, HalfSampleKernelsEqualTheGeneralOne) {
    std::mt19937 rng(11);
    RefPlane p = random_plane(rng, 0, 255);
    // No rounding is set in this record, since the bilinear kernels get rnd as an argument.
    wmvdec_fast_mb_ctx rec;
    wmvdec_install_qpel_tables(&rec, false);
    for (int rnd = 0; rnd < 2; ++rnd)
        for (int big = 0; big < 2; ++big)
            for (int i = 1; i < 16; ++i) {
                uint16_t a[16 * 20] = {}, b[16 * 20] = {};
                // The table entry for each position is checked against the general routine. Entry
                // 0, the full-sample copy, is left out of the loop.
                rec.bilinear_kernels[i](p.at(0, 0), kStride, a, i >> 2, i & 3, rnd, big);
                wmvdec_mc_fast_bilinear_xy(p.at(0, 0), kStride, b, i >> 2, i & 3, rnd, big);
                ASSERT_TRUE(same_block(a, b, 8 << big)) << i;
            }
    // (1/2, 1/2) over 0, 1 / 1, 0 and over 0, 255 / 255, 0.
    struct Case {
        int a, b, rnd, want;
    };
    // The four samples are summed and divided by 4 with a bias of 2 - rnd: 0 + 1 + 1 + 0 gives (2
    // + 2) >> 2 = 1 or (2 + 1) >> 2 = 0, and the 255 pattern gives 512 >> 2 = 128 or 511 >> 2 =
    // 127.
    for (Case c : {Case{0, 1, 0, 1}, Case{0, 1, 1, 0}, Case{0, 255, 0, 128}, Case{0, 255, 1, 127}}) {
        uint8_t src[10 * 20] = {};
        src[0] = uint8_t(c.a);
        src[1] = uint8_t(c.b);
        src[20] = uint8_t(c.b);
        src[21] = uint8_t(c.a);
        uint16_t out[8 * 20] = {};
        wmvdec_mc_fast_bilinear_hv(src, 20, out, 2, 2, c.rnd, 0);
        EXPECT_EQ(out[0], c.want) << c.a << "," << c.b << " rnd " << c.rnd;
    }
}

TEST(WmvPackedBilinear, BidirectionalResidualFallsBackOnlyWhenASampleLeavesTheRange) {
    std::mt19937 rng(5);
    // The ranges are chosen together: an average of two pixels lies in 40 to 200, so adding a
    // residual of -30 to 30 stays in 10 to 230 and the fast pass must report nothing.
    std::uniform_int_distribution<int> pixel(40, 200), small(-30, 30);
    uint16_t a[8 * 20 * 2] = {}, b[8 * 20 * 2] = {};
    for (int i = 0; i < 8 * 20 * 2; ++i) {
        a[i] = uint16_t(pixel(rng));
        b[i] = uint16_t(pixel(rng));
    }
    int16_t residual[64];
    for (int16_t &r : residual) r = int16_t(small(rng));
    // The offset counts 32-bit words into the prediction rows, so 2 moves the block four lanes to
    // the right. Only the predictions shift; residual and output start at their beginning.
    for (int offset : {0, 2}) {
        uint8_t fast[64], clipped[64], both[64];
        EXPECT_EQ(wmvdec_add_packed_residual_bi_fast(fast, a, b, residual, 8, offset), 0u);
        wmvdec_add_packed_residual_bi_clip(clipped, a, b, residual, 8, offset);
        EXPECT_EQ(std::vector<uint8_t>(fast, fast + 64), std::vector<uint8_t>(clipped, clipped + 64));
        // One sample pushed to 256 (and one below 0) needs the saturating pass, which keeps the rest.
        int16_t pushed[64];
        std::copy(residual, residual + 64, pushed);
        // In the split residual layout index 5 is column 2 of row 1, and 32 + 9 is column 3 of row
        // 2. With averages of 40 to 200, adding 300 always lands above 255 and subtracting 300
        // always below 0, so both limits are hit.
        pushed[5] = 300;
        pushed[32 + 9] = -300;
        // The bytes in fast are not looked at after this call; a non-zero status means they are
        // not to be used.
        EXPECT_NE(wmvdec_add_packed_residual_bi_fast(fast, a, b, pushed, 8, offset), 0u);
        wmvdec_add_packed_residual_bi(both, a, b, pushed, 8, offset);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int lane = 2 * offset + 20 * y + wmvdec_packed_lane(x);
                // Even columns fill the first 32 values and odd columns the last 32, four values
                // to a row.
                int r = pushed[(x & 1) * 32 + 4 * y + (x >> 1)];
                // The average is rounded up first and the residual added after it; clamping comes
                // last. Samples of 40 and 41 average to (40 + 41 + 1) >> 1 = 41.
                int want = std::clamp(((a[lane] + b[lane] + 1) >> 1) + r, 0, 255);
                ASSERT_EQ(both[8 * y + x], want) << x << "," << y;
            }
    }
}

TEST(WmvPairKernels, PackedKernelsEqualTheExactRoutines) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> small(-20, 20), large(-400, 400);
    for (int trial = 0; trial < 16; ++trial) {
        // Smooth planes keep every lane in range; full-range ones and large residuals do not.
        RefPlane p = trial % 2 ? random_plane(rng, 0, 255) : random_plane(rng, 90, 110);
        // The residual is two halves of 64 values, and in each half only the first four of every
        // eight are filled; the rest stay 0.
        int16_t residual[128] = {};
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 4; ++k) {
                // trial % 4 picks the residual size while trial % 2 picks the plane, so small and
                // large residuals each meet both smooth and full-range planes. Both halves must
                // use the same condition.
                residual[8 * r + k] = int16_t(trial % 4 < 2 ? small(rng) : large(rng));
                residual[64 + 8 * r + k] = int16_t(trial % 4 < 2 ? small(rng) : large(rng));
            }
        for (int round = 0; round < 2; ++round)
            for (int e = 0; e < 16; ++e)
                for (const int16_t *res :
                     {static_cast<const int16_t *>(nullptr), static_cast<const int16_t *>(residual)}) {
                    // The kernels write into the plane they read, so each run starts from two new
                    // copies of p; otherwise one entry's output would become the next one's
                    // source.
                    RefPlane got = p, want = p;
                    // The stride sits in the low 16 bits and the rounding flag in bit 16: stride
                    // 48 with rounding 1 is 65536 + 48 = 65584.
                    const uint32_t word = uint32_t(kStride) | (uint32_t(round) << 16);
                    // Destination and source in one plane, as in a decoder: the block above the source.
                    wmvdec_mc_kernel_table[e](got.at(0, 20), got.at(0, 0), word, res);
                    wmvdec_mc_exact_kernel_table[e](want.at(0, 20), want.at(0, 0), word, res);
                    // Whole planes are compared, so a stray write around the destination fails
                    // too, not just a wrong sample.
                    ASSERT_EQ(got.pixels, want.pixels) << "entry " << e << " trial " << trial;
                }
    }
}

namespace {
// A w x h WMV9 block of random coefficients, column-major (h x c + r), and the fast path's packed
// words of it in the 8-high layout (column c, rows 2p and 2p + 1 at word 4c + p).
struct CoefBlock {
    int16_t plain[64] = {};
    uint32_t packed[32] = {};
};
// Fills the same coefficients in both forms. For a 4-high block, column 1, row 2 is plain[4 * 1 +
// 2], and it lands in the low half of word 4 * 1 + 1 = 5. The packed column step stays 4 words
// whatever h is, so the words a short block does not use remain 0.
CoefBlock random_coefs(std::mt19937 &rng, int w, int h, int range) {
    CoefBlock c;
    std::uniform_int_distribution<int> d(-range, range);
    for (int i = 0; i < w * h; ++i) c.plain[i] = int16_t(d(rng));
    for (int col = 0; col < w; ++col)
        for (int p = 0; p < h / 2; ++p)
            c.packed[4 * col + p] = wmvdec_pack_pair(c.plain[h * col + 2 * p], c.plain[h * col + 2 * p + 1]);
    return c;
}
// Reads one sample by row and column from the split layout, four values to a row in each half. Row
// 1, column 3 is at 32 + 1 + 4 = 37.
int split_at(const int16_t *out, int r, int col) {
    return out[(col & 1) * 32 + (col >> 1) + 4 * r];
}
}  // namespace

TEST(WmvFastTransforms, PassesEqualTheMatrixFormInTheSplitLayout) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 40; ++trial) {
        // The small range exercises rounding near zero, the large one the carries between the two
        // values that share a word.
        const int range = trial % 2 ? 2000 : 60;
        {
            CoefBlock c = random_coefs(rng, 8, 8, range);
            int16_t want[64], got[64];
            wmvdec_itrans8x8(want, c.plain);
            // The mask 0xff marks all eight rows as having AC coefficients, so no row pair takes a
            // DC-only shortcut.
            wmvdec_idct_8x8_intra_fast(got, c.packed, 0, 0xff);
            for (int r = 0; r < 8; ++r)
                for (int col = 0; col < 8; ++col) ASSERT_EQ(split_at(got, r, col), want[8 * r + col]);
        }
        // Sub-block kinds: rows over their row pairs, columns into the split layout at the
        // sub-block's place, against the matrix form at the same place of an 8-a-row block.
        struct Kind {
            // subs is how many sub-blocks of this size fill an 8x8 block. The row pass is told how
            // many row pairs to do, the column pass how many column pairs.
            int w, h, subs;
            void (*rows)(const uint32_t *, uint32_t *, int, uint32_t);
            void (*cols)(const uint32_t *, int16_t *, int);
            void (*matrix)(int16_t *, int, const int16_t *, int);
        };
        const Kind kinds[] = {{8, 4, 2, wmvdec_fast_rows8, wmvdec_fast_cols4, wmvdec_itrans8x4},
                              {4, 8, 2, wmvdec_fast_rows4, wmvdec_fast_cols8, wmvdec_itrans4x8},
                              {4, 4, 4, wmvdec_fast_rows4, wmvdec_fast_cols4, wmvdec_itrans4x4}};
        for (const Kind &k : kinds)
            for (int sub = 0; sub < k.subs; ++sub) {
                CoefBlock c = random_coefs(rng, k.w, k.h, range);
                int16_t want[64] = {}, got[64] = {};
                // Left uninitialised: the row pass has to write each word that the column pass
                // then reads.
                uint32_t scratch[32];
                k.matrix(want, 8, c.plain, sub);
                // Top-left corner of the sub-block inside the 8x8 block. For 4x4 blocks bit 1 of
                // sub selects the lower half and bit 0 the right half, so sub 3 starts at row 4,
                // column 4.
                const int row0 = k.w == 8 ? 4 * sub : k.h == 8 ? 0 : 4 * (sub >> 1);
                const int col0 = k.w == 8 ? 0 : k.h == 8 ? 4 * sub : 4 * (sub & 1);
                k.rows(c.packed, scratch, k.h / 2, 0xff);
                // Four values to a row and two columns to a step: sub-block 3 of the 4x4 kind
                // starts at 4 * 4 + 4 / 2 = 18. Its odd columns go to the same place in the second
                // half, 32 values on.
                k.cols(scratch, got + 4 * row0 + col0 / 2, k.w / 2);
                for (int r = row0; r < row0 + k.h; ++r)
                    for (int col = col0; col < col0 + k.w; ++col)
                        ASSERT_EQ(split_at(got, r, col), want[8 * r + col])
                            << k.w << "x" << k.h << " sub " << sub;
            }
    }
}

TEST(WmvFastTransforms, MaskedRowPairsAndNegativeLowHalves) {
    // DC 64 alone: 96 after the rows, 9 after the columns.
    CoefBlock dc;
    // The two passes give (12 * 64 + 4) >> 3 = 96 and then (12 * 96 + 64) >> 7 = 9.
    dc.plain[0] = 64;
    dc.packed[0] = wmvdec_pack_pair(64, 0);
    int16_t out[64];
    wmvdec_idct_8x8_intra_fast(out, dc.packed, 0, 0);
    for (int v : out) EXPECT_EQ(v, 9);
    // A row pair whose mask bits are clear ignores its AC coefficients.
    std::mt19937 rng(4);
    CoefBlock c = random_coefs(rng, 8, 8, 500);
    CoefBlock only_dc;
    for (int p = 0; p < 4; ++p) only_dc.packed[p] = c.packed[p];  // column 0 of every row pair
    uint32_t masked[32], reference[32];
    wmvdec_fast_rows8(c.packed, masked, 4, 0x0f);  // pairs 2 and 3 DC only
    // The reference has zero AC coefficients but a full mask, so it goes the long way round. The
    // DC-only route must give the same words.
    wmvdec_fast_rows8(only_dc.packed, reference, 4, 0xff);
    // The row pass writes eight words for each row pair, so words 16 to 31 are the output of pairs
    // 2 and 3.
    for (int w = 16; w < 32; ++w) EXPECT_EQ(masked[w], reference[w]) << w;
    // The high value of a word survives a negative low value.
    for (int lo : {-1, -32768, 5})
        for (int hi : {-7, 0, 300}) {
            // A word is hi * 65536 + lo, so a negative low value borrows from the upper half: -3
            // with 4 is 0x0003FFFD, whose upper half reads 3. wmvdec_pair_high has to undo that
            // borrow and return 4.
            uint32_t w = wmvdec_pack_pair(lo, hi);
            EXPECT_EQ(wmvdec_pair_low(w), lo);
            EXPECT_EQ(wmvdec_pair_high(w), hi);
        }
}

TEST(WmvFastTransforms, PackingAndClearingHelpers) {
    int32_t values[6] = {-3, 4, 100, -200, 7, 8};
    // The length is in bytes, not elements. Packing is done in place, so six values end up in the
    // first three words.
    wmvdec_pack_pairs32(values, int(sizeof values));
    const uint32_t *words = reinterpret_cast<const uint32_t *>(values);
    EXPECT_EQ(wmvdec_pair_low(words[0]), -3);
    EXPECT_EQ(wmvdec_pair_high(words[0]), 4);
    EXPECT_EQ(wmvdec_pair_low(words[1]), 100);
    EXPECT_EQ(wmvdec_pair_high(words[1]), -200);
    EXPECT_EQ(wmvdec_pair_high(words[2]), 8);
    int16_t halves[4] = {-3, 4, 5, -6};
    wmvdec_pack_pairs16(halves, int(sizeof halves));
    uint32_t packed[2];
    // Copied out rather than cast, which avoids reading int16_t storage through a uint32_t
    // pointer.
    std::memcpy(packed, halves, sizeof packed);
    EXPECT_EQ(packed[0], wmvdec_pack_pair(-3, 4));
    // Spells out the packed form independently of wmvdec_pack_pair: 262144 - 3 = 262141, not the
    // two halves simply laid side by side.
    EXPECT_EQ(packed[0], uint32_t(4 * 65536 - 3));
    EXPECT_EQ(wmvdec_pair_high(packed[1]), -6);
    struct Case {
        int code;
        // Indices of the 32-bit words that must become zero. The right 4x8 half is columns 4 to 7,
        // the second word of each row in both halves, hence all the odd numbers.
        std::vector<int> cleared;
    };
    // Codes of the sub-blocks of the split residual layout (even columns in words 0..15, odd ones
    // in 16..31, two words a row).
    const Case cases[] = {
        {0x00, {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}},        // 8x4 upper
        {0x08, {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31}},  // 8x4 lower
        {0xc1, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}},     // 4x8 right
        {0x40, {0, 2, 4, 6, 16, 18, 20, 22}},                                    // 4x4 top-left
        {0x49, {9, 11, 13, 15, 25, 27, 29, 31}},                                 // 4x4 bottom-right
    };
    for (const Case &c : cases) {
        uint32_t block[32];
        // No word starts at zero, so the loop below catches a word cleared by mistake as well as
        // one that was missed.
        std::fill(block, block + 32, 0xFFFFFFFFu);
        wmvdec_zero_block_rows(block, c.code);
        for (int w = 0; w < 32; ++w) {
            const bool want = std::find(c.cleared.begin(), c.cleared.end(), w) != c.cleared.end();
            EXPECT_EQ(block[w] == 0, want) << "code " << c.code << " word " << w;
        }
    }
}

TEST(WmvResamplePlanes, PassesFilterEveryLineOfThreePlanes) {
    // The stride is 4 bytes wider than the picture, so a pass that confuses width and stride reads
    // or writes the wrong pixels.
    constexpr int W = 16, H = 12, S = 20;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> d(0, 255);
    auto fill = [&](std::vector<uint8_t> &v) {
        v.resize(S * H);
        for (uint8_t &x : v) x = uint8_t(d(rng));
    };
    // The destinations start at 1, a marker for bytes that a pass has not written.
    std::vector<uint8_t> y, u, v, dy(S * H, 1), du(S * H, 1), dv(S * H, 1);
    fill(y);
    fill(u);
    fill(v);
    // Rows of all three planes; a zero chroma count leaves the chroma destination alone.
    wmvdec_downsample_rows(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), W, H, W / 2, 0, S,
                           S);
    for (int r = 0; r < H; ++r) {
        uint8_t line[W];
        wmvdec_resample_down_h(line, y.data() + r * S, 0, W);
        // Down-sampling keeps the full-size layout: even positions hold the filtered values and
        // odd ones are set to 0, for the up-sampling passes to fill in.
        for (int x = 0; x < W; ++x) ASSERT_EQ(dy[r * S + x], x % 2 ? 0 : line[x]);
    }
    EXPECT_TRUE(std::all_of(du.begin(), du.end(), [](uint8_t b) { return b == 1; }));
    EXPECT_TRUE(std::all_of(dv.begin(), dv.end(), [](uint8_t b) { return b == 1; }));
    // Columns: each column is the 1-D filter's.
    wmvdec_downsample_columns(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), W, H, W / 2,
                              H / 2, S, S);
    for (int c = 0; c < W; ++c) {
        // The one-column filter writes with the plane's stride, so its output needs room for H
        // rows of S bytes, although one byte per row is used.
        uint8_t column[H * S];
        wmvdec_resample_down_v(column, y.data() + c, 0, H, S);
        for (int r = 0; r < H; ++r) ASSERT_EQ(dy[r * S + c], r % 2 ? 0 : column[r * S]);
    }
    // The chroma planes still held the marker from the row pass, so any other value shows that the
    // column pass wrote them. Only even rows are looked at, since odd ones are zeroed.
    for (int c = 0; c < W / 2; ++c)
        for (int r = 0; r < H / 2; r += 2) ASSERT_NE(du[r * S + c], 1);
    // Up-sampling rows with step 2 leaves the odd rows; step 1 filters them all.
    std::vector<uint8_t> before = y;
    wmvdec_upsample_rows(y.data(), u.data(), v.data(), 2, W, H, W / 2, H / 2, S, S);
    for (int r = 0; r < H; ++r) {
        uint8_t line[W];
        std::copy(before.begin() + r * S, before.begin() + r * S + W, line);
        // The up-sampling filter works in place, here as in the plane pass. Odd rows are compared
        // with their old contents.
        if (r % 2 == 0) wmvdec_resample_up_h(line, line, 0, W);
        ASSERT_TRUE(std::equal(line, line + W, y.begin() + r * S)) << "row " << r;
    }
    // Taken again here, because the row pass has just changed u and the column pass starts from
    // that state.
    before = u;
    wmvdec_upsample_columns(y.data(), u.data(), v.data(), W, H, W / 2, H / 2, S, S);
    for (int c = 0; c < W / 2; ++c) {
        // A new copy for each column, so the one-column filter sees none of the other columns'
        // results.
        std::vector<uint8_t> column = before;
        wmvdec_resample_up_v(column.data() + c, column.data() + c, 0, H / 2, S);
        for (int r = 0; r < H / 2; ++r) ASSERT_EQ(u[r * S + c], column[r * S + c]);
    }
    // A flat picture survives a round trip through both directions.
    std::vector<uint8_t> flat(S * H, 90), half(S * H, 0), scratch(S * H, 0);
    wmvdec_downsample_rows(flat.data(), flat.data(), flat.data(), half.data(), scratch.data(), scratch.data(),
                           W, H, 0, 0, S, S);
    // Null chroma pointers go with chroma sizes of 0. The pass has to rebuild the odd pixels,
    // which the down-sampling left at 0, as 90.
    wmvdec_upsample_rows(half.data(), nullptr, nullptr, 1, W, H, 0, 0, S, 0);
    for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x) ASSERT_EQ(half[r * S + x], 90);
}

namespace {
// The plain order over whole planes: every vertical edge between two intra blocks, then every
// horizontal one, then intra samples to pixels; bw x bh blocks of 8.
void plain_overlap(std::vector<int16_t> samples, int bw, int bh, const std::vector<bool> &intra,
                   std::vector<uint8_t> &picture) {
    const int pitch = 8 * bw;
    // The map holds one flag per 8x8 block, row by row.
    auto is = [&](int bx, int by) { return bool(intra[size_t(by * bw + bx)]); };
    // Smooths the four samples across an edge, two on each side. The old values are copied first
    // because each output needs several inputs. With r = 1 a step of 0, 0, 80, 80 becomes 10, 20,
    // 60, 70.
    auto smooth = [](int16_t &x0, int16_t &x1, int16_t &x2, int16_t &x3, int r) {
        int a = x0, b = x1, c = x2, d = x3;
        x0 = int16_t((7 * a + d + 3 + r) >> 3);
        x1 = int16_t((-a + 7 * b + c + d + 4 - r) >> 3);
        x2 = int16_t((a + b + 7 * c - d + 3 + r) >> 3);
        x3 = int16_t((a + 7 * d + 4 - r) >> 3);
    };
    for (int by = 0; by < bh; ++by)
        for (int bx = 1; bx < bw; ++bx)
            if (is(bx - 1, by) && is(bx, by))
                for (int r = 0; r < 8; ++r) {
                    // s points at the first column right of the edge, so s[-2] and s[-1] belong to
                    // the left block. The rounding term alternates between 1 and 0 from row to
                    // row.
                    int16_t *s = &samples[size_t((8 * by + r) * pitch + 8 * bx)];
                    smooth(s[-2], s[-1], s[0], s[1], (r & 1) ? 0 : 1);
                }
    // Has to run after all the vertical edges: samples near a block corner are changed by both
    // loops, and swapping the order gives different rounding there.
    for (int by = 1; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            if (is(bx, by - 1) && is(bx, by))
                for (int c = 0; c < 8; ++c) {
                    int16_t *s = &samples[size_t(8 * by * pitch + 8 * bx + c)];
                    smooth(s[-2 * pitch], s[-pitch], s[0], s[pitch], (c & 1) ? 0 : 1);
                }
    // Clamping waits until all smoothing is done, so the filters see the full signed values. The
    // 128 moves them to pixel range: -200 becomes 0 and 200 becomes 255. Pixels of other blocks
    // keep what the picture held.
    for (int y = 0; y < 8 * bh; ++y)
        for (int x = 0; x < pitch; ++x)
            if (is(x / 8, y / 8))
                picture[size_t(y * pitch + x)] =
                    uint8_t(std::clamp(samples[size_t(y * pitch + x)] + 128, 0, 255));
}
}  // namespace

TEST(WmvOverlapRows, RowWalkerEqualsThePlainOrderOnRandomIntraMaps) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> sample(-200, 200);
    // A width of 1 has no edge between macroblocks, and a height of 1 makes the first row also the
    // last, so both border cases of the walker are covered.
    for (int mbw : {1, 2, 5})
        for (int mbh : {1, 3}) {
            for (int trial = 0; trial < 6; ++trial) {
                const int lw = 16 * mbw, lh = 16 * mbh, cw = 8 * mbw, ch = 8 * mbh;
                std::vector<int16_t> ys(size_t(lw * lh)), us(size_t(cw * ch)), vs(size_t(cw * ch));
                for (int16_t &s : ys) s = int16_t(sample(rng));
                for (int16_t &s : us) s = int16_t(sample(rng));
                for (int16_t &s : vs) s = int16_t(sample(rng));
                // The first trial makes every block intra, so all inner edges are smoothed; the
                // later ones mix both kinds at random.
                std::bernoulli_distribution coin(trial == 0 ? 1.0 : 0.6);
                std::vector<int16_t> mv_x(size_t(4 * mbw * mbh)), chroma_mv_x(size_t(mbw * mbh));
                std::vector<bool> luma_map(mv_x.size()), chroma_map(chroma_mv_x.size());
                for (size_t i = 0; i < mv_x.size(); ++i) {
                    luma_map[i] = coin(rng);
                    // The walker finds intra blocks by a marker in the motion vector array. The
                    // other luma blocks get ordinary values that grow with the index, up to 4 * 59
                    // = 236 for the largest picture.
                    mv_x[i] = luma_map[i] ? WMVDEC_INTRA_MV : int16_t(4 * i);
                }
                for (size_t i = 0; i < chroma_mv_x.size(); ++i) {
                    chroma_map[i] = coin(rng);
                    chroma_mv_x[i] = chroma_map[i] ? WMVDEC_INTRA_MV : 0;
                }
                // Both pictures start at 7, so a walker that writes a block that is not intra is
                // caught.
                std::vector<uint8_t> want_y(ys.size(), 7), want_u(us.size(), 7), want_v(vs.size(), 7);
                // The reference takes the samples by value, so ys still holds the unsmoothed ones
                // when the walker is fed below.
                plain_overlap(ys, 2 * mbw, 2 * mbh, luma_map, want_y);
                plain_overlap(us, mbw, mbh, chroma_map, want_u);
                plain_overlap(vs, mbw, mbh, chroma_map, want_v);

                wmvdec_ctx ctx;
                ctx.mb_width = mbw;
                ctx.y_stride = lw;
                ctx.uv_stride = cw;
                wmvdec_overlap_rows rows;
                wmvdec_overlap_rows_init(&rows, mbw);
                // The walker reads these arrays through plain pointers, so the vectors must not be
                // resized or destroyed while the rows are processed.
                rows.mv_x = mv_x.data();
                rows.chroma_mv_x = chroma_mv_x.data();
                // One spare row below each plane for the final call's pointer.
                std::vector<uint8_t> got_y(size_t(lw * (lh + 1)), 7), got_u(size_t(cw * (ch + 1)), 7),
                    got_v(size_t(cw * (ch + 1)), 7);
                // Runs one call more than there are macroblock rows. The bottom of a row cannot be
                // finished until the row below has arrived, so the last call brings no samples and
                // flushes what is still held back.
                for (int row = 0; row <= mbh; ++row) {
                    if (row < mbh) {
                        // The block layer's part: this row's intra samples into the row buffers.
                        for (int r = 0; r < 8; ++r)
                            for (int x = 0; x < lw; ++x) {
                                // Buffer 0 takes the upper eight lines of the macroblock row and
                                // buffer 2 the lower eight, each across the full width. Samples
                                // are copied for all blocks, intra or not, so the walker must go
                                // by the vectors and not by the data.
                                rows.intra_block_dst[0][r * lw + x] = ys[size_t((16 * row + r) * lw + x)];
                                rows.intra_block_dst[2][r * lw + x] = ys[size_t((16 * row + 8 + r) * lw + x)];
                            }
                        for (int r = 0; r < 8; ++r)
                            for (int x = 0; x < cw; ++x) {
                                rows.intra_block_dst[4][r * cw + x] = us[size_t((8 * row + r) * cw + x)];
                                rows.intra_block_dst[5][r * cw + x] = vs[size_t((8 * row + r) * cw + x)];
                            }
                    }
                    wmvdec_overlap_smooth_row(&ctx, &rows, row, got_y.data() + 16 * row * lw,
                                              got_u.data() + 8 * row * cw, got_v.data() + 8 * row * cw, mbh,
                                              0);
                }
                // Drops the spare row, so that sizes and contents can be compared directly.
                got_y.resize(want_y.size());
                got_u.resize(want_u.size());
                got_v.resize(want_v.size());
                ASSERT_EQ(got_y, want_y) << mbw << "x" << mbh << " trial " << trial;
                ASSERT_EQ(got_u, want_u) << mbw << "x" << mbh << " trial " << trial;
                ASSERT_EQ(got_v, want_v) << mbw << "x" << mbh << " trial " << trial;
            }
        }
}

#include "codecs/wmv/tables_vlc.h"
#include "tests/support/wmv_crafted.h"

namespace {
// Writes run-level symbols of one coding set; returns the symbol used.
struct SymbolWriter {
    const WmvAcSetData &set;
    WmvBitWriter bits;
    // Searches the symbols before the escape code for an exact match; those after last_start end a
    // block. Returns -1 when the pair could only be sent as an escape.
    int find(int run, int level, bool last) const {
        for (int s = 0; s < set.escape_index; ++s)
            if (set.run_of[s] == run && set.level_of[s] == level && (s > set.last_start) == last) return s;
        return -1;
    }
    void put(int run, int level, bool last, bool negative) {
        const int s = find(run, level, last);
        // An ASSERT leaves only this function, so the caller goes on with a stream that lacks the
        // symbol; the test is marked as failed all the same.
        ASSERT_GE(s, 0) << "no symbol for run " << run << " level " << level;
        // Symbol s has its code in entry s + 1. The low 26 bits are the code and the bits above
        // them its length.
        const uint32_t word = set.codes[1 + s];
        bits.put(word & ((1u << 26) - 1), int(word >> 26));
        bits.put(negative ? 1 : 0, 1);
    }
};
}  // namespace

TEST(WmvFastBlocks, CoefficientsLandDequantisedInThePackedBlock) {
    CraftedDecoder d;
    // A WMV3 main-profile sequence header with the fast transform.
    ASSERT_EQ(d.init("WMV3", 64, 64, {0x46, 0x29, 0x1a, 0x01}), 0);
    wmvdec_ctx *ctx = d.ctx();
    ASSERT_EQ(ctx->fast_transform, 1);
    wmvdec_fast_mb_ctx rec;
    wmvdec_fast_record_attach(&rec, ctx);
    const int set_index = 2;
    const wmvdec_quant_rec quant{6, 3, 0, 0, 0};
    struct Symbol {
        int run, level;
        bool last, negative;
    };
    struct Case {
        const char *what;
        int kind;
        std::vector<Symbol> symbols;
        int status;
    };
    // Pads of run-0 symbols put the last one exactly on a kind's final position, or one past it.
    SymbolWriter probe{wmvdec_ac_set_data[set_index], {}};
    // The longest run, up to 15, for which a last symbol of level 1 exists without an escape.
    int last_run = 0;
    for (int r = 15; r >= 0; --r)
        if (probe.find(r, 1, true) >= 0) {
            last_run = r;
            break;
        }
    // The pads take positions 0 to pads - 1 and the last symbol then skips last_run more, landing
    // on position pads + last_run. With 15 - last_run pads that is 15, the end of a 4x4 block; one
    // more pad gives 16, which must be reported as an overrun.
    auto padded = [&](int pads) {
        std::vector<Symbol> s(size_t(pads), Symbol{0, 1, false, true});
        s.push_back({last_run, 1, true, false});
        return s;
    };
    const Case cases[] = {
        {"8x8, negative values side by side",
         0,
         {{0, 2, false, true}, {0, 1, false, true}, {2, 1, true, true}},
         0},
        {"8x8, mixed signs", 0, {{1, 3, false, false}, {0, 1, false, true}, {4, 1, true, false}}, 0},
        {"4x4 ending on its last position", 4, padded(15 - last_run), 0},
        {"4x4 one position too far", 4, padded(16 - last_run), WMVDEC_CORE_OVERRUN},
        {"8x4", 1, {{3, 1, false, true}, {5, 1, true, false}}, 0},
        {"4x8", 2, {{2, 1, false, false}, {1, 2, true, true}}, 0},
    };
    for (const Case &c : cases) {
        SymbolWriter w{wmvdec_ac_set_data[set_index], {}};
        for (const Symbol &s : c.symbols) w.put(s.run, s.level, s.last, s.negative);
        w.bits.put(0, 32);
        d.start_reader(w.bits.finish());
        // Filled with junk so that the decoder must also write the words without coefficients; the
        // comparison below covers all 32.
        std::fill(rec.coef_packed, rec.coef_packed + 32, 0xDEADBEEFu);
        const int status = wmvdec_decode_block_coefs(&rec, &ctx->ac_sets[set_index], c.kind, &quant);
        ASSERT_EQ(status, c.status) << c.what;
        // After an overrun only the status is checked, not the partly decoded block.
        if (status != 0) continue;
        int16_t plain[64] = {};
        uint32_t mask = 0;
        int p = 0;
        for (const Symbol &s : c.symbols) {
            p += s.run;
            // The run skips zero positions, and p then moves past the coefficient itself. The scan
            // table turns the position into column * 8 + row.
            const int q = rec.scan_by_kind[c.kind][p++];
            // The offset is added to the magnitude before the sign is applied, so a negative level
            // gives the exact mirror of the positive one.
            const int v = s.level * quant.step + quant.offset;
            plain[q] = int16_t(s.negative ? -v : v);
            // Column 0 holds the DC terms of the row pass and sets no bit. q = 19 is column 2, row
            // 3, and sets bit 3, which tells the row pass not to take its shortcut there.
            if (q >= 8) mask |= 1u << (q % 8);
        }
        EXPECT_EQ(rec.row_mask, mask) << c.what;
        for (int word = 0; word < 32; ++word)
            ASSERT_EQ(rec.coef_packed[word], wmvdec_pack_pair(plain[2 * word], plain[2 * word + 1]))
                << c.what << " word " << word;
        // The block operation transforms what it decoded, into the last sub-block's place.
        struct Op {
            int w, h, last_sub;
            void (*matrix)(int16_t *, int, const int16_t *, int);
        };
        // Indexed by the block kind, so the unused kind 3 needs an empty entry. The 8x8 transform
        // has a different signature and is called in the switch instead.
        const Op ops[5] = {{8, 8, 0, nullptr},
                           {8, 4, 1, wmvdec_itrans8x4},
                           {4, 8, 1, wmvdec_itrans4x8},
                           {},
                           {4, 4, 3, wmvdec_itrans4x4}};
        const Op &op = ops[c.kind];
        int16_t column_major[64] = {};  // h x column + row, as the matrix forms read it
        // The decoded block keeps eight places per column whatever its height, while the matrix
        // forms expect h. In an 8x4 block, index 10 (column 1, row 2) moves to 4 * 1 + 2 = 6.
        for (int col = 0; col < op.w; ++col)
            for (int r = 0; r < op.h; ++r) column_major[op.h * col + r] = plain[8 * col + r];
        int16_t want[64] = {};
        // The sub-block operations leave their result in this buffer; the 8x8 one uses
        // block_residual, so its case redirects the pointer.
        const int16_t *got = rec.subblock_buf;
        // The block operation decodes the coefficients itself, and the call above has already used
        // up the stream, so the reader is started again on the same bits.
        d.start_reader(w.bits.finish());
        const wmvdec_ac_table *table = &ctx->ac_sets[set_index];
        switch (c.kind) {
            case 0:
                ASSERT_EQ(wmvdec_fast_block_8x8(&rec, table, &quant), 0);
                wmvdec_itrans8x8(want, column_major);
                got = rec.block_residual;
                break;
            case 1:
                ASSERT_EQ(wmvdec_fast_block_8x4(&rec, table, &quant, 1), 0);
                break;
            case 2:
                ASSERT_EQ(wmvdec_fast_block_4x8(&rec, table, &quant, 1), 0);
                break;
            default:
                ASSERT_EQ(wmvdec_fast_block_4x4(&rec, table, &quant, 3), 0);
                break;
        }
        if (op.matrix) op.matrix(want, 8, column_major, op.last_sub);
        // The last sub-block is the lower or right half, or the bottom-right quarter. Only its
        // area is compared, as nothing was decoded for the others.
        const int row0 = op.h == 4 ? 4 : 0, col0 = op.w == 4 ? 4 : 0;
        for (int r = row0; r < row0 + op.h; ++r)
            for (int col = col0; col < col0 + op.w; ++col)
                ASSERT_EQ(split_at(got, r, col), want[8 * r + col]) << c.what << " at " << r << "," << col;
    }
}
