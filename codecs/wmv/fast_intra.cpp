// Intra blocks of the fast macroblock path: the DC and AC levels straight into the packed
// coefficient block, the DC/AC prediction from the left or upper intra neighbour (found in the
// packed MV planes), and the escape decoder of the fast path.

#include <algorithm>
#include <cstdlib>

#include "codecs/wmv/coefs.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/int_range.h"
#include "codecs/wmv/inter_v9.h"

namespace {
// A neighbouring block whose record may predict: its record, whether it lies in another
// macroblock (then its values are brought to the current quantiser) and that macroblock's
// quantiser index.
struct Candidate {
    int16_t *record = nullptr;
    bool other_mb = false;
    int quant_index = 0;
};

Candidate candidate_at(wmvdec_ctx *ctx, int col, int row, int nc, int nr, int nb) {
    Candidate n;
    n.record = wmvdec_pred_record(ctx, nc, nr, nb);
    n.other_mb = nc != col || nr != row;
    n.quant_index = ctx->mb_infos[size_t(nr) * size_t(ctx->mb_width) + size_t(nc)].quant_index;
    return n;
}

int dc_step_of(const wmvdec_ctx *ctx, int quant_index) {
    return wmvdec_v9_quant(ctx, quant_index).dc_step;
}

// Whether a neighbour is intra: in a P picture by the block's entry of mv_plane4 (luma) or the
// macroblock's entry of mv_plane1 (chroma); in a B picture every block of the current (intra)
// macroblock is, and another macroblock by its forward (luma) or backward (chroma) entry.
using IntraTest = bool (*)(const wmvdec_fast_mb_ctx *rec, int col, int row, int bx, int by, int b);

bool intra_in_p(const wmvdec_fast_mb_ctx *rec, int, int, int bx, int by, int b) {
    if (bx < 0 || by < 0) return false;
    const size_t mb_width = size_t(rec->dec->mb_width);
    if (b < 4) return wmvdec_mv_is_intra(rec->mv_plane4[size_t(by) * 2 * mb_width + size_t(bx)]);
    return wmvdec_mv_is_intra(rec->mv_plane1[size_t(by) * mb_width + size_t(bx)]);
}

// The B record keeps its forward MVs in mv_plane4 and its backward ones in mv_plane1, one a
// macroblock; an intra macroblock marks both.
bool intra_in_b(const wmvdec_fast_mb_ctx *rec, int col, int row, int bx, int by, int b) {
    if (bx < 0 || by < 0) return false;
    const int mx = b < 4 ? bx >> 1 : bx, my = b < 4 ? by >> 1 : by;
    if (mx == col && my == row) return true;
    const uint32_t *plane = b < 4 ? rec->mv_plane4 : rec->mv_plane1;
    return wmvdec_mv_is_intra(plane[size_t(my) * size_t(rec->dec->mb_width) + size_t(mx)]);
}

int choose(wmvdec_fast_mb_ctx *rec, const wmvdec_mb_info *mb, int b, int col, int row, IntraTest intra,
           int *shift, int *from_top, int16_t *pred) {
    wmvdec_ctx *ctx = rec->dec;
    // The block's own position in blocks (luma) or macroblocks (chroma).
    const int bx = b < 4 ? 2 * col + (b & 1) : col, by = b < 4 ? 2 * row + (b >> 1) : row;
    auto at = [&](int dx, int dy, Candidate *out) {
        const int x = bx + dx, y = by + dy;
        if (!intra(rec, col, row, x, y, b)) return false;
        *out = b < 4 ? candidate_at(ctx, col, row, x >> 1, y >> 1, (x & 1) + 2 * (y & 1))
                     : candidate_at(ctx, col, row, x, y, b);
        return true;
    };
    Candidate top, left, corner;
    const bool has_top = at(0, -1, &top), has_left = at(-1, 0, &left);
    const Candidate *chosen = has_left ? &left : has_top ? &top : nullptr;
    *from_top = !has_left;
    const int dc_step = dc_step_of(ctx, mb->quant_index);
    auto scaled_dc = [&](const Candidate &n, int v) {
        return n.other_mb ? wmvdec_rescale_by_quant(v * dc_step_of(ctx, n.quant_index), dc_step) : v;
    };
    if (has_left && has_top) {
        const int a = scaled_dc(top, top.record[ctx->pred_offsets[1]]);
        const int c = scaled_dc(left, left.record[ctx->pred_offsets[0]]);
        const int d = at(-1, -1, &corner) ? scaled_dc(corner, corner.record[0]) : 0;
        *from_top = std::abs(d - c) < std::abs(d - a);
        chosen = *from_top ? &top : &left;
    }
    if (!chosen) return 0;
    for (int k = 0; k < 16; ++k) pred[k] = chosen->record[k];
    if (chosen->other_mb) {
        pred[0] =
            wmvdec_wrap16(wmvdec_rescale_by_quant(pred[0] * dc_step_of(ctx, chosen->quant_index), dc_step));
        for (int k = 1; k < 16; ++k)
            pred[k] = wmvdec_wrap16(wmvdec_rescale_by_quant(pred[k] * chosen->quant_index, mb->quant_index));
        pred[8] = pred[0];
    }
    *shift = mb->acpred ? ctx->pred_offsets[*from_top ? 3 : 2] : -1;
    return 1;
}

// A level at packed position q added as a 16-bit value.
void add_at(uint32_t *packed, int q, int32_t v) {
    uint32_t &word = packed[q >> 1];
    const int lane = (q & 1) * 16;
    const uint32_t half = (word >> lane) & 0xFFFF;
    word = (word & ~(0xFFFFu << lane)) | (((half + uint32_t(v)) & 0xFFFF) << lane);
}

int16_t value_at(const uint32_t *packed, int q) {
    return int16_t(uint16_t(packed[q >> 1] >> ((q & 1) * 16)));
}
}  // namespace

