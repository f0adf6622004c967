// WMV9 P and B pictures through the ordinary macroblock path: the P and B macroblock headers, the
// block loops with their transform types, intra blocks with DC/AC prediction rescaled between
// quantisers, motion compensation from one or both anchors, and overlap smoothing of intra blocks.

#include "codecs/wmv/inter_v9.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/wmv/coefs.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/int_range.h"
#include "codecs/wmv/mc_kernels.h"
#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/transforms.h"

// Transform type for a three-bit symbol: 0 is one 8x8, 1 two 8x4, 2 two 4x8 and 4 four 4x4
// transforms. The values are compared directly in inter_block.
const uint8_t wmvdec_tt_kind[8] = {0, 1, 1, 1, 2, 2, 2, 4};
// Which halves of a split block carry coefficients: 2 the first, 1 the second, 3 both. Symbol 5
// means 4x8 with the first half only. The zeros belong to the 8x8 and 4x4 types, which do not use
// this value.
const uint8_t wmvdec_tt_pattern[8] = {0, 1, 2, 3, 1, 2, 3, 0};

namespace {
using MbHeader = wmvdec_v9_mb_header;

using Picture = wmvdec_v9_picture;

const wmvdec_quant_rec &quant_of(const wmvdec_ctx *ctx, int quant_index) {
    return wmvdec_v9_quant(ctx, quant_index);
}

// Symbols 0 to 7 give the type of the first coded block and let the later blocks bring their own;
// 8 to 15 fix one type for the macroblock. Symbol 9 is therefore 8x4 with the second half coded,
// for the whole macroblock.
int read_ttmb(wmvdec_ctx *ctx, MbHeader *h) {
    int s = wmvdec_vlc_decode(ctx->bits, *ctx->ttmb_table);
    if (s < 0 || s > 15) return WMVDEC_CORE_OVERRUN;
    h->tt_block_level = s < 8;
    h->mb_tt = wmvdec_tt_kind[s & 7];
    h->subblk_pattern = wmvdec_tt_pattern[s & 7];
    return 0;
}

// The residual of a coded inter block (8 a row). `first` is set until the macroblock's first coded
// block has been read.
int inter_block(const Picture &pic, const wmvdec_mb_info *mb, MbHeader *h, bool *first, int16_t *residual) {
    wmvdec_ctx *ctx = pic.ctx;
    wmvdec_bit_reader *reader = ctx->bits;
    // The type comes from the macroblock header when types are sent per macroblock, otherwise from
    // the picture header.
    int type = ctx->ttmb_per_mb ? h->mb_tt : ctx->ttfrm;
    int pattern = h->subblk_pattern;
    // The first coded block uses the type that came with the header, so reading a symbol for it
    // would put the reader out of step.
    if (!*first && h->tt_block_level) {
        int s = wmvdec_vlc_decode(reader, *ctx->ttblk_table);
        if (s < 0 || s > 7) return WMVDEC_CORE_OVERRUN;
        type = wmvdec_tt_kind[s];
        pattern = wmvdec_tt_pattern[s];
    }
    const wmvdec_ac_table *table =
        ctx->per_mb_rl_picture ? ctx->inter_ac_tables[h->rl_index] : pic.inter_table;
    const wmvdec_quant_rec &q = quant_of(ctx, mb->quant_index);
    // Halves and quadrants that are not coded are skipped below and must add nothing to the
    // prediction.
    std::memset(residual, 0, 64 * sizeof(int16_t));
    int status;
    if (type == 0) {
        status = ctx->decode_inter_block(ctx, table, ctx->scan_8x8, 0, q);
        if (status != 0) return status;
        ctx->inverse_transform_8x8(ctx, residual, 0);
    } else if (type == 1 || type == 2) {
        // The first block's pattern arrived with its type. For later blocks it is read here; when
        // rtm_flag is set, that is left out if the block has just brought a pattern with its own
        // type.
        bool read_bits = ctx->rtm_flag ? (!*first && !h->tt_block_level) : !*first;
        // A bit of 0 means both halves, 11 the first half and 10 the second.
        if (read_bits) pattern = wmvdec_bit(ctx) == 0 ? 3 : (wmvdec_bit(ctx) ? 2 : 1);
        for (int half = 0; half < 2; ++half) {
            if (!(pattern & (half == 0 ? 2 : 1))) continue;
            status = ctx->decode_inter_block(ctx, table, type == 1 ? ctx->scan_8x4 : ctx->scan_4x8, type, q);
            if (status != 0) return status;
            (type == 1 ? ctx->inverse_transform_8x4 : ctx->inverse_transform_4x8)(ctx, residual, half);
        }
    } else {
        int s = wmvdec_vlc_decode(reader, *ctx->subblkpat_table);
        if (s < 0 || s > 14) return WMVDEC_CORE_OVERRUN;
        // The symbol cannot express an empty block, so patterns run from 1 to 15, with quadrant 0
        // in bit 3. Symbol 8 gives pattern 9, binary 1001, which codes quadrants 0 and 3.
        pattern = s + 1;
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            if (!(pattern & (8 >> quadrant))) continue;
            status = ctx->decode_inter_block(ctx, table, ctx->scan_4x4, 4, q);
            if (status != 0) return status;
            ctx->inverse_transform_4x4(ctx, residual, quadrant);
        }
    }
    *first = false;
    return reader->error ? WMVDEC_CORE_OVERRUN : 0;
}

// Sets a square to mid-grey, the level that put_intra adds to an intra residual.
void fill_128(uint8_t *dst, int stride, int size) {
    for (int r = 0; r < size; ++r) std::memset(dst + r * stride, 128, size_t(size));
}

// Whether the block or macroblock at a neighbour position holds intra data in this picture.
bool luma_intra_at(const Picture &pic, int bx, int by, int col, int row) {
    // Coordinates count 8x8 blocks. P pictures keep one vector per block and mark intra with a
    // reserved x value; B pictures keep one per macroblock, so the position is halved for the
    // lookup.
    if (bx < 0 || by < 0) return false;
    wmvdec_ctx *ctx = pic.ctx;
    if (!pic.b_picture) {
        const size_t index = size_t(by) * size_t(2 * ctx->mb_width) + size_t(bx);
        return (pic.packed_blocks ? int16_t(pic.packed_blocks[index]) : pic.st->mv_x[index]) ==
               WMVDEC_INTRA_MV;
    }
    // In a B picture this is asked only while decoding an intra macroblock, so its own blocks
    // count as intra without a lookup.
    if ((bx >> 1) == col && (by >> 1) == row) return true;
    const size_t index = size_t(by >> 1) * size_t(ctx->mb_width) + size_t(bx >> 1);
    return (pic.packed_mbs ? int16_t(pic.packed_mbs[index]) : pic.st->fwd_x[index]) == WMVDEC_INTRA_MV;
}

