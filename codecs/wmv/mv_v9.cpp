// Motion vectors of WMV9 P and B pictures: MVDATA differentials, the luma predictor with its
// pull-back, hybrid prediction, chroma derivation, direct-mode scaling and the reference clamp.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

#include "codecs/wmv/context.h"
#include "codecs/wmv/inter_v9.h"

namespace {
// Turns coded differentials into luma and chroma vectors, stored in quarter samples in the arrays
// of ctx->v9. A differential is added to a predictor taken from left and above neighbours in those
// same arrays, so macroblocks have to be stored in raster order. The chroma vector is then derived
// from the four stored luma vectors of the macroblock. An intra block carries WMVDEC_INTRA_MV in
// its horizontal component, and that marker has to be replaced before any arithmetic. Direct-mode
// scaling and the reference clamp work on values passed in and leave the stored arrays alone.
const int chroma_round[4] = {0, 0, 0, 1};

// In these two modes differentials are read one bit shorter in their largest class and doubled in
// wmvdec_predict_block_mv, so stored vectors keep one unit.
bool half_pel(const wmvdec_ctx *ctx) {
    return ctx->mv_mode == 2 || ctx->mv_mode == 3;
}

}  // namespace

// Limits position + v, not v itself; all arguments share one unit. With position 32 and low -28, v
// = -100 would reach -68, so -60 is returned.
int wmvdec_pull_back(int v, int position, int low, int high) {
    if (position + v < low) return low - position;
    if (position + v > high) return high - position;
    return v;
}

wmvdec_v9_state *wmvdec_v9_state_for(wmvdec_ctx *ctx) {
    // Sized for the largest geometry, so that resolution changes keep it (and the output buffers).
    size_t mbs =
        std::max(size_t(ctx->mb_width) * size_t(ctx->mb_height),
                 size_t(ctx->multires_geometry[0].mb_width) * size_t(ctx->multires_geometry[0].mb_height));
    // A state that is large enough is returned with its old contents; the arrays are zeroed on a
    // new allocation alone. Pointers into the old state die when it is replaced.
    wmvdec_v9_state *st = ctx->v9;
    if (st && st->mb_capacity >= mbs) return st;
    delete st;
    ctx->v9 = st = new (std::nothrow) wmvdec_v9_state;
    if (!st) return nullptr;
    st->mb_capacity = mbs;
    try {
        // Luma has four vectors per macroblock, the arrays below one.
        for (auto *v : {&st->mv_x, &st->mv_y}) v->assign(4 * mbs, 0);
        for (auto *v : {&st->chroma_mv_x, &st->chroma_mv_y, &st->fwd_x, &st->fwd_y, &st->bwd_x, &st->bwd_y,
                        &st->colocated_x, &st->colocated_y})
            v->assign(mbs, 0);
        st->colocated_inter.assign(mbs, 0);
        st->intra_luma.assign(4 * mbs, 0);
        st->intra_chroma.assign(mbs, 0);
    } catch (const std::bad_alloc &) {
        // mb_capacity is already set here, so a half-allocated state left in the context would
        // pass the capacity test on the next call.
        delete st;
        ctx->v9 = nullptr;
        return nullptr;
    }
    return st;
}

void wmvdec_free_v9_state(wmvdec_ctx *ctx) {
    delete ctx->v9;
    ctx->v9 = nullptr;
}

// The first two values are ordered, then c is clamped between them.
int wmvdec_median3(int a, int b, int c) {
    int lo = a < b ? a : b, hi = a < b ? b : a;
    if (c >= hi) return hi;
    return lo > c ? lo : c;
}

// Mean of the two middle values, truncated toward zero: 1, 2, 4, 9 gives (16 - 9 - 1) / 2 = 3.
int wmvdec_median4(int a, int b, int c, int d) {
    int mx = a, mn = a;
    for (int v : {b, c, d}) {
        if (v > mx) mx = v;
        if (v < mn) mn = v;
    }
    return (a + b + c + d - mx - mn) / 2;
}

