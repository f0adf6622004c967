// Multi-resolution coding of WMV3: one geometry per resolution index, the switch between them,
// the resampling of the reference to the resolution of the next picture, and the full-size
// output of pictures coded at a reduced resolution.

#include "codecs/wmv/multires.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/wmv/context.h"
#include "codecs/wmv/inter_v9.h"
#include "codecs/wmv/pixel_kernels.h"

namespace {
// Vertical and horizontal factor by the sum of the two indices.
const int factor_table[2][6] = {{0, 1, 2, 2, 2, 1}, {0, 2, 1, 2, 1, 2}};

// Takes a snapshot of the size, stride and origin fields in the context. wmvdec_multires_select
// writes the same fields back, so a field added to the geometry has to be handled in both places.
wmvdec_multires_geometry current_geometry(const wmvdec_ctx *ctx) {
    wmvdec_multires_geometry g;
    g.aligned_width = ctx->aligned_width;
    g.chroma_width = ctx->chroma_width;
    g.aligned_height = ctx->aligned_height;
    g.chroma_height = ctx->chroma_height;
    g.width = ctx->width;
    g.height = ctx->height;
    g.aligned_width_padded = ctx->aligned_width_padded;
    g.chroma_width_padded = ctx->chroma_width_padded;
    g.size_is_aligned = ctx->size_is_aligned;
    g.mb_width = ctx->mb_width;
    g.mb_height = ctx->mb_height;
    g.mb_count = ctx->mb_count;
    g.mb_last_col = ctx->mb_last_col;
    g.y_stride = ctx->y_stride;
    g.uv_stride = ctx->uv_stride;
    g.y_plane_rows = ctx->y_plane_rows;
    g.uv_plane_rows = ctx->uv_plane_rows;
    g.y_origin = ctx->y_origin;
    g.uv_origin = ctx->uv_origin;
    g.y_mb_row_step = ctx->y_mb_row_step;
    g.uv_mb_row_step = ctx->uv_mb_row_step;
    return g;
}

// Derives the fields that depend on the width, strides and origins included; size_is_aligned and
// mb_count are left to the caller. With hw 96 and lp 32 the stride is 160, and the origin skips 32
// rows and 32 columns: 32 * 160 + 32 = 5152.
void set_widths(wmvdec_multires_geometry *g, const wmvdec_multires_geometry &full, int hw, int w, int lp,
                int cp) {
    g->aligned_width = hw;
    g->chroma_width = hw / 2;
    g->width = w >> 1;
    g->aligned_width_padded = hw + lp;
    g->chroma_width_padded = hw / 2 + cp;
    g->mb_width = hw / 16;
    g->mb_last_col = hw / 16 - 1;
    g->y_stride = hw + 2 * lp;
    g->uv_stride = hw / 2 + 2 * cp;
    g->y_origin = lp * g->y_stride + lp;
    g->uv_origin = cp * g->uv_stride + cp;
    g->y_mb_row_step = 16 * g->y_stride;
    g->uv_mb_row_step = 8 * g->uv_stride;
    (void)full;
}

// Touches just the row counts: strides and origins depend on the width and padding alone, so they
// stay valid when only the height is halved.
void set_heights(wmvdec_multires_geometry *g, int hh, int h, int lp, int cp) {
    g->aligned_height = hh;
    g->chroma_height = hh / 2;
    g->height = h >> 1;
    g->mb_height = hh / 16;
    g->y_plane_rows = hh + 2 * lp;
    g->uv_plane_rows = hh / 2 + 2 * cp;
}

// Takes the extents from g rather than from the context, because the planes may belong to another
// resolution than the selected one.
void pad_with(wmvdec_ctx *ctx, const wmvdec_multires_geometry &g, uint8_t *y, uint8_t *u, uint8_t *v) {
    ctx->pad_luma(y, 0, g.aligned_height, g.y_origin, 1, 1, g.aligned_width, g.aligned_width_padded,
                  g.y_stride);
    ctx->pad_chroma(u, v, 0, g.chroma_height, g.uv_origin, 1, 1, g.chroma_width, g.chroma_width_padded,
                    g.uv_stride);
}

// Copies every h-th sample of every v-th row of a w x h work area onto the destination rows.
void decimate(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int height, int fv,
              int fh) {
    // Running forwards allows source and destination to be the same plane while dst_stride is no
    // larger than src_stride: a write then never lands beyond the sample just read. With fh 2
    // columns 0, 2, 4 move to 0, 1, 2.
    for (int i = 0; i * fv < height; ++i)
        for (int j = 0; j * fh < width; ++j) dst[i * dst_stride + j] = src[i * fv * src_stride + j * fh];
}

// Spreads a reduced plane over the full grid: every fh-th sample of every fv-th row of a width x
// height area. From the last sample backwards: source and destination may share the plane.
void scatter(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int height, int fv,
             int fh) {
    // Starts at the last multiple of the factor inside the area: height 16 with fv 2 starts at row
    // 14, read from source row 7. The positions in between are not written here and are left for
    // the up-sampling kernels.
    for (int i = (height - 1) / fv * fv; i >= 0; i -= fv)
        for (int j = (width - 1) / fh * fh; j >= 0; j -= fh)
            dst[i * dst_stride + j] = src[i / fv * src_stride + j / fh];
}

// Brings three planes of geometry `from` to the grid of `to` by the factors fv and fh: spread,
// then filled in by the up-sampling kernels, rows before columns.
int upsample_planes(const wmvdec_ctx *ctx, const wmvdec_multires_geometry &from, const uint8_t *src_y,
                    const uint8_t *src_u, const uint8_t *src_v, const wmvdec_multires_geometry &to,
                    uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, int fv, int fh) {
    // Checked before anything is written, so a missing kernel leaves the destination planes
    // untouched.
    if ((fh == 2 && !ctx->resample_up_h) || (fv == 2 && !ctx->resample_up_v)) return WMVDEC_CORE_UNSUPPORTED;
    scatter(src_y, from.y_stride, dst_y, to.y_stride, to.aligned_width, to.aligned_height, fv, fh);
    scatter(src_u, from.uv_stride, dst_u, to.uv_stride, to.chroma_width, to.chroma_height, fv, fh);
    scatter(src_v, from.uv_stride, dst_v, to.uv_stride, to.chroma_width, to.chroma_height, fv, fh);
    // With fv 2 just the even rows hold samples at this point, and fv is handed to the horizontal
    // kernel. The vertical kernel has to come second, as it works on rows that are already
    // complete across.
    if (fh == 2)
        ctx->resample_up_h(dst_y, dst_u, dst_v, fv, to.aligned_width, to.aligned_height, to.chroma_width,
                           to.chroma_height, to.y_stride, to.uv_stride);
    if (fv == 2)
        ctx->resample_up_v(dst_y, dst_u, dst_v, to.aligned_width, to.aligned_height, to.chroma_width,
                           to.chroma_height, to.y_stride, to.uv_stride);
    return 0;
}

// One resampling step from the reference's index to the current one (a single direction).
int resample_step(wmvdec_ctx *ctx, int from, int to) {
    // Expects the context to hold the geometry of the target already. The reference is therefore
    // addressed through the table entry for from, and the current planes, which receive the
    // result, through the context.
    const wmvdec_multires_geometry &g = ctx->multires_geometry[from];
    uint8_t *src[3] = {ctx->ref_y + g.y_origin, ctx->ref_u + g.uv_origin, ctx->ref_v + g.uv_origin};
    uint8_t *dst[3] = {ctx->cur_y + ctx->y_origin, ctx->cur_u + ctx->uv_origin, ctx->cur_v + ctx->uv_origin};
    int status;
    if (from < to) {
        // A larger index means fewer samples here, as a step down goes from 0 to another index or
        // from 1 or 2 to 3.
        if (!ctx->size_is_aligned) pad_with(ctx, g, ctx->ref_y, ctx->ref_u, ctx->ref_v);
        status = wmvdec_multires_downsample(ctx, src[0], src[1], src[2], dst[0], dst[1], dst[2]);
    } else {
        status = wmvdec_multires_upsample(ctx, src[0], src[1], src[2], dst[0], dst[1], dst[2]);
    }
    // Returns before the swap, so after a failure prev_respic and the roles of the plane sets are
    // unchanged.
    if (status != 0) return status;
    std::memset(ctx->mb_unchanged, 0, size_t(ctx->mb_count));
    // The result was written to the current planes, so the swap must come before the index is
    // stored in ref_set and before the borders are padded.
    wmvdec_swap_cur_ref(ctx);
    ctx->ref_set->respic = to;
    wmvdec_pad_plane_set(ctx, ctx->ref_y, ctx->ref_u, ctx->ref_v);
    ctx->prev_respic = to;
    return 0;
}
}  // namespace

