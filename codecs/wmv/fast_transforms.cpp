// WMV9 row and column transform passes of the fast macroblock path.

#include "codecs/wmv/fast_transforms.h"

#include <cstring>

#include "codecs/wmv/int_range.h"

// Turns packed coefficient pairs into 16-bit residuals in two passes: a row pass with a shift of 3
// into an intermediate block, then a column pass with a shift of 7. Both passes unpack each word
// into two lanes, run the same 8- or 4-point kernel on each lane and store the results wrapped.
// The remaining helpers bring plain arrays into the packed form beforehand and clear coefficient
// words. A pair is a sum, not two joined halves, so a negative low value borrows one from the high
// half.
uint32_t wmvdec_pack_pair(int32_t low, int32_t high) {
    return uint32_t(low) + (uint32_t(high) << 16);
}
int32_t wmvdec_pair_low(uint32_t word) {
    return int16_t(uint16_t(word));
}
// Adding 0x8000 gives back the borrow of a negative low value: (-3, 5) packs to 0x0004FFFD, and
// the sum 0x00057FFD yields 5 again.
int32_t wmvdec_pair_high(uint32_t word) {
    return int16_t(uint16_t((word + 0x8000u) >> 16));
}

namespace {
// 8-point transform: (T x + round) >> shift, the lower four outputs with lower_bias more (rows:
// 4, 0, 3; columns: 64, 1, 7).
void eight_point(const int32_t *x, int32_t *y, int32_t round, int32_t lower_bias, int shift) {
    // The rounding term enters through e0 and so reaches all eight outputs. Even inputs form e,
    // odd inputs form o, and outputs k and 7 - k differ only in the sign of o[k] and the bias.
    int32_t e0 = 12 * x[0] + round, e4 = 12 * x[4];
    int32_t s = 16 * x[2] + 6 * x[6], d = 6 * x[2] - 16 * x[6];
    int32_t e[4] = {e0 + e4 + s, e0 - e4 + d, e0 - e4 - d, e0 + e4 - s};
    int32_t o[4] = {16 * x[1] + 15 * x[3] + 9 * x[5] + 4 * x[7], 15 * x[1] - 4 * x[3] - 16 * x[5] - 9 * x[7],
                    9 * x[1] - 16 * x[3] + 4 * x[5] + 15 * x[7], 4 * x[1] - 9 * x[3] + 15 * x[5] - 16 * x[7]};
    for (int k = 0; k < 4; ++k) {
        y[k] = (e[k] + o[k]) >> shift;
        // The bias can change a result: in the column pass with x[1] = -7 alone, y[5] is (64 + 63
        // + 1) >> 7 = 1, where 127 >> 7 would give 0.
        y[7 - k] = (e[k] - o[k] + lower_bias) >> shift;
    }
}
void row4(const int32_t *x, int32_t *y, int32_t round, int shift) {
    int32_t e0 = 17 * (x[0] + x[2]) + round, e1 = 17 * (x[0] - x[2]) + round;
    int32_t o0 = 22 * x[1] + 10 * x[3], o1 = 10 * x[1] - 22 * x[3];
    y[0] = (e0 + o0) >> shift;
    y[1] = (e1 + o1) >> shift;
    y[2] = (e1 - o1) >> shift;
    y[3] = (e0 - o0) >> shift;
}

// Input words pair two rows of one column, output words two columns of one row. The buffers must
// not overlap, because pair 0 writes words that later pairs still have to read.
template <int N>
void rows(const uint32_t *in, uint32_t *out, int pairs, uint32_t row_mask) {
    for (int p = 0; p < pairs; ++p) {
        int32_t lo[8] = {}, hi[8] = {}, ylo[8], yhi[8];
        for (int k = 0; k < N; ++k) {
            uint32_t w = in[4 * k + p];
            lo[k] = wmvdec_pair_low(w);
            hi[k] = wmvdec_pair_high(w);
        }
        // One set bit sends both rows through the full kernel. With row_mask 0x0C, pair 0 takes
        // the DC branch and pair 1 the full one.
        if (((row_mask >> (2 * p)) & 3) == 0) {
            // Only the DC term counts, whatever else the block holds.
            const int gain = N == 8 ? 12 : 17;
            for (int k = 0; k < N; ++k) {
                ylo[k] = (gain * lo[0] + 4) >> 3;
                yhi[k] = (gain * hi[0] + 4) >> 3;
            }
        } else if (N == 8) {
            eight_point(lo, ylo, 4, 0, 3);
            eight_point(hi, yhi, 4, 0, 3);
        } else {
            row4(lo, ylo, 4, 3);
            row4(hi, yhi, 4, 3);
        }
        for (int i = 0; i < N / 2; ++i) {
            out[4 * (2 * p) + i] = wmvdec_pack_pair(wmvdec_wrap16(ylo[2 * i]), wmvdec_wrap16(ylo[2 * i + 1]));
            out[4 * (2 * p + 1) + i] =
                wmvdec_pack_pair(wmvdec_wrap16(yhi[2 * i]), wmvdec_wrap16(yhi[2 * i + 1]));
        }
    }
}

// Each lane is one whole column, so N rows are gathered before anything is written. For i = 1, r =
// 2 the results go to elements 9 and 41.
template <int N>
void cols(const uint32_t *in, int16_t *out, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        int32_t even[8], odd[8], ye[8], yo[8];
        for (int r = 0; r < N; ++r) {
            even[r] = wmvdec_pair_low(in[4 * r + i]);
            odd[r] = wmvdec_pair_high(in[4 * r + i]);
        }
        if (N == 8) {
            eight_point(even, ye, 64, 1, 7);
            eight_point(odd, yo, 64, 1, 7);
        } else {
            row4(even, ye, 64, 7);
            row4(odd, yo, 64, 7);
        }
        for (int r = 0; r < N; ++r) {
            out[i + 4 * r] = int16_t(wmvdec_wrap16(ye[r]));
            out[32 + i + 4 * r] = int16_t(wmvdec_wrap16(yo[r]));
        }
    }
}
}  // namespace

