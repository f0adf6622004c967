// Inverse transforms of the WMV decoder.

#include "codecs/wmv/transforms.h"

#include "base/chen_wang.h"
#include "codecs/wmv/int_range.h"

namespace {
// WMV9 8-point and 4-point transforms: out[k] = (sum T[k][i] x[i] + bias[k]) >> shift.
const int t8[8][8] = {
    {12, 16, 16, 15, 12, 9, 6, 4},     {12, 15, 6, -4, -12, -16, -16, -9}, {12, 9, -6, -16, -12, 4, 16, 15},
    {12, 4, -16, -9, 12, 15, -6, -16}, {12, -4, -16, 9, 12, -15, -6, 16},  {12, -9, -6, 16, -12, -4, 16, -15},
    {12, -15, 6, 4, -12, 16, -16, 9},  {12, -16, 16, -15, 12, -9, 6, -4},
};
const int t4[4][4] = {{17, 22, 17, 10}, {17, 10, -17, -22}, {17, -10, -17, 22}, {17, -22, 17, -10}};

// One 1-D pass. Rows round with 4 and shift by 3; columns round with 64 and shift by 7, and
// outputs 4 to 7 of an 8-point column get one more. A column sum of 63 thus gives 0 in the upper
// half, (63 + 64) >> 7, but 1 in the lower half, (63 + 65) >> 7.
void wmv9_1d(const int32_t *x, int step, int n, int32_t *y, bool columns) {
    for (int k = 0; k < n; ++k) {
        int32_t sum = 0;
        for (int i = 0; i < n; ++i) sum += (n == 8 ? t8[k][i] : t4[k][i]) * x[i * step];
        if (!columns)
            y[k] = (sum + 4) >> 3;
        else
            y[k] = (sum + 64 + (n == 8 && k >= 4 ? 1 : 0)) >> 7;
    }
}

// Transforms a w x h WMV9 block (column-major coefficients) into out, stride elements a row.
void wmv9_block(const int16_t *coefs, int w, int h, int16_t *out, int stride) {
    int32_t tmp[64];
    for (int r = 0; r < h; ++r) {
        int32_t x[8], y[8];
        // Coefficients of one row lie h elements apart, so in an 8x4 block row 1, column 2 is
        // element 4 * 2 + 1 = 9. tmp keeps 8 a row whatever w is.
        for (int c = 0; c < w; ++c) x[c] = coefs[h * c + r];
        wmv9_1d(x, 1, w, y, false);
        for (int c = 0; c < w; ++c) tmp[r * 8 + c] = wmvdec_wrap16(y[c]);
    }
    for (int c = 0; c < w; ++c) {
        int32_t x[8], y[8];
        for (int r = 0; r < h; ++r) x[r] = tmp[r * 8 + c];
        wmv9_1d(x, 1, h, y, true);
        for (int r = 0; r < h; ++r) out[r * stride + c] = wmvdec_wrap16(y[r]);
    }
}

// Even inputs form e0 and e1, odd ones o0 and o1, and the outputs are their sums and differences.
// The products are 64-bit because the inputs may use the full 32-bit range. Callers pass 64 and 7
// for rows, 32768 and 16 for columns: a lone 64 becomes 724 after the row pass and 16 after the
// column pass.
void dct4(const int32_t *in, int32_t *y, int32_t round, int shift) {
    const int64_t x[4] = {in[0], in[1], in[2], in[3]};
    int64_t e0 = 1448 * (x[0] + x[2]), e1 = 1448 * (x[0] - x[2]);
    int64_t o0 = 1892 * x[1] + 784 * x[3], o1 = 784 * x[1] - 1892 * x[3];
    y[0] = int32_t((e0 + o0 + round) >> shift);
    y[1] = int32_t((e1 + o1 + round) >> shift);
    y[2] = int32_t((e1 - o1 + round) >> shift);
    y[3] = int32_t((e0 - o0 + round) >> shift);
}

// A w x h DCT-family block (32-bit raster coefficients, w a row) into out (32-bit values).
void dct_block(int32_t *coefs, int w, int h, int32_t *out, int stride) {
    // Row results go back into coefs, so the caller's coefficients are destroyed. The column pass
    // below depends on finding them there.
    for (int r = 0; r < h; ++r) {
        int32_t y[8];
        if (w == 8)
            chen_wang_row(coefs + r * w, y);
        else
            dct4(coefs + r * w, y, 64, 7);
        for (int c = 0; c < w; ++c) coefs[r * w + c] = y[c];
    }
    for (int c = 0; c < w; ++c) {
        int32_t x[8], y[8];
        for (int r = 0; r < h; ++r) x[r] = coefs[r * w + c];
        if (h == 8)
            chen_wang_col(x, y);
        else
            dct4(x, y, 32768, 16);
        for (int r = 0; r < h; ++r) out[r * stride + c] = y[r];
    }
}

// The 16-bit row pass of the masked and pair forms; returns the last row that holds data.
int rows16(int16_t *coefs, int rows, uint32_t mask) {
    // Zero stands both for a block with no data and for one whose data is all in row 0; callers
    // can take the same shortcut for either.
    int last = 0;
    for (int r = 0; r < rows; ++r) {
        int16_t *row = coefs + 8 * r;
        if (mask & (1u << r)) {
            int32_t x[8], y[8];
            for (int i = 0; i < 8; ++i) x[i] = row[i];
            chen_wang_row(x, y);
            for (int i = 0; i < 8; ++i) row[i] = wmvdec_wrap16(y[i]);
            // A row with its mask bit set counts as data even if its coefficients are all zero,
            // which costs the caller the shortcut but not correctness.
            last = r;
        } else if (row[0] != 0) {
            int16_t v = wmvdec_wrap16(8 * int32_t(row[0]));
            for (int i = 0; i < 8; ++i) row[i] = v;
            last = r;
        }
    }
    return last;
}

// Row 2, column 4 goes to slot 18 and column 5 to slot 82. The highest slot used is 64 + 56 + 3 =
// 123, and slots 4 to 7 of each group of eight stay untouched.
void store_pair(int16_t *residual, int r, int c, int32_t v) {
    residual[(c & 1) ? 64 + 8 * r + c / 2 : 8 * r + c / 2] = wmvdec_wrap16(v);
}
}  // namespace

