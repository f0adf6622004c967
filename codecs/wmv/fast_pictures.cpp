// Version 6 P and B pictures through the fast macroblock record: packed MV planes, prediction into
// the packed prediction buffers and residuals through the packed transforms. The bitstream syntax
// is that of the ordinary path, which also decodes the intra blocks of both.

#include <algorithm>
#include <cstring>

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/fast_transforms.h"
#include "codecs/wmv/inter_v9.h"
#include "codecs/wmv/mc_kernels.h"

namespace {
// A macroblock's header, and whether its first coded inter block is still to come (with TTMB).
struct MbState : wmvdec_v9_mb_header {
    // Set at the start of a macroblock's blocks when the transform type is sent per macroblock,
    // and cleared by inter_residual after the first coded inter block. Intra blocks do not clear
    // it.
    bool first = false;
};

// Luma blocks 0..3 of a 16x16 prediction, U and V of the B path's buffers, in lanes.
const int block_lanes[6] = {0, 4, 160, 164, 320, 324};

// The residual of a coded inter block in the split layout of the packed transforms.
int inter_residual(wmvdec_fast_mb_ctx *rec, const wmvdec_v9_picture &pic, const wmvdec_mb_info *mb,
                   MbState *h, const int16_t **residual) {
    wmvdec_ctx *ctx = rec->dec;
    // Start from the macroblock's or the picture's transform type; a block-level code below may
    // replace both kind and pattern.
    int kind = ctx->ttmb_per_mb ? h->mb_tt : ctx->ttfrm;
    int pattern = h->subblk_pattern;
    if (!h->first && h->tt_block_level) {
        int s = wmvdec_vlc_decode(ctx->bits, *ctx->ttblk_table);
        // The code indexes eight-entry tables, so a failed or out-of-range one must be refused
        // before the lookups.
        if (s < 0 || s > 7) return WMVDEC_CORE_OVERRUN;
        kind = wmvdec_tt_kind[s];
        pattern = wmvdec_tt_pattern[s];
    }
    const wmvdec_ac_table *set = ctx->per_mb_rl_picture ? ctx->inter_ac_tables[h->rl_index] : pic.inter_table;
    const wmvdec_quant_rec *q = &wmvdec_v9_quant(ctx, mb->quant_index);
    int status = 0;
    if (kind == 0) {
        status = wmvdec_fast_block_8x8(rec, set, q);
        *residual = rec->block_residual;
    } else {
        // Uncoded sub-blocks leave zeros.
        std::fill(rec->subblock_buf, rec->subblock_buf + 64, int16_t(0));
        *residual = rec->subblock_buf;
        if (kind == 1 || kind == 2) {
            // With rtm_flag, a block that has just read its own type already got its pattern from
            // the table, so no pattern bits follow. Without the flag, every block but the first
            // reads them.
            bool read_pattern = ctx->rtm_flag ? (!h->first && !h->tt_block_level) : !h->first;
            // The codes are 0 for both sub-blocks, 11 for the first alone and 10 for the second
            // alone. The conditional reads the second bit only when the first is 1.
            if (read_pattern) pattern = wmvdec_bit(ctx) == 0 ? 3 : (wmvdec_bit(ctx) ? 2 : 1);
            for (int sub = 0; sub < 2 && status == 0; ++sub)
                if (pattern & (sub == 0 ? 2 : 1))
                    status = kind == 1 ? wmvdec_fast_block_8x4(rec, set, q, sub)
                                       : wmvdec_fast_block_4x8(rec, set, q, sub);
        } else {
            // The 4x4 pattern is read for the first block too. The code plus one gives 1..15, so
            // at least one quadrant is coded; code 9 gives pattern 10, binary 1010, which selects
            // quadrants 0 and 2.
            int s = wmvdec_vlc_decode(ctx->bits, *ctx->subblkpat_table);
            if (s < 0 || s > 14) return WMVDEC_CORE_OVERRUN;
            pattern = s + 1;
            for (int quadrant = 0; quadrant < 4 && status == 0; ++quadrant)
                if (pattern & (8 >> quadrant)) status = wmvdec_fast_block_4x4(rec, set, q, quadrant);
        }
    }
    if (status != 0) return status;
    h->first = false;
    // A read past the end of the data may still have given plausible levels, so the reader's flag
    // is checked before the residual is used.
    return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
}

// An intra block written as 128 plus its residual; the residual is also kept for the overlap
// smoothing of P pictures when `band` is set.
int fast_intra_block(wmvdec_fast_mb_ctx *rec, const wmvdec_v9_picture &pic, wmvdec_mb_info *mb,
                     const MbState &h, int col, int row, int b, uint8_t *dst, int stride, int16_t *band,
                     int band_pitch) {
    // A constant prediction of 128, built on first use, lets intra blocks go through the same
    // add_residual kernel as inter blocks.
    static const uint16_t *const mid_grey = [] {
        static uint16_t lanes[8 * 20];
        std::fill(lanes, lanes + 8 * 20, uint16_t(128));
        return lanes;
    }();
    wmvdec_ctx *ctx = rec->dec;
    int16_t pred[16];
    // These defaults stand when no neighbour is chosen; the null predictor passed below then turns
    // prediction off.
    int shift = -1, from_top = 1;
    const int chosen = pic.b_picture
                           ? wmvdec_choose_intra_pred_fast_b(rec, mb, b, col, row, &shift, &from_top, pred)
                           : wmvdec_choose_intra_pred_fast(rec, mb, b, col, row, &shift, &from_top, pred);
    // Chroma blocks take their AC table from the inter set even when intra; only luma uses the
    // intra set.
    const wmvdec_ac_table *set =
        b < 4 ? (ctx->per_mb_rl_picture ? ctx->intra_ac_tables[h.rl_index] : pic.intra_table)
              : (ctx->per_mb_rl_picture ? ctx->inter_ac_tables[h.rl_index] : pic.inter_table);
    // The block's own record is written even when no neighbour was chosen, because later blocks
    // may predict from it. The coded-block bit of block b is bit b of cbp.
    int status = wmvdec_fast_decode_intra_block(
        ctx, rec, set, b, ctx->scan_8x8, (mb->cbp >> b) & 1, chosen ? pred : nullptr, from_top, shift,
        wmvdec_fast_intra_record(ctx, col, row, b), &wmvdec_v9_quant(ctx, mb->quant_index));
    if (status != 0) return status;
    // The intra decoder leaves the row mask in the context, so it is copied to keep the record in
    // step with its packed coefficients.
    rec->row_mask = ctx->row_mask;
    wmvdec_idct_8x8_intra_fast(rec->block_residual, rec->coef_packed, 0, rec->row_mask);
    rec->add_residual(dst, mid_grey, rec->block_residual, stride);
    if (band) {
        // Split layout: even columns in the first 32 values, odd ones in the second, 4 a row.
        const int16_t *res = rec->block_residual;
        // Puts the samples back into natural column order without the 128. Row 1, column 3 comes
        // from res[32 + 4 + 1] = res[37].
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) band[r * band_pitch + c] = res[(c & 1) * 32 + 4 * r + (c >> 1)];
    }
    return 0;
}

