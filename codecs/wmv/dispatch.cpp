// Per-picture dispatch: input, header, plane rotation and padding, and the decoder of the
// picture's type. In streams with B pictures the newest anchor is held back one call, so that
// pictures leave in display order.

#include <cstring>

#include "codecs/wmv/api.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/multires.h"
#include "codecs/wmv/pixel_kernels.h"

namespace {
void show(wmvdec_ctx *ctx, uint8_t *y, uint8_t *u, uint8_t *v) {
    ctx->out_y = y;
    ctx->out_u = u;
    ctx->out_v = v;
    ctx->picture_ready = 1;
}
void show_current(wmvdec_ctx *ctx) {
    show(ctx, ctx->cur_y, ctx->cur_u, ctx->cur_v);
}
void show_nothing(wmvdec_ctx *ctx) {
    ctx->out_y = ctx->cur_y;
    ctx->out_u = ctx->cur_u;
    ctx->out_v = ctx->cur_v;
    ctx->picture_ready = 0;
}

void copy_planes(wmvdec_ctx *ctx, wmvdec_plane_set *dst, const wmvdec_plane_set *src) {
    std::memcpy(dst->y, src->y, size_t(ctx->y_stride) * ctx->y_plane_rows);
    std::memcpy(dst->u, src->u, size_t(ctx->uv_stride) * ctx->uv_plane_rows);
    std::memcpy(dst->v, src->v, size_t(ctx->uv_stride) * ctx->uv_plane_rows);
}

int decode_intra(wmvdec_ctx *ctx) {
    if (ctx->multires && !ctx->bi_picture) {
        int status = wmvdec_multires_resample_reference(ctx);
        if (status != 0) return status;
    }
    ctx->cur_set->respic = ctx->respic;
    ctx->cur_set->range_reduced = ctx->version == 6 && ctx->rangeredfrm;
    return ctx->x8_picture ? wmvdec_x8_decode_picture(ctx) : wmvdec_decode_i_picture(ctx);
}

int decode_predicted(wmvdec_ctx *ctx) {
    if (!ctx->decode_p_picture) return WMVDEC_CORE_UNSUPPORTED;
    if (ctx->version == 6) {
        if (ctx->multires) {
            int status = wmvdec_multires_resample_reference(ctx);
            if (status != 0) return status;
        }
        ctx->cur_set->respic = ctx->respic;
        // A held-back anchor is shown after this picture: show it as it was decoded.
        if (ctx->max_b_frames > 0 && ctx->anchors_held > 0 &&
            (ctx->intensity_comp || ctx->rangeredfrm_ref != ctx->rangeredfrm))
            wmvdec_keep_for_output(ctx, ctx->ref_set);
        wmvdec_range_adjust_reference(ctx);
        ctx->ref_set->range_reduced = ctx->rangeredfrm_ref;
        wmvdec_intensity_compensate(ctx);
    }
    ctx->cur_set->range_reduced = ctx->version == 6 && ctx->rangeredfrm;
    return ctx->decode_p_picture(ctx);
}

// One-byte packet in a stream with B pictures: the newest anchor is repeated as a new anchor.
void skip_marker_picture(wmvdec_ctx *ctx) {
    if (!ctx->have_reference || ctx->anchors_held == 0) {
        show_nothing(ctx);
        return;
    }
    ctx->ptype = ctx->ptype_coded = 1;
    wmvdec_swap_b_ref(ctx);
    copy_planes(ctx, ctx->b_set, ctx->ref_set);
    wmvdec_refresh_plane_pointers(ctx);
    ctx->anchors_held = 2;
    show(ctx, ctx->ref_y, ctx->ref_u, ctx->ref_v);
}

// An I or P picture of a stream with B pictures: the newest anchor moves to the reference
// planes, the new one is decoded into the current planes and kept as the B planes.
int decode_anchor(wmvdec_ctx *ctx, bool intra) {
    bool first = ctx->anchors_held == 0;
    if (!first) wmvdec_swap_b_ref(ctx);
    int status = intra ? decode_intra(ctx) : decode_predicted(ctx);
    if (status != 0) return status;
    wmvdec_swap_b_cur(ctx);
    wmvdec_pad_plane_set(ctx, ctx->b_y, ctx->b_u, ctx->b_v);
    if (intra && !first) ctx->anchor_is_intra = 1;
    if (!intra) ctx->anchor_is_intra = 0;
    if (first) {
        show_nothing(ctx);
        ctx->anchors_held = 1;
    } else {
        show(ctx, ctx->ref_y, ctx->ref_u, ctx->ref_v);
        ctx->anchors_held = 2;
    }
    return 0;
}
}  // namespace

void wmvdec_update_mc_round(wmvdec_ctx *ctx) {
    if (ctx->flipflop_rounding) ctx->mc_round = ctx->rounding_control == 1 ? 0 : 0x10000;
}

int wmvdec_reset(wmvdec_ctx *ctx) {
    if (!ctx) return WMVDEC_CORE_NO_CONTEXT;
    ctx->have_reference = 0;
    ctx->anchors_held = 0;
    if (ctx->version == 6) {
        ctx->picture_count = 0;
        ctx->b_supported = 1;
        ctx->ptype_coded = 0;
        ctx->bi_picture = 0;
        ctx->anchor_is_intra = 0;
        if (ctx->sprite_mode) {
            wmvdec_clear_planes(ctx, ctx->cur_set);
            wmvdec_clear_planes(ctx, ctx->ref_set);
        }
    }
    return 0;
}