void wmvdec_itrans8x8(int16_t *residual, const int16_t *coefs) {
    wmv9_block(coefs, 8, 8, residual, 8);
}

void wmvdec_itrans8x8_put(uint8_t *dst, int stride, const int16_t *coefs) {
    int16_t out[64];
    wmv9_block(coefs, 8, 8, out, 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * stride + c] = wmvdec_clip_byte(out[r * 8 + c]);
}

void wmvdec_itrans8x4(int16_t *residual, int stride, const int16_t *coefs, int sub) {
    wmv9_block(coefs, 8, 4, residual + 4 * stride * (sub & 1), stride);
}

void wmvdec_itrans4x8(int16_t *residual, int stride, const int16_t *coefs, int sub) {
    wmv9_block(coefs, 4, 8, residual + 4 * (sub & 1), stride);
}

// The stride argument is ignored and 8 a row is fixed: quadrant 3 starts at element 4 + 32 = 36.
// wmvdec_idct_4x4 differs in that it honours its stride.
void wmvdec_itrans4x4(int16_t *residual, int, const int16_t *coefs, int quadrant) {
    wmv9_block(coefs, 4, 4, residual + 4 * (quadrant & 1) + 32 * ((quadrant >> 1) & 1), 8);
}

void wmvdec_idct_8x8_chen(uint8_t *dst, int stride, int32_t *coefs) {
    int32_t out[64];
    dct_block(coefs, 8, 8, out, 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * stride + c] = wmvdec_clip_byte(out[r * 8 + c]);
}

void wmvdec_idct_inter_8x8(int32_t *residual, int32_t *coefs, int stride) {
    dct_block(coefs, 8, 8, residual, stride);
}