// The picture's MV state copied into a record, and its kernels set up anew.
void refresh_record(wmvdec_fast_mb_ctx *rec, wmvdec_ctx *ctx, wmvdec_fast_state *fs, bool for_b) {
    // Attaching comes first because it fills the geometry and kernels; for a B record the bilinear
    // table is then replaced by its own.
    wmvdec_fast_record_attach(rec, ctx);
    if (for_b) wmvdec_install_qpel_tables(rec, true);
    // The plane pointers are taken again for each picture, as a vector that has grown has new
    // storage.
    rec->mv_plane4 = fs->mv_plane4.data();
    rec->mv_plane1 = fs->mv_plane1.data();
    rec->colocated_mv_fast = fs->colocated_mv_fast.data();
    for (wmvdec_mb_motion_entry &e : rec->motion) e = wmvdec_mb_motion_entry{};
    // Modes 2 and 3 code vectors in half samples. Only mode 3 also selects the bilinear luma
    // filter below, so mode 2 pairs half-sample vectors with the bicubic one.
    rec->halfpel = ctx->mv_mode == 2 || ctx->mv_mode == 3 ? 1 : 0;
    rec->max_b_frames = ctx->max_b_frames;
    rec->fastuvmc = ctx->fastuvmc;
    rec->mv_range_x = ctx->mv_range_x;
    rec->mv_range_y = ctx->mv_range_y;
    rec->mv_mask_x = ctx->mv_mask_x;
    rec->mv_mask_y = ctx->mv_mask_y;
    rec->mv_bits_x = ctx->mv_bits_x;
    rec->mv_bits_y = ctx->mv_bits_y;
    rec->mv_vlc = ctx->mv_vlc;
    // The table depends on halfpel, which must therefore be set before this call.
    wmvdec_build_mvdata_table(rec->mvdata_table, rec->halfpel);
    rec->mc_mode[0] = ctx->mv_mode == 3 ? 0 : 1;
    rec->mc_mode[1] = 0;
    wmvdec_fast_set_rounding(rec, ctx->rounding_control);
    rec->mb_block_index = rec->mb_index = rec->mb_col2 = rec->mb_row2 = 0;
    rec->row_luma_offset = rec->row_chroma_offset = 0;
    rec->pred_mv = 0;
}

