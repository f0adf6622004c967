#pragma once
// Small memory kernels around block decoding: coefficient-block clears by transform kind, the
// AC-prediction record copies and the narrowing of 32-bit coefficients.

#include <cstdint>

using wmvdec_block_clear_fn = void (*)(int16_t *block);
// Indexed by transform kind: 0 clears 8x8 coefficients, 1 and 2 an 8x4 or 4x8 half, 3 nothing,
// 4 a 4x4 quarter.
extern const wmvdec_block_clear_fn wmvdec_block_clear_table[5];

// Takes the neighbour's first-row AC predictors (entries 1..7) and clears the first-column ones
// (9..15); entries 0 and 8 stay. Returns record.
int16_t *wmvdec_copy_pred_block(int16_t *record, const int16_t *neighbour);
// The same for the first column: copies 9..15 and clears 1..7.
int16_t *wmvdec_copy_pred_block2(int16_t *record, const int16_t *neighbour);
// The low 16 bits of each of 64 coefficients.
void wmvdec_narrow_coefs16(int16_t *dst, const int32_t *src);