int wmvdec_decode_escape_fast(wmvdec_ctx *ctx, const wmvdec_ac_table *set, int limit, int *position,
                              int *level, int *sign, int *symbol) {
    wmvdec_bit_reader *reader = ctx->bits;
    int run = 0;
    if (*sign) {
        const int s2 = wmvdec_vlc_decode(reader, set->vlc);
        if (s2 < 0 || s2 >= set->escape_index) return WMVDEC_CORE_OVERRUN;
        run = set->run_of[s2];
        const bool last = s2 > set->last_start;
        *level =
            set->level_of[s2] +
            (last ? wmvdec_escape_delta(set->delta_level_last, set->delta_level_last_count, run)
                  : wmvdec_escape_delta(set->delta_level_not_last, set->delta_level_not_last_count, run));
        *sign = wmvdec_bit(ctx);
        *symbol = s2;
    } else if (wmvdec_bit(ctx)) {
        const int s2 = wmvdec_vlc_decode(reader, set->vlc);
        if (s2 < 0 || s2 >= set->escape_index) return WMVDEC_CORE_OVERRUN;
        *level = set->level_of[s2];
        const bool last = s2 > set->last_start;
        run = set->run_of[s2] + 1 +
              (last ? wmvdec_escape_delta(set->delta_run_last, set->delta_run_last_count, *level)
                    : wmvdec_escape_delta(set->delta_run_not_last, set->delta_run_not_last_count, *level));
        *sign = wmvdec_bit(ctx);
        *symbol = s2;
    } else {
        *symbol = set->last_start + wmvdec_bit(ctx);
        if (ctx->escape3_pending) {
            wmvdec_read_escape3_sizes(ctx);
            ctx->escape3_pending = 0;
        }
        run = int(wmvdec_bits_read(reader, ctx->escape3_run_bits));
        *sign = wmvdec_bit(ctx);
        *level = int(wmvdec_bits_read(reader, ctx->escape3_level_bits));
    }
    *position += run;
    return reader->error || *position >= limit ? WMVDEC_CORE_OVERRUN : 0;
}

