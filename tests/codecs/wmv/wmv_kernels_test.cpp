// The WMV decoder's inverse transforms and pixel kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/transforms.h"
#include "tests/support/wmv_crafted.h"

TEST(WmvTransforms, Wmv9DcLayoutAndClipping) {
    int16_t coefs[64] = {};
    coefs[0] = 64;
    int16_t out[64];
    wmvdec_itrans8x8(out, coefs);
    // The DC gain is close to 144 / 1024, so 64 gives 9 in every sample.
    for (int16_t v : out) EXPECT_EQ(v, 9);

    // Coefficients are column-major: row 0, column 1 is element 8, a horizontal frequency.
    int16_t horizontal[64] = {};
    horizontal[8] = 200;
    wmvdec_itrans8x8(out, horizontal);
    // The output is row-major, so out[0] to out[7] is the top row and must fall from left to
    // right. Had the input been read row by row, the change would run down the columns instead.
    EXPECT_GT(out[0], out[7]);
    // The first column must be flat from top to bottom. One step of tolerance allows for rounding
    // that differs between rows.
    for (int r = 1; r < 8; ++r) EXPECT_NEAR(out[r * 8], out[0], 1);

    // Clipping of the pixel form.
    int16_t dc_low[64] = {}, dc_high[64] = {};
    dc_low[0] = -30;    // about -3
    dc_high[0] = 2200;  // about 300
    uint8_t pixels[8 * 16];
    wmvdec_itrans8x8_put(pixels, 16, dc_low);
    // The pixel form adds no bias of 128: with one, this slightly negative block would come out
    // near 124 instead of 0.
    EXPECT_EQ(pixels[0], 0);
    wmvdec_itrans8x8_put(pixels, 16, dc_high);
    EXPECT_EQ(pixels[7 * 16 + 7], 255);

    // Sub-blocks write only their part.
    struct Sub {
        int kind, position;
        int first_row, first_col, rows, cols;
    };
    // Kind 0 is 8 wide and 4 high, with position 0 on top and 1 below. Kind 1 is 4 wide and 8
    // high, left then right. Kind 2 counts quadrants in raster order, so 1 is top right and 3
    // bottom right.
    const Sub subs[] = {{0, 0, 0, 0, 4, 8}, {0, 1, 4, 0, 4, 8}, {1, 0, 0, 0, 8, 4},
                        {1, 1, 0, 4, 8, 4}, {2, 3, 4, 4, 4, 4}, {2, 1, 0, 4, 4, 4}};
    for (const Sub &s : subs) {
        int16_t block[64];
        // A DC of 64 gives small positive samples that can't equal -999, so any element still at
        // -999 was not written.
        for (int16_t &v : block) v = -999;
        int16_t sub_coefs[32] = {};
        sub_coefs[0] = 64;
        if (s.kind == 0) wmvdec_itrans8x4(block, 8, sub_coefs, s.position);
        if (s.kind == 1) wmvdec_itrans4x8(block, 8, sub_coefs, s.position);
        // The 4x4 form takes 0 where the others take 8, yet its output must land in the same
        // 8-wide rows.
        if (s.kind == 2) wmvdec_itrans4x4(block, 0, sub_coefs, s.position);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                bool inside = r >= s.first_row && r < s.first_row + s.rows && c >= s.first_col &&
                              c < s.first_col + s.cols;
                EXPECT_EQ(block[r * 8 + c] != -999, inside) << s.kind << " " << s.position << " " << r << c;
            }
    }
}