// Must run while the context holds the full-size geometry, because that is the base of the four
// entries; from a reduced one the sizes would be halved twice. Index 1 halves the width, 2 the
// height and 3 both.
void wmvdec_multires_init(wmvdec_ctx *ctx) {
    wmvdec_multires_geometry full = current_geometry(ctx);
    int aw = full.aligned_width, ah = full.aligned_height, w = full.width, h = full.height;
    int lp = ctx->luma_pad, cp = ctx->chroma_pad;
    // Halved sizes are rounded up to whole macroblocks: an aligned width of 176 gives 88, then 96,
    // or 6 macroblocks.
    int hw = ((aw >> 1) + 15) & ~15, hh = ((ah >> 1) + 15) & ~15;
    wmvdec_multires_geometry *r = ctx->multires_geometry;
    r[0] = full;
    r[1] = full;
    set_widths(&r[1], full, hw, w, lp, cp);
    // Compares the rounded size with the halved picture size, so a width of 176 gives 96 against
    // 88 and the flag is false.
    r[1].size_is_aligned = hw == (w >> 1) && ah == h;
    r[1].mb_count = r[1].mb_width * r[1].mb_height;
    r[2] = full;
    set_heights(&r[2], hh, h, lp, cp);
    r[2].size_is_aligned = aw == w && hh == (h >> 1);
    r[2].mb_count = r[2].mb_width * r[2].mb_height;
    // Starts from the half-width entry, so only the height fields need recomputing. The macroblock
    // count must follow, since it depends on both dimensions.
    r[3] = r[1];
    set_heights(&r[3], hh, h, lp, cp);
    r[3].size_is_aligned = hw == (w >> 1) && hh == (h >> 1);
    r[3].mb_count = r[3].mb_width * r[3].mb_height;
}

