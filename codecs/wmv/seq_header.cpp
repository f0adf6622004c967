// Sequence headers: the WMV3 sequence header with its sprite header, and the WMV2 extension
// header, both read from the codec private data.

#include "codecs/wmv/context.h"

namespace {
// Reads sequence-level settings from the codec private data into the decoder context, in strict
// bitstream order. The WMV3 path reads all its common flags before it judges them, then derives
// the B-picture scale and motion vector limits, installs kernels if the fast transform is on, and
// ends with either the sprite header or one last flag. The WMV2 path only stores its fields.
// Parsers return 0 on success, and fields written before an error stay written.
int rounded_b_scale(int denominator) {
    return (256 + denominator / 2) / denominator;
}
}  // namespace

// Only the low two bits of mvrange count. The range is half the span and the mask covers all of
// it: for mvrange 0, 9 horizontal bits give a range of 256 and a mask of 511, and 8 vertical bits
// give 128 and 255.
void wmvdec_set_mv_range(wmvdec_ctx *ctx, int mvrange) {
    static const int bits_x[4] = {9, 10, 12, 13};
    static const int bits_y[4] = {8, 9, 10, 11};
    mvrange &= 3;
    ctx->mvrange = mvrange;
    ctx->mv_bits_x = bits_x[mvrange];
    ctx->mv_bits_y = bits_y[mvrange];
    ctx->mv_range_x = 1 << (ctx->mv_bits_x - 1);
    ctx->mv_range_y = 1 << (ctx->mv_bits_y - 1);
    ctx->mv_mask_x = 2 * ctx->mv_range_x - 1;
    ctx->mv_mask_y = 2 * ctx->mv_range_y - 1;
}

int wmvdec_parse_sprite_header(wmvdec_ctx *ctx) {
    int width = wmvdec_bits(ctx, 11);
    int height = wmvdec_bits(ctx, 11);
    // Checked before the context is touched, so an empty picture size leaves the earlier
    // dimensions in place.
    if (width == 0 || height == 0) return WMVDEC_CORE_BITSTREAM;
    ctx->width = width;
    ctx->height = height;
    ctx->frame_rate = wmvdec_bits(ctx, 5);
    ctx->flipflop_rounding = 1;
    ctx->mspel = 0;
    ctx->vstransform = 0;
    ctx->loop_filter = 0;
    // These flags replace the values from the sequence header, which had to be zero for sprite
    // streams.
    ctx->x8_allowed = wmvdec_bit(ctx);
    ctx->per_mb_rl = wmvdec_bit(ctx);
    ctx->slice_code = wmvdec_bits(ctx, 3);
    return 0;
}