// The three integer forms must agree bit for bit, while the floating-point transform only has to
// be near. A change to the rounding of one form therefore has to be made in the others too.
TEST(WmvTransforms, ChenWangFormsAgreeAndMatchTheIdealTransform) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        int32_t coefs[64];
        int16_t coefs16[64];
        for (int i = 0; i < 64; ++i) {
            // The draw below spans -range to range - 1, so the DC lies in -1024..1023 and the
            // other coefficients in -64..63, or -4..3 in every fourth round.
            int range = i == 0 ? 1024 : (round % 4 == 0 ? 4 : 64);
            coefs[i] = int32_t(rng() % uint32_t(2 * range)) - range;
            // Odd rounds clear elements 21 to 63, which leaves rows 3 to 7 empty and exercises
            // sparse blocks.
            if (i > 20 && round % 2) coefs[i] = 0;
            coefs16[i] = int16_t(coefs[i]);
        }
        // The ideal orthonormal inverse DCT, for the constants.
        double ideal[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Coefficients are row-major here, v down and u across, unlike the WMV9 transform
                // above. A lone DC of 1024 gives 1024 * 0.5 / 4 = 128 in every sample.
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        sum += (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) * coefs[v * 8 + u] *
                               std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                ideal[y * 8 + x] = sum / 4;
            }
        // Each form gets its own copy of the input, so one that uses its coefficients as work
        // space can't disturb the next.
        int32_t plain_in[64], plain[64];
        std::copy(coefs, coefs + 64, plain_in);
        wmvdec_idct_inter_8x8(plain, plain_in, 8);
        // The tolerance covers the rounding of two integer passes against real arithmetic.
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(plain[i], ideal[i], 1.6) << i;

        int16_t masked_in[64], masked[64];
        std::copy(coefs16, coefs16 + 64, masked_in);
        // Random rows have AC terms, so all eight mask bits must be set. A clear bit would make
        // its row DC-only.
        wmvdec_idct_8x8_chen_masked(masked, masked_in, 0, 0xFF);
        int16_t pair_in[64], pair[128];
        std::copy(coefs16, coefs16 + 64, pair_in);
        wmvdec_idct_pair_8x8(pair, pair_in, 8, 0xFF);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                ASSERT_EQ(masked[r * 8 + c], plain[r * 8 + c]);
                // The pair layout puts even columns in the first 64 elements and odd columns in
                // the second 64, four to a row of 8. Row 2, column 5 is at 64 + 16 + 2 = 82.
                ASSERT_EQ(pair[(c & 1) ? 64 + 8 * r + c / 2 : 8 * r + c / 2], plain[r * 8 + c]);
            }
    }
}

TEST(WmvTransforms, ChenWangDcShortcutsAndMasks) {
    for (int d : {-700, -5, 1, 37, 1000}) {
        int16_t coefs[64] = {}, out[64], pair[128];
        coefs[0] = int16_t(d);
        wmvdec_idct_8x8_chen_masked(out, coefs, 0, 0);
        // The shift rounds to nearest and floors negatives: d = 37 gives 328 >> 6 = 5, and d = -5
        // gives -8 >> 6 = -1.
        for (int16_t v : out) ASSERT_EQ(v, (8 * d + 32) >> 6);
        int16_t coefs2[64] = {};
        coefs2[0] = int16_t(d);
        wmvdec_idct_pair_8x8(pair, coefs2, 8, 0);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 4; ++k) {
                // Only the first four elements of each row of 8 carry samples in this layout.
                ASSERT_EQ(pair[8 * r + k], pair[0]);
                ASSERT_EQ(pair[64 + 8 * r + k], pair[0]);
            }
        ASSERT_EQ(pair[0], (8 * d + 32) >> 6);

        int16_t half[64] = {}, residual[128] = {};
        half[0] = int16_t(d);
        wmvdec_idct_pair_8x4(residual, 8, half, 0x80000000u);
        // A half-height block has a DC gain larger by the square root of 2, and 1448 is about 2048
        // divided by that root. For d = 37 the result is 461376 >> 16 = 7, where the 8x8 form
        // gives 5.
        EXPECT_EQ(residual[8 * 4], (1448 * 8 * d + 32768) >> 16);  // row 4, column 0
        EXPECT_EQ(residual[0], 0);                                 // the top half is not written
        int16_t tall[64] = {}, residual2[128] = {};
        tall[0] = int16_t(d);
        wmvdec_idct_pair_4x8(residual2, 0, tall, 0);
        // The 4x8 form rounds twice, so its expected value has to follow both steps. For d = 37:
        // 53640 >> 7 = 419, then (419 * 256 + 8192) >> 14 = 7.
        EXPECT_EQ(residual2[7 * 8], ((((1448 * d + 64) >> 7) << 8) + 8192) >> 14);
        EXPECT_EQ(residual2[2], 0);  // column 4 stays clear
    }
    // A clear mask bit makes a row DC-only, whatever its other coefficients.
    int16_t with_ac[64] = {}, dc_only[64] = {}, a[64], b[64];
    with_ac[8] = 40;
    // Element 9 is the only difference between the two blocks. Mask 0x01 leaves the bit of row 1
    // clear, so the 25 must have no effect.
    with_ac[9] = 25;
    dc_only[8] = 40;
    with_ac[0] = dc_only[0] = 100;
    wmvdec_idct_8x8_chen_masked(a, with_ac, 0, 0x01);
    wmvdec_idct_8x8_chen_masked(b, dc_only, 0, 0x01);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]);
    // An all-zero block with a zero mask is all zero; the pixel form clamps.
    int16_t zero[64] = {}, zero_out[64];
    wmvdec_idct_8x8_chen_masked(zero_out, zero, 0, 0);
    for (int16_t v : zero_out) EXPECT_EQ(v, 0);
    // The 8x8 DC gain is 1/8, so these give about 500 and -500, well past both ends of the pixel
    // range.
    for (int d : {4000, -4000}) {
        int32_t big[64] = {};
        big[0] = d;
        uint8_t pixels[64];
        wmvdec_idct_8x8_chen(pixels, 8, big);
        for (uint8_t p : pixels) EXPECT_EQ(p, d > 0 ? 255 : 0);
    }
    // The 4x4 quadrant 3 writes elements 36..39, 44..47, 52..55, 60..63.
    int32_t q_coefs[16] = {};
    q_coefs[0] = 50;
    int32_t residual[64];
    for (int32_t &v : residual) v = -999;
    // The 16 coefficients are packed without gaps, but the output keeps rows of 8, so only the
    // lower right quarter of the residual may lose its -999.
    wmvdec_idct_4x4(residual, 8, q_coefs, 3);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(residual[i] != -999, i >= 32 && (i & 7) >= 4) << i;
}