// Makes one geometry current by copying it into the context; the planes themselves are neither
// moved nor resampled. The pad_ fields take the same values as the aligned sizes and must change
// with them.
void wmvdec_multires_select(wmvdec_ctx *ctx, int index) {
    const wmvdec_multires_geometry &g = ctx->multires_geometry[index & 3];
    // Has to be evaluated before the assignments below overwrite the old macroblock dimensions.
    bool changed = g.mb_width != ctx->mb_width || g.mb_height != ctx->mb_height;
    ctx->aligned_width = ctx->pad_width = g.aligned_width;
    ctx->chroma_width = ctx->pad_chroma_width = g.chroma_width;
    ctx->aligned_height = ctx->pad_height = g.aligned_height;
    ctx->chroma_height = ctx->pad_chroma_height = g.chroma_height;
    ctx->width = g.width;
    ctx->height = g.height;
    ctx->aligned_width_padded = g.aligned_width_padded;
    ctx->chroma_width_padded = g.chroma_width_padded;
    ctx->size_is_aligned = g.size_is_aligned;
    ctx->mb_width = g.mb_width;
    ctx->mb_height = g.mb_height;
    ctx->mb_count = g.mb_count;
    ctx->mb_last_col = g.mb_last_col;
    ctx->y_stride = g.y_stride;
    ctx->uv_stride = g.uv_stride;
    ctx->y_plane_rows = g.y_plane_rows;
    ctx->uv_plane_rows = g.uv_plane_rows;
    ctx->y_origin = g.y_origin;
    ctx->uv_origin = g.uv_origin;
    ctx->y_mb_row_step = g.y_mb_row_step;
    ctx->uv_mb_row_step = g.uv_mb_row_step;
    // These pointers include the origin offset, so they go stale when the stride changes and are
    // rebuilt from the plane starts.
    ctx->ref_y_origin = ctx->ref_y + ctx->y_origin;
    ctx->b_y_origin = ctx->b_y + ctx->y_origin;
    // The edge bits depend just on the macroblock dimensions, so equal dimensions leave them
    // valid. Otherwise they are rebuilt, as both the record index and the last row and column
    // move; a picture of one macroblock gets 1 + 2 + 4 + 8 = 15.
    if (!changed) return;
    // The picture-edge bits of the macroblock records follow the geometry.
    for (int row = 0; row < ctx->mb_height; ++row)
        for (int col = 0; col < ctx->mb_width; ++col)
            ctx->mb_infos[row * ctx->mb_width + col].edge_bits = (col == 0 ? 1 : 0) | (row == 0 ? 2 : 0) |
                                                                 (col == ctx->mb_width - 1 ? 4 : 0) |
                                                                 (row == ctx->mb_height - 1 ? 8 : 0);
}