int wmvdec_parse_wmv3_seq_header(wmvdec_ctx *ctx) {
    int profile = wmvdec_bits(ctx, 2);
    // Profile 3 is not refused yet, because sprite streams are accepted with it; the context then
    // keeps its previous profile.
    bool supported = profile != 3;
    if (supported) ctx->profile = profile;
    ctx->yuv411 = wmvdec_bit(ctx);
    ctx->sprite_mode = wmvdec_bit(ctx);
    // The codes stand for coarse steps: a frame rate code of 7 gives 30, and a bit rate code of 31
    // gives 2016.
    ctx->frame_rate = wmvdec_bits(ctx, 3) * 4 + 2;
    ctx->bit_rate = wmvdec_bits(ctx, 5) * 64 + 32;
    ctx->flipflop_rounding = 1;
    ctx->loop_filter = ctx->loop_filter_seq = wmvdec_bit(ctx);
    ctx->x8_allowed = wmvdec_bit(ctx);
    ctx->multires = wmvdec_bit(ctx);
    ctx->fast_transform = wmvdec_bit(ctx);
    ctx->fastuvmc = wmvdec_bit(ctx);
    ctx->extended_mv = wmvdec_bit(ctx);
    ctx->dquant = wmvdec_bits(ctx, 2);
    ctx->vstransform = wmvdec_bit(ctx);
    ctx->per_mb_rl = wmvdec_bit(ctx);
    ctx->overlap = wmvdec_bit(ctx);
    ctx->syncmarker = wmvdec_bit(ctx);
    ctx->rangered = wmvdec_bit(ctx);
    ctx->max_b_frames = wmvdec_bits(ctx, 3);
    ctx->quantizer_fixed = wmvdec_bit(ctx);
    ctx->uniform_quantizer = 0;
    ctx->pquantizer_present = 0;
    // One bit is read either way, so the fields after it keep their position; only its meaning
    // depends on quantizer_fixed.
    if (ctx->quantizer_fixed)
        ctx->uniform_quantizer = wmvdec_bit(ctx);
    else
        ctx->pquantizer_present = wmvdec_bit(ctx);
    ctx->explicit_quantizer = ctx->quantizer_fixed || ctx->pquantizer_present;
    ctx->finterpflag = wmvdec_bit(ctx);

    if (!ctx->sprite_mode) {
        if (!supported) return WMVDEC_CORE_UNSUPPORTED;
        // Profile 0 needs both fast_transform and fastuvmc set and the other listed tools off.
        if (ctx->profile == 0 && (ctx->x8_allowed || !ctx->fast_transform || !ctx->fastuvmc ||
                                  ctx->syncmarker || ctx->loop_filter || ctx->yuv411 || ctx->multires ||
                                  ctx->dquant || ctx->max_b_frames || ctx->rangered))
            return WMVDEC_CORE_UNSUPPORTED;
        if (ctx->profile == 1 && (ctx->x8_allowed || !ctx->fast_transform)) return WMVDEC_CORE_UNSUPPORTED;
        // The macroblock layers decode 4:2:0 pictures only.
        if (ctx->yuv411) return WMVDEC_CORE_UNSUPPORTED;
    }
    // The scale is 256 divided by the B-picture count plus one, rounded to nearest: 5 gives (256 +
    // 3) / 6 = 43. The added one keeps the divisor from being zero.
    ctx->b_scale = rounded_b_scale(ctx->max_b_frames + 1);
    if (ctx->yuv411) {
        ctx->x8_allowed = 0;
        ctx->x8_picture = 0;
    }
    wmvdec_set_mv_range(ctx, 0);
    ctx->top_left_mv = 0;
    ctx->mspel = 0;
    if (ctx->fast_transform) {
        wmvdec_install_idct(ctx);
        wmvdec_install_version_ops(ctx);
        wmvdec_install_filters(ctx);
    }
    if (ctx->sprite_mode) {
        // A sprite stream must have all these tools off; any set flag makes the header invalid
        // before the sprite fields are read.
        if (ctx->x8_allowed || ctx->per_mb_rl || ctx->yuv411 || ctx->loop_filter || ctx->multires ||
            ctx->fastuvmc || ctx->extended_mv || ctx->dquant || ctx->vstransform || ctx->syncmarker ||
            ctx->rangered || ctx->quantizer_fixed || ctx->uniform_quantizer || ctx->pquantizer_present)
            return WMVDEC_CORE_BITSTREAM;
        return wmvdec_parse_sprite_header(ctx);
    }
    ctx->mv_pred_legacy = 1;
    int rtm = wmvdec_bit(ctx);
    // The flag counts only if the reader has no error. Otherwise the legacy prediction stays on
    // and the header still succeeds.
    if (rtm == 1 && ctx->bits->error == 0) {
        ctx->rtm_flag = 1;
        ctx->mv_pred_legacy = 0;
    }
    return 0;
}

// Unlike in the WMV3 header, the frame rate and bit rate are stored as read, without scaling. The
// fields take 25 bits, and their order is the bitstream order.
int wmvdec_parse_wmv2_ext_header(wmvdec_ctx *ctx) {
    ctx->frame_rate = wmvdec_bits(ctx, 5);
    ctx->bit_rate = wmvdec_bits(ctx, 11);
    ctx->flipflop_rounding = 1;
    ctx->mspel = wmvdec_bit(ctx);
    ctx->loop_filter = wmvdec_bit(ctx);
    ctx->vstransform = wmvdec_bit(ctx);
    ctx->x8_allowed = wmvdec_bit(ctx);
    ctx->top_left_mv = wmvdec_bit(ctx);
    ctx->per_mb_rl = wmvdec_bit(ctx);
    ctx->slice_code = wmvdec_bits(ctx, 3);
    return 0;
}
