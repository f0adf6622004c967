// Which decoders the WMV3 P and B pictures take: the fast macroblock path or the ordinary one.

#include <gtest/gtest.h>

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"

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