int wmvdec_multires_resample_reference(wmvdec_ctx *ctx) {
    int c = ctx->respic & 3, p = ctx->prev_respic & 3;
    if (c == p) return 0;
    // The reference is left as it is, but prev_respic still advances, so the next call compares
    // against the index of this picture.
    if (ctx->max_b_frames == 0 && ctx->ptype != 1) {
        ctx->prev_respic = c;
        return 0;
    }
    // Indices that differ in one direction, or where one side is full size, take a single step;
    // this path relies on the geometry of c being selected already.
    if (p + c != 3 || p == 0 || c == 0) return resample_step(ctx, p, c);
    // Half width and half height are one dimension up and the other down apart: through the
    // full resolution.
    wmvdec_multires_select(ctx, 0);
    int status = resample_step(ctx, p, 0);
    // Selected again before the status is tested, so that a failed first step also leaves the
    // context in the geometry of the current picture.
    wmvdec_multires_select(ctx, c);
    if (status != 0) return status;
    return resample_step(ctx, 0, c);
}

// Filters at the source size and stride, then keeps every second sample in the halved directions.
// When both directions are halved the source planes serve as the second work area and are
// overwritten.
int wmvdec_multires_downsample(wmvdec_ctx *ctx, uint8_t *src_y, uint8_t *src_u, uint8_t *src_v,
                               uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v) {
    // The source geometry comes from prev_respic, so prev_respic may be updated only after this
    // call.
    const wmvdec_multires_geometry &g = ctx->multires_geometry[ctx->prev_respic & 3];
    int sum = (ctx->prev_respic & 3) + (ctx->respic & 3);
    // The sum of the indices picks the factors: from 1 to 3 it is 4, giving fv 2 and fh 1, as the
    // width is already halved. The indices must differ, because 3 + 3 would lie outside the table.
    int fv = factor_table[0][sum], fh = factor_table[1][sum];
    if ((fh == 2 && !ctx->resample_down_h) || (fv == 2 && !ctx->resample_down_v))
        return WMVDEC_CORE_UNSUPPORTED;
    // Rounding to 32 makes the halved size a whole number of macroblocks, matching
    // wmvdec_multires_init: 176 becomes 192, and half of that is 96. The extra 16 columns lie in
    // the border to the right of the picture.
    int lw = fh == 2 ? (g.aligned_width + 31) & ~31 : g.aligned_width;
    int lh = fv == 2 ? (g.aligned_height + 31) & ~31 : g.aligned_height;
    int cw = lw / 2, ch = lh / 2;
    int ys = g.y_stride, cs = g.uv_stride;
    if (fh == 2) ctx->resample_down_h(src_y, src_u, src_v, dst_y, dst_u, dst_v, lw, lh, cw, ch, ys, cs);
    // Tracks which planes hold the latest filter result: dst after a single pass, src after both.
    uint8_t *last[3] = {dst_y, dst_u, dst_v};
    if (fv == 2) {
        if (fh == 2) {
            ctx->resample_down_v(dst_y, dst_u, dst_v, src_y, src_u, src_v, lw, lh, cw, ch, ys, cs);
            last[0] = src_y;
            last[1] = src_u;
            last[2] = src_v;
        } else {
            ctx->resample_down_v(src_y, src_u, src_v, dst_y, dst_u, dst_v, lw, lh, cw, ch, ys, cs);
        }
    }
    // After a single pass this compacts the destination in place, from the source stride to the
    // stride of the new geometry, relying on the forward order in decimate.
    decimate(last[0], ys, dst_y, ctx->y_stride, lw, lh, fv, fh);
    decimate(last[1], cs, dst_u, ctx->uv_stride, cw, ch, fv, fh);
    decimate(last[2], cs, dst_v, ctx->uv_stride, cw, ch, fv, fh);
    return 0;
}