TEST(WmvKernels, ClipRangeAndIntensityTables) {
    const uint8_t *clip = wmvdec_build_clip_table();
    // A second call must return the same pointer, so callers may hold on to it.
    EXPECT_EQ(clip, wmvdec_build_clip_table());
    EXPECT_EQ(clip[-1], 0);
    // The pointer refers to the entry for value 0 inside a larger table, which is why negative
    // indices are valid. The checks reach from -5120 to 5119.
    EXPECT_EQ(clip[-5120], 0);
    EXPECT_EQ(clip[254], 254);
    EXPECT_EQ(clip[255], 255);
    EXPECT_EQ(clip[5119], 255);

    uint8_t luma[256], chroma[256];
    wmvdec_intensity_tables(0, 0, luma, chroma);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(luma[i], 255 - i);
        // Scale 0 with shift 0 inverts the samples. Chroma is mirrored around 128, which maps to
        // itself, so i = 0 would give 256 and has to be capped at 255.
        EXPECT_EQ(chroma[i], std::min(255, 256 - i));
    }

    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV1", 32, 32, {}), 0);
    wmvdec_ctx *c = d.ctx();
    // The byte count spans the whole allocated plane, so the first and last bytes checked below
    // show that all of it is adjusted.
    size_t luma_bytes = size_t(c->y_stride) * c->y_plane_rows;
    for (size_t i = 0; i < luma_bytes; ++i) c->ref_y[i] = 201;
    // With equal flags the reference already has the range of the current picture and must stay as
    // it is.
    c->rangeredfrm_ref = c->rangeredfrm = 0;
    wmvdec_range_adjust_reference(c);
    EXPECT_EQ(c->ref_y[0], 201);
    c->rangeredfrm = 1;
    wmvdec_range_adjust_reference(c);
    // Reducing halves the distance from 128: (201 - 128) >> 1 = 36, and 36 + 128 = 164.
    EXPECT_EQ(c->ref_y[100], 164);
    c->rangeredfrm = 0;
    wmvdec_range_adjust_reference(c);
    // Expanding doubles it again: (164 - 128) * 2 + 128 = 200. The odd step is lost, so reducing
    // and expanding is not an exact round trip. This call only acts because the previous one
    // recorded the reduced state in rangeredfrm_ref.
    EXPECT_EQ(c->ref_y[luma_bytes - 1], 200);
    EXPECT_EQ(c->rangeredfrm_ref, 0);

    c->intensity_comp = 1;
    c->lumscale = 0;
    c->lumshift = 40;
    c->ptype_coded = 0;
    wmvdec_intensity_compensate(c);  // an I picture: nothing
    EXPECT_EQ(c->ref_y[0], 200);
    EXPECT_EQ(c->lumshift, 40);
    c->ptype_coded = 1;
    wmvdec_intensity_compensate(c);
    EXPECT_EQ(c->lumshift, -24);
    uint8_t expected[256], unused[256];
    wmvdec_intensity_tables(0, -24, expected, unused);
    // The plane held 200 after the range adjustments, so entry 200 of the table is the expected
    // sample.
    EXPECT_EQ(c->ref_y[0], expected[200]);

    uint8_t block[8 * 8];
    for (uint8_t &p : block) p = 100;
    // The sum of 64 samples of 100 is 6400. 6404 / 8 = 800, and a further division by 8 gives 100.
    EXPECT_EQ(wmvdec_block_dc_estimate(block, 8, 8), (6400 + 4) / 8 / 8);
}