void wmvdec_idct_8x4(int32_t *residual, int stride, int32_t *coefs, int sub) {
    dct_block(coefs, 8, 4, residual + 4 * stride * (sub & 1), stride);
}

void wmvdec_idct_4x8(int32_t *residual, int stride, int32_t *coefs, int sub) {
    dct_block(coefs, 4, 8, residual + 4 * (sub & 1), stride);
}

void wmvdec_idct_4x4(int32_t *residual, int stride, int32_t *coefs, int quadrant) {
    dct_block(coefs, 4, 4, residual + 4 * (quadrant & 1) + 4 * stride * ((quadrant >> 1) & 1), stride);
}

void wmvdec_idct_8x8_chen_masked(int16_t *out, int16_t *coefs, int, uint32_t row_mask) {
    int last = rows16(coefs, 8, row_mask);
    // With data in row 0 alone each output column is constant, so one rounded shift replaces the
    // column transform. A lone coefficient of 80 with a zero mask becomes 640 across row 0, then
    // (640 + 32) >> 6 = 10 everywhere.
    if (last == 0) {
        for (int c = 0; c < 8; ++c) {
            int16_t v = wmvdec_wrap16((int32_t(coefs[c]) + 32) >> 6);
            for (int r = 0; r < 8; ++r) out[r * 8 + c] = v;
        }
        return;
    }
    for (int c = 0; c < 8; ++c) {
        int32_t x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = coefs[r * 8 + c];
        chen_wang_col(x, y);
        for (int r = 0; r < 8; ++r) out[r * 8 + c] = wmvdec_wrap16(y[r]);
    }
}

void wmvdec_idct_pair_8x8(int16_t *residual, int16_t *coefs, int, uint32_t row_mask) {
    int last = rows16(coefs, 8, row_mask);
    for (int c = 0; c < 8; ++c) {
        int32_t x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = coefs[r * 8 + c];
        if (last == 0) {
            for (int r = 0; r < 8; ++r) y[r] = (x[0] + 32) >> 6;
        } else {
            chen_wang_col(x, y);
        }
        for (int r = 0; r < 8; ++r) store_pair(residual, r, c, y[r]);
    }
}

void wmvdec_idct_pair_8x4(int16_t *residual, int, int16_t *coefs, uint32_t mask) {
    int first_row = (mask >> 31) ? 4 : 0;
    // Bit 31 has already chosen the half of the block, so it is stripped and only row bits reach
    // rows16.
    int last = rows16(coefs, 4, mask & 0x7FFFFFFF);
    for (int c = 0; c < 8; ++c) {
        int32_t x[4], y[4];
        for (int r = 0; r < 4; ++r) x[r] = coefs[r * 8 + c];
        if (last == 0) {
            // This is what dct4 yields when x[1] to x[3] are zero: both odd terms vanish and all
            // four outputs equal the rounded 1448 * x[0]. A 16-bit input keeps the product within
            // 32 bits.
            for (int r = 0; r < 4; ++r) y[r] = (1448 * x[0] + 32768) >> 16;
        } else {
            dct4(x, y, 32768, 16);
        }
        for (int r = 0; r < 4; ++r) store_pair(residual, first_row + r, c, y[r]);
    }
}

void wmvdec_idct_pair_4x8(int16_t *residual, int, int16_t *coefs, uint32_t mask) {
    int first_col = (mask >> 31) ? 4 : 0;
    // No row mask applies here: all eight rows of four go through dct4, and mask bits below 31 are
    // ignored. The results replace coefs, still 4 a row, for the 8-point columns that follow.
    for (int r = 0; r < 8; ++r) {
        int32_t x[4], y[4];
        for (int i = 0; i < 4; ++i) x[i] = coefs[r * 4 + i];
        dct4(x, y, 64, 7);
        for (int i = 0; i < 4; ++i) coefs[r * 4 + i] = wmvdec_wrap16(y[i]);
    }
    for (int c = 0; c < 4; ++c) {
        int32_t x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = coefs[r * 4 + c];
        chen_wang_col(x, y);
        for (int r = 0; r < 8; ++r) store_pair(residual, r, first_col + c, y[r]);
    }
}