// Reads with the geometry of prev_respic and writes with the one selected in the context, so the
// target has to be selected first.
int wmvdec_multires_upsample(wmvdec_ctx *ctx, uint8_t *src_y, uint8_t *src_u, uint8_t *src_v, uint8_t *dst_y,
                             uint8_t *dst_u, uint8_t *dst_v) {
    const wmvdec_multires_geometry &g = ctx->multires_geometry[ctx->prev_respic & 3];
    int sum = (ctx->prev_respic & 3) + (ctx->respic & 3);
    return upsample_planes(ctx, g, src_y, src_u, src_v, current_geometry(ctx), dst_y, dst_u, dst_v,
                           factor_table[0][sum], factor_table[1][sum]);
}

// Copies whole planes, borders included, so that the picture can still be shown after its plane
// set has been changed. Sizes come from the context, so the call belongs at a time when the
// geometry of the set is selected.
void wmvdec_keep_for_output(wmvdec_ctx *ctx, const wmvdec_plane_set *set) {
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    if (!st) return;
    size_t luma = size_t(ctx->y_stride) * size_t(ctx->y_plane_rows);
    size_t chroma = size_t(ctx->uv_stride) * size_t(ctx->uv_plane_rows);
    try {
        st->kept_y.assign(set->y, set->y + luma);
        st->kept_u.assign(set->u, set->u + chroma);
        st->kept_v.assign(set->v, set->v + chroma);
    } catch (const std::bad_alloc &) {
        // Some vectors may already be overwritten, so the copy is disowned and output falls back
        // to the planes of the set.
        st->kept_set = nullptr;
        return;
    }
    // Set only after the three copies succeed. The range flag is saved with them, because the flag
    // in the set can change later.
    st->kept_set = set;
    st->kept_range_reduced = set->range_reduced;
}

void wmvdec_forget_kept_output(wmvdec_ctx *ctx) {
    // Dropping the pointer is enough, as wmvdec_prepare_output uses the kept planes just when
    // kept_set matches the picture shown.
    if (ctx->v9) ctx->v9->kept_set = nullptr;
}