// ---- P pictures ----

// The predictor of a block (one_mv: the macroblock); 1 when a HYBRIDPRED bit follows.
int predict(wmvdec_fast_mb_ctx *rec, int row, int one_mv, int block) {
    // Odd blocks lie in the right half of the macroblock, one block column further on.
    const int block_col = rec->mb_col2 + (one_mv ? 0 : block & 1);
    // Blocks 2 and 3 of a four-MV macroblock always have a block row above them.
    if (row == 0 && (one_mv || block < 2))
        return wmvdec_pred_mv_first_row_fast(rec, block_col, one_mv, block);
    return wmvdec_pred_mv_fast(rec, block_col, one_mv, block);
}

// Turns the differential in the entry into the final vector, so it may run only once per entry and
// needs the pred_mv that predict left for this same block. Writing the plane at once lets the next
// block of the macroblock use it as a neighbour.
void reconstruct(wmvdec_fast_mb_ctx *rec, int block) {
    wmvdec_mb_motion_entry &e = rec->motion[block];
    const uint32_t w = wmvdec_reconstruct_mv_fast(rec, block, &e);
    rec->mv_plane4[rec->mb_block_index + rec->block_mv_offset[block]] = w;
    e.x = int16_t(wmvdec_mv_x(w));
    e.y = int16_t(wmvdec_mv_y(w));
}

// The index must lie inside the plane; callers test the picture's left and top edges first.
bool block_intra_at(const wmvdec_fast_mb_ctx *rec, int index) {
    return wmvdec_mv_is_intra(rec->mv_plane4[index]);
}

