// X8 intra pictures: every 8x8 block is predicted from the final pixels above and to its left in
// one of twelve spatial modes, and only a DC level and a few AC coefficients of the error are
// coded, with code tables that the bitstream picks per picture from families of code lengths.

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/wmv/context.h"
#include "codecs/wmv/int_range.h"
#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/scans.h"
#include "codecs/wmv/transforms.h"
#include "codecs/wmv/x8_tables.h"

namespace {
// Kinds as decode_block uses them: 0 for luma AC with orientation symbol 5 or more, 1 for chroma
// AC, 2 and 3 for the earlier and later AC of other luma blocks, 4 for orientation, 5 and 6 for
// luma DC with a zero or nonzero predicted count, 7 for chroma DC.
constexpr int KINDS = 8;

// Family of each table kind below quantiser 13 (the next entry is the family at 13 and above).
const int kind_family[KINDS] = {WMVDEC_X8_AC_G0_LT13, WMVDEC_X8_AC_G0_LT13,  WMVDEC_X8_AC_G1_LT13,
                                WMVDEC_X8_AC_G1_LT13, WMVDEC_X8_ORIENT_LT13, WMVDEC_X8_DC_LT13,
                                WMVDEC_X8_DC_LT13,    WMVDEC_X8_DC_LT13};

// Indexed by predicted class, then by orientation symbol. Each row is a permutation of the twelve
// modes that starts with class * 4, and symbols 0 to 4 always reach modes 0, 4, 8, 10 and 11. The
// symbol itself, not the mode, later picks the AC kinds and the weighting.
const uint8_t orient_map[3][12] = {{0, 8, 4, 10, 11, 2, 6, 9, 1, 3, 5, 7},
                                   {4, 0, 8, 11, 10, 3, 5, 2, 6, 9, 1, 7},
                                   {8, 0, 4, 10, 11, 1, 7, 2, 6, 9, 3, 5}};
// Undoes class * 4: mode 4 is stored as class 1, mode 8 as class 2, all others as 0.
const uint8_t class_of_mode[12] = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
const uint8_t scan_of_mode[12] = {0, 2, 0, 1, 1, 1, 0, 2, 2, 0, 1, 2};
// Weights in 1/256, indexed by scan position rather than raster position. A position masked with 0
// always reads entry 0, which is 256 and so leaves the coefficient unscaled.
const int16_t ac_weight[64] = {256, 256, 256, 256, 256, 256, 259, 262, 265, 269, 272, 275, 278,
                               282, 285, 288, 292, 295, 299, 303, 306, 310, 314, 317, 321, 325,
                               329, 333, 337, 341, 345, 349, 353, 358, 362, 366, 371, 375, 379,
                               384, 389, 393, 398, 403, 408, 413, 417, 422, 428, 433, 438, 443,
                               448, 454, 459, 465, 470, 476, 482, 488, 493, 499, 505, 511};
// Indexed by mode + 1, with entry 0 for blocks that get no compensation. The value is the k of
// compensate_ac: 1 corrects the first column, 2 the first row, 0 both, and -1 nothing.
const int8_t comp_class[16] = {-1, 0, -1, -1, 1, 1, 0, 0, 0, 2, 2, 2, 1, 0, 0, 0};

// Weights of the top sums for mode 0; they shrink down the block as the top edge gets farther
// away. smooth_wl does the same for the left sums from left to right.
const int16_t smooth_wt[8][8] = {
    {640, 669, 708, 748, 792, 760, 808, 772}, {480, 537, 598, 661, 719, 707, 768, 745},
    {354, 416, 488, 564, 634, 642, 716, 706}, {257, 316, 388, 469, 543, 571, 655, 660},
    {198, 250, 317, 395, 469, 507, 597, 616}, {161, 206, 266, 340, 411, 455, 548, 576},
    {122, 159, 211, 276, 341, 389, 483, 520}, {110, 144, 193, 254, 317, 366, 458, 499}};
const int16_t smooth_wl[8][8] = {
    {640, 480, 354, 257, 198, 143, 101, 72},  {669, 537, 416, 316, 250, 185, 134, 97},
    {708, 598, 488, 388, 317, 241, 179, 132}, {748, 661, 564, 469, 395, 311, 238, 180},
    {792, 719, 634, 543, 469, 380, 299, 231}, {855, 788, 710, 623, 548, 455, 366, 288},
    {972, 914, 842, 758, 682, 584, 483, 390}, {1172, 1107, 1028, 932, 846, 731, 611, 499}};
}  // namespace