TEST(WmvKernels, LoopFilters) {
    // Vertical edges along 4 rows; the pointer is 5 pixels left of the first right pixel, so the
    // 8-pixel window starts one further.
    auto run = [](bool segment, std::vector<std::vector<int>> rows, int q) {
        std::vector<uint8_t> plane(rows.size() * 16);
        // The first plane column stays 0 and the window fills columns 1 to 8, so the edge lies
        // between columns 4 and 5.
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t i = 0; i < 8; ++i) plane[r * 16 + 1 + i] = uint8_t(rows[r][i]);
        if (segment)
            wmvdec_loop_filter_v(plane.data(), 16, q, int(rows.size()));
        else
            wmvdec_loop_filter_v_simple(plane.data(), 16, q, int(rows.size()));
        std::vector<std::vector<int>> out;
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<int> row;
            for (size_t i = 0; i < 8; ++i) row.push_back(plane[r * 16 + 1 + i]);
            out.push_back(row);
        }
        return out;
    };
    const std::vector<int> soft = {60, 60, 60, 60, 66, 66, 66, 66};
    const std::vector<int> flat = {60, 60, 60, 60, 60, 60, 60, 60};
    const std::vector<int> strong = {0, 0, 0, 0, 200, 200, 200, 200};
    for (bool segment : {false, true}) {
        auto out = run(segment, {soft, soft, soft, soft}, 8);
        // The step of 6 shrinks to 4 by moving one pixel on each side of the edge by 1.
        EXPECT_EQ(out[0], (std::vector<int>{60, 60, 60, 61, 65, 66, 66, 66})) << segment;
        EXPECT_EQ(run(segment, {flat, flat, flat, flat}, 8)[1], flat);
        // A step of 200 is far too large for q = 8 to be a coding artefact, so it is kept as
        // picture content.
        EXPECT_EQ(run(segment, {strong, strong, strong, strong}, 8)[2], strong);
    }
    // A flat third row stops its whole segment in the segment filter only.
    auto simple = run(false, {soft, soft, flat, soft}, 8);
    auto segmented = run(true, {soft, soft, flat, soft}, 8);
    // The simple form decides row by row, so row 0 is still smoothed. The segment form takes its
    // decision for four rows from the third, and rows 0 and 3 stay although they are soft
    // themselves.
    EXPECT_NE(simple[0], soft);
    EXPECT_EQ(segmented[0], soft);
    EXPECT_EQ(segmented[3], soft);

    // The horizontal form reads across rows.
    std::vector<uint8_t> plane(8 * 4);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 4; ++c) plane[size_t(r * 4 + c)] = uint8_t(soft[size_t(r)]);
    // The pointer is the first row below the edge, not five samples before it as in the vertical
    // form. The results 61 and 65 must match that form.
    wmvdec_loop_filter_h(plane.data() + 4 * 4, 4, 8, 4);
    EXPECT_EQ(plane[3 * 4 + 1], 61);
    EXPECT_EQ(plane[4 * 4 + 1], 65);
}

TEST(WmvKernels, OverlapSmoothing) {
    for (int c : {-50, 0, 77}) {
        int16_t block[8 * 4];
        for (int16_t &v : block) v = int16_t(c);
        // The pointer is the first sample right of the edge, so in rows of 4 there are two samples
        // on each side of it.
        wmvdec_overlap_filter_v(block + 2, 4);
        for (int16_t v : block) EXPECT_EQ(v, c);
        int16_t upper[64], lower[64];
        for (int i = 0; i < 64; ++i) upper[i] = lower[i] = int16_t(c);
        uint8_t picture[10 * 8];
        // The picture pointer marks the edge as well. Output begins two rows above it, so rows 0
        // to 7 hold two rows of the upper block and six of the lower, with 128 added.
        wmvdec_overlap_filter_h(upper, lower, 8, picture + 2 * 8, 8, 1, 1);
        for (int i = 0; i < 8 * 8; ++i) EXPECT_EQ(picture[i], c + 128);
    }
    int16_t upper[64], lower[64];
    // With 128 added these are 328 and -72 before smoothing, which drives the store into both
    // clamps.
    for (int i = 0; i < 64; ++i) {
        upper[i] = 200;
        lower[i] = -200;
    }
    uint8_t picture[10 * 8] = {};
    // The last two arguments say whether the upper and the lower block are written. Here only the
    // upper one is.
    wmvdec_overlap_filter_h(upper, lower, 8, picture + 2 * 8, 8, 1, 0);
    EXPECT_EQ(picture[0], 255);
    EXPECT_EQ(picture[2 * 8], 0);  // the lower block is not intra: not written
    wmvdec_overlap_filter_h(upper, lower, 8, picture + 2 * 8, 8, 0, 1);
    EXPECT_EQ(picture[2 * 8 + 5 * 8], 0);
}