void wmvdec_fast_rows8(const uint32_t *in, uint32_t *out, int pairs, uint32_t row_mask) {
    rows<8>(in, out, pairs, row_mask);
}
void wmvdec_fast_rows4(const uint32_t *in, uint32_t *out, int pairs, uint32_t row_mask) {
    rows<4>(in, out, pairs, row_mask);
}
void wmvdec_fast_cols8(const uint32_t *in, int16_t *out, int pairs) {
    cols<8>(in, out, pairs);
}
void wmvdec_fast_cols4(const uint32_t *in, int16_t *out, int pairs) {
    cols<4>(in, out, pairs);
}

// Four row pairs fill all 32 scratch words, so the column pass reads nothing uninitialised. A lone
// DC of 8 becomes 12 across row 0, then (144 + 64) >> 7 = 1 in every residual.
void wmvdec_idct_8x8_intra_fast(int16_t *out, const uint32_t *coefs, int, uint32_t row_mask) {
    uint32_t scratch[32];
    wmvdec_fast_rows8(coefs, scratch, 4, row_mask);
    wmvdec_fast_cols8(scratch, out, 4);
}

// Only words with a negative low value change, their high half dropping by one, so a second run
// over the same array would spoil it. A tail shorter than 4 bytes is left alone.
void wmvdec_pack_pairs16(void *array, int length) {
    auto *bytes = static_cast<unsigned char *>(array);
    for (int off = 0; off + 4 <= length; off += 4) {
        int16_t ab[2];
        std::memcpy(ab, bytes + off, 4);
        uint32_t w = wmvdec_pack_pair(ab[0], ab[1]);
        std::memcpy(bytes + off, &w, 4);
    }
}

// The result fills the first half of the array and the second half keeps its old values: 64 bytes
// give 8 words in the first 32 bytes.
void wmvdec_pack_pairs32(int32_t *array, int length) {
    auto *bytes = reinterpret_cast<unsigned char *>(array);
    for (int i = 0; 8 * i + 8 <= length; ++i) {
        uint32_t w = wmvdec_pack_pair(array[2 * i], array[2 * i + 1]);
        // Word i only overwrites values already read (2i >= i).
        std::memcpy(bytes + 4 * i, &w, 4);
    }
}

void wmvdec_zero_block_rows(uint32_t *block, int code) {
    const int step = (code & 64) ? 2 : 1;
    // Code 0 gives 4 rounds and clears words 0-7 and 16-23; code 128 gives 8 rounds and clears all
    // 32; code 64 gives 2 rounds and clears the even words of 0-7 and 16-23.
    int rounds = (8 << (code >> 7)) / (2 * step);
    if (rounds < 1) rounds = 1;
    int pos = code & 63;
    // A fast block holds 32 words; codes of real block kinds stay inside them.
    auto clear = [&](int w) {
        if (w >= 0 && w < 32) block[w] = 0;
    };
    for (int r = 0; r < rounds; ++r, pos += 2 * step) {
        clear(pos);
        clear(pos + step);
        clear(pos + 16);
        clear(pos + step + 16);
    }
}