void wmvdec_prepare_output(wmvdec_ctx *ctx) {
    // Defaults for the early returns below: the output planes are described by the geometry
    // selected now.
    ctx->out_y_origin = ctx->y_origin;
    ctx->out_uv_origin = ctx->uv_origin;
    ctx->out_y_stride = ctx->y_stride;
    ctx->out_uv_stride = ctx->uv_stride;
    if (ctx->version != 6 || !ctx->picture_ready) return;
    const wmvdec_plane_set *shown = nullptr;
    for (const wmvdec_plane_set *set : {ctx->cur_set, ctx->ref_set, ctx->b_set})
        if (set && set->y == ctx->out_y) shown = set;
    if (!shown) return;
    // The index stored with the picture counts, not the one in the context, which may already have
    // moved on to another resolution.
    int respic = ctx->multires ? shown->respic & 3 : 0;
    const wmvdec_multires_geometry g = ctx->multires ? ctx->multires_geometry[respic] : current_geometry(ctx);
    ctx->out_y_origin = g.y_origin;
    ctx->out_uv_origin = g.uv_origin;
    ctx->out_y_stride = g.y_stride;
    ctx->out_uv_stride = g.uv_stride;
    bool reduced = shown->range_reduced;
    // The kept copy has the same layout as the planes, so the origins and strides set above still
    // apply; only the pointers and the range flag change.
    if (ctx->v9 && ctx->v9->kept_set == shown) {
        ctx->out_y = ctx->v9->kept_y.data();
        ctx->out_u = ctx->v9->kept_u.data();
        ctx->out_v = ctx->v9->kept_v.data();
        reduced = ctx->v9->kept_range_reduced;
    }
    // A full-size picture in full range is output straight from its planes, without another copy.
    if (!reduced && respic == 0) return;
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    if (!st) return;
    const wmvdec_multires_geometry &full = ctx->multires ? ctx->multires_geometry[0] : g;
    size_t luma = size_t(full.y_stride) * size_t(full.y_plane_rows);
    size_t chroma = size_t(full.uv_stride) * size_t(full.uv_plane_rows);
    try {
        // Sized for full resolution even when just the expansion is needed; a reduced picture
        // takes no more room than that, and repeated calls at one size keep the storage.
        for (auto *buffer : {&st->expanded_y, &st->output_y}) buffer->resize(luma);
        for (auto *buffer : {&st->expanded_u, &st->expanded_v, &st->output_u, &st->output_v})
            buffer->resize(chroma);
    } catch (const std::bad_alloc &) {
        // The out_ fields still describe the stored picture consistently here, so it leaves as it
        // is, neither expanded nor enlarged.
        return;
    }
    if (reduced) {
        // The planes stay in reduced range: later pictures predict from them.
        const uint8_t *clip = wmvdec_build_clip_table();
        auto expand = [clip](uint8_t *dst, const uint8_t *src, size_t n) {
            // Doubles the distance from 128: 128 looks up entry 128 and 100 looks up entry 72. The
            // index runs from -128 to 382, so the table has to be readable on both sides of
            // 0..255.
            for (size_t i = 0; i < n; ++i) dst[i] = clip[2 * src[i] - 128];
        };
        // Expands whole planes with the stride of the picture, borders included, so the origins
        // set earlier stay valid for the expanded buffers.
        expand(st->expanded_y.data(), ctx->out_y, size_t(g.y_stride) * size_t(g.y_plane_rows));
        expand(st->expanded_u.data(), ctx->out_u, size_t(g.uv_stride) * size_t(g.uv_plane_rows));
        expand(st->expanded_v.data(), ctx->out_v, size_t(g.uv_stride) * size_t(g.uv_plane_rows));
        ctx->out_y = st->expanded_y.data();
        ctx->out_u = st->expanded_u.data();
        ctx->out_v = st->expanded_v.data();
    }
    // The target below is index 0, so respic by itself is the index sum that factor_table expects.
    if (respic == 0) return;
    // A reduced picture leaves at the display size.
    if (upsample_planes(ctx, g, ctx->out_y + g.y_origin, ctx->out_u + g.uv_origin, ctx->out_v + g.uv_origin,
                        full, st->output_y.data() + full.y_origin, st->output_u.data() + full.uv_origin,
                        st->output_v.data() + full.uv_origin, factor_table[0][respic],
                        factor_table[1][respic]) != 0)
        return;
    // Pointers, origins and strides change together, and only after the up-sampling succeeded; if
    // it fails, the output still describes the reduced picture correctly.
    ctx->out_y = st->output_y.data();
    ctx->out_u = st->output_u.data();
    ctx->out_v = st->output_v.data();
    ctx->out_y_origin = full.y_origin;
    ctx->out_uv_origin = full.uv_origin;
    ctx->out_y_stride = full.y_stride;
    ctx->out_uv_stride = full.uv_stride;
}