// Packs an entry as four nibbles, from the low end: bit count and size class of x, then of y.
// Entry 8 has x = 2 and y = 1, giving 0x1223. With halfpel the largest class takes 7 bits instead
// of 8.
void wmvdec_build_mvdata_table(int16_t *table, int halfpel) {
    static const int sizes[6] = {0, 2, 3, 4, 5, 8};
    for (int i = 0; i < 36; ++i) {
        const int x = i % 6, y = i / 6;
        const int bx = sizes[x] - (halfpel && x == 5 ? 1 : 0), by = sizes[y] - (halfpel && y == 5 ? 1 : 0);
        table[i] = int16_t(bx | (x << 4) | (by << 8) | (y << 12));
    }
}

void wmvdec_read_mvdata(wmvdec_bit_reader *reader, const wmvdec_vlc_table &vlc, const int16_t *table,
                        int halfpel, int bits_x, int bits_y, wmvdec_mv_diff *d) {
    // After the shift by one, indices above 36 repeat the same meanings with `more` set. Symbol 36
    // becomes index 37, then 0: `more` with a zero differential.
    int index = wmvdec_vlc_decode(reader, vlc) + 1;
    d->more = index > 36;
    if (index > 36) index -= 37;
    d->intra = index == 36;
    d->dx = d->dy = 0;
    // The raw values need no sign because wmvdec_predict_block_mv wraps the sum into the vector
    // range.
    if (index == 35) {
        // The escape: both components raw, unsigned.
        d->dx = int(wmvdec_bits_read(reader, bits_x - halfpel));
        d->dy = int(wmvdec_bits_read(reader, bits_y - halfpel));
    } else if (index > 0 && index < 35) {
        const int entry = uint16_t(table[index]);
        // The low bit is the sign and the rest an offset into the size class, so classes follow on
        // without overlap: class 2 covers 3 to 6, class 3 covers 7 to 14. In class 2, the bits 101
        // give -(2 + 4 - 1) = -5.
        auto component = [&](int nbits, int size_index) {
            const int v = nbits ? int(wmvdec_bits_read(reader, nbits)) : 0;
            const int magnitude = (v >> 1) + (1 << size_index) - 1;
            return v & 1 ? -magnitude : magnitude;
        };
        d->dx = component(entry & 15, (entry >> 4) & 15);
        d->dy = component((entry >> 8) & 15, (entry >> 12) & 15);
    }
}

void wmvdec_decode_mvdata(wmvdec_ctx *ctx, wmvdec_mv_diff *record) {
    // The MVDATA tables of whole- and half-sample pictures.
    static const auto tables = [] {
        // Built once, on the first call, and shared by all contexts afterwards.
        std::array<std::array<int16_t, 36>, 2> t{};
        wmvdec_build_mvdata_table(t[0].data(), 0);
        wmvdec_build_mvdata_table(t[1].data(), 1);
        return t;
    }();
    const int hp = half_pel(ctx) ? 1 : 0;
    wmvdec_read_mvdata(ctx->bits, *ctx->mv_vlc, tables[hp].data(), hp, ctx->mv_bits_x, ctx->mv_bits_y,
                       record);
}