// The macroblock counterpart, used for chroma. In P pictures it reads the chroma vector, so
// wmvdec_derive_chroma_mv must already have run for the macroblock asked about.
bool mb_intra_at(const Picture &pic, int col, int row) {
    if (col < 0 || row < 0) return false;
    size_t index = size_t(row) * size_t(pic.ctx->mb_width) + size_t(col);
    if (pic.packed_mbs) return int16_t(pic.packed_mbs[index]) == WMVDEC_INTRA_MV;
    return (pic.b_picture ? pic.st->fwd_x[index] : pic.st->chroma_mv_x[index]) == WMVDEC_INTRA_MV;
}

// What a block needs to know of a possible predictor. The other fields mean something only when
// available is true. The step and index belong to the neighbour's macroblock, whose quantiser may
// differ from the current one.
struct Neighbour {
    bool available = false;
    bool other_mb = false;
    int16_t *record = nullptr;
    int dc_step = 0, quant_index = 0;
};

Neighbour neighbour(const Picture &pic, int col, int row, int b, int dx, int dy) {
    wmvdec_ctx *ctx = pic.ctx;
    Neighbour n;
    int nc, nr, nb;
    if (b < 4) {
        int bx = 2 * col + (b & 1) + dx, by = 2 * row + (b >> 1) + dy;
        if (!luma_intra_at(pic, bx, by, col, row)) return n;
        nc = bx >> 1;
        nr = by >> 1;
        nb = (bx & 1) + 2 * (by & 1);
    } else {
        nc = col + dx;
        nr = row + dy;
        nb = b;
        if (!mb_intra_at(pic, nc, nr)) return n;
    }
    n.available = true;
    // Blocks of one macroblock share a quantiser, so only a predictor from another macroblock
    // needs rescaling.
    n.other_mb = nc != col || nr != row;
    n.record = wmvdec_pred_record(ctx, nc, nr, nb);
    n.quant_index = ctx->mb_infos[size_t(nr) * size_t(ctx->mb_width) + size_t(nc)].quant_index;
    n.dc_step = quant_of(ctx, n.quant_index).dc_step;
    return n;
}

// Intra block b of the macroblock at (col, row): DC and AC with prediction; the residual (without
// the 128 of the prediction) in out, 8 a row. 0, or 1 on a bitstream error.
int intra_block(const Picture &pic, wmvdec_mb_info *mb, int rl_index, int col, int row, int b, int coded,
                int16_t *out) {
    wmvdec_ctx *ctx = pic.ctx;
    const wmvdec_quant_rec &q = quant_of(ctx, mb->quant_index);
    int dc_step = q.dc_step;
    int32_t c[64] = {};
    // Marks the AC positions that were read or predicted, the ones that dequantisation scales
    // below.
    bool listed[64] = {};
    int status = 0;
    c[0] = wmvdec_decode_intra_dc(ctx, &status, b < 4 ? pic.dc_luma : pic.dc_chroma, 119, dc_step);
    if (status != 0) return WMVDEC_CORE_BITSTREAM;

    // Predictor choice.
    Neighbour left = neighbour(pic, col, row, b, -1, 0), top = neighbour(pic, col, row, b, 0, -1);
    // With a single neighbour available, that one is used without comparison. With none, the
    // decoded difference is itself the DC and no AC is predicted.
    const Neighbour *chosen = left.available ? &left : (top.available ? &top : nullptr);
    bool from_top = chosen == &top;
    // Converts a neighbour's DC to this block's step so that values can be compared. A DC of 10 at
    // step 8 is worth 80, which is then expressed in units of the current step.
    auto scaled_dc = [&](const Neighbour &n, int v) {
        return n.other_mb ? wmvdec_rescale_by_quant(v * n.dc_step, dc_step) : v;
    };
    if (left.available && top.available) {
        Neighbour corner = neighbour(pic, col, row, b, -1, -1);
        int A = scaled_dc(top, top.record[ctx->pred_offsets[1]]);
        int C = scaled_dc(left, left.record[ctx->pred_offsets[0]]);
        int B = corner.available ? scaled_dc(corner, corner.record[0]) : 0;
        from_top = std::abs(B - C) < std::abs(B - A);
        chosen = from_top ? &top : &left;
    }
    int32_t pred[16];
    if (chosen) {
        // Works on a copy, because the neighbour's record must keep its own quantiser's units for
        // other blocks that predict from it.
        for (int k = 0; k < 16; ++k) pred[k] = chosen->record[k];
        if (chosen->other_mb) {
            // DC is rescaled by the ratio of the DC steps, AC by the ratio of the quantiser
            // indices.
            pred[0] = wmvdec_rescale_by_quant(pred[0] * chosen->dc_step, dc_step);
            for (int k = 1; k < 16; ++k)
                pred[k] = wmvdec_rescale_by_quant(pred[k] * chosen->quant_index, mb->quant_index);
            // Slot 8 holds a second copy of the DC, and the loop above has rescaled it as if it
            // were AC, so it is replaced here.
            pred[8] = pred[0];
        }
    }

    if (coded) {
        const wmvdec_ac_table *table =
            b < 4 ? (ctx->per_mb_rl_picture ? ctx->intra_ac_tables[rl_index] : pic.intra_table)
                  : (ctx->per_mb_rl_picture ? ctx->inter_ac_tables[rl_index] : pic.inter_table);
        // Position 0 is the DC, which was read separately, so the scan starts at 1. A run of 2
        // puts the first level at scan position 3, and a following run of 0 puts the next at 4.
        int p = 1;
        for (;;) {
            int run = 0, level = 0, last = 0;
            if (wmvdec_read_run_level(ctx, table, &run, &level, &last) != 0) return WMVDEC_CORE_BITSTREAM;
            p += run;
            // Has to come before the scan lookup, because damaged data can push the position past
            // the table's last entry.
            if (p > 63) return WMVDEC_CORE_BITSTREAM;
            int position = ctx->scan_8x8[p];
            c[position] = wmvdec_wrap16(level);
            listed[position] = true;
            if (last) break;
            ++p;
        }
    }
    if (chosen) {
        int off = ctx->pred_offsets[from_top ? 1 : 0];
        // Prediction is added in quantised units, before any scaling. The DC is predicted whenever
        // a neighbour was chosen, the AC only when the macroblock's flag asks for it.
        c[0] = wmvdec_wrap16(c[0] + pred[off]);
        if (mb->acpred) {
            // The shift turns k into a position along one edge of the block: a shift of 0 gives 1
            // to 7, a shift of 3 gives 8 to 56 in steps of 8.
            int shift = ctx->pred_offsets[from_top ? 3 : 2];
            for (int k = 1; k < 8; ++k) {
                int position = k << shift;
                if (c[position] == 0) listed[position] = true;
                c[position] = wmvdec_wrap16(c[position] + pred[off + k]);
            }
        }
    }
    // Keeps the first row in slots 0 to 7 and the first column in 8 to 15, both starting with the
    // DC. It is stored before dequantisation and whether or not this block used AC prediction,
    // because later neighbours may need it.
    int16_t *record = wmvdec_pred_record(ctx, col, row, b);
    for (int k = 0; k < 8; ++k) record[k] = int16_t(c[k]);
    record[8] = int16_t(c[0]);
    for (int k = 1; k < 8; ++k) record[8 + k] = int16_t(c[8 * k]);

    int16_t coefs[64];
    // The DC is only multiplied, while AC levels also move away from zero by the offset. With step
    // 6 and offset 2, a level of 3 becomes 20 and -3 becomes -20. Zeros stay zero.
    coefs[0] = wmvdec_wrap16(c[0] * dc_step);
    for (int k = 1; k < 64; ++k) {
        int32_t v = c[k];
        if (listed[k] && v != 0) v = v > 0 ? v * q.step + q.offset : v * q.step - q.offset;
        coefs[k] = wmvdec_wrap16(v);
    }
    ctx->inverse_transform_intra_8x8(out, coefs, 8, 0xff);
    return ctx->bits->error ? WMVDEC_CORE_BITSTREAM : 0;
}