TEST(WmvKernels, X8Deblocking) {
    std::vector<uint8_t> equal(10 * 8, 90);
    std::vector<uint8_t> copy = equal;
    // The plane is 10 wide and the pointer stands on column 5, the first pixel right of the edge.
    wmvdec_x8_deblock_v(copy.data() + 5, 10, 12);
    EXPECT_EQ(copy, equal);
    // A step of 2q between two flat sides never takes the strong path: at most P4 and P5 move.
    std::vector<uint8_t> step(10 * 8);
    // With q = 12, the step from 50 to 74 is exactly 2q.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c) step[size_t(r * 10 + c)] = c < 5 ? 50 : 74;
    std::vector<uint8_t> out = step;
    wmvdec_x8_deblock_v(out.data() + 5, 10, 12);
    for (int r = 0; r < 8; ++r)
        for (int c : {0, 1, 2, 3, 6, 7, 8, 9}) EXPECT_EQ(out[size_t(r * 10 + c)], step[size_t(r * 10 + c)]);
    // A gentle ramp takes the strong path.
    std::vector<uint8_t> ramp(10 * 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c) ramp[size_t(r * 10 + c)] = uint8_t(c < 5 ? 60 : 62);
    out = ramp;
    wmvdec_x8_deblock_v(out.data() + 5, 10, 12);
    // The weights sum to 8 and 4 is added to round: 486 >> 3 = 60 here and 498 >> 3 = 62 on the
    // other side.
    EXPECT_EQ(out[3], (4 * 60 + 3 * 60 + 62 + 4) >> 3);
    EXPECT_EQ(out[6], (60 + 3 * 62 + 4 * 62 + 4) >> 3);
}

TEST(WmvKernels, ResamplingFilters) {
    uint8_t row[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t down[8];
    wmvdec_resample_down_h(down, row, 0, 8);
    // Results stay at even positions and the odd ones are written as 0. Plain pair averages would
    // be 15, 35, 55 and 75; the ends differ because the filter reaches past the line there.
    EXPECT_EQ(std::vector<int>(down, down + 8), (std::vector<int>{13, 0, 35, 0, 55, 0, 77, 0}));
    uint8_t up[10] = {10, 0, 20, 0, 30, 0, 40, 0, 50, 0};
    // Source and destination are the same line: the samples sit at even positions and the filter
    // must cope with overwriting them.
    wmvdec_resample_up_h(up, up, 0, 10);
    EXPECT_EQ(std::vector<int>(up, up + 10), (std::vector<int>{10, 12, 18, 22, 28, 32, 37, 42, 48, 50}));
    uint8_t column[10 * 3] = {};
    for (int k = 0; k < 5; ++k) column[2 * k * 3] = uint8_t(10 * (k + 1));
    wmvdec_resample_up_v(column, column, 0, 10, 3);
    std::vector<int> got;
    for (int i = 0; i < 10; ++i) got.push_back(column[i * 3]);
    // Vertical rounding differs from horizontal: positions 3 and 6 give 23 and 38 here against 22
    // and 37 above, so the two tests can't share one expected line.
    EXPECT_EQ(got, (std::vector<int>{10, 12, 18, 23, 28, 32, 38, 42, 48, 50}));
    // Constant lines stay constant; six samples give three results.
    for (int c : {0, 100, 255}) {
        uint8_t line[6];
        for (uint8_t &v : line) v = uint8_t(c);
        uint8_t out[6];
        // With a stride of 1 the vertical form runs along a plain array.
        wmvdec_resample_down_v(out, line, 0, 6, 1);
        EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{c, 0, c, 0, c, 0}));
        uint8_t wide[12];
        for (int i = 0; i < 12; ++i) wide[i] = i % 2 ? 0 : uint8_t(c);
        wmvdec_resample_up_h(wide, wide, 0, 12);
        // Every result equals c only if the filter weights sum to one and the zeros at odd
        // positions are never used as input.
        for (uint8_t v : wide) EXPECT_EQ(v, c);
    }
}

#include "codecs/wmv/mc_kernels.h"

namespace {
// A 32 x 32 plane with the block of interest at (12, 12), so the filters' reach stays inside.
struct Plane {
    uint8_t pixels[32 * 32];
    explicit Plane(uint8_t fill) { std::fill(pixels, pixels + sizeof pixels, fill); }
    // Coordinates are relative to the block and may be negative: at(-2, -1) is row 11, column 10.
    uint8_t *at(int x, int y) { return pixels + (12 + y) * 32 + 12 + x; }
};
}  // namespace