int wmvdec_predict_mv(const wmvdec_ctx *ctx, int col, int row, int type, int w, int h, const int16_t *xs,
                      const int16_t *ys, int *px, int *py, bool first_row) {
    // Entries before the start of the array read as a zero vector.
    auto at = [&](int c, int r, int *x, int *y) {
        long index = long(r) * w + c;
        if (index < 0) {
            *x = *y = 0;
            return;
        }
        *x = xs[index];
        *y = ys[index];
    };
    int result = 0;
    int x = 0, y = 0;
    // Without a row above, the left vector is taken as it is, with no median; column 0 predicts
    // zero.
    if (first_row) {
        if (col > 0) at(col - 1, row, &x, &y);
        if (x == WMVDEC_INTRA_MV) {
            x = y = 0;
            result = 1;
        }
    } else if (col == 0 && w == (type == 2 ? 1 : 2) && type > 0) {
        // A picture one macroblock wide has neither a left nor an above-right neighbour, so the
        // vector above stands alone.
        at(col, row - 1, &x, &y);
        if (x == WMVDEC_INTRA_MV) {
            x = y = 0;
            result = 1;
        }
    } else {
        int ax, ay, bx, by, cx = 0, cy = 0;
        at(col, row - 1, &ax, &ay);
        int bc;
        // Picks the column of the third candidate. Types 1 and 2 look above right and fall back to
        // above left at the right edge. For single blocks the side alternates: the lower right
        // block of a macroblock has to look left, since the block above right of it belongs to the
        // next macroblock, not yet decoded.
        if (type == 1)
            bc = col < w - 2 ? col + 2 : col - 1;
        else if (type == 2)
            bc = col < w - 1 ? col + 1 : col - 1;
        else if (ctx->mv_pred_legacy || col > 0)
            bc = ((col ^ row) & 1) && col < w - 1 ? col + 1 : col - 1;
        else
            bc = col + 1;
        at(bc, row - 1, &bx, &by);
        // At column 0 the left candidate stays zero: it takes part in the median but is not
        // counted as intra.
        if (col > 0) at(col - 1, row, &cx, &cy);
        int intra = (ax == WMVDEC_INTRA_MV) + (bx == WMVDEC_INTRA_MV) + (col > 0 && cx == WMVDEC_INTRA_MV);
        if (intra >= 2) {
            *px = *py = 0;
            return 1;
        }
        // At most one candidate is intra here, so one replacement is enough to keep the marker out
        // of the median.
        if (ax == WMVDEC_INTRA_MV)
            ax = ay = 0;
        else if (bx == WMVDEC_INTRA_MV)
            bx = by = 0;
        else if (col > 0 && cx == WMVDEC_INTRA_MV)
            cx = cy = 0;
        x = wmvdec_median3(ax, bx, cx);
        y = wmvdec_median3(ay, by, cy);
    }
    if (result) {
        *px = *py = 0;
        return 1;
    }
    // Lets the block reach 15 samples (type 1) or 7 samples (others) past the top or left edge, so
    // one row or column still overlaps the picture. The upper limit is one sample inside the far
    // edge.
    int low = type == 1 ? -60 : -28;
    *px = wmvdec_pull_back(x, col * 32, low, 32 * w - 4);
    *py = wmvdec_pull_back(y, row * 32, low, 32 * h - 4);
    return 0;
}

// Returns 1 when the predictor is more than 32 quarter samples, summed over both components, from
// the left or the above vector. The predictor (10, 4) against left (-20, 0) gives 34, hence 1. px
// and py are filled in either case.
int wmvdec_hybrid_needed(wmvdec_ctx *ctx, int col, int row, int type, int *px, int *py) {
    wmvdec_v9_state *st = ctx->v9;
    int w = 2 * ctx->mb_width, h = 2 * ctx->mb_height;
    wmvdec_predict_mv(ctx, col, row, type, w, h, st->mv_x.data(), st->mv_y.data(), px, py, row == 0);
    if (col == 0 || row == 0) return 0;
    auto distance = [&](size_t index) {
        int x = st->mv_x[index], y = st->mv_y[index];
        // An intra neighbour is compared as a zero vector.
        if (x == WMVDEC_INTRA_MV) return std::abs(*py) + std::abs(*px);
        return std::abs(*py - y) + std::abs(*px - x);
    };
    size_t here = size_t(row) * size_t(w) + size_t(col);
    if (distance(here - 1) > 32) return 1;
    return distance(here - size_t(w)) > 32 ? 1 : 0;
}