// Writes an intra block: 128 plus the residual, and the residual kept for overlap smoothing.
void put_intra(const Picture &pic, int col, int row, int b, const int16_t *residual, uint8_t *dst,
               int stride) {
    // Writes clipped samples at once and, for overlapped pictures, keeps the residual unclipped,
    // since smoothing works on the values before they are limited to 8 bits.
    wmvdec_ctx *ctx = pic.ctx;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) dst[r * stride + k] = wmvdec_clip_byte(128 + residual[r * 8 + k]);
    // Without the overlap buffers there is nowhere to keep the residual, and the picture is
    // complete as written.
    if (!ctx->overlap_active || !ctx->overlap_y) return;
    int16_t *samples = b < 4 ? ctx->overlap_y : (b == 4 ? ctx->overlap_u : ctx->overlap_v);
    int pitch = b < 4 ? 16 * ctx->mb_width : 8 * ctx->mb_width;
    int x = b < 4 ? 16 * col + 8 * (b & 1) : 8 * col;
    int y = b < 4 ? 16 * row + 8 * (b >> 1) : 8 * row;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) samples[(y + r) * pitch + x + k] = residual[r * 8 + k];
    // Marks the block so that finish_overlap can tell intra from inter data. Luma has one mark per
    // 8x8 block, while chroma has one per macroblock, shared by both planes.
    if (b < 4)
        pic.st
            ->intra_luma[size_t(2 * row + (b >> 1)) * size_t(2 * ctx->mb_width) + size_t(2 * col + (b & 1))] =
            1;
    else
        pic.st->intra_chroma[size_t(row) * size_t(ctx->mb_width) + size_t(col)] = 1;
}

// Must run before the first macroblock. put_intra only ever sets marks, so marks left from an
// earlier picture would have stale samples smoothed into this one.
int prepare_overlap(wmvdec_ctx *ctx, wmvdec_v9_state *st) {
    if (!ctx->overlap_active) return 0;
    if (wmvdec_alloc_overlap_samples(ctx)) return WMVDEC_CORE_MEMORY;
    std::fill(st->intra_luma.begin(), st->intra_luma.end(), 0);
    std::fill(st->intra_chroma.begin(), st->intra_chroma.end(), 0);
    return 0;
}

// Runs after the last row, when the samples on both sides of every edge are known. The marks tell
// the smoother which blocks have samples in the buffers.
void finish_overlap(wmvdec_ctx *ctx, wmvdec_v9_state *st) {
    if (!ctx->overlap_active || !ctx->overlap_y) return;
    int w = ctx->mb_width, hgt = ctx->mb_height;
    wmvdec_overlap_smooth_plane(ctx->overlap_y, 16 * w, 16 * w, 16 * hgt, ctx->cur_y + ctx->y_origin,
                                ctx->y_stride, st->intra_luma.data());
    wmvdec_overlap_smooth_plane(ctx->overlap_u, 8 * w, 8 * w, 8 * hgt, ctx->cur_u + ctx->uv_origin,
                                ctx->uv_stride, st->intra_chroma.data());
    wmvdec_overlap_smooth_plane(ctx->overlap_v, 8 * w, 8 * w, 8 * hgt, ctx->cur_v + ctx->uv_origin,
                                ctx->uv_stride, st->intra_chroma.data());
}

Picture picture_setup(wmvdec_ctx *ctx, wmvdec_v9_state *st, bool b_picture) {
    Picture pic;
    pic.ctx = ctx;
    pic.st = st;
    pic.b_picture = b_picture;
    pic.intra_table = ctx->intra_ac_tables[ctx->ac_table_index[0]];
    pic.inter_table = ctx->inter_ac_tables[ctx->ac_table_index[0]];
    pic.dc_luma = &ctx->vlc[ctx->transdctab ? WMVDEC_VLC_DC_LUMA1 : WMVDEC_VLC_DC_LUMA0];
    pic.dc_chroma = &ctx->vlc[ctx->transdctab ? WMVDEC_VLC_DC_CHROMA1 : WMVDEC_VLC_DC_CHROMA0];
    // Selects the luma interpolation. In mode 3, luma gets the same kind 0 that the chroma calls
    // pass.
    pic.kind = ctx->mv_mode == 3 ? 0 : 1;
    wmvdec_select_block_tables(ctx, ctx->pquant);
    return pic;
}

// 16x16 luma prediction at a quarter-sample vector from src (the co-located position).
void predict_luma16(const Picture &pic, const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride,
                    int mx, int my) {
    wmvdec_mc_subpel_mb(pic.ctx, src, src_stride, dst, dst_stride, mx, my, pic.kind,
                        pic.ctx->rounding_control);
}

// ---- P pictures ----

int read_mquant(wmvdec_ctx *ctx, wmvdec_mb_info *mb) {
    return wmvdec_read_mb_dquant(ctx, mb) != 0 ? WMVDEC_CORE_OVERRUN : 0;
}

// A bit of 0 gives index 0, 10 gives 1 and 11 gives 2.
int read_rl_index(wmvdec_ctx *ctx, MbHeader *h) {
    h->rl_index = wmvdec_bit(ctx) == 0 ? 0 : 1 + wmvdec_bit(ctx);
    return 0;
}