int fast_p_mb_header(wmvdec_fast_mb_ctx *rec, wmvdec_mb_info *mb, MbState *h, int col, int row) {
    wmvdec_ctx *ctx = rec->dec;
    // The picture quantiser as an index in half steps: pquant 5 with halfqp 1 gives 10, and pquant
    // 1 without it gives 1.
    mb->quant_index = 2 * ctx->pquant + ctx->halfqp - 1;
    mb->acpred = 0;
    // Mode 0 means that the flag is sent in each macroblock; otherwise the value already in mb
    // stands. The MV type bit comes before the skip bit.
    if (ctx->bitplane_mode[1] == 0) mb->mv_type = uint8_t(wmvdec_bit(ctx));
    if (ctx->bitplane_mode[0] == 0) mb->flags = uint8_t((mb->flags & ~WMVDEC_MB_SKIPPED) | wmvdec_bit(ctx));
    h->skipped = (mb->flags & WMVDEC_MB_SKIPPED) != 0;
    const bool four_mv = mb->mv_type == 1;
    // Skipped macroblocks and blocks without MVDATA rely on these zeros: no differential, not
    // intra, no hybrid choice.
    for (wmvdec_mb_motion_entry &e : rec->motion) e = wmvdec_mb_motion_entry{};
    auto hybrid_bit = [&](wmvdec_mb_motion_entry &e) { e.hybrid = uint8_t(wmvdec_bit(ctx) ? 2 : 1); };

    if (!four_mv) {
        wmvdec_mb_motion_entry &e = rec->motion[0];
        if (h->skipped) {
            mb->cbp = 0;
            h->no_residual = true;
            // A skipped macroblock has no MVDATA, but its hybrid bit is still present and must be
            // read to keep the bitstream in step.
            if (predict(rec, row, 1, 0)) hybrid_bit(e);
        } else {
            if (wmvdec_decode_mvdata_fast(rec, rec->mvdata_table, &e) != 0) return WMVDEC_CORE_OVERRUN;
            // predict has to run even for an intra macroblock's turn through this line, and stands
            // first for that reason; the hybrid bit itself is absent when the macroblock is intra.
            if (predict(rec, row, 1, 0) && !e.intra) hybrid_bit(e);
            if (wmvdec_v9_p_1mv_residual_header(ctx, mb, h, e.intra, e.more) != 0) return WMVDEC_CORE_OVERRUN;
        }
        reconstruct(rec, 0);
        const uint32_t w = rec->mv_plane4[rec->mb_block_index];
        // All four block positions get the vector, since neighbours predict per 8x8 block. The
        // intra flag is copied as well because the block layer tests it for each luma block.
        for (int b = 1; b < 4; ++b) {
            rec->mv_plane4[rec->mb_block_index + rec->block_mv_offset[b]] = w;
            rec->motion[b].intra = e.intra;
        }
        return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
    }

    if (h->skipped) {
        mb->cbp = 0;
        // Each block is finished before the next is predicted, since block 1 has block 0 as its
        // left neighbour. Four vectors remain even without a residual, so this macroblock still
        // goes through the block layer.
        for (int b = 0; b < 4; ++b) {
            if (predict(rec, row, 0, b)) hybrid_bit(rec->motion[b]);
            reconstruct(rec, b);
        }
        return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
    }
    // Bits 0 to 3 say which luma blocks carry MVDATA, not which have coefficients; only bits 4 and
    // 5 are coded-block bits already. A code of 0x21 means a vector for block 0 and coefficients
    // for block 5.
    const int coded = wmvdec_vlc_decode(ctx->bits, *ctx->cbp_vlc) & 63;
    int cbp = coded & 0x30, intra_mask = 0, intra_blocks = 0;
    bool ac_possible = false;
    for (int b = 0; b < 4; ++b) {
        wmvdec_mb_motion_entry &e = rec->motion[b];
        if ((coded & (1 << b)) && wmvdec_decode_mvdata_fast(rec, rec->mvdata_table, &e) != 0)
            return WMVDEC_CORE_OVERRUN;
        if (predict(rec, row, 0, b) && !e.intra) hybrid_bit(e);
        reconstruct(rec, b);
        if (e.intra) {
            ++intra_blocks;
            intra_mask |= 1 << b;
            const int pos = rec->mb_block_index + rec->block_mv_offset[b];
            // AC prediction needs an intra block to the left or above, which may belong to this
            // macroblock. The edge tests keep the lookups from reaching the end of the previous
            // row or before the plane.
            if ((rec->mb_col2 + (b & 1) > 0 && block_intra_at(rec, pos - 1)) ||
                (rec->mb_row2 + (b >> 1) > 0 && block_intra_at(rec, pos - rec->blocks_per_row)))
                ac_possible = true;
        }
        if (e.more) cbp |= 1 << b;
    }
    // Chroma is intra from three intra luma blocks on, which adds blocks 4 and 5 to the mask.
    // Their neighbours are whole macroblocks, so the marks come from mv_plane1.
    if (intra_blocks >= 3) {
        intra_mask |= 0x30;
        if ((col > 0 && wmvdec_mv_is_intra(rec->mv_plane1[rec->mb_index - 1])) ||
            (row > 0 && wmvdec_mv_is_intra(rec->mv_plane1[rec->mb_index - ctx->mb_width])))
            ac_possible = true;
    }
    if (wmvdec_v9_p_4mv_residual_header(ctx, mb, h, cbp, intra_blocks, intra_mask, ac_possible) != 0)
        return WMVDEC_CORE_OVERRUN;
    return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
}

// State shared by all macroblocks of one P picture. It is passed as const, but the record and
// overlap rows behind its pointers change with every macroblock.
struct PPicture {
    wmvdec_fast_mb_ctx *rec;
    wmvdec_v9_picture pic;
    wmvdec_overlap_rows *overlap;  // null without overlap smoothing
    uint8_t *cur[6];               // block origins of the macroblock at column 0 of row 0
    int stride[6];
};

