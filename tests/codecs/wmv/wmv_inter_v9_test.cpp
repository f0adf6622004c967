// Motion-vector operations of WMV9 P and B pictures on small hand-made states.

#include <gtest/gtest.h>

#include <cstring>

#include "codecs/wmv/context.h"
#include "codecs/wmv/inter_v9.h"
#include "codecs/wmv/multires.h"

namespace {
struct Ctx {
    wmvdec_ctx ctx;
    explicit Ctx(int mb_width = 4, int mb_height = 3) {
        ctx.mb_width = mb_width;
        ctx.mb_height = mb_height;
        ctx.mb_count = mb_width * mb_height;
        wmvdec_v9_state_for(&ctx);
    }
    ~Ctx() { wmvdec_free_v9_state(&ctx); }
};
}  // namespace

TEST(WmvInterV9, MediansTruncateTowardZero) {
    EXPECT_EQ(wmvdec_median4(1, 2, 3, 4), 2);
    EXPECT_EQ(wmvdec_median4(-1, -2, -3, -4), -2);
    EXPECT_EQ(wmvdec_median3(5, -3, 1), 1);
    EXPECT_EQ(wmvdec_median3(7, 7, -2), 7);
}

TEST(WmvInterV9, ChromaVectorsRoundFromLuma) {
    struct Case {
        int luma, fastuvmc, chroma;
    } cases[] = {{5, 0, 2}, {7, 0, 4}, {-1, 0, 0}, {3, 0, 2}, {6, 0, 3}, {6, 1, 2}, {-6, 1, -2}, {4, 1, 2}};
    for (const Case &c : cases) {
        Ctx t;
        t.ctx.fastuvmc = c.fastuvmc;
        int x = c.luma, y = c.luma;
        wmvdec_luma_to_chroma_mv(&t.ctx, &x, &y);
        EXPECT_EQ(x, c.chroma) << c.luma << " fastuvmc " << c.fastuvmc;
        EXPECT_EQ(y, c.chroma);
    }
}

TEST(WmvInterV9, FourVectorChromaFollowsTheIntraBlockCount) {
    // Blocks 0..3 of macroblock (1, 1); intra blocks hold the marker.
    struct Case {
        int x[4];
        int chroma_x;
        bool intra;
    } cases[] = {
        {{WMVDEC_INTRA_MV, WMVDEC_INTRA_MV, 3, -4}, 0, false},  // -1 / 2 truncates to 0
        {{WMVDEC_INTRA_MV, 8, 16, 40}, 8, false},               // median of three: 16 -> chroma 8
        {{4, 8, 12, 40}, 5, false},                             // median of four: (8 + 12) / 2 = 10
        {{WMVDEC_INTRA_MV, WMVDEC_INTRA_MV, WMVDEC_INTRA_MV, 4}, WMVDEC_INTRA_MV, true},
    };
    for (const Case &c : cases) {
        Ctx t;
        wmvdec_v9_state *st = t.ctx.v9;
        int w = 2 * t.ctx.mb_width;
        const int index[4] = {2 * w + 2, 2 * w + 3, 3 * w + 2, 3 * w + 3};
        for (int b = 0; b < 4; ++b) {
            st->mv_x[index[b]] = int16_t(c.x[b]);
            st->mv_y[index[b]] = 0;
        }
        EXPECT_EQ(wmvdec_derive_chroma_mv(&t.ctx, 1, 1, false), c.intra ? 1 : 0);
        EXPECT_EQ(st->chroma_mv_x[t.ctx.mb_width + 1], c.chroma_x);
    }
}

TEST(WmvInterV9, ReferenceClampKeepsTheFraction) {
    Ctx t;
    struct Case {
        int x, y, col, row, out_x, out_y, clamped;
    } cases[] = {
        {-80, 0, 0, 0, -64, 0, 1},      // X = -20 -> -16
        {-81, 5, 0, 0, -61, 5, 1},      // -16 x 4 with the fraction 3 kept
        {-64, -64, 0, 0, -64, -64, 0},  // on the bound
        {101, 8, 3, 2, 65, 8, 1},       // right edge: X = 73 -> 64 at col 3 of 4
        {8, 70, 3, 2, 8, 66, 1},        // bottom edge: Y = 49 -> 48 at row 2 of 3
    };
    for (const Case &c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(wmvdec_clip_mv(&t.ctx, &x, &y, c.col, c.row), c.clamped) << c.x;
        EXPECT_EQ(x, c.out_x);
        EXPECT_EQ(y, c.out_y);
    }
}