int p_mb_header(const Picture &pic, wmvdec_mb_info *mb, MbHeader *h, int col, int row) {
    // Reads one macroblock header and leaves the finished vectors in the state's mv_x and mv_y,
    // where later blocks predict from them. The reads follow the order of the bitstream, so none
    // of them can be moved.
    wmvdec_ctx *ctx = pic.ctx;
    wmvdec_v9_state *st = pic.st;
    // The starting quantiser, which read_mquant may replace. A pquant of 5 gives 9 without the
    // half step and 10 with it; wmvdec_v9_quant adds 1 to reach the table row.
    mb->quant_index = 2 * ctx->pquant + ctx->halfqp - 1;
    h->rl_index = 0;
    h->tt_block_level = false;
    h->no_residual = false;
    mb->acpred = 0;
    // Mode 0 means the flag is sent in each macroblock. In other modes nothing is read here and
    // the value already in mb stands.
    if (ctx->bitplane_mode[1] == 0) mb->mv_type = uint8_t(wmvdec_bit(ctx));
    // The bit is OR-ed in without a shift, which relies on WMVDEC_MB_SKIPPED being bit 0.
    if (ctx->bitplane_mode[0] == 0) mb->flags = uint8_t((mb->flags & ~WMVDEC_MB_SKIPPED) | wmvdec_bit(ctx));
    h->skipped = (mb->flags & WMVDEC_MB_SKIPPED) != 0;
    h->four_mv = mb->mv_type == 1;
    int px, py;
    const int c2 = 2 * col, r2 = 2 * row;
    const int block_col[4] = {c2, c2 + 1, c2, c2 + 1}, block_row[4] = {r2, r2, r2 + 1, r2 + 1};
    // Cleared for skipped macroblocks too, because the picture loop looks at the first entry's
    // intra flag for every 1MV macroblock.
    for (wmvdec_mv_diff &d : st->mv_diff) d = wmvdec_mv_diff{};
    // A 1MV macroblock predicts one vector, at its top-left block. The other three blocks get
    // copies, since neighbours look vectors and intra marks up per block.
    auto replicate = [&]() {
        size_t w = size_t(2 * ctx->mb_width), b0 = size_t(r2) * w + size_t(c2);
        for (size_t b : {b0 + 1, b0 + w, b0 + w + 1}) {
            st->mv_x[b] = st->mv_x[b0];
            st->mv_y[b] = st->mv_y[b0];
        }
    };
    if (h->skipped) {
        mb->cbp = 0;
        if (!h->four_mv) {
            // Lets the picture loop take the prediction-only path. A skipped 4MV macroblock leaves
            // this unset and goes through p_mb_blocks, where its zero pattern adds no residual.
            h->no_residual = true;
            // The choice bit is in the stream only when wmvdec_hybrid_needed says so. It is kept
            // as 1 or 2, so that 0 can mean no choice was sent.
            if (wmvdec_hybrid_needed(ctx, c2, r2, 1, &px, &py))
                st->mv_diff[0].hybrid = wmvdec_bit(ctx) ? 2 : 1;
            wmvdec_predict_block_mv(ctx, c2, r2, st->mv_diff[0], 1);
            replicate();
        } else {
            for (int b = 0; b < 4; ++b) {
                if (wmvdec_hybrid_needed(ctx, block_col[b], block_row[b], 0, &px, &py))
                    st->mv_diff[b].hybrid = wmvdec_bit(ctx) ? 2 : 1;
                // Each vector is finished before the next block is looked at, since blocks of one
                // macroblock can predict from each other.
                wmvdec_predict_block_mv(ctx, block_col[b], block_row[b], st->mv_diff[b], 0);
            }
        }
        return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
    }
    if (!h->four_mv) {
        wmvdec_mv_diff &d = st->mv_diff[0];
        wmvdec_decode_mvdata(ctx, &d);
        // The call order matters: the bit is read only when the test asks for it and the block is
        // not intra.
        if (wmvdec_hybrid_needed(ctx, c2, r2, 1, &px, &py) && !d.intra) d.hybrid = wmvdec_bit(ctx) ? 2 : 1;
        if (wmvdec_v9_p_1mv_residual_header(ctx, mb, h, d.intra, d.more) != 0) return WMVDEC_CORE_OVERRUN;
        wmvdec_predict_block_mv(ctx, c2, r2, d, 1);
        replicate();
        return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
    }
    // In a 4MV macroblock the low four bits say which luma blocks carry vector data, and bits 4
    // and 5 are the chroma pattern. Whether a luma block has coefficients comes from its own
    // vector data. Symbol 0x25 has vectors for blocks 0 and 2; if only block 0 has more to follow,
    // the pattern becomes 0x21.
    int s = wmvdec_vlc_decode(ctx->bits, *ctx->cbp_vlc);
    int coded = s & 63;
    int intra_blocks = 0;
    bool ac_possible = false;
    int cbp = coded & 0x30;
    int intra_mask = 0;
    for (int b = 0; b < 4; ++b) {
        wmvdec_mv_diff &d = st->mv_diff[b];
        if (coded & (1 << b)) wmvdec_decode_mvdata(ctx, &d);
        if (wmvdec_hybrid_needed(ctx, block_col[b], block_row[b], 0, &px, &py) && !d.intra)
            d.hybrid = wmvdec_bit(ctx) ? 2 : 1;
        int intra = wmvdec_predict_block_mv(ctx, block_col[b], block_row[b], d, 0);
        if (intra) {
            ++intra_blocks;
            intra_mask |= 1 << b;
            // The AC prediction flag is sent only if some intra block has an intra neighbour to
            // its left or above, so the neighbours have to be examined while the header is read.
            if (luma_intra_at(pic, block_col[b] - 1, block_row[b], col, row) ||
                luma_intra_at(pic, block_col[b], block_row[b] - 1, col, row))
                ac_possible = true;
        }
        if (d.more) cbp |= 1 << b;
    }
    // Three or more intra luma blocks make the chroma blocks intra as well, so they join the mask
    // and their neighbours can also call for the AC prediction flag.
    if (intra_blocks >= 3) {
        intra_mask |= 0x30;
        if (mb_intra_at(pic, col - 1, row) || mb_intra_at(pic, col, row - 1)) ac_possible = true;
    }
    if (wmvdec_v9_p_4mv_residual_header(ctx, mb, h, cbp, intra_blocks, intra_mask, ac_possible) != 0)
        return WMVDEC_CORE_OVERRUN;
    return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
}

