// Motion vectors of the fast P path on packed MV words: MVDATA, the predictors with their
// pull-back and hybrid test, the wrap into the picture's range, and the chroma MV.

#include <algorithm>
#include <cstdlib>

#include "codecs/wmv/bits.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/inter_v9.h"

namespace {
// Maps an intra neighbour to the zero vector, so it still takes part in a median or distance. The
// mark is lost here, so callers count intra neighbours first.
uint32_t as_candidate(uint32_t w) {
    return wmvdec_mv_is_intra(w) ? 0 : w;
}
int distance(uint32_t a, uint32_t b) {
    return std::abs(wmvdec_mv_x(a) - wmvdec_mv_x(b)) + std::abs(wmvdec_mv_y(a) - wmvdec_mv_y(b));
}
// Index into mv_plane4 of a block of the current macroblock; mb_block_index is the position of its
// block 0.
int block_position(const wmvdec_fast_mb_ctx *rec, int block) {
    return rec->mb_block_index + rec->block_mv_offset[block];
}
// Positions are kept in 32 bits whatever the picture width.
uint32_t pull_back_predictor(const wmvdec_fast_mb_ctx *rec, uint32_t mv, int block_col, int one_mv,
                             int block) {
    // Positions count 32 quarter samples per 8x8 block. The lower limits are 15 whole samples
    // (-60) for a macroblock and 7 (-28) for a block; the upper one is the picture size less one
    // sample, 1276 for 40 blocks.
    const int block_row = rec->mb_row2 + (one_mv ? 0 : block >> 1);
    const int low = one_mv ? -60 : -28;
    int x = wmvdec_pull_back(wmvdec_mv_x(mv), 32 * block_col, low, 32 * rec->blocks_per_row - 4);
    int y = wmvdec_pull_back(wmvdec_mv_y(mv), 32 * block_row, low, 32 * rec->block_rows - 4);
    return wmvdec_mv_word(x, y);
}
}  // namespace

// Fills an entry with the raw differential. Half-sample units stay unscaled until
// wmvdec_reconstruct_mv_fast shifts them, and hybrid is left as the caller set it. The reader's
// error flag is tested after the entry is written, so an entry is meaningful only when 0 is
// returned.
int wmvdec_decode_mvdata_fast(wmvdec_fast_mb_ctx *rec, const int16_t *table, wmvdec_mb_motion_entry *e) {
    wmvdec_bit_reader *reader = rec->dec->bits;
    wmvdec_mv_diff d;
    wmvdec_read_mvdata(reader, *rec->mv_vlc, table, rec->halfpel, rec->mv_bits_x, rec->mv_bits_y, &d);
    e->x = int16_t(d.dx);
    e->y = int16_t(d.dy);
    e->more = d.more ? 1 : 0;
    e->intra = d.intra ? 1 : 0;
    return reader->error ? WMVDEC_CORE_OVERRUN : 0;
}

// Without a row above, the left neighbour is the only candidate and no hybrid bit can follow. At
// column 0 there is no left block either, and reading one would leave the plane.
int wmvdec_pred_mv_first_row_fast(wmvdec_fast_mb_ctx *rec, int block_col, int one_mv, int block) {
    uint32_t pred = block_col ? as_candidate(rec->mv_plane4[block_position(rec, block) - 1]) : 0;
    rec->pred_mv = pull_back_predictor(rec, pred, block_col, one_mv, block);
    return 0;
}

// Needs a block row above the block, and the blocks before it already written to mv_plane4.
int wmvdec_pred_mv_fast(wmvdec_fast_mb_ctx *rec, int block_col, int one_mv, int block) {
    const int pos = block_position(rec, block);
    const int above_pos = pos - rec->blocks_per_row;
    uint32_t left = block_col ? rec->mv_plane4[pos - 1] : 0;
    uint32_t above = rec->mv_plane4[above_pos];
    // The offset is relative to the block above. For one MV in a middle macroblock it is 2, the
    // first block of the macroblock above and to the right; in the last column it is -1, which
    // stays inside the row.
    uint32_t diag = rec->mv_plane4[above_pos + rec->cand_c_row[one_mv ? 4 : block]];
    const int intra =
        int(wmvdec_mv_is_intra(left)) + int(wmvdec_mv_is_intra(above)) + int(wmvdec_mv_is_intra(diag));
    left = as_candidate(left);
    above = as_candidate(above);
    diag = as_candidate(diag);
    // With two or more intra neighbours the predictor is a plain zero without pull-back, yet the
    // hybrid test below still runs against it.
    if (intra >= 2) {
        rec->pred_mv = 0;
    } else {
        uint32_t median =
            wmvdec_mv_word(wmvdec_median3(wmvdec_mv_x(left), wmvdec_mv_x(above), wmvdec_mv_x(diag)),
                           wmvdec_median3(wmvdec_mv_y(left), wmvdec_mv_y(above), wmvdec_mv_y(diag)));
        rec->pred_mv = pull_back_predictor(rec, median, block_col, one_mv, block);
    }
    if (block_col == 0) return 0;
    // The test uses the predictor after its pull-back and takes an intra neighbour as zero. With a
    // predictor of (10, 0) and a left vector of (30, -14) the distance is 20 + 14 = 34, above 32,
    // so a bit follows.
    return distance(rec->pred_mv, left) > 32 || distance(rec->pred_mv, above) > 32 ? 1 : 0;
}