TEST(WmvInterV9, ReducedRangePicturesLeaveExpandedWithoutTouchingTheirPlanes) {
    wmvdec_ctx ctx;
    ctx.version = 6;
    ASSERT_EQ(wmvdec_alloc_frame_buffers(&ctx, 32, 16), 0);
    uint8_t *y = ctx.cur_y + ctx.y_origin;
    uint8_t *u = ctx.cur_u + ctx.uv_origin;
    const uint8_t samples[4] = {0, 64, 128, 200};  // expand to 0 (clipped), 0, 128, 255 (clipped)
    for (int i = 0; i < 4; ++i) y[i] = u[i] = samples[i];
    struct Case {
        int reduced;
        uint8_t expected[4];
    } cases[] = {{0, {0, 64, 128, 200}}, {1, {0, 0, 128, 255}}};
    for (const Case &c : cases) {
        ctx.cur_set->range_reduced = c.reduced;
        ctx.out_y = ctx.cur_y;
        ctx.out_u = ctx.cur_u;
        ctx.out_v = ctx.cur_v;
        ctx.picture_ready = 1;
        wmvdec_prepare_output(&ctx);
        EXPECT_EQ(ctx.out_y == ctx.cur_y, c.reduced == 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ctx.out_y[ctx.out_y_origin + i], c.expected[i]) << i;
            EXPECT_EQ(ctx.out_u[ctx.out_uv_origin + i], c.expected[i]) << i;
            EXPECT_EQ(y[i], samples[i]);  // the reference keeps its reduced range
        }
    }
    wmvdec_free_frame_buffers(&ctx);
}

TEST(WmvInterV9, AnAnchorShownAfterItsReferenceUseLeavesAsDecoded) {
    // In streams with B pictures the newest anchor is shown one picture late, after the next P
    // picture has intensity-compensated it in place for its prediction.
    wmvdec_ctx ctx;
    ctx.version = 6;
    ASSERT_EQ(wmvdec_alloc_frame_buffers(&ctx, 32, 16), 0);
    uint8_t *y = ctx.ref_y + ctx.y_origin;
    std::memset(y, 100, 32);
    wmvdec_keep_for_output(&ctx, ctx.ref_set);
    std::memset(y, 50, 32);
    ctx.out_y = ctx.ref_y;
    ctx.out_u = ctx.ref_u;
    ctx.out_v = ctx.ref_v;
    ctx.picture_ready = 1;
    wmvdec_prepare_output(&ctx);
    EXPECT_EQ(ctx.out_y[ctx.out_y_origin], 100);
    EXPECT_EQ(ctx.out_y[ctx.out_y_origin + 31], 100);
    // The next call forgets the copy.
    wmvdec_forget_kept_output(&ctx);
    ctx.out_y = ctx.ref_y;
    wmvdec_prepare_output(&ctx);
    EXPECT_EQ(ctx.out_y[ctx.out_y_origin], 50);
    wmvdec_free_frame_buffers(&ctx);
}

TEST(WmvInterV9, DirectVectorsFarOutsideArePulledBackAfterScaling) {
    // Picture of 4 x 3 macroblocks: positions in quarter samples are held in [-60, size - 4].
    Ctx c;
    c.ctx.b_scale = 128;
    c.ctx.bfraction_num = 1;
    struct Case {
        int col, row, x, y;
        bool half;
        int fx, fy, bx, by;
    } cases[] = {
        {0, 0, -400, 0, false, -60, 0, 200, 0},       // forward past the left edge
        {3, 2, 400, 400, false, 60, 60, -200, -188},  // forward past right and bottom, backward above
        {1, 1, 7, -7, true, 4, -4, -4, 4},            // half-sample scaling rounds to even quarters
    };
    for (const Case &t : cases) {
        int fx, fy, bx, by;
        wmvdec_scale_direct_mv(&c.ctx, t.x, t.y, t.half, t.col, t.row, &fx, &fy, &bx, &by);
        EXPECT_EQ(fx, t.fx) << t.col << "," << t.row;
        EXPECT_EQ(fy, t.fy) << t.col << "," << t.row;
        EXPECT_EQ(bx, t.bx) << t.col << "," << t.row;
        EXPECT_EQ(by, t.by) << t.col << "," << t.row;
    }
}