// Prediction of a whole 1MV macroblock of a P picture from the reference into the picture.
void p_predict_mb(const Picture &pic, int col, int row, uint8_t *y, uint8_t *u, uint8_t *v) {
    wmvdec_ctx *ctx = pic.ctx;
    wmvdec_v9_state *st = pic.st;
    size_t b0 = size_t(2 * row) * size_t(2 * ctx->mb_width) + size_t(2 * col);
    // Clipping changes these copies only. The stored vector stays as decoded, because later
    // macroblocks predict from it.
    int mx = st->mv_x[b0], my = st->mv_y[b0];
    wmvdec_clip_mv(ctx, &mx, &my, col, row);
    // The shift gives whole samples, rounded down, and the low two bits the quarter-sample
    // remainder. A component of -5 splits into -2 and 3, and -2 * 4 + 3 is -5 again.
    const uint8_t *src = ctx->ref_y_origin + (16 * row + (my >> 2)) * ctx->y_stride + 16 * col + (mx >> 2);
    predict_luma16(pic, src, ctx->y_stride, y, ctx->y_stride, mx & 3, my & 3);
    size_t m = size_t(row) * size_t(ctx->mb_width) + size_t(col);
    // Set by wmvdec_derive_chroma_mv, which the picture loop calls between the header and this
    // prediction.
    int cx = st->chroma_mv_x[m], cy = st->chroma_mv_y[m];
    // Chroma references point at the start of the padded plane, so the padding is added in both
    // directions. The luma reference already points at the picture's first sample.
    int offset =
        ctx->uv_stride * (ctx->chroma_pad + 8 * row + (cy >> 2)) + ctx->chroma_pad + 8 * col + (cx >> 2);
    wmvdec_mc_subpel_block(ctx, ctx->ref_u + offset, ctx->uv_stride, u, ctx->uv_stride, cx & 3, cy & 3, 0);
    wmvdec_mc_subpel_block(ctx, ctx->ref_v + offset, ctx->uv_stride, v, ctx->uv_stride, cx & 3, cy & 3, 0);
}

// Block b on its prediction: an intra block replaces it, a coded inter block adds its residual.
int reconstruct_block(const Picture &pic, wmvdec_mb_info *mb, MbHeader *h, int col, int row, int b,
                      bool intra, bool *first, uint8_t *dst, int stride) {
    int16_t residual[64];
    // An intra block is decoded even when this bit is 0, because its DC is in the stream
    // regardless; the bit covers only the AC. An inter block without the bit keeps its prediction
    // unchanged.
    int coded = (mb->cbp >> b) & 1;
    if (intra) {
        int status = intra_block(pic, mb, h->rl_index, col, row, b, coded, residual);
        if (status != 0) return status;
        put_intra(pic, col, row, b, residual, dst, stride);
    } else if (coded) {
        int status = inter_block(pic, mb, h, first, residual);
        if (status != 0) return status;
        wmvdec_add_residual_8x8(dst, dst, residual, stride);
    }
    return 0;
}

int p_mb_blocks(const Picture &pic, wmvdec_mb_info *mb, MbHeader *h, int col, int row, uint8_t *y, uint8_t *u,
                uint8_t *v) {
    wmvdec_ctx *ctx = pic.ctx;
    wmvdec_v9_state *st = pic.st;
    // Starts true only when types are sent per macroblock, since only then has the header already
    // supplied the first coded block's type and pattern.
    bool first = ctx->ttmb_per_mb != 0;
    size_t w = size_t(2 * ctx->mb_width);
    size_t m = size_t(row) * size_t(ctx->mb_width) + size_t(col);
    uint8_t *planes[6];
    int strides[6];
    for (int b = 0; b < 4; ++b) {
        planes[b] = y + (b >> 1) * 8 * ctx->y_stride + (b & 1) * 8;
        strides[b] = ctx->y_stride;
    }
    planes[4] = u;
    planes[5] = v;
    strides[4] = strides[5] = ctx->uv_stride;
    bool chroma_intra = st->chroma_mv_x[m] == WMVDEC_INTRA_MV;

    // With one vector the whole macroblock is predicted first and the residuals are added
    // afterwards, block by block.
    if (!h->four_mv) {
        bool intra = st->mv_diff[0].intra;
        if (intra) {
            fill_128(y, ctx->y_stride, 16);
            fill_128(u, ctx->uv_stride, 8);
            fill_128(v, ctx->uv_stride, 8);
        } else {
            p_predict_mb(pic, col, row, y, u, v);
        }
        for (int b = 0; b < 6; ++b) {
            int status = reconstruct_block(pic, mb, h, col, row, b, intra, &first, planes[b], strides[b]);
            if (status != 0) return status;
        }
        return 0;
    }
    // With four vectors each block is predicted and reconstructed in turn, and a macroblock can
    // mix intra and inter blocks.
    for (int b = 0; b < 6; ++b) {
        bool intra;
        if (b < 4) {
            int bx = 2 * col + (b & 1), by = 2 * row + (b >> 1);
            size_t index = size_t(by) * w + size_t(bx);
            intra = st->mv_x[index] == WMVDEC_INTRA_MV;
            if (!intra) {
                int mx = st->mv_x[index], my = st->mv_y[index];
                // The clip gets the macroblock's position, while the source address below uses the
                // block's own position.
                wmvdec_clip_mv(ctx, &mx, &my, col, row);
                const uint8_t *src =
                    ctx->ref_y_origin + (8 * by + (my >> 2)) * ctx->y_stride + 8 * bx + (mx >> 2);
                wmvdec_mc_subpel_block(ctx, src, ctx->y_stride, planes[b], ctx->y_stride, mx & 3, my & 3,
                                       pic.kind);
            }
        } else {
            intra = chroma_intra;
            if (!intra) {
                int cx = st->chroma_mv_x[m], cy = st->chroma_mv_y[m];
                int offset = ctx->uv_stride * (ctx->chroma_pad + 8 * row + (cy >> 2)) + ctx->chroma_pad +
                             8 * col + (cx >> 2);
                const uint8_t *ref = b == 4 ? ctx->ref_u : ctx->ref_v;
                wmvdec_mc_subpel_block(ctx, ref + offset, ctx->uv_stride, planes[b], ctx->uv_stride, cx & 3,
                                       cy & 3, 0);
            }
        }
        int status = reconstruct_block(pic, mb, h, col, row, b, intra, &first, planes[b], strides[b]);
        if (status != 0) return status;
    }
    return 0;
}

// ---- B pictures ----