namespace {
int decode_frame(wmvdec_ctx *ctx, uint32_t mode);
}

// The newest anchor of a stream with B pictures leaves only when the next one arrives; at the
// end of the stream nothing follows, so it leaves here. The decoder then waits for an I picture.
int wmvdec_decode_end(wmvdec_ctx *ctx) {
    if (!ctx) return WMVDEC_CORE_NO_CONTEXT;
    wmvdec_forget_kept_output(ctx);
    if (ctx->max_b_frames > 0 && ctx->have_reference && ctx->anchors_held > 0) {
        show(ctx, ctx->b_y, ctx->b_u, ctx->b_v);
        wmvdec_prepare_output(ctx);
    } else {
        show_nothing(ctx);
    }
    wmvdec_reset(ctx);
    return 0;
}

// A reduced-range or reduced-resolution picture becomes a reference as decoded; what leaves for
// display is expanded to the full range and brought to the display size.
int wmvdec_decode_frame(wmvdec_ctx *ctx, uint32_t mode) {
    if (!ctx) return WMVDEC_CORE_NO_CONTEXT;
    wmvdec_forget_kept_output(ctx);
    int status = decode_frame(ctx, mode);
    if (status == 0) wmvdec_prepare_output(ctx);
    return status;
}

namespace {
int decode_frame(wmvdec_ctx *ctx, uint32_t mode) {
    if (!ctx) return WMVDEC_CORE_NO_CONTEXT;
    uint32_t mode_nibble = (mode >> 16) & 15;
    if (ctx->sprite_mode) {
        show_current(ctx);
        return 0;
    }
    const uint8_t *buffer = nullptr;
    int32_t length = 0;
    int32_t more = 0;
    if (wmvdec_start_unit(ctx, &buffer, &length, &more) != 0) return WMVDEC_CORE_EMPTY_INPUT;

    if (length == 1 && more == 0) {
        if (mode_nibble != 1) {
            ctx->picture_ready = 0;
            return 0;
        }
        if (ctx->max_b_frames > 0) {
            skip_marker_picture(ctx);
        } else if (ctx->have_reference) {
            show_current(ctx);
        } else {
            show_nothing(ctx);
        }
        return 0;
    }

    ctx->prev_ptype_coded = ctx->ptype_coded;
    ++ctx->picture_count;
    if (ctx->version == 6) {
        ctx->intra_ac_tables[0] = &ctx->ac_sets[3];
        ctx->inter_ac_tables[0] = &ctx->ac_sets[2];
        for (int32_t &word : ctx->bitplane_mode) word = 7;
    }
    int status = wmvdec_parse_picture_header(ctx);
    if (status != 0) return status;
    // After the header: a multi-resolution picture may be narrower than the stream.
    wmvdec_select_inter_decoders(ctx);
    ctx->escape3_pending = 1;
    if (mode_nibble != 1) {
        ctx->picture_ready = 0;
        return 0;
    }

    bool b_like = ctx->ptype_coded == 2;
    if (ctx->max_b_frames > 0 && b_like) {
        // B and BI pictures are shown at once and never become anchors.
        if (ctx->anchors_held < 2) {
            if (!ctx->bi_picture) ctx->ptype = 2;
            show_nothing(ctx);
            return 0;
        }
        if (ctx->bi_picture) {
            status = decode_intra(ctx);
        } else {
            wmvdec_update_mc_round(ctx);
            ctx->cur_set->range_reduced = ctx->rangeredfrm;
            ctx->cur_set->respic = ctx->respic;
            status = ctx->decode_b_picture ? ctx->decode_b_picture(ctx) : WMVDEC_CORE_UNSUPPORTED;
        }
        if (status != 0) return status;
        show_current(ctx);
        return 0;
    }

    if (ctx->ptype == 0) {
        ctx->have_reference = 1;
        if (ctx->version == 6) ctx->rangeredfrm_ref = ctx->rangeredfrm;
        if (ctx->max_b_frames > 0) return decode_anchor(ctx, true);
        wmvdec_swap_cur_ref(ctx);
        status = decode_intra(ctx);
        if (status != 0) return status;
        show_current(ctx);
        return 0;
    }

    if (!ctx->have_reference) return WMVDEC_CORE_NO_REFERENCE;
    wmvdec_update_mc_round(ctx);
    if (ctx->max_b_frames > 0) return decode_anchor(ctx, false);
    wmvdec_swap_cur_ref(ctx);
    // A reference at another resolution is padded by its resampling.
    if (!ctx->multires || ctx->respic == ctx->prev_respic)
        wmvdec_pad_plane_set(ctx, ctx->ref_y, ctx->ref_u, ctx->ref_v);
    status = decode_predicted(ctx);
    if (status != 0) return status;
    if (ctx->ptype_coded == 1) ctx->anchor_is_intra = 0;
    show_current(ctx);
    return 0;
}
}  // namespace