int wmvdec_fast_decode_intra_block(wmvdec_ctx *ctx, wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set,
                                   int block, const uint8_t *scan, int coded, const int16_t *predictor,
                                   int from_top, int shift, int16_t *own, const wmvdec_quant_rec *quant) {
    uint32_t *packed = rec->coef_packed;
    std::fill(packed, packed + 32, 0u);
    int status = 0;
    const wmvdec_vlc_table *dc_table =
        &ctx->vlc[block < 4 ? (ctx->transdctab ? WMVDEC_VLC_DC_LUMA1 : WMVDEC_VLC_DC_LUMA0)
                            : (ctx->transdctab ? WMVDEC_VLC_DC_CHROMA1 : WMVDEC_VLC_DC_CHROMA0)];
    add_at(packed, 0, wmvdec_decode_intra_dc(ctx, &status, dc_table, 119, quant->dc_step));
    uint32_t mask = 0;
    if (status != 0) return status;
    if (coded) {
        wmvdec_bit_reader *reader = ctx->bits;
        int p = 1;
        for (;;) {
            int s = wmvdec_vlc_decode(reader, set->vlc);
            if (s < 0 || s > set->escape_index) return WMVDEC_CORE_OVERRUN;
            int sign = wmvdec_bit(ctx);
            int level = set->level_run[s] >> 8;
            if (s == set->escape_index) {
                // The escape's first bit is the one read as a sign.
                if (wmvdec_decode_escape_fast(ctx, set, 64, &p, &level, &sign, &s) != 0)
                    return WMVDEC_CORE_OVERRUN;
            } else {
                p += set->level_run[s] & 0xFF;
                if (p >= 64) return WMVDEC_CORE_OVERRUN;
            }
            const int q = scan[p];
            mask |= rec->row_bit[q];
            add_at(packed, q, sign ? -level : level);
            ++p;
            if (s > set->last_start) break;
        }
        if (reader->error) return WMVDEC_CORE_OVERRUN;
    }
    if (predictor) {
        const int16_t *entries = predictor + (from_top ? ctx->pred_offsets[1] : ctx->pred_offsets[0]);
        add_at(packed, 0, entries[0]);
        if (shift != -1) {
            for (int k = 1; k < 8; ++k) add_at(packed, k << shift, entries[k]);
            mask |= 1;
        }
    }
    for (int k = 0; k < 8; ++k) own[k] = value_at(packed, k);
    for (int k = 0; k < 8; ++k) own[8 + k] = value_at(packed, 8 * k);
    // Packed pairs: the low value sign-extended, so that a negative one borrows from the high half.
    auto dequant = [quant](int32_t v) -> int16_t {
        if (v == 0) return 0;
        return wmvdec_wrap16(v > 0 ? v * quant->step + quant->offset : v * quant->step - quant->offset);
    };
    for (int k = 0; k < 32; ++k) {
        const int32_t low = value_at(packed, 2 * k), high = value_at(packed, 2 * k + 1);
        const int16_t first = k == 0 ? wmvdec_wrap16(low * quant->dc_step) : dequant(low);
        packed[k] = uint32_t(int32_t(first)) + (uint32_t(uint16_t(dequant(high))) << 16);
    }
    ctx->row_mask = mask;
    return 0;
}

int16_t *wmvdec_fast_intra_record(wmvdec_ctx *ctx, int col, int row, int block) {
    return wmvdec_pred_record(ctx, col, row, block);
}

int wmvdec_choose_intra_pred_fast(wmvdec_fast_mb_ctx *rec, const wmvdec_mb_info *mb, int block, int col,
                                  int row, int *shift, int *from_top, int16_t *pred) {
    return choose(rec, mb, block, col, row, intra_in_p, shift, from_top, pred);
}

int wmvdec_choose_intra_pred_fast_b(wmvdec_fast_mb_ctx *rec, const wmvdec_mb_info *mb, int block, int col,
                                    int row, int *shift, int *from_top, int16_t *pred) {
    return choose(rec, mb, block, col, row, intra_in_b, shift, from_top, pred);
}