// Decode tables of the eight kinds and the per-picture state of an X8 picture.
struct wmvdec_x8_state {
    // Tables outlive the picture. A later picture that picks the same alternative reuses the
    // table, so current must describe what vlc really holds.
    wmvdec_vlc_table vlc[KINDS];
    const uint8_t *current[KINDS] = {};  // the alternative each table was built from
    uint32_t loaded = 0;                 // kinds whose alternative this picture has read
    int quant = 0;
    int mb_width = 0;
    std::vector<uint8_t> mode_rows;  // two block rows of class | count << 2
    // Edge line of the block being predicted: L(7)..L(0) at 23..30, C at 31, T(0..15) at 32..47,
    // U(0..7) at 48..55.
    uint8_t work[64] = {};
    // left_src[-2 + r * left_step] is the pixel two to the left of row r. In the first column
    // there is none, so left_src points at T(0) with step -1 and the same expression lands on
    // L(r).
    const uint8_t *left_src = nullptr;
    int left_step = 0;
    int flat = 0, flat_value = 0;
    ~wmvdec_x8_state() {
        for (wmvdec_vlc_table &t : vlc) wmvdec_free_vlc_table(&t);
    }
};

void wmvdec_free_x8_state(wmvdec_ctx *ctx) {
    delete ctx->x8;
    ctx->x8 = nullptr;
}

// Codes from lengths: symbols in order, each the smallest code of its length that is neither a
// prefix nor an extension of an earlier one. codes: count, then (length << 26) | code. 0, or 1
// when a length cannot be served.
int wmvdec_x8_assign_codes(const uint8_t *lengths, int nsym, uint32_t *codes) {
    // Taken intervals of [0, 2^20) in increasing order.
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    codes[0] = uint32_t(nsym);
    for (int s = 0; s < nsym; ++s) {
        int len = lengths[s];
        if (len < 1 || len > 16) return 1;
        // A code of length len owns 2^(20 - len) units of the interval, aligned to its own size.
        // Lengths 2, 1, 2 give codes 00, 1 and 01: the third symbol falls back into the gap that
        // the second one's alignment left.
        uint32_t size = 1u << (20 - len);
        uint32_t x = 0;
        size_t at = 0;
        for (; at < taken.size(); ++at) {
            if (x + size <= taken[at].first) break;
            // Skip past the taken interval and round up to a multiple of size, since an unaligned
            // start would not be a code of this length.
            if (taken[at].second > x) x = (taken[at].second + size - 1) / size * size;
        }
        if (x + size > (1u << 20)) return 1;
        // Inserting at the gap just found keeps the list sorted and disjoint, which the scan above
        // relies on.
        taken.insert(taken.begin() + long(at), {x, x + size});
        codes[1 + s] = (uint32_t(len) << 26) | (x >> (20 - len));
    }
    return 0;
}