// Rebuilds the six blocks in bitstream order, choosing intra or inter for each. It relies on
// wmvdec_finish_mb_mv_fast having pulled back the luma vectors and set the chroma ones.
int fast_p_mb_blocks(const PPicture &p, wmvdec_mb_info *mb, MbState *h, int col, int row, bool one_mv,
                     bool chroma_intra) {
    wmvdec_fast_mb_ctx *rec = p.rec;
    wmvdec_ctx *ctx = rec->dec;
    h->first = ctx->ttmb_per_mb != 0;
    const bool mb_intra = one_mv && rec->motion[0].intra;
    // One prediction serves all four luma blocks. The chroma predictions reuse pred_buf from its
    // start, which works because the luma blocks have been written out by then.
    if (one_mv && !mb_intra) wmvdec_mc_block_fast(rec, 0, 1);
    for (int b = 0; b < 6; ++b) {
        const bool luma = b < 4;
        uint8_t *dst = p.cur[b] + (luma ? rec->row_luma_offset : rec->row_chroma_offset);
        const bool intra = luma ? rec->motion[b].intra != 0 : chroma_intra;
        int status = 0;
        if (intra) {
            int16_t *band = nullptr;
            int pitch = 0;
            // The band spans the whole picture width, so a block's place follows from its column:
            // block 1 of macroblock 3 starts at 48 + 8 = 56.
            if (p.overlap) {
                pitch = luma ? 16 * ctx->mb_width : 8 * ctx->mb_width;
                band = p.overlap->intra_block_dst[b] + (luma ? 16 * col + 8 * (b & 1) : 8 * col);
            }
            status = fast_intra_block(rec, p.pic, mb, *h, col, row, b, dst, p.stride[b], band, pitch);
        } else {
            const uint16_t *pred = rec->pred_buf;
            if (one_mv && luma)
                pred += block_lanes[b];
            else
                wmvdec_mc_block_fast(rec, b, 0);
            // A coded block is written only after its residual decodes without error; an uncoded
            // one is the bare prediction.
            if ((mb->cbp >> b) & 1) {
                const int16_t *residual = nullptr;
                status = inter_residual(rec, p.pic, mb, h, &residual);
                if (status == 0) rec->add_residual(dst, pred, residual, p.stride[b]);
            } else {
                rec->store_pred(dst, pred, p.stride[b]);
            }
        }
        if (status != 0) return status;
    }
    return 0;
}

// ---- B pictures ----

// The shared B macroblock header, its differentials taken into motion entries 0 and 1.
int fast_b_mb_header(wmvdec_fast_mb_ctx *rec, const wmvdec_v9_picture &pic, wmvdec_mb_info *mb, MbState *h) {
    // The shared header leaves its differentials in the picture state. They are copied whatever
    // the status, so the caller must check it before using the entries.
    int status = wmvdec_v9_b_mb_header(pic, mb, h);
    for (int k = 0; k < 2; ++k) {
        const wmvdec_mv_diff &d = pic.st->mv_diff[k];
        wmvdec_mb_motion_entry &e = rec->motion[k];
        e.x = int16_t(d.dx);
        e.y = int16_t(d.dy);
        e.intra = d.intra ? 1 : 0;
        e.more = d.more ? 1 : 0;
    }
    return status;
}

// Predicts the macroblock at (col, row) from one anchor into a 24-row packed buffer.
void b_predict(wmvdec_fast_mb_ctx *rec, const uint8_t *y, const uint8_t *u, const uint8_t *v, int mx, int my,
               int col, int row, uint16_t *dst) {
    wmvdec_ctx *ctx = rec->dec;
    // Chroma follows the vector before the luma pull-back.
    int cx = mx, cy = my;
    wmvdec_chroma_mv_in_margin(ctx, &cx, &cy, col, row);
    wmvdec_clip_mv(ctx, &mx, &my, col, row);
    // The shift rounds down and the mask keeps the matching fraction: my = -5 gives row -2 and
    // fraction 3, since -8 + 3 = -5.
    const uint8_t *src = y + ctx->y_origin + rec->row_luma_offset + (my >> 2) * ctx->y_stride + (mx >> 2);
    wmvdec_fast_predict(rec, src, ctx->y_stride, dst, mx & 3, my & 3, true, 1);
    const int offset = ctx->uv_origin + rec->row_chroma_offset + (cy >> 2) * ctx->uv_stride + (cx >> 2);
    // Lane 320 is row 16 of the 20-lane rows, so U starts just below the luma and V sits beside it
    // in the same rows.
    wmvdec_fast_predict(rec, u + offset, ctx->uv_stride, dst + block_lanes[4], cx & 3, cy & 3, false, 0);
    wmvdec_fast_predict(rec, v + offset, ctx->uv_stride, dst + block_lanes[5], cx & 3, cy & 3, false, 0);
}