// The same prediction on a plane with one word per macroblock, returned instead of left in
// pred_mv. B pictures have no hybrid choice.
uint32_t wmvdec_pred_mv_b_fast(const wmvdec_fast_mb_ctx *rec, const uint32_t *plane, int col, int row) {
    const int w = rec->blocks_per_row / 2, m = row * w + col;
    uint32_t pred;
    if (row == 0) {
        pred = col ? as_candidate(plane[m - 1]) : 0;
    } else {
        const uint32_t left = col ? plane[m - 1] : 0, above = plane[m - w];
        // The last column takes the macroblock above and to the left, so the row must hold at
        // least two macroblocks.
        const uint32_t diag = plane[m - w + (col < w - 1 ? 1 : -1)];
        const int intra =
            int(wmvdec_mv_is_intra(left)) + int(wmvdec_mv_is_intra(above)) + int(wmvdec_mv_is_intra(diag));
        if (intra >= 2) return 0;
        const uint32_t a = as_candidate(left), b = as_candidate(above), c = as_candidate(diag);
        pred = wmvdec_mv_word(wmvdec_median3(wmvdec_mv_x(a), wmvdec_mv_x(b), wmvdec_mv_x(c)),
                              wmvdec_median3(wmvdec_mv_y(a), wmvdec_mv_y(b), wmvdec_mv_y(c)));
    }
    // Positions of 32 per macroblock, as in the predictors of one MV per macroblock.
    return wmvdec_mv_word(wmvdec_pull_back(wmvdec_mv_x(pred), 32 * col, -28, 16 * rec->blocks_per_row - 4),
                          wmvdec_pull_back(wmvdec_mv_y(pred), 32 * row, -28, 16 * rec->block_rows - 4));
}

uint32_t wmvdec_reconstruct_mv_fast(const wmvdec_fast_mb_ctx *rec, int block,
                                    const wmvdec_mb_motion_entry *e) {
    if (e->intra) return WMVDEC_MV_INTRA;
    uint32_t pred = rec->pred_mv;
    // Subtracting the offset of block 1 steps one block left, that of block 2 one block row up.
    // The neighbour replaces the predictor as stored, with no pull-back.
    if (e->hybrid == 1 || e->hybrid == 2)
        pred = as_candidate(rec->mv_plane4[block_position(rec, block) - rec->block_mv_offset[e->hybrid]]);
    // Wraps the sum modulo the range instead of clamping it. With a range of 256 and a mask of
    // 511, 250 + 10 becomes (516 & 511) - 256 = -252.
    auto wrap = [&](int p, int d, int range, int mask) {
        return int16_t(uint16_t(((p + range + (d << rec->halfpel)) & mask) - range));
    };
    return wmvdec_mv_word(wrap(wmvdec_mv_x(pred), e->x, rec->mv_range_x, rec->mv_mask_x),
                          wrap(wmvdec_mv_y(pred), e->y, rec->mv_range_y, rec->mv_mask_y));
}