int b_mb_header(const Picture &pic, wmvdec_mb_info *mb, MbHeader *h) {
    // Settles the prediction type: 1 is direct, 2 uses both anchors, 3 the backward one and 4 the
    // forward one. The vector differences go to mv_diff, and the caller turns them into vectors.
    wmvdec_ctx *ctx = pic.ctx;
    wmvdec_v9_state *st = pic.st;
    h->rl_index = 0;
    h->tt_block_level = false;
    h->no_residual = false;
    mb->quant_index = 2 * ctx->pquant + ctx->halfqp - 1;
    mb->acpred = 0;
    if (ctx->bitplane_mode[2] == 0) mb->b_mv_type = wmvdec_bit(ctx);
    if (ctx->bitplane_mode[0] == 0) mb->flags = uint8_t((mb->flags & ~WMVDEC_MB_SKIPPED) | wmvdec_bit(ctx));
    h->skipped = (mb->flags & WMVDEC_MB_SKIPPED) != 0;
    h->b_mv_type = mb->b_mv_type ? 1 : 0;
    wmvdec_mv_diff &d0 = st->mv_diff[0];
    wmvdec_mv_diff &d1 = st->mv_diff[1];
    d0 = d1 = wmvdec_mv_diff{};
    if (h->b_mv_type == 1) {
        // A direct macroblock carries no vector data that could announce a residual, so the flag
        // is set here to have the residual header read below unless the macroblock is skipped.
        d0.more = true;
    } else {
        // Vector data comes before the type code. A skipped macroblock still sends the code,
        // because the anchor has to be known even without a difference.
        if (!h->skipped) wmvdec_decode_mvdata(ctx, &d0);
        if (d0.intra) {
            h->b_mv_type = 3;
        } else {
            int code = wmvdec_bits_decode012(ctx->bits);
            bool near_forward = ctx->b_scale * ctx->bfraction_num < 128;
            // Code 2 means both anchors, and code 0 the anchor that near_forward names. When it is
            // true, code 0 gives type 4 and code 1 gives type 3; when it is false the two swap.
            h->b_mv_type = code == 2 ? 2 : (code == 0) == near_forward ? 4 : 3;
        }
    }
    if (h->skipped) {
        mb->cbp = 0;
        h->no_residual = true;
        return ctx->bits->error ? WMVDEC_CORE_BITSTREAM : 0;
    }
    if (d0.more) {
        if (h->b_mv_type == 2) {
            // The second difference is sent only if the first one announced more data. Its own
            // flag then tells whether a residual follows. Without it, the second difference stays
            // zero.
            wmvdec_decode_mvdata(ctx, &d1);
            if (d0.intra || d1.intra) return WMVDEC_CORE_BITSTREAM;
            if (!d1.more) {
                h->no_residual = true;
                mb->cbp = 0;
                return ctx->bits->error ? WMVDEC_CORE_BITSTREAM : 0;
            }
        }
        if (d0.intra) mb->acpred = uint8_t(wmvdec_bit(ctx));
        int s = wmvdec_vlc_decode(ctx->bits, *ctx->cbp_vlc);
        if (ctx->dquantfrm && wmvdec_read_mb_dquant(ctx, mb) != 0) return WMVDEC_CORE_BITSTREAM;
        if (ctx->per_mb_rl_picture) h->rl_index = wmvdec_bits_decode012(ctx->bits);
        if (ctx->ttmb_per_mb && !d0.intra && read_ttmb(ctx, h) != 0) return WMVDEC_CORE_BITSTREAM;
        mb->cbp = uint8_t(s & 63);
    } else {
        h->no_residual = true;
        // An intra macroblock without coded AC still has DC values to scale, so its quantiser is
        // read. Here it comes before the AC prediction flag; with a residual it comes after that
        // flag and the block pattern.
        if (ctx->dquantfrm && d0.intra && wmvdec_read_mb_dquant(ctx, mb) != 0) return WMVDEC_CORE_BITSTREAM;
        if (d0.intra) mb->acpred = uint8_t(wmvdec_bit(ctx));
        mb->cbp = 0;
    }
    return ctx->bits->error ? WMVDEC_CORE_BITSTREAM : 0;
}

int b_mb_blocks(const Picture &pic, wmvdec_mb_info *mb, MbHeader *h, int col, int row, uint8_t *y, uint8_t *u,
                uint8_t *v, int fx, int fy, int bx, int by) {
    // Predicts into local buffers, 16 samples a row for luma and 8 for chroma, adds the residuals
    // there and copies the result out at the end. An error in a block therefore leaves the
    // macroblock's picture samples untouched.
    wmvdec_ctx *ctx = pic.ctx;
    uint8_t luma[256], luma2[256], cu[64], cv[64], cu2[64], cv2[64];
    int type = h->b_mv_type;
    // For a direct macroblock the caller passes the co-located vector in fx and fy. The scaling
    // replaces it with a forward and a backward vector, so a pair that is already scaled must not
    // be passed.
    if (type == 1) {
        int x = fx, yv = fy;
        wmvdec_scale_direct_mv(ctx, x, yv, ctx->mv_mode == 3, col, row, &fx, &fy, &bx, &by);
    }
    // Both offsets count from the start of the padded planes, so one pair serves either anchor.
    int luma_offset = (ctx->luma_pad + 16 * row) * ctx->y_stride + ctx->luma_pad + 16 * col;
    int chroma_offset = ctx->chroma_pad * (ctx->uv_stride + 1) + 8 * row * ctx->uv_stride + 8 * col;
    auto predict = [&](const uint8_t *ry, const uint8_t *ru, const uint8_t *rv, int mx, int my, uint8_t *ly,
                       uint8_t *pu, uint8_t *pv) {
        // Chroma follows the vector before the luma clamp.
        int cx = mx, cy = my;
        wmvdec_chroma_mv_in_margin(ctx, &cx, &cy, col, row);
        wmvdec_clip_mv(ctx, &mx, &my, col, row);
        const uint8_t *src = ry + luma_offset + (my >> 2) * ctx->y_stride + (mx >> 2);
        predict_luma16(pic, src, ctx->y_stride, ly, 16, mx & 3, my & 3);
        int off = chroma_offset + (cy >> 2) * ctx->uv_stride + (cx >> 2);
        wmvdec_mc_subpel_block(ctx, ru + off, ctx->uv_stride, pu, 8, cx & 3, cy & 3, 0);
        wmvdec_mc_subpel_block(ctx, rv + off, ctx->uv_stride, pv, 8, cx & 3, cy & 3, 0);
    };
    if (type == 1 || type == 2) {
        predict(ctx->ref_y, ctx->ref_u, ctx->ref_v, fx, fy, luma, cu, cv);
        predict(ctx->b_y, ctx->b_u, ctx->b_v, bx, by, luma2, cu2, cv2);
        // The average goes back into the first buffer, so the residual step below does not depend
        // on how many anchors were used.
        wmvdec_average_blocks(luma, 16, luma2, 16, luma, 16, 16, 16);
        wmvdec_average_blocks(cu, 8, cu2, 8, cu, 8, 8, 8);
        wmvdec_average_blocks(cv, 8, cv2, 8, cv, 8, 8, 8);
    } else if (type == 4) {
        predict(ctx->ref_y, ctx->ref_u, ctx->ref_v, fx, fy, luma, cu, cv);
    } else {
        predict(ctx->b_y, ctx->b_u, ctx->b_v, bx, by, luma, cu, cv);
    }
    bool first = ctx->ttmb_per_mb != 0;
    int16_t residual[64];
    for (int b = 0; b < 6; ++b) {
        if (h->no_residual || !((mb->cbp >> b) & 1)) continue;
        int status = inter_block(pic, mb, h, &first, residual);
        if (status != 0) return status;
        // In the local luma buffer, 128 is eight rows of 16 samples; block 3 therefore starts at
        // 136.
        uint8_t *dst = b < 4 ? luma + (b >> 1) * 128 + (b & 1) * 8 : (b == 4 ? cu : cv);
        wmvdec_add_residual_8x8(dst, dst, residual, b < 4 ? 16 : 8);
    }
    for (int r = 0; r < 16; ++r) std::memcpy(y + r * ctx->y_stride, luma + 16 * r, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(u + r * ctx->uv_stride, cu + 8 * r, 8);
        std::memcpy(v + r * ctx->uv_stride, cv + 8 * r, 8);
    }
    return 0;
}