int fast_b_mb_blocks(wmvdec_fast_state *fs, const wmvdec_v9_picture &pic, wmvdec_mb_info *mb, MbState *h,
                     uint8_t *const dst[6], const int stride[6], uint32_t fwd, uint32_t bwd, int col,
                     int row) {
    wmvdec_fast_mb_ctx *rec = &fs->fast_mb_b;
    wmvdec_ctx *ctx = rec->dec;
    // Type 3 uses the backward anchor alone and type 4 the forward one alone. Every other type,
    // direct mode included, averages both.
    const bool use_fwd = h->b_mv_type != 3, use_bwd = h->b_mv_type != 4;
    if (use_fwd)
        b_predict(rec, ctx->ref_y, ctx->ref_u, ctx->ref_v, wmvdec_mv_x(fwd), wmvdec_mv_y(fwd), col, row,
                  fs->pred_fwd);
    if (use_bwd)
        b_predict(rec, ctx->b_y, ctx->b_u, ctx->b_v, wmvdec_mv_x(bwd), wmvdec_mv_y(bwd), col, row,
                  fs->pred_bwd);
    const uint16_t *single = use_fwd ? fs->pred_fwd : fs->pred_bwd;
    const bool both = use_fwd && use_bwd;
    h->first = ctx->ttmb_per_mb != 0;
    for (int b = 0; b < 6; ++b) {
        const int lanes = block_lanes[b];
        // no_residual overrides cbp, so a macroblock without a residual reads no coefficients
        // whatever its pattern holds.
        if (h->no_residual || !((mb->cbp >> b) & 1)) {
            if (both)
                wmvdec_store_packed_pred_bi(dst[b], fs->pred_fwd, fs->pred_bwd, lanes / 2, stride[b]);
            else
                rec->store_pred(dst[b], single + lanes, stride[b]);
            continue;
        }
        const int16_t *residual = nullptr;
        int status = inter_residual(rec, pic, mb, h, &residual);
        if (status != 0) return status;
        // The two-direction kernels take the block offset as half the lane index, 162 for V at
        // lane 324. This one takes the stride before the offset, while the storing one above takes
        // them the other way round.
        if (both)
            wmvdec_add_packed_residual_bi(dst[b], fs->pred_fwd, fs->pred_bwd, residual, stride[b], lanes / 2);
        else
            rec->add_residual(dst[b], single + lanes, residual, stride[b]);
    }
    return 0;
}
}  // namespace