TEST(WmvMotionKernels, Version6FiltersOnFlatAndCraftedInput) {
    // Every quarter position in both directions, with either rounding, must reproduce a flat
    // plane, so each filter's weights have to sum to one.
    for (int v : {0, 77, 255})
        for (int rnd : {0, 1})
            for (int fx = 0; fx < 4; ++fx)
                for (int fy = 0; fy < 4; ++fy) {
                    Plane p(static_cast<uint8_t>(v));
                    uint8_t out[64];
                    wmvdec_mc_bicubic_8x8(p.at(0, 0), 32, out, 8, fx, fy, rnd);
                    for (uint8_t o : out) ASSERT_EQ(o, v);
                    wmvdec_mc_bilinear_8x8(p.at(0, 0), 32, out, 8, fx, fy, rnd);
                    for (uint8_t o : out) ASSERT_EQ(o, v);
                    uint16_t packed[16 * 20] = {};
                    wmvdec_mc_bicubic_block(p.at(0, 0), 32, packed, fx, fy, rnd, 1);
                    // Packed rows are 20 elements apart and hold 16 pixels in an interleaved
                    // order, so they must be read through wmvdec_packed_lane.
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x) ASSERT_EQ(packed[y * 20 + wmvdec_packed_lane(x)], v);
                }
    // Rows 0, 255, 255, 0 around the block row: a vertical quarter position clips to 255; rows
    // 255, 0, 0, 255 at the half position clip to 0.
    struct Rows {
        int rows[4];
        int fy;
        int expected;
    };
    const Rows cases[] = {{{0, 255, 255, 0}, 1, 255}, {{255, 0, 0, 255}, 2, 0}};
    for (const Rows &c : cases) {
        Plane p(0);
        // Row k of the case goes to y = k - 1, which puts the position being interpolated between
        // the second and third value.
        for (int k = 0; k < 4; ++k)
            for (int x = -2; x < 12; ++x) *p.at(x, k - 1) = uint8_t(c.rows[k]);
        uint8_t out[64];
        wmvdec_mc_bicubic_8x8(p.at(0, 0), 32, out, 8, 0, c.fy, 0);
        EXPECT_EQ(out[0], c.expected);
    }
    // A half position whose sum ends at exactly one half: vertical rounds up with rnd 1,
    // horizontal rounds down with rnd 1.
    Plane vertical(0);
    // The half-position weights are -1, 9, 9, -1 over 16. Ones under the first two give (-1 + 9) /
    // 16, exactly one half.
    for (int x = -2; x < 12; ++x) *vertical.at(x, -1) = *vertical.at(x, 0) = 1;
    Plane horizontal(0);
    for (int y = -2; y < 12; ++y) *horizontal.at(-1, y) = *horizontal.at(0, y) = 1;
    for (int rnd : {0, 1}) {
        uint8_t out[64];
        wmvdec_mc_bicubic_8x8(vertical.at(0, 0), 32, out, 8, 0, 2, rnd);
        EXPECT_EQ(out[0], rnd);
        wmvdec_mc_bicubic_8x8(horizontal.at(0, 0), 32, out, 8, 2, 0, rnd);
        EXPECT_EQ(out[0], 1 - rnd);
    }
    // Bilinear centre of 0, 1 over 1, 0 and of 0, 255 over 255, 0.
    struct Centre {
        int a, b, rnd, expected;
    };
    // The four samples average 0.5 or 127.5, so rnd alone decides: 0 rounds up to 1 and 128, 1
    // rounds down to 0 and 127.
    const Centre centres[] = {{0, 1, 0, 1}, {0, 1, 1, 0}, {0, 255, 0, 128}, {0, 255, 1, 127}};
    for (const Centre &c : centres) {
        Plane p(0);
        *p.at(0, 0) = uint8_t(c.a);
        *p.at(1, 0) = uint8_t(c.b);
        *p.at(0, 1) = uint8_t(c.b);
        *p.at(1, 1) = uint8_t(c.a);
        uint8_t out[64];
        wmvdec_mc_bilinear_8x8(p.at(0, 0), 32, out, 8, 2, 2, c.rnd);
        EXPECT_EQ(out[0], c.expected);
        uint16_t packed[8 * 20];
        wmvdec_mc_fast_bilinear_xy(p.at(0, 0), 32, packed, 2, 2, c.rnd, 0);
        // The packed kernel has to round the same way as the plain one.
        EXPECT_EQ(packed[0], c.expected);
    }
}