namespace {
struct X8 {
    wmvdec_ctx *ctx;
    wmvdec_x8_state *st;
    int weighting = 0;
    int luma_div = 0, chroma_div = 0;
    int error = 0;  // 1 bitstream, 2 table memory
};

// Relies on each family for 13 and above directly following its lower counterpart in
// wmvdec_x8_families. st->quant must be set before the first symbol of the picture is read.
const wmvdec_x8_family &family_of(const X8 &x, int kind) {
    return wmvdec_x8_families[kind_family[kind] + (x.st->quant >= 13 ? 1 : 0)];
}

// The kind's table, after reading its alternative on the kind's first use in the picture.
const wmvdec_vlc_table *table_of(X8 &x, int kind) {
    wmvdec_x8_state *st = x.st;
    if (!(st->loaded & (1u << kind))) {
        // The selector sits in the bitstream right before the kind's first symbol, so it is read
        // exactly once per picture and at that moment. Calling table_of early for a kind would
        // shift all later reads.
        st->loaded |= 1u << kind;
        const wmvdec_x8_family &f = family_of(x, kind);
        int a = int(wmvdec_bits_read(x.ctx->bits, f.sel_bits));
        const uint8_t *alt = f.lengths + size_t(a) * size_t(f.nsym);
        if (alt != st->current[kind]) {
            uint32_t codes[1 + 77];
            wmvdec_free_vlc_table(&st->vlc[kind]);
            // Cleared before the build so that a failed build is not mistaken for a finished table
            // when a later picture selects the same alternative.
            st->current[kind] = nullptr;
            if (wmvdec_x8_assign_codes(alt, f.nsym, codes) != 0 ||
                wmvdec_new_vlc_table(&st->vlc[kind], alt, codes, 6) != 0 || !st->vlc[kind].table) {
                x.error = 2;
                return nullptr;
            }
            st->current[kind] = alt;
        }
    }
    if (!st->vlc[kind].table) {
        x.error = 2;
        return nullptr;
    }
    return &st->vlc[kind];
}

// Returns -1 on failure with x.error telling why: 2 if table_of could not supply a table, 1 if the
// bits ran out or the symbol lies outside the family.
int read_symbol(X8 &x, int kind) {
    const wmvdec_vlc_table *t = table_of(x, kind);
    if (!t) return -1;
    int s = wmvdec_vlc_decode(x.ctx->bits, *t);
    if (x.ctx->bits->error || s < 0 || s >= family_of(x, kind).nsym) {
        x.error = 1;
        return -1;
    }
    return s;
}

// DC level of the block; *dc_only when no AC coefficients follow. false on an error.
bool read_dc(X8 &x, int kind, int *level, bool *dc_only) {
    static const uint8_t extra[17] = {0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    static const int16_t base[17] = {0, 0, 0, 0, 0, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
    int s = read_symbol(x, kind);
    if (s < 0) return false;
    *dc_only = s >= 17;
    // Symbols 17 and up repeat the 17 size classes for blocks without AC. The lowest extra bit is
    // the sign and the rest add to the base: class 7 with bits 101 gives 9 + 2 = 11, negated to
    // -11. Class 0 reads no bits.
    int c = s % 17;
    int b = extra[c] ? int(wmvdec_bits_read(x.ctx->bits, extra[c])) : 0;
    int m = c <= 4 ? c : base[c] + (b >> 1);
    *level = (c > 0 && (b & 1)) ? -m : m;
    return true;
}

// Turns one symbol, its extra bits and a sign bit into run, level and last flag. The extra bits
// must be read before the sign. On a bit error the outputs are already written, so the caller must
// go by the return value.
bool read_ac(X8 &x, int kind, int *run, int *level, int *last) {
    static const uint8_t widths[31] = {3, 3, 2, 3, 5, 4, 2, 2, 2, 3, 3, 2, 3, 2,  2, 2,
                                       2, 4, 4, 2, 3, 4, 2, 3, 4, 2, 3, 5, 5, 11, 14};
    int s = read_symbol(x, kind);
    if (s < 0) return false;
    int r = s >= 46 ? int(wmvdec_bits_read(x.ctx->bits, widths[s - 46])) : 0;
    int rn = 0, lv = 1, ls = 0;
    // Symbols 0 to 22 and 23 to 45 cover the same run and level pairs, the second set marking the
    // last coefficient. Symbol 40 is t = 17: last, run 1, level 2.
    if (s < 46) {
        ls = s >= 23;
        int t = ls ? s - 23 : s;
        if (t < 16) {
            rn = t;
        } else if (t < 20) {
            rn = t - 16;
            lv = 2;
        } else if (t < 22) {
            rn = t - 20;
            lv = 3;
        } else {
            lv = 4;
        }
    } else if (s <= 58) {
        static const int8_t runs[13] = {16, 24, 4, 8, 32, 16, 0, 0, 0, 0, 0, 1, 1};
        static const int8_t levels[13] = {1, 1, 2, 2, 1, 2, 5, 9, 13, 17, 25, 4, 8};
        int i = s - 46;
        // The first six entries extend the run, the others the level. Symbol 47 has three extra
        // bits and covers runs 24 to 31 at level 1; symbol 54 has two and covers levels 13 to 16
        // at run 0.
        if (i < 6) {
            rn = runs[i] + r;
            lv = levels[i];
        } else {
            rn = runs[i];
            lv = levels[i] + r;
        }
    } else if (s <= 72) {
        ls = 1;
        static const int8_t runs[14] = {16, 20, 24, 28, 32, 48, 4, 8, 16, 0, 0, 0, 1, 1};
        static const int8_t levels[14] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 5, 9, 17, 4, 8};
        int i = s - 59;
        if (i < 9) {
            rn = runs[i] + r;
            lv = levels[i];
        } else {
            rn = runs[i];
            lv = levels[i] + r;
        }
    } else if (s <= 74) {
        ls = s == 74;
        // The low two of the five extra bits choose the form and d holds the other three. For r =
        // 22 the form is 2 and d = 5, which gives run 4 and level 6.
        int d = r >> 2;
        switch (r & 3) {
            case 0:
                rn = 2;
                lv = d + 3;
                break;
            case 1:
                rn = d + 3;
                lv = 3;
                break;
            case 2:
                rn = (d & 1) + 3;
                lv = (d >> 1) + 4;
                break;
            default:
                rn = (d & 3) + 5;
                lv = (d >> 2) + 4;
                break;
        }
    } else {
        // Escape: one bit of last, six of run, the rest level minus 1. Symbol 75 has 11 bits and
        // reaches level 16, symbol 76 has 14 and reaches level 128.
        ls = r & 1;
        rn = (r >> 1) & 63;
        lv = (r >> 7) + 1;
    }
    if (wmvdec_bits_read(x.ctx->bits, 1)) lv = -lv;
    *run = rn;
    *level = lv;
    *last = ls;
    if (x.ctx->bits->error) {
        x.error = 1;
        return false;
    }
    return true;
}

int T(const wmvdec_x8_state *st, int j) {
    return st->work[32 + j];
}
int L(const wmvdec_x8_state *st, int r) {
    return st->work[30 - r];
}
// Walks the edge as one line through the corner: E(0) is C, E(k) is T(k - 1) for positive k, and
// E(-1 - r) is L(r). Diagonal modes can cross the corner without a special case.
int E(const wmvdec_x8_state *st, int k) {
    return st->work[31 + k];
}
int U(const wmvdec_x8_state *st, int j) {
    return st->work[48 + j];
}

// Gathers the edges of the block at dst and decides between the flat, fixed and coded modes.
// Returns true when an orientation symbol follows (luma only).
bool setup_prediction(wmvdec_x8_state *st, const uint8_t *dst, int stride, int bx, int by, int blocks_per_row,
                      int *mode_io, const uint8_t **map_out, int dc_scale, bool chroma) {
    uint8_t *w = st->work;
    st->flat = 0;
    if (bx == 0 && by == 0) {
        // Nothing has been decoded yet, so the whole line from L(7) to U(7), bytes 23 to 55,
        // becomes mid-grey.
        std::memset(w + 23, 128, 33);
        st->left_src = w + 32;
        st->left_step = -1;
    } else if (bx == 0) {
        const uint8_t *above = dst - stride;
        for (int j = 0; j < 8; ++j) {
            w[32 + j] = above[j];
            w[48 + j] = above[j - stride];
        }
        for (int j = 8; j < 16; ++j) w[32 + j] = blocks_per_row > 1 ? above[j] : above[7];
        int sum = 0;
        for (int j = 0; j < 8; ++j) sum += above[j];
        // The missing left edge and corner take the rounded mean of the eight pixels above. In the
        // first row the roles swap, and the mean of the left edge fills C, T and U.
        std::memset(w + 23, (sum + 4) >> 3, 9);
        st->left_src = w + 32;
        st->left_step = -1;
    } else if (by == 0) {
        int sum = 0;
        for (int r = 0; r < 8; ++r) {
            w[30 - r] = dst[r * stride - 1];
            sum += w[30 - r];
        }
        std::memset(w + 31, (sum + 4) >> 3, 25);
        st->left_src = dst;
        st->left_step = stride;
    } else {
        const uint8_t *above = dst - stride;
        for (int r = 0; r < 8; ++r) w[30 - r] = dst[r * stride - 1];
        w[31] = above[-1];
        // The last block of a row has no neighbour above and to the right, so the final pixel
        // above is repeated for T(8) to T(15).
        for (int j = 0; j < 16; ++j) w[32 + j] = bx == blocks_per_row - 1 && j >= 8 ? above[7] : above[j];
        for (int j = 0; j < 8; ++j) w[48 + j] = above[j - stride];
        st->left_src = dst;
        st->left_step = stride;
    }
    int lo = 255, hi = 0;
    for (int j = 0; j < 8; ++j)
        for (int v : {T(st, j), L(st, j)}) {
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    int spread = hi - lo;
    int cls = *mode_io;
    // With dc_scale 8, a spread below 8 forces class 0, one from 8 to 15 settles the mode without
    // a symbol, and 16 or more means that a symbol follows. The encoder's choice must match
    // exactly, or the bitstream position is lost.
    if (spread < dc_scale || spread <= 2) cls = 0;
    if (spread <= 2) {
        st->flat = 1;
        int s = 9 + E(st, 0);
        for (int j = 0; j < 10; ++j) s += T(st, j);
        for (int r = 0; r < 8; ++r) s += L(st, r);
        // Division by 19 in shifts and adds, for the sum of 19 edge pixels plus 9 for rounding. If
        // all are 100, s = 1909 and the steps give 906, 703, 1306 and finally 3215 >> 5 = 100.
        st->flat_value = (s + ((s + ((s + ((15 * s + ((3 * s) >> 4)) >> 5)) >> 2)) >> 1)) >> 5;
    }
    if (chroma) {
        *mode_io = cls * 4;
        return false;
    }
    *map_out = orient_map[cls];
    int mode = cls * 4;
    if (spread < 2 * dc_scale) {
        // In the middle range class 1 becomes mode 11 and class 2 mode 10, which blend both edges.
        // Border blocks lack one real edge and fall back to mode 0.
        if (bx == 0 || by == 0)
            mode = 0;
        else if (mode == 4)
            mode = 11;
        else if (mode == 8)
            mode = 10;
    }
    *mode_io = mode;
    return spread >= 2 * dc_scale;
}

int prediction_at(const wmvdec_x8_state *st, int mode, int r, int c, const int (*smooth)[8]) {
    switch (mode) {
        case 0:
            return smooth[r][c];
        case 1:
            // The index would reach 23 at the lower right corner, past T(15) and into U, hence the
            // clamp.
            return T(st, 2 * r + c + 2 < 15 ? 2 * r + c + 2 : 15);
        case 2:
            return T(st, r + c + 1);
        case 3:
            return T(st, ((r + 1) >> 1) + c);
        case 4:
            return (T(st, c) + U(st, c) + 1) >> 1;
        case 5: {
            int s = (r + 1) >> 1;
            return c >= s ? T(st, c - s) : E(st, 1 - r + 2 * c);
        }
        case 6:
            return E(st, c - r);
        case 7:
            if (r >= 4 || c < 2 * r) return L(st, r - 1 - (c >> 1));
            if (c == 2 * r) return E(st, 0);
            return (E(st, c - 2 * r) + E(st, c - 2 * r - 1) + 1) >> 1;
        case 8:
            return (L(st, r) + st->left_src[-2 + r * st->left_step] + 1) >> 1;
        case 9:
            return L(st, r + c + 1 < 7 ? r + c + 1 : 7);
        case 10:
            return ((8 - c) * L(st, r) + c * T(st, c) + 4) >> 3;
        default:
            return ((8 - r) * T(st, c) + r * L(st, r) + 4) >> 3;
    }
}

// dst = prediction + residual, clamped (the residual can leave -384..384 on damaged input).
void predict_block(const wmvdec_x8_state *st, int mode, uint8_t *dst, int stride, const int16_t *residual) {
    int smooth[8][8] = {};
    // A flat block ignores its mode, so the sums are built just for mode 0 on an uneven edge.
    if (!st->flat && mode == 0) {
        int left_acc[2][8] = {}, top_acc[2][8] = {};
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 8; ++j) {
                // An edge pixel's weight halves with every two steps of distance. Even and odd
                // distances are summed apart so that the factor 181/256, about one over root two,
                // is applied once to the odd sum.
                int p = std::abs(i - j);
                if (i < 8) left_acc[p & 1][j] += (16 * L(st, i)) >> (p >> 1);
                // Pixels above and to the right count only near that side: T(8) and T(9) from
                // column 5 on, T(10) and T(11) in column 7 alone.
                if (i < 8 || (i < 10 && j >= 5) || j == 7) top_acc[p & 1][j] += (16 * T(st, i)) >> (p >> 1);
            }
        int left_sum[8], top_sum[8];
        for (int j = 0; j < 8; ++j) {
            left_sum[j] = left_acc[0][j] + ((left_acc[1][j] * 181 + 128) >> 8);
            top_sum[j] = top_acc[0][j] + ((top_acc[1][j] * 181 + 128) >> 8);
        }
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                smooth[r][c] = (top_sum[c] * smooth_wt[r][c] + left_sum[r] * smooth_wl[r][c] + 32768) >> 16;
    }
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            int p = st->flat ? st->flat_value : prediction_at(st, mode, r, c, smooth);
            dst[r * stride + c] = wmvdec_clip_byte(p + residual[r * 8 + c]);
        }
}

// Shifts low AC coefficients by fixed fractions of the DC, in units of 1/65536 with rounding. With
// a DC of 80 and k = 1, coef[8] drops by (80 * 6269 + 32768) >> 16 = 8. coef[0] itself must
// already be dequantised and stays unchanged.
void compensate_ac(int16_t *coef, int k) {
    int dc = coef[0];
    auto t = [dc](int K) { return (dc * K + 32768) >> 16; };
    auto sub = [&](int r, int c, int K) { coef[8 * r + c] = wmvdec_wrap16(coef[8 * r + c] - t(K)); };
    auto add = [&](int r, int c, int K) { coef[8 * r + c] = wmvdec_wrap16(coef[8 * r + c] + t(K)); };
    if (k == 1) {
        sub(1, 0, 6269);
        sub(3, 0, 708);
        sub(5, 0, 172);
        sub(7, 0, 73);
    } else if (k == 2) {
        sub(0, 1, 6269);
        sub(0, 3, 708);
        sub(0, 5, 172);
        sub(0, 7, 73);
    } else {
        const int both[7][2] = {{1, 3811}, {2, 487}, {3, 506}, {4, 135}, {5, 173}, {6, 61}, {7, 42}};
        for (const auto &e : both) {
            sub(e[0], 0, e[1]);
            sub(0, e[0], e[1]);
        }
        for (const auto &rc : {std::pair{1, 2}, {1, 3}, {2, 1}, {3, 1}}) add(rc.first, rc.second, 135);
        add(1, 5, 61);
        add(5, 1, 61);
        for (const auto &rc : {std::pair{1, 4}, {4, 1}, {4, 4}}) add(rc.first, rc.second, 42);
        add(1, 1, 1084);
    }
}

// One block at dst; bx, by in luma block units. *stored_count gets the count kept for the
// neighbours. false on an error.
bool decode_block(X8 &x, uint8_t *dst, int stride, int dc_scale, int bx, int by, int count, int orient,
                  int mode, int divisor, bool chroma, int *stored_count) {
    wmvdec_ctx *ctx = x.ctx;
    wmvdec_x8_state *st = x.st;
    // Chroma calls also pass luma block coordinates, so they are halved before testing for picture
    // borders.
    int pbx = chroma ? bx >> 1 : bx, pby = chroma ? by >> 1 : by;
    int dc_kind = chroma ? 7 : (count == 0 ? 5 : 6);
    int h = 0;
    bool dc_only = false;
    if (!read_dc(x, dc_kind, &h, &dc_only)) return false;
    int16_t coef[64] = {};
    int coded = 1;
    *stored_count = 0;
    bool transform = false;
    if (dc_only && st->flat && h >= -1 && h <= 1) {
        // Quantises the flat value to a DC level, adds h and scales back. Flat value 100 with
        // dc_scale 16 has divisor 4096 and level 50; h = 1 makes it 51, and (816 + 4) >> 3 fills
        // the block with 102. coded stays 1 here, so the edges still qualify for deblocking.
        int v =
            wmvdec_clip_byte((((h + ((st->flat_value * 8 * divisor + 32768) >> 16)) * dc_scale) + 4) >> 3);
        for (int r = 0; r < 8; ++r) std::memset(dst + r * stride, v, 8);
    } else {
        if (dc_only && h == 0) {
            predict_block(st, mode, dst, stride, coef);
            coded = 0;
        } else {
            if (!dc_only) {
                int first_kind, later_kind, mask;
                if (chroma) {
                    first_kind = later_kind = 1;
                    mask = x.weighting;
                } else {
                    if (orient < 5) {
                        first_kind = 2;
                        later_kind = 3;
                    } else {
                        first_kind = later_kind = 0;
                        count = 0;
                    }
                    // Orientation symbols 0 to 2 switch weighting off for luma. Blocks without a
                    // symbol arrive with orient 0 and so are unweighted too.
                    mask = orient < 3 ? 0 : x.weighting;
                }
                const uint8_t *scan = scan_of_mode[mode] == 0   ? wmvdec_zigzag_8x8
                                      : scan_of_mode[mode] == 1 ? wmvdec_scan_intra_horiz
                                                                : wmvdec_scan_intra_vert;
                // The first AC coefficient lands one past the DC, at the first run.
                int p = 1, n = 0;
                for (;;) {
                    int run = 0, level = 0, last = 0;
                    ++n;
                    // n counts from 1, so a predicted count of 3 uses the first kind for two
                    // coefficients and the later kind from the third on.
                    if (!read_ac(x, n < count ? first_kind : later_kind, &run, &level, &last)) return false;
                    p += run;
                    // The rounding term follows the level's sign. With step 10 and round 5, level
                    // -2 becomes -5 - 20 = -25.
                    int32_t q = (level > 0 ? ctx->quant_round : -ctx->quant_round) + level * ctx->quant_step;
                    // p can pass 63 on a damaged run. The mask keeps this store inside the block
                    // until the check after the loop rejects it.
                    coef[scan[p & 63]] = wmvdec_wrap16((q * ac_weight[p & mask]) >> 8);
                    if (last || p >= 64) break;
                    ++p;
                }
                if (p >= 64) {
                    x.error = 1;
                    return false;
                }
                *stored_count = n;
                transform = true;
            }
            coef[0] = wmvdec_wrap16(dc_scale * h);
            // A level of -1 to 1, or the block at the picture's origin, selects entry 0, which is
            // -1 and skips compensation.
            int k = (pbx || pby) && (h < -1 || h > 1) ? comp_class[mode + 1] : comp_class[0];
            if (k >= 0 && coef[0] != 0) {
                compensate_ac(coef, k);
                // Compensation creates AC coefficients even in a block coded with DC alone, so the
                // constant shortcut below no longer holds.
                transform = true;
            }
            int16_t residual[64];
            if (transform) {
                wmvdec_idct_8x8_chen_masked(residual, coef, 8, 0xff);
            } else {
                // Equals the full transform for a lone DC: the row pass gives 8 * DC and (8 * DC +
                // 32) >> 6 is (DC + 4) >> 3.
                int v = (coef[0] + 4) >> 3;
                for (int16_t &r : residual) r = int16_t(v);
            }
            predict_block(st, mode, dst, stride, residual);
            if (dc_only) coded = h;
        }
    }
    if (!chroma) {
        uint8_t &entry = st->mode_rows[size_t(by & 1) * size_t(2 * st->mb_width) + size_t(bx)];
        // Two bits of class and six of count fit a byte, since at most 63 AC coefficients can be
        // stored.
        entry = uint8_t(class_of_mode[mode] | (*stored_count << 2));
    }
    // Filtering runs right after each block, so later blocks predict from filtered pixels;
    // postponing it to the end of the picture would change the output. An edge is left alone when
    // the block has no coded error and its mode is 0 or the one that continues straight across
    // that edge.
    if (ctx->loop_filter) {
        if (pby >= 1 && (coded != 0 || (mode != 0 && mode != 4)))
            wmvdec_x8_deblock_h(dst, stride, ctx->pquant);
        if (pbx >= 1 && (coded != 0 || (mode != 0 && mode != 8)))
            wmvdec_x8_deblock_v(dst, stride, ctx->pquant);
    }
    return true;
}

void choose_pred(const X8 &x, int bx, int by, int *cls, int *count) {
    const wmvdec_x8_state *st = x.st;
    size_t w = size_t(2 * st->mb_width);
    // Two rows suffice because neighbours lie at most one block row up; by & 1 makes the current
    // row overwrite the one before the last.
    auto entry = [&](int row, int col) { return int(st->mode_rows[size_t(row & 1) * w + size_t(col)]); };
    if (bx == 0 && by == 0) {
        *cls = 0;
        *count = 16;
        return;
    }
    if (bx == 0) {
        *cls = 1;
        *count = entry(by - 1, bx) >> 2;
        return;
    }
    if (by == 0) {
        *cls = 2;
        *count = entry(by, bx - 1) >> 2;
        return;
    }
    int l = entry(by, bx - 1), t = entry(by - 1, bx), d = entry(by - 1, bx - 1);
    int cl = l & 3, ct = t & 3, cd = d & 3;
    if (cl == ct)
        *cls = cl;
    else if (cl == 2 && ct <= 1)
        *cls = 2;
    else if (cl == 0 && ct == 1)
        *cls = 1;
    else if (cl == 1 && ct == 2)
        *cls = (cd == 1 || x.ctx->pquant > 12) ? 2 : (cd == 2 ? cl : cd);
    else
        *cls = 0;
    int n = (l >> 2) < (t >> 2) ? (l >> 2) : (t >> 2);
    // The test is bitwise, not a check for nonzero coordinates: blocks (3, 2) share a bit and look
    // at the diagonal neighbour, blocks (1, 2) do not.
    if ((bx & by) && (d >> 2) < n) n = d >> 2;
    *count = n;
}

int chroma_class(const X8 &x, int bx, int by) {
    if (by >> 1 == 0) return 2;
    if (bx >> 1 == 0) return 1;
    // Called with odd bx and by, so this reads the upper-left luma block of the same macroblock.
    return x.st->mode_rows[size_t((by - 1) & 1) * size_t(2 * x.st->mb_width) + size_t(bx - 1)] & 3;
}
}  // namespace

