#pragma once
// The WMV9 transform kernels of the fast macroblock path. Coefficients and row-pass results are
// packed pairs (W = a + 65536 x b, the high value read back as (W + 0x8000) >> 16); the column
// passes write 16-bit residuals in the split layout: for column pair i, the even column's value of
// row r at element i + 4r, the odd column's at element 32 + i + 4r.

#include <cstdint>

uint32_t wmvdec_pack_pair(int32_t low, int32_t high);
int32_t wmvdec_pair_low(uint32_t word);
int32_t wmvdec_pair_high(uint32_t word);

// Row passes over n row pairs of a packed coefficient block: column c, row pair p at word 4c + p
// for every kind (the fast scans place sub-block coefficients in the 8-high layout).
// The row mask has two bits per pair, low bits first; a pair whose bits are both clear is taken as DC
// only. Output: the raster intermediate block, word 4r + i holding columns 2i and 2i + 1 of row r.
void wmvdec_fast_rows8(const uint32_t *in, uint32_t *out, int pairs, uint32_t row_mask);
void wmvdec_fast_rows4(const uint32_t *in, uint32_t *out, int pairs, uint32_t row_mask);
// Column passes over n column pairs of the intermediate block, 8 or 4 rows, into the split layout.
void wmvdec_fast_cols8(const uint32_t *in, int16_t *out, int pairs);
void wmvdec_fast_cols4(const uint32_t *in, int16_t *out, int pairs);
// A whole 8x8 block: rows over 4 pairs with the row mask, then columns.
void wmvdec_idct_8x8_intra_fast(int16_t *out, const uint32_t *coefs, int ignored, uint32_t row_mask);

// Turns each pair of 16-bit values of an array (length in bytes) into a packed word, in place.
void wmvdec_pack_pairs16(void *array, int length);
// Packs each two 32-bit values into one packed word, compacting the array (length in bytes).
void wmvdec_pack_pairs32(int32_t *array, int length);
// Clears the coefficient words that a fast block kind can have written: from word (code & 63), with a
// step of 2 words when bit 6 is set (else 1), four words a round (the position, the position + step
// and both + 16), advancing by twice the step, (8 << (code >> 7)) / (2 x step) rounds (at least one).
void wmvdec_zero_block_rows(uint32_t *block, int code);