// Adds the difference and wraps the sum into -range to range - 1, provided mask is 2 * range - 1.
// With range 256 and mask 511, 250 + 10 becomes -252.
int wrap_mv(int predictor, int diff, int range, int mask) {
    return ((predictor + diff + range) & mask) - range;
}
}  // namespace

// Converts a macroblock's quantiser index to its table row and keeps the row within 2 to 63, so an
// out-of-range index still yields a record.
const wmvdec_quant_rec &wmvdec_v9_quant(const wmvdec_ctx *ctx, int quant_index) {
    int index = quant_index + 1;
    if (index < 2) index = 2;
    if (index > 63) index = 63;
    return ctx->quant_table[index];
}

wmvdec_v9_picture wmvdec_v9_picture_setup(wmvdec_ctx *ctx, wmvdec_v9_state *st, bool b_picture) {
    return picture_setup(ctx, st, b_picture);
}

int wmvdec_v9_read_ttmb(wmvdec_ctx *ctx, wmvdec_v9_mb_header *h) {
    return read_ttmb(ctx, h);
}

int wmvdec_v9_p_1mv_residual_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, wmvdec_v9_mb_header *h, bool intra,
                                    bool more) {
    // Without a residual, only an intra macroblock has anything left to read. Its quantiser comes
    // before the AC prediction flag, the reverse of the order used below.
    if (!more) {
        h->no_residual = true;
        if (ctx->dquantfrm && intra && read_mquant(ctx, mb) != 0) return WMVDEC_CORE_OVERRUN;
        if (intra) mb->acpred = uint8_t(wmvdec_bit(ctx));
        mb->cbp = 0;
        return 0;
    }
    if (intra) mb->acpred = uint8_t(wmvdec_bit(ctx));
    int s = wmvdec_vlc_decode(ctx->bits, *ctx->cbp_vlc);
    mb->cbp = uint8_t(s & 63);
    if (ctx->dquantfrm && read_mquant(ctx, mb) != 0) return WMVDEC_CORE_OVERRUN;
    if (ctx->per_mb_rl_picture) read_rl_index(ctx, h);
    // Intra blocks use the 8x8 transform regardless, so no transform type is sent for them.
    if (ctx->ttmb_per_mb && !intra && read_ttmb(ctx, h) != 0) return WMVDEC_CORE_OVERRUN;
    return 0;
}

int wmvdec_v9_p_4mv_residual_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, wmvdec_v9_mb_header *h, int cbp,
                                    int intra_blocks, int intra_mask, bool ac_possible) {
    mb->cbp = uint8_t(cbp);
    // The quantiser is sent if any block has a use for it: a coded block, or an intra block, whose
    // DC needs it even with an empty pattern.
    if (ctx->dquantfrm && (cbp != 0 || intra_blocks != 0) && read_mquant(ctx, mb) != 0)
        return WMVDEC_CORE_OVERRUN;
    if (ac_possible) mb->acpred = uint8_t(wmvdec_bit(ctx));
    if (ctx->per_mb_rl_picture && cbp != 0) read_rl_index(ctx, h);
    // A transform type is sent only if some coded block is inter. Pattern 0x05 with intra mask
    // 0x01 leaves 0x04 and reads it; mask 0x05 leaves nothing and reads none.
    if (ctx->ttmb_per_mb && (cbp & ~intra_mask) != 0 && read_ttmb(ctx, h) != 0) return WMVDEC_CORE_OVERRUN;
    return 0;
}

int wmvdec_v9_b_mb_header(const wmvdec_v9_picture &pic, wmvdec_mb_info *mb, wmvdec_v9_mb_header *h) {
    return b_mb_header(pic, mb, h);
}

int wmvdec_v9_intra_block(const wmvdec_v9_picture &pic, wmvdec_mb_info *mb, int rl_index, int col, int row,
                          int b, int coded, int16_t *out) {
    return intra_block(pic, mb, rl_index, col, row, b, coded, out);
}

// Handles each macroblock completely, from header to samples, before the next, since headers
// predict from earlier vectors and intra marks. An error returns immediately, without smoothing or
// updating the co-located marks.
int wmvdec_decode_p_picture_v9_rows(wmvdec_ctx *ctx) {
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    if (!st) return WMVDEC_CORE_MEMORY;
    Picture pic = picture_setup(ctx, st, false);
    wmvdec_set_quantizer(ctx, ctx->pquant);
    int status = prepare_overlap(ctx, st);
    if (status != 0) return status;
    for (int row = 0; row < ctx->mb_height; ++row) {
        if (ctx->syncmarker && wmvdec_skip_start_marker(ctx, row) != 0) return WMVDEC_CORE_BITSTREAM;
        uint8_t *y = ctx->cur_y + ctx->y_origin + size_t(row) * ctx->y_mb_row_step;
        uint8_t *u = ctx->cur_u + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        uint8_t *v = ctx->cur_v + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        for (int col = 0; col < ctx->mb_width; ++col) {
            wmvdec_mb_info *mb = &ctx->mb_infos[size_t(row) * size_t(ctx->mb_width) + size_t(col)];
            MbHeader h;
            status = p_mb_header(pic, mb, &h, col, row);
            if (status != 0) return status;
            // Has to sit between the two steps: it needs the luma vectors from the header, and the
            // block code reads the chroma vector and its intra mark.
            wmvdec_derive_chroma_mv(ctx, col, row, !h.four_mv);
            // An inter macroblock with one vector and no residual is finished by prediction alone.
            if (!h.four_mv && !st->mv_diff[0].intra && h.no_residual) {
                p_predict_mb(pic, col, row, y + 16 * col, u + 8 * col, v + 8 * col);
            } else {
                status = p_mb_blocks(pic, mb, &h, col, row, y + 16 * col, u + 8 * col, v + 8 * col);
                if (status != 0) return status;
            }
        }
    }
    finish_overlap(ctx, st);
    // Remembers which macroblocks of this anchor were inter, for the direct vectors of later B
    // pictures.
    if (ctx->b_supported) {
        for (size_t m = 0; m < size_t(ctx->mb_count); ++m)
            st->colocated_inter[m] = st->chroma_mv_x[m] != WMVDEC_INTRA_MV;
    }
    return 0;
}