namespace {
// Keeps a luma block's integer position within -16 .. the picture width (height), fraction kept.
int luma_pull_back(int v, int origin_qpel, int size_qpel) {
    // Clearing the low two bits rounds down to a whole sample for negative positions too. At
    // origin 0, v = -75 gives p = -76 and a result of -63: whole position -64 with the fraction of
    // 1 kept.
    const int p = (origin_qpel + v) & ~3;
    if (p < -64) return v + (-64 - p);
    if (p > size_qpel) return v - (p - size_qpel);
    return v;
}
// The same for chroma (half the luma size), on a component in chroma quarter samples.
int chroma_pull_back(int v, int origin_qpel, int size_qpel) {
    // The vector is doubled to compare in luma units, where a whole chroma sample is 8. At origin
    // 0, v = -37 gives p = -80 and a result of -29, with the fraction of 3 kept.
    const int p = (origin_qpel + 2 * v) & ~7;
    if (p < -64) return (2 * v - 64 - p) >> 1;
    if (p > size_qpel) return (2 * v + size_qpel - p) >> 1;
    return v;
}

// The co-located vector becomes zero, not the intra mark, so direct mode scales it like any other
// vector.
void mark_chroma_intra(wmvdec_fast_mb_ctx *rec) {
    rec->mv_plane1[rec->mb_index] = WMVDEC_MV_INTRA;
    rec->motion[4].intra = rec->motion[5].intra = 1;
    if (rec->max_b_frames > 0) rec->colocated_mv_fast[rec->mb_index] = 0;
}
}  // namespace

// Runs once the header has put final vectors into motion. Only the motion entries are pulled back;
// mv_plane4 keeps the vectors as coded, which later predictors must see.
int wmvdec_finish_mb_mv_fast(wmvdec_fast_mb_ctx *rec, int col, int row, int one_mv) {
    const int width = 32 * rec->blocks_per_row, height = 32 * rec->block_rows;
    // Every block of the macroblock is kept against the macroblock's own position.
    auto pull_luma = [&](wmvdec_mb_motion_entry &e) {
        e.x = int16_t(luma_pull_back(e.x, 64 * col, width));
        e.y = int16_t(luma_pull_back(e.y, 64 * row, height));
    };
    int base_x, base_y;
    if (one_mv) {
        wmvdec_mb_motion_entry &e = rec->motion[0];
        if (e.intra) {
            mark_chroma_intra(rec);
            return 1;
        }
        base_x = e.x;
        base_y = e.y;
        pull_luma(e);
    } else {
        int xs[4], ys[4], n = 0;
        for (int b = 0; b < 4; ++b)
            if (!rec->motion[b].intra) {
                xs[n] = rec->motion[b].x;
                ys[n] = rec->motion[b].y;
                ++n;
            }
        if (n == 4) {
            base_x = wmvdec_median4(xs[0], xs[1], xs[2], xs[3]);
            base_y = wmvdec_median4(ys[0], ys[1], ys[2], ys[3]);
        } else if (n == 3) {
            base_x = wmvdec_median3(xs[0], xs[1], xs[2]);
            base_y = wmvdec_median3(ys[0], ys[1], ys[2]);
        } else if (n == 2) {
            // Integer division rounds toward zero: -3 and 0 average to -1.
            base_x = (xs[0] + xs[1]) / 2;
            base_y = (ys[0] + ys[1]) / 2;
        } else {
            base_x = base_y = 0;
        }
        for (int b = 0; b < 4; ++b)
            if (!rec->motion[b].intra) pull_luma(rec->motion[b]);
        // Three or four intra luma blocks make the chroma intra, the same limit that the P
        // macroblock header uses for its intra mask.
        if (n < 2) {
            mark_chroma_intra(rec);
            return 1;
        }
    }
    // Direct mode scales the anchor's vector as it was coded: its own pull-back comes after the
    // scaling, and an earlier one would move direct vectors of macroblocks near the picture's edge.
    if (rec->max_b_frames > 0) rec->colocated_mv_fast[rec->mb_index] = wmvdec_mv_word(base_x, base_y);
    auto chroma = [&](int v, int origin, int size) {
        // Halves the luma vector, rounding up only from a three-quarter fraction: 7 gives 4, while
        // 5 gives 2.
        int c = (v + rec->chroma_round[v & 3]) >> 1;
        // Fast chroma motion moves odd values one step toward zero, so only whole and half samples
        // remain: 3 becomes 2 and -3 becomes -2.
        if (rec->fastuvmc && (c & 1)) c += c > 0 ? -1 : 1;
        return chroma_pull_back(c, origin, size);
    };
    const int cx = chroma(base_x, 64 * col, width), cy = chroma(base_y, 64 * row, height);
    rec->mv_plane1[rec->mb_index] = wmvdec_mv_word(cx, cy);
    for (int k = 4; k < 6; ++k) {
        rec->motion[k].x = int16_t(cx);
        rec->motion[k].y = int16_t(cy);
        rec->motion[k].intra = 0;
    }
    return 0;
}