int wmvdec_predict_block_mv(wmvdec_ctx *ctx, int col, int row, const wmvdec_mv_diff &record, int copy_even) {
    wmvdec_v9_state *st = ctx->v9;
    int w = 2 * ctx->mb_width;
    size_t here = size_t(row) * size_t(w) + size_t(col);
    // With copy_even, the top-left block of the macroblock is the one predicted and the other
    // three copy it, so it has to be processed first.
    if (copy_even && ((col | row) & 1)) {
        size_t even = size_t(row & ~1) * size_t(w) + size_t(col & ~1);
        st->mv_x[here] = st->mv_x[even];
        st->mv_y[here] = st->mv_y[even];
        return st->mv_x[here] == WMVDEC_INTRA_MV;
    }
    if (record.intra) {
        st->mv_x[here] = WMVDEC_INTRA_MV;
        st->mv_y[here] = 0;
        return 1;
    }
    int px = 0, py = 0;
    if (record.hybrid == 0) {
        wmvdec_predict_mv(ctx, col, row, copy_even, w, 2 * ctx->mb_height, st->mv_x.data(), st->mv_y.data(),
                          &px, &py, row == 0);
    } else {
        // No bounds test is made here: hybrid 1 needs a column to the left and other values a row
        // above. wmvdec_hybrid_needed returns 0 where either is absent.
        size_t from = record.hybrid == 1 ? here - 1 : here - size_t(w);
        px = st->mv_x[from];
        py = st->mv_y[from];
        if (px == WMVDEC_INTRA_MV) px = py = 0;
    }
    int dx = record.dx, dy = record.dy;
    if (half_pel(ctx)) {
        dx *= 2;
        dy *= 2;
    }
    // Wraps the sum instead of clamping it. With range 256 and mask 511, 250 + 20 = 270 becomes
    // (526 & 511) - 256 = -242.
    st->mv_x[here] = int16_t(((px + dx + ctx->mv_range_x) & ctx->mv_mask_x) - ctx->mv_range_x);
    st->mv_y[here] = int16_t(((py + dy + ctx->mv_range_y) & ctx->mv_mask_y) - ctx->mv_range_y);
    return 0;
}

void wmvdec_luma_to_chroma_mv(const wmvdec_ctx *ctx, int *x, int *y) {
    for (int *v : {x, y}) {
        // Halves the vector, with a remainder of three quarters rounded up: 5 gives 2 and 7 gives
        // 4. With fastuvmc an odd result moves one step toward zero, so 3 becomes 2 and -3 becomes
        // -2.
        int c = (*v + chroma_round[*v & 3]) >> 1;
        if (ctx->fastuvmc && (c & 1)) c += c > 0 ? -1 : 1;
        *v = c;
    }
}

void wmvdec_chroma_mv_in_margin(const wmvdec_ctx *ctx, int *x, int *y, int col, int row) {
    wmvdec_luma_to_chroma_mv(ctx, x, y);
    // The block's integer position is held within 8 samples of the picture, the fraction kept.
    int px = 8 * col + (*x >> 2), py = 8 * row + (*y >> 2);
    // Corrections are multiples of 4, which leaves the fraction bits intact. At column 0, x = -50
    // lies at sample -13, so 20 is added and -30 lies at sample -8.
    if (px < -8) *x -= 4 * (px + 8);
    if (px > 8 * ctx->mb_width) *x -= 4 * (px - 8 * ctx->mb_width);
    if (py < -8) *y -= 4 * (py + 8);
    if (py > 8 * ctx->mb_height) *y -= 4 * (py - 8 * ctx->mb_height);
}

// Needs all four luma vectors of the macroblock stored. Returns 1 for intra chroma.
int wmvdec_derive_chroma_mv(wmvdec_ctx *ctx, int col, int row, bool one_mv) {
    wmvdec_v9_state *st = ctx->v9;
    int w = 2 * ctx->mb_width;
    size_t mb = size_t(row) * size_t(ctx->mb_width) + size_t(col);
    size_t b0 = size_t(2 * row) * size_t(w) + size_t(2 * col);
    const size_t blocks[4] = {b0, b0 + 1, b0 + size_t(w), b0 + size_t(w) + 1};
    bool intra = false;
    int lx = 0, ly = 0;
    if (one_mv) {
        lx = st->mv_x[blocks[3]];
        ly = st->mv_y[blocks[3]];
        intra = lx == WMVDEC_INTRA_MV;
    } else {
        int xs[4], ys[4], n = 0, k = 0;
        for (size_t b : blocks) {
            if (st->mv_x[b] == WMVDEC_INTRA_MV) {
                ++n;
                continue;
            }
            xs[k] = st->mv_x[b];
            ys[k] = st->mv_y[b];
            ++k;
        }
        // Three or four intra blocks make the chroma intra; otherwise the remaining vectors are
        // averaged or their median taken.
        if (n > 2) {
            intra = true;
        } else if (n == 2) {
            lx = (xs[0] + xs[1]) / 2;
            ly = (ys[0] + ys[1]) / 2;
        } else if (n == 1) {
            lx = wmvdec_median3(xs[0], xs[1], xs[2]);
            ly = wmvdec_median3(ys[0], ys[1], ys[2]);
        } else {
            lx = wmvdec_median4(xs[0], xs[1], xs[2], xs[3]);
            ly = wmvdec_median4(ys[0], ys[1], ys[2], ys[3]);
        }
    }
    // The co-located copy is taken in luma units, before the halving below. An intra macroblock
    // leaves zero there, not the marker.
    bool keep = ctx->max_b_frames > 0 && ctx->ptype_coded == 1;
    if (intra) {
        st->chroma_mv_x[mb] = WMVDEC_INTRA_MV;
        st->chroma_mv_y[mb] = WMVDEC_INTRA_MV;
        if (keep) st->colocated_x[mb] = st->colocated_y[mb] = 0;
        return 1;
    }
    if (keep) {
        st->colocated_x[mb] = int16_t(lx);
        st->colocated_y[mb] = int16_t(ly);
    }
    int cx = lx, cy = ly;
    wmvdec_chroma_mv_in_margin(ctx, &cx, &cy, col, row);
    st->chroma_mv_x[mb] = int16_t(cx);
    st->chroma_mv_y[mb] = int16_t(cy);
    return 0;
}