// Decodes macroblocks in raster order and stores a forward and a backward vector for each one,
// because either may serve as a predictor for a later macroblock, whatever type that one has.
int wmvdec_decode_b_picture_v9(wmvdec_ctx *ctx) {
    wmvdec_v9_state *st = wmvdec_v9_state_for(ctx);
    if (!st) return WMVDEC_CORE_MEMORY;
    Picture pic = picture_setup(ctx, st, true);
    // B pictures keep the picture quantiser's records but set no picture-level scalers.
    std::memset(ctx->pred_records, 0, size_t(ctx->mb_count) * 6 * 16 * sizeof(int16_t));
    int status = 0;
    int w = ctx->mb_width, hgt = ctx->mb_height;
    for (int row = 0; row < hgt; ++row) {
        uint8_t *y = ctx->cur_y + ctx->y_origin + size_t(row) * ctx->y_mb_row_step;
        uint8_t *u = ctx->cur_u + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        uint8_t *v = ctx->cur_v + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        for (int col = 0; col < w; ++col) {
            size_t m = size_t(row) * size_t(w) + size_t(col);
            wmvdec_mb_info *mb = &ctx->mb_infos[m];
            // An intra macroblock in the anchor has no motion to scale, so direct prediction
            // starts from a zero vector there.
            if (ctx->anchor_is_intra || !st->colocated_inter[m]) st->colocated_x[m] = st->colocated_y[m] = 0;
            MbHeader h;
            status = b_mb_header(pic, mb, &h);
            if (status != 0) return status;
            wmvdec_mv_diff &d0 = st->mv_diff[0], &d1 = st->mv_diff[1];
            // In modes 2 and 3 the differences count in units twice as large as the quarter
            // samples used by prediction, so a coded 3 becomes 6. This has to happen before they
            // are added to a predictor.
            if (ctx->mv_mode == 2 || ctx->mv_mode == 3) {
                d0.dx *= 2;
                d0.dy *= 2;
                d1.dx *= 2;
                d1.dy *= 2;
            }
            if (d0.intra) {
                // The marks are written before the blocks are decoded, because later macroblocks
                // use them to decide whether this one can serve for DC and AC prediction.
                st->fwd_x[m] = st->bwd_x[m] = WMVDEC_INTRA_MV;
                st->fwd_y[m] = st->bwd_y[m] = 0;
                fill_128(y + 16 * col, ctx->y_stride, 16);
                fill_128(u + 8 * col, ctx->uv_stride, 8);
                fill_128(v + 8 * col, ctx->uv_stride, 8);
                int16_t residual[64];
                for (int b = 0; b < 6; ++b) {
                    status = intra_block(pic, mb, h.rl_index, col, row, b, (mb->cbp >> b) & 1, residual);
                    if (status != 0) return status;
                    uint8_t *dst = b < 4 ? y + 16 * col + (b >> 1) * 8 * ctx->y_stride + (b & 1) * 8
                                         : (b == 4 ? u : v) + 8 * col;
                    put_intra(pic, col, row, b, residual, dst, b < 4 ? ctx->y_stride : ctx->uv_stride);
                }
                continue;
            }
            int sfx, sfy, sbx, sby;
            // Computed for non-direct types as well: a macroblock that uses one anchor stores the
            // scaled vector for the other direction.
            wmvdec_scale_direct_mv(ctx, st->colocated_x[m], st->colocated_y[m], ctx->mv_mode == 3, col, row,
                                   &sfx, &sfy, &sbx, &sby);
            auto predicted = [&](const std::vector<int16_t> &xs, const std::vector<int16_t> &ys,
                                 const wmvdec_mv_diff &d, int *x, int *yv) {
                int px = 0, py = 0;
                wmvdec_predict_mv(ctx, col, row, 2, w, hgt, xs.data(), ys.data(), &px, &py, row == 0);
                // A skipped macroblock sent no difference, so it takes the predictor as it is,
                // without wrapping.
                if (h.skipped) {
                    *x = px;
                    *yv = py;
                } else {
                    *x = wrap_mv(px, d.dx, ctx->mv_range_x, ctx->mv_mask_x);
                    *yv = wrap_mv(py, d.dy, ctx->mv_range_y, ctx->mv_mask_y);
                }
            };
            int fx = 0, fy = 0, bx = 0, by = 0;
            switch (h.b_mv_type) {
                case 1:
                    // Passes the co-located vector unscaled, since b_mb_blocks scales it itself.
                    // What is stored afterwards is the scaled pair.
                    status = b_mb_blocks(pic, mb, &h, col, row, y + 16 * col, u + 8 * col, v + 8 * col,
                                         st->colocated_x[m], st->colocated_y[m], 0, 0);
                    fx = sfx, fy = sfy, bx = sbx, by = sby;
                    break;
                case 2:
                    // With both anchors, the first difference belongs to the backward vector and
                    // the second to the forward one.
                    predicted(st->bwd_x, st->bwd_y, d0, &bx, &by);
                    predicted(st->fwd_x, st->fwd_y, d1, &fx, &fy);
                    status = b_mb_blocks(pic, mb, &h, col, row, y + 16 * col, u + 8 * col, v + 8 * col, fx,
                                         fy, bx, by);
                    break;
                case 3:
                    // The forward vector is not used for prediction here, so zeros are passed, and
                    // the scaled direct vector is stored in its place.
                    predicted(st->bwd_x, st->bwd_y, d0, &bx, &by);
                    status = b_mb_blocks(pic, mb, &h, col, row, y + 16 * col, u + 8 * col, v + 8 * col, 0, 0,
                                         bx, by);
                    fx = sfx, fy = sfy;
                    break;
                default:
                    predicted(st->fwd_x, st->fwd_y, d0, &fx, &fy);
                    status = b_mb_blocks(pic, mb, &h, col, row, y + 16 * col, u + 8 * col, v + 8 * col, fx,
                                         fy, 0, 0);
                    bx = sbx, by = sby;
                    break;
            }
            if (status != 0) return status;
            // Stored only after the block has decoded without error, for the predictors of the
            // macroblocks that follow.
            st->fwd_x[m] = int16_t(fx);
            st->fwd_y[m] = int16_t(fy);
            st->bwd_x[m] = int16_t(bx);
            st->bwd_y[m] = int16_t(by);
        }
    }
    return 0;
}