TEST(WmvMotionKernels, SelectorsCopyAndSplitVectors) {
    Plane p(0);
    // Neighbouring pixels differ by 7, so a copy taken one column or row off can't pass.
    for (int i = 0; i < 32 * 32; ++i) p.pixels[i] = uint8_t(i * 7 + i / 32);
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV1", 32, 32, {}), 0);
    const wmvdec_ctx *ctx = d.ctx();
    uint8_t out[16 * 16];
    // Vectors are in quarter samples: (4, -8) is one pixel right and two up, with no fraction left
    // to filter.
    wmvdec_mc_subpel_block(ctx, p.at(0, 0), 32, out, 16, 4, -8, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(out[y * 16 + x], *p.at(x + 1, y - 2));
    // -1 is a three-quarter position one column left.
    uint8_t a[64], b[64];
    wmvdec_mc_subpel_block(ctx, p.at(0, 0), 32, a, 8, -1, 0, 1);
    wmvdec_mc_bicubic_8x8(p.at(-1, 0), 32, b, 8, 3, 0, ctx->rounding_control);
    EXPECT_TRUE(std::equal(a, a + 64, b));
    // A macroblock equals its four quarters.
    uint8_t quarters[16 * 16];
    wmvdec_mc_subpel_mb(ctx, p.at(-4, -4), 32, out, 16, 5, 6, 0, 0);
    // Bit 0 of q selects the column and bit 1 the row, so q = 3 starts 8 pixels right and 8 down
    // in source and destination.
    for (int q = 0; q < 4; ++q)
        wmvdec_mc_subpel_block(ctx, p.at(-4 + 8 * (q & 1), -4 + 8 * (q >> 1)), 32,
                               quarters + 8 * (q >> 1) * 16 + 8 * (q & 1), 16, 5, 6, 0);
    EXPECT_TRUE(std::equal(out, out + 256, quarters));
}

TEST(WmvMotionKernels, PackedStoresResidualsAndAverages) {
    uint16_t pred[8 * 20] = {}, other[8 * 20] = {};
    int16_t residual[64] = {};
    pred[wmvdec_packed_lane(0)] = 250;
    residual[0] = 10;
    pred[wmvdec_packed_lane(1)] = 5;
    // In this residual layout pixel 1 takes its value from element 32. The sums 260 and -5 then
    // clamp to 255 and 0.
    residual[32] = -10;
    uint8_t out[64];
    wmvdec_add_packed_residual(out, pred, residual, 8);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    pred[0] = 0;
    other[0] = 1;
    pred[10] = 254;
    other[10] = 255;
    wmvdec_store_packed_pred_bi(out, pred, other, 0, 8);
    // The average rounds up: (0 + 1 + 1) >> 1 = 1 and (254 + 255 + 1) >> 1 = 255. Element 10 holds
    // pixel 1.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 255);
    // A copy from every byte alignment gives the same packed block.
    uint8_t source[40 * 16];
    for (int i = 0; i < 40 * 16; ++i) source[i] = uint8_t(i * 13);
    for (int shift = 0; shift < 4; ++shift) {
        // The four extra bytes make room for shifts of up to 3.
        uint8_t moved[40 * 16 + 4];
        std::copy(source, source + 40 * 16, moved + shift);
        uint16_t a[16 * 20], b[16 * 20];
        EXPECT_EQ(wmvdec_mc_block_copy(source, 40, a, 1), 0u);
        wmvdec_mc_block_copy(moved + shift, 40, b, 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(a[y * 20 + wmvdec_packed_lane(x)], b[y * 20 + wmvdec_packed_lane(x)]);
    }
}

TEST(WmvMotionKernels, Version4And5Kernels) {
    // The word carries the stride in its low bits, 32 for both the plane and dst, and the rounding
    // flag in bit 16. Only the first output row is returned.
    auto run = [](int entry, Plane &p, uint32_t word, const int16_t *residual) {
        uint8_t dst[8 * 32];
        std::fill(dst, dst + sizeof dst, 0);
        wmvdec_mc_kernel_table[entry](dst, p.at(0, 0), word, residual);
        return std::vector<int>(dst, dst + 8);
    };
    // A bright pair between dark samples overshoots and clamps to 255; a dark pair between bright
    // ones to 0.
    Plane bright(0), dark(255);
    for (int y = -2; y < 12; ++y) {
        *bright.at(0, y) = *bright.at(1, y) = 255;
        *dark.at(0, y) = *dark.at(1, y) = 0;
    }
    EXPECT_EQ(run(10, bright, 32, nullptr)[0], 255);
    EXPECT_EQ(run(10, dark, 32, nullptr)[0], 0);
    // Bilinear rounding by bit 16.
    Plane p(2);
    *p.at(0, 0) = 1;
    // Entry 2 averages 1 and 2 to 1.5, so bit 16 decides between 2 and 1.
    EXPECT_EQ(run(2, p, 32 | 0x10000, nullptr)[0], 2);
    EXPECT_EQ(run(2, p, 32, nullptr)[0], 1);
    // Entry 0 averages the four samples 1, 2, 2, 2 to 1.75, which gives 2 with either rounding.
    EXPECT_EQ(run(0, p, 32 | 0x10000, nullptr)[0], 2);
    EXPECT_EQ(run(0, p, 32, nullptr)[0], 2);
    // Quarter positions average the half-sample filter with a neighbour; copies and the Q-only
    // entries repeat the plain ones.
    for (int i = 0; i < 32 * 32; ++i) p.pixels[i] = uint8_t((i * 37) ^ (i >> 3));
    for (int e = 0; e < 4; ++e) EXPECT_EQ(run(e, p, 32, nullptr), run(e + 4, p, 32, nullptr));
    EXPECT_EQ(run(3, p, 32, nullptr), run(11, p, 32, nullptr));
    std::vector<int> h = run(10, p, 32, nullptr), q1 = run(15, p, 32, nullptr);
    // This average rounds up even with bit 16 clear.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(q1[size_t(x)], (h[size_t(x)] + *p.at(x, 0) + 1) >> 1);
    // Residuals in the pair layout clamp per sample.
    int16_t residual[128] = {};
    // Any sample plus 300 is at least 255 and any sample minus 300 is below 0, so both results
    // hold whatever the plane contains.
    residual[0] = 300;    // column 0
    residual[64] = -300;  // column 1
    std::vector<int> plain = run(3, p, 32, nullptr), with = run(3, p, 32, residual);
    EXPECT_EQ(with[0], 255);
    EXPECT_EQ(with[1], 0);
    for (int x = 2; x < 8; ++x) EXPECT_EQ(with[size_t(x)], plain[size_t(x)]);
}

TEST(WmvKernels, LoopFilterPlaneTouchesOnlyInnerBlockEdges) {
    // Soft steps at every block edge: each inner edge is smoothed, the border rows and columns
    // are not, and a plane one block high has no horizontal edge.
    const int w = 32, h = 24, stride = 40;
    std::vector<uint8_t> plane(size_t(stride * h));
    // The 8 x 8 blocks alternate between 60 and 66, the same soft step the edge filters smooth at
    // q = 8.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[size_t(y * stride + x)] = uint8_t(60 + 6 * ((x / 8 + y / 8) & 1));
    std::vector<uint8_t> before = plane;
    wmvdec_loop_filter_plane(plane.data(), stride, w, h, 8);
    // Away from the inner edges, the border rows and columns keep their pixels.
    auto near_edge = [](int v) { return v % 8 == 0 || v % 8 == 7; };
    for (int y = 0; y < h; ++y) {
        // Rows beside an inner edge are skipped because their border pixels may change
        // legitimately. Row 0 also counts as near an edge but has none above it, so it is still
        // checked.
        if (near_edge(y) && y != 0) continue;
        EXPECT_EQ(plane[size_t(y * stride)], before[size_t(y * stride)]);
        EXPECT_EQ(plane[size_t(y * stride + w - 1)], before[size_t(y * stride + w - 1)]);
    }
    for (int x = 0; x < w; ++x) {
        if (near_edge(x) && x != 0) continue;
        EXPECT_EQ(plane[size_t(x)], before[size_t(x)]);
        EXPECT_EQ(plane[size_t((h - 1) * stride + x)], before[size_t((h - 1) * stride + x)]);
    }
    EXPECT_NE(plane[size_t(7 * stride + 2)], before[size_t(7 * stride + 2)]);  // above y = 8
    EXPECT_NE(plane[size_t(2 * stride + 7)], before[size_t(2 * stride + 7)]);  // left of x = 8
    std::vector<uint8_t> strip(size_t(stride * 8));
    // The strip varies only across x, so it has vertical edges and no row below y = 7.
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < 8; ++y) strip[size_t(y * stride + x)] = uint8_t(60 + 6 * ((x / 8) & 1));
    std::vector<uint8_t> strip_before = strip;
    wmvdec_loop_filter_plane(strip.data(), stride, w, 8, 8);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(strip[size_t(y * stride + 3)], strip_before[size_t(y * stride + 3)]);
    // The vertical edge at x = 8 must still be filtered in a plane this low.
    EXPECT_NE(strip[size_t(3 * stride + 8)], strip_before[size_t(3 * stride + 8)]);
}
