// Which decoders the WMV3 P and B pictures take: the fast macroblock path or the ordinary one.

#include <gtest/gtest.h>

#include <string>

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/inter_v9.h"
#include "tests/support/wmv_crafted.h"

TEST(WmvFastPath, PicturesTakeTheFastPathOnlyWhereEveryConditionHolds) {
    struct Case {
        const char *what;
        int rtm, legacy, transforms, mb_width, forced, fast;
    } cases[] = {
        {"all conditions", 1, 0, 1, 45, 0, 1},
        {"legacy predictor value below zero", 1, -1, 1, 45, 0, 1},
        {"sequence header ending with a 0 bit", 0, 0, 1, 45, 0, 0},
        {"legacy MV prediction", 1, 1, 1, 45, 0, 0},
        {"without the WMV9 transforms", 1, 0, 0, 45, 0, 0},
        {"two macroblocks wide", 1, 0, 1, 2, 0, 1},
        {"one macroblock wide (a reduced multi-resolution picture)", 1, 0, 1, 1, 0, 0},
        {"ordinary path forced", 1, 0, 1, 45, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wmvdec_ctx ctx;
        ctx.version = 6;
        ctx.rtm_flag = c.rtm;
        ctx.mv_pred_legacy = c.legacy;
        ctx.wmv9_transforms = c.transforms;
        ctx.mb_width = c.mb_width;
        ctx.force_ordinary_path = c.forced;
        ctx.ptype_coded = 1;
        wmvdec_select_inter_decoders(&ctx);
        EXPECT_EQ(ctx.decode_p_picture == wmvdec_decode_p_picture_v9_fast, c.fast != 0);
        EXPECT_EQ(ctx.decode_p_picture == wmvdec_decode_p_picture_v9_rows, c.fast == 0);
        // The B pictures after it follow the same path.
        ctx.ptype_coded = 2;
        wmvdec_select_inter_decoders(&ctx);
        EXPECT_EQ(ctx.decode_b_picture == wmvdec_decode_b_picture_fast, c.fast != 0);
        EXPECT_EQ(ctx.decode_b_picture == wmvdec_decode_b_picture_v9, c.fast == 0);
    }
}

TEST(WmvFastPath, BPicturesReadTheCoLocatedVectorsOfThePathTheirAnchorTook) {
    // An anchor P picture decoded on the ordinary path left no fast co-located vectors, so the B
    // pictures after it stay on the ordinary path even where the fast one would apply; after an
    // intra anchor the co-located vectors are zero on either path.
    struct Case {
        int anchor_fast, anchor_intra, b_fast;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {0, 1, 1}};
    for (const Case &c : cases) {
        wmvdec_ctx ctx;
        ctx.version = 6;
        ctx.rtm_flag = 1;
        ctx.wmv9_transforms = 1;
        ctx.mb_width = 10;
        ctx.ptype_coded = 1;
        ctx.force_ordinary_path = c.anchor_fast ? 0 : 1;
        wmvdec_select_inter_decoders(&ctx);
        ctx.force_ordinary_path = 0;
        ctx.anchor_is_intra = c.anchor_intra;
        ctx.ptype_coded = 2;
        wmvdec_select_inter_decoders(&ctx);
        EXPECT_EQ(ctx.decode_b_picture == wmvdec_decode_b_picture_fast, c.b_fast != 0)
            << c.anchor_fast << c.anchor_intra;
    }
}

TEST(WmvFastPath, SkippedBMacroblocksReadTheirPredictionTypeByTheFractionsSide) {
    // A skipped macroblock that is not direct still reads BMVTYPE: code 0 means forward when the
    // picture lies nearer its forward anchor (scale below 128), backward from 128 on.
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV3", 64, 64, {0x46, 0x29, 0x1a, 0x01}), 0);
    wmvdec_ctx *ctx = d.ctx();
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    ASSERT_NE(st, nullptr);
    struct Case {
        int scale;  // b_scale x bfraction_num
        const char *bmvtype;
        int want;  // 2 interpolated, 3 backward, 4 forward
    } cases[] = {{127, "0", 4},  {127, "10", 3}, {128, "0", 3},
                 {128, "10", 4}, {128, "11", 2}, {255, "11", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " " + c.bmvtype);
        ctx->b_scale = c.scale;
        ctx->bfraction_num = 1;
        ctx->bitplane_mode[0] = ctx->bitplane_mode[2] = 0;  // raw skip and direct bits
        WmvBitWriter w;
        w.put_bits("0");  // not direct
        w.put_bits("1");  // skipped
        w.put_bits(c.bmvtype);
        w.put(0xA5, 8);
        w.put(0, 32);
        d.start_reader(w.finish());
        wmvdec_v9_picture pic = wmvdec_v9_picture_setup(ctx, st, true);
        wmvdec_mb_info mb;
        wmvdec_v9_mb_header h;
        ASSERT_EQ(wmvdec_v9_b_mb_header(pic, &mb, &h), 0);
        EXPECT_TRUE(h.skipped);
        EXPECT_TRUE(h.no_residual);
        EXPECT_EQ(h.b_mv_type, c.want);
        EXPECT_EQ(wmvdec_bits_read(ctx->bits, 8), 0xA5u);  // nothing else was read
    }
}