int wmvdec_decode_p_picture_v9_fast(wmvdec_ctx *ctx) {
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    wmvdec_fast_state *fs = wmvdec_fast_state_for(ctx);
    if (!st || !fs) return WMVDEC_CORE_MEMORY;
    PPicture p{&fs->fast_mb_p, wmvdec_v9_picture_setup(ctx, st, false), nullptr, {}, {}};
    wmvdec_set_quantizer(ctx, ctx->pquant);
    wmvdec_fast_mb_ctx *rec = p.rec;
    // The record must be refreshed before its plane pointers are handed to the shared picture
    // state below and to the overlap rows.
    refresh_record(rec, ctx, fs, false);
    p.pic.packed_blocks = rec->mv_plane4;
    p.pic.packed_mbs = rec->mv_plane1;
    const int ys = ctx->y_stride;
    const int luma_offsets[4] = {0, 8, 8 * ys, 8 * ys + 8};
    for (int b = 0; b < 4; ++b) {
        rec->ref_block[b] = ctx->ref_y_origin + luma_offsets[b];
        p.cur[b] = ctx->cur_y + ctx->y_origin + luma_offsets[b];
        p.stride[b] = ys;
    }
    rec->ref_block[4] = ctx->ref_u + ctx->uv_origin;
    rec->ref_block[5] = ctx->ref_v + ctx->uv_origin;
    p.cur[4] = ctx->cur_u + ctx->uv_origin;
    p.cur[5] = ctx->cur_v + ctx->uv_origin;
    p.stride[4] = p.stride[5] = ctx->uv_stride;
    // Overlap smoothing needs the planes to tell which blocks are intra, so it gets the same ones
    // that the macroblock headers fill.
    if (ctx->overlap_active) {
        wmvdec_overlap_rows_init(&fs->overlap, ctx->mb_width);
        fs->overlap.mv_plane4 = rec->mv_plane4;
        fs->overlap.mv_plane1 = rec->mv_plane1;
        p.overlap = &fs->overlap;
    }
    const int w = ctx->mb_width;
    for (int row = 0; row < ctx->mb_height; ++row) {
        if (ctx->syncmarker && wmvdec_skip_start_marker(ctx, row) != 0) return WMVDEC_CORE_BITSTREAM;
        // The column loop advances these positions, so each row sets them afresh instead of
        // carrying on from the end of the last one.
        rec->row_luma_offset = row * ctx->y_mb_row_step;
        rec->row_chroma_offset = row * ctx->uv_mb_row_step;
        rec->mb_col2 = 0;
        rec->mb_row2 = 2 * row;
        rec->mb_block_index = 2 * row * rec->blocks_per_row;
        rec->mb_index = row * w;
        for (int col = 0; col < w; ++col) {
            // The diagonal candidate depends on the column, so the row of the table is chosen
            // before the header is read. In a picture 20 macroblocks wide, column 19 takes row 2.
            rec->cand_c_row = rec->cand_c_table[col == 0 ? 0 : col == w - 1 ? 2 : 1];
            wmvdec_mb_info *mb = &ctx->mb_infos[size_t(rec->mb_index)];
            MbState h;
            int status = fast_p_mb_header(rec, mb, &h, col, row);
            if (status != 0) return status;
            const bool one_mv = mb->mv_type != 1;
            // Has to run between the header and any prediction: it supplies the chroma vectors and
            // decides whether the chroma is intra.
            const bool chroma_intra = wmvdec_finish_mb_mv_fast(rec, col, row, one_mv ? 1 : 0) != 0;
            // The block layer is skipped only for a one-MV inter macroblock without a residual,
            // which is copied or predicted directly below.
            if (!one_mv || rec->motion[0].intra || !h.no_residual) {
                status = fast_p_mb_blocks(p, mb, &h, col, row, one_mv, chroma_intra);
                if (status != 0) return status;
            } else if (rec->mv_plane4[rec->mb_block_index] == 0) {
                // The test above reads the vector as coded from the plane. A zero one needs no
                // filtering, so the macroblock is copied from the same position in the reference.
                const int luma = rec->row_luma_offset, chroma = rec->row_chroma_offset;
                ctx->copy_mb(p.cur[0] + luma, p.cur[4] + chroma, p.cur[5] + chroma, rec->ref_block[0] + luma,
                             rec->ref_block[4] + chroma, rec->ref_block[5] + chroma, ys, ctx->uv_stride);
            } else {
                wmvdec_mc_block_fast(rec, 0, 1);
                // Luma has to be stored before the loop over the chroma blocks, which predicts
                // into the same buffer.
                for (int b = 0; b < 4; ++b)
                    rec->store_pred(p.cur[b] + rec->row_luma_offset, rec->pred_buf + block_lanes[b], ys);
                for (int b = 4; b < 6; ++b) {
                    wmvdec_mc_block_fast(rec, b, 0);
                    rec->store_pred(p.cur[b] + rec->row_chroma_offset, rec->pred_buf, ctx->uv_stride);
                }
            }
            // A macroblock covers two block columns, so block positions advance by 2 and the
            // macroblock index by 1.
            rec->mb_block_index += 2;
            rec->mb_index += 1;
            rec->mb_col2 += 2;
            rec->row_luma_offset += 16;
            rec->row_chroma_offset += 8;
        }
        if (p.overlap)
            wmvdec_overlap_smooth_row(ctx, p.overlap, row, p.cur[0] + row * ctx->y_mb_row_step,
                                      p.cur[4] + row * ctx->uv_mb_row_step,
                                      p.cur[5] + row * ctx->uv_mb_row_step, ctx->mb_height, 0);
    }
    // One more call, with a row index just past the picture, follows the last decoded row; the
    // smoother thus runs mb_height + 1 times.
    if (p.overlap) {
        const int h = ctx->mb_height;
        wmvdec_overlap_smooth_row(ctx, p.overlap, h, p.cur[0] + h * ctx->y_mb_row_step,
                                  p.cur[4] + h * ctx->uv_mb_row_step, p.cur[5] + h * ctx->uv_mb_row_step, h,
                                  0);
    }
    return 0;
}