int wmvdec_x8_decode_picture(wmvdec_ctx *ctx) {
    wmvdec_x8_state *st = ctx->x8;
    if (!st) {
        st = ctx->x8 = new (std::nothrow) wmvdec_x8_state;
        if (!st) return WMVDEC_CORE_MEMORY;
    }
    // The rows are not cleared between pictures of equal width. That is fine since choose_pred
    // reads an entry only after this picture has written it.
    if (st->mb_width != ctx->mb_width || st->mode_rows.empty()) {
        st->mb_width = ctx->mb_width;
        try {
            st->mode_rows.assign(size_t(4) * size_t(ctx->mb_width), 0);
        } catch (const std::bad_alloc &) {
            return WMVDEC_CORE_MEMORY;
        }
    }
    X8 x{ctx, st};
    // Used as a mask on the scan position: 63 keeps the position and its weight, 0 maps all
    // positions to the neutral first weight.
    x.weighting = wmvdec_bits_read(ctx->bits, 1) ? 63 : 0;
    if (ctx->version == 6) {
        wmvdec_set_quantizer(ctx, ctx->pquant);
    } else {
        ctx->quant_even = (ctx->pquant & 1) == 0;
        // An even pquant lowers the rounding term by one: 8 gives round 7 and step 16, while 5
        // gives round 5 and step 10.
        ctx->quant_round = ctx->pquant - ctx->quant_even;
        ctx->quant_step = 2 * ctx->pquant;
    }
    st->loaded = 0;
    st->quant = ctx->pquant;
    int dsl = ctx->quant_step >> 1;
    // Rejects a zero scale before the divisions below.
    if (dsl < 1) return WMVDEC_CORE_BITSTREAM;
    ctx->dc_scale_luma = dsl;
    ctx->dc_scale_chroma = dsl > 4 ? dsl + ((dsl + 3) >> 3) : dsl;
    // Reciprocals in 1/65536, rounded to nearest, that decode_block uses to quantise flat values:
    // a scale of 10 gives 6554.
    x.luma_div = (65536 + (dsl >> 1)) / dsl;
    x.chroma_div = (65536 + (ctx->dc_scale_chroma >> 1)) / ctx->dc_scale_chroma;

    int blocks_w = 2 * ctx->mb_width;
    for (int by = 0; by < 2 * ctx->mb_height; ++by) {
        for (int bx = 0; bx < blocks_w; ++bx) {
            uint8_t *dst = ctx->cur_y + ctx->y_origin + size_t(8 * by) * ctx->y_stride + 8 * bx;
            int cls = 0, count = 0;
            choose_pred(x, bx, by, &cls, &count);
            // The variable enters setup_prediction as a class and leaves it as a mode.
            int mode = cls;
            const uint8_t *map = orient_map[0];
            int orient = 0;
            if (setup_prediction(st, dst, ctx->y_stride, bx, by, blocks_w, &mode, &map, ctx->dc_scale_luma,
                                 false)) {
                orient = read_symbol(x, 4);
                if (orient < 0) return x.error == 2 ? WMVDEC_CORE_MEMORY : WMVDEC_CORE_BITSTREAM;
                mode = map[orient];
            }
            int stored = 0;
            if (!decode_block(x, dst, ctx->y_stride, ctx->dc_scale_luma, bx, by, count, orient, mode,
                              x.luma_div, false, &stored))
                return x.error == 2 ? WMVDEC_CORE_MEMORY : WMVDEC_CORE_BITSTREAM;
            // Chroma follows the lower right luma block of each macroblock, U before V, so on odd
            // block rows it alternates with pairs of luma blocks in the bitstream.
            if ((bx & 1) && (by & 1)) {
                int ccls = chroma_class(x, bx, by);
                for (int plane = 0; plane < 2; ++plane) {
                    uint8_t *cdst = (plane == 0 ? ctx->cur_u : ctx->cur_v) + ctx->uv_origin +
                                    size_t(8 * (by >> 1)) * ctx->uv_stride + 8 * (bx >> 1);
                    int cmode = ccls;
                    setup_prediction(st, cdst, ctx->uv_stride, bx >> 1, by >> 1, ctx->mb_width, &cmode, &map,
                                     ctx->dc_scale_chroma, true);
                    // Count 255 and orientation 0 are fillers: chroma has one AC kind and takes
                    // its weighting straight from the picture. The count returned in stored is not
                    // used.
                    if (!decode_block(x, cdst, ctx->uv_stride, ctx->dc_scale_chroma, bx, by, 255, 0, cmode,
                                      x.chroma_div, true, &stored))
                        return x.error == 2 ? WMVDEC_CORE_MEMORY : WMVDEC_CORE_BITSTREAM;
                }
            }
        }
    }
    if (!ctx->loop_filter) std::memset(ctx->mb_unchanged, 0, size_t(ctx->mb_count));
    return 0;
}