void wmvdec_scale_direct_mv(const wmvdec_ctx *ctx, int x, int y, bool half, int col, int row, int *fx,
                            int *fy, int *bx, int *by) {
    // s is the forward share in 1/256 and s - 256 the backward one. With s = 128, v = 10 gives 5
    // and -5; with half set, results are forced even and become 4 and -6.
    int s = ctx->b_scale * ctx->bfraction_num;
    auto scale = [&](int v, int factor) {
        return half ? ((factor * v + 255) >> 9) * 2 : (factor * v + 128) >> 8;
    };
    int high_x = 64 * ctx->mb_width - 4, high_y = 64 * ctx->mb_height - 4;
    *fx = wmvdec_pull_back(scale(x, s), 64 * col, -60, high_x);
    *fy = wmvdec_pull_back(scale(y, s), 64 * row, -60, high_y);
    *bx = wmvdec_pull_back(scale(x, s - 256), 64 * col, -60, high_x);
    *by = wmvdec_pull_back(scale(y, s - 256), 64 * row, -60, high_y);
}

// Clamps the whole-sample position and keeps the fraction; returns 1 if anything moved. At column
// 0, x = -75 lies at sample -19 and becomes -63, which is sample -16 with the same fraction of 1.
int wmvdec_clip_mv(const wmvdec_ctx *ctx, int *x, int *y, int col, int row) {
    int X = 16 * col + (*x >> 2), Y = 16 * row + (*y >> 2);
    int cx = X < -16 ? -16 : X > 16 * ctx->mb_width ? 16 * ctx->mb_width : X;
    int cy = Y < -16 ? -16 : Y > 16 * ctx->mb_height ? 16 * ctx->mb_height : Y;
    if (cx == X && cy == Y) return 0;
    *x = ((cx - 16 * col) * 4) | (*x & 3);
    *y = ((cy - 16 * row) * 4) | (*y & 3);
    return 1;
}

int32_t wmvdec_rescale_by_quant(int32_t x, int q) {
    static const int32_t dq_scale[64] = {
        0,     262144, 131072, 87381, 65536, 52429, 43691, 37449, 32768, 29127, 26214, 23831, 21845,
        20165, 18725,  17476,  16384, 15420, 14564, 13797, 13107, 12483, 11916, 11398, 10923, 10486,
        10082, 9709,   9362,   9039,  8738,  8456,  8192,  7944,  7710,  7490,  7282,  7085,  6899,
        6722,  6554,   6394,   6242,  6096,  5958,  5825,  5699,  5578,  5461,  5350,  5243,  5140,
        5041,  4946,   4855,   4766,  4681,  4599,  4520,  4443,  4369,  4297,  4228,  4161};
    if (q < 0 || q > 63) return 0;
    // Division by q as a rounded multiplication by 2^18 / q: 100 with q = 3 gives 33. The product
    // needs 64 bits, since with q = 1 it leaves the 32-bit range from x = 8192. A q of 0 yields 0
    // through its table entry.
    return int32_t((int64_t(x) * dq_scale[q] + 131072) >> 18);
}