int wmvdec_decode_b_picture_fast(wmvdec_ctx *ctx) {
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    wmvdec_fast_state *fs = wmvdec_fast_state_for(ctx);
    if (!st || !fs) return WMVDEC_CORE_MEMORY;
    wmvdec_v9_picture pic = wmvdec_v9_picture_setup(ctx, st, true);
    // B pictures keep the picture quantiser's records but set no picture-level scalers.
    std::memset(ctx->pred_records, 0, size_t(ctx->mb_count) * 6 * 16 * sizeof(int16_t));
    wmvdec_fast_mb_ctx *rec = &fs->fast_mb_b;
    refresh_record(rec, ctx, fs, true);
    // B pictures overwrite both P planes with one vector per macroblock and direction. The
    // anchor's vectors survive because they are kept apart in colocated_mv_fast.
    uint32_t *fwd_plane = rec->mv_plane4, *bwd_plane = rec->mv_plane1;
    pic.packed_mbs = fwd_plane;
    const int w = ctx->mb_width, ys = ctx->y_stride, uvs = ctx->uv_stride;
    const int stride[6] = {ys, ys, ys, ys, uvs, uvs};
    for (int row = 0; row < ctx->mb_height; ++row) {
        rec->row_luma_offset = row * ctx->y_mb_row_step;
        rec->row_chroma_offset = row * ctx->uv_mb_row_step;
        for (int col = 0; col < w; ++col) {
            const size_t m = size_t(row) * size_t(w) + size_t(col);
            wmvdec_mb_info *mb = &ctx->mb_infos[m];
            uint8_t *y = ctx->cur_y + ctx->y_origin + rec->row_luma_offset;
            uint8_t *u = ctx->cur_u + ctx->uv_origin + rec->row_chroma_offset;
            uint8_t *v = ctx->cur_v + ctx->uv_origin + rec->row_chroma_offset;
            uint8_t *const dst[6] = {y, y + 8, y + 8 * ys, y + 8 * ys + 8, u, v};
            // An intra anchor has no motion to scale, so direct mode starts from zero and whatever
            // an older picture left in the plane is ignored.
            const uint32_t colocated = ctx->anchor_is_intra ? 0 : fs->colocated_mv_fast[m];
            MbState h;
            int status = fast_b_mb_header(rec, pic, mb, &h);
            if (status != 0) return status;
            wmvdec_mb_motion_entry &e0 = rec->motion[0], &e1 = rec->motion[1];
            // Half-sample differentials are doubled to quarter samples here, 3 to 6, so the wrap
            // below needs no shift, unlike the P path's.
            if (rec->halfpel) {
                e0.x = int16_t(e0.x * 2);
                e0.y = int16_t(e0.y * 2);
                e1.x = int16_t(e1.x * 2);
                e1.y = int16_t(e1.y * 2);
            }
            if (e0.intra) {
                // Both directions are marked, so later predictors count this macroblock as intra
                // whichever plane they read.
                fwd_plane[m] = bwd_plane[m] = WMVDEC_MV_INTRA;
                for (int b = 0; b < 6; ++b) {
                    status = fast_intra_block(rec, pic, mb, h, col, row, b, dst[b], stride[b], nullptr, 0);
                    if (status != 0) return status;
                }
            } else {
                int sfx, sfy, sbx, sby;
                // The direct vectors are computed for every inter macroblock, whatever its type,
                // because a direction not coded below keeps its direct vector.
                wmvdec_scale_direct_mv(ctx, wmvdec_mv_x(colocated), wmvdec_mv_y(colocated), ctx->mv_mode == 3,
                                       col, row, &sfx, &sfy, &sbx, &sby);
                uint32_t fwd = wmvdec_mv_word(sfx, sfy), bwd = wmvdec_mv_word(sbx, sby);
                // A skipped macroblock takes the predictor itself, with neither differential nor
                // wrap. Otherwise, with a range of 256 and a mask of 511, -250 - 10 wraps to (-4 &
                // 511) - 256 = 252.
                auto predicted = [&](const uint32_t *plane, const wmvdec_mb_motion_entry &d) {
                    const uint32_t pred = wmvdec_pred_mv_b_fast(rec, plane, col, row);
                    if (h.skipped) return pred;
                    auto wrap = [](int p, int diff, int range, int mask) {
                        return ((p + diff + range) & mask) - range;
                    };
                    return wmvdec_mv_word(wrap(wmvdec_mv_x(pred), d.x, ctx->mv_range_x, ctx->mv_mask_x),
                                          wrap(wmvdec_mv_y(pred), d.y, ctx->mv_range_y, ctx->mv_mask_y));
                };
                // With two coded vectors the first differential belongs to the backward direction
                // and the second to the forward one; a single vector is always in entry 0.
                if (h.b_mv_type == 2) {
                    bwd = predicted(bwd_plane, e0);
                    fwd = predicted(fwd_plane, e1);
                } else if (h.b_mv_type == 3) {
                    bwd = predicted(bwd_plane, e0);
                } else if (h.b_mv_type == 4) {
                    fwd = predicted(fwd_plane, e0);
                }
                status = fast_b_mb_blocks(fs, pic, mb, &h, dst, stride, fwd, bwd, col, row);
                if (status != 0) return status;
                // Both directions are stored, even one that was not used for prediction: after
                // type 3 the forward plane holds the direct vector, which neighbours then predict
                // from. The values are those before the pull-back, which b_predict applies to its
                // own copies.
                fwd_plane[m] = fwd;
                bwd_plane[m] = bwd;
            }
            rec->row_luma_offset += 16;
            rec->row_chroma_offset += 8;
        }
    }
    return 0;
}
