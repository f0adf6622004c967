#pragma once
// Inverse transforms: the WMV9 integer transforms of every block size and the DCT family of the
// older versions (Chen-Wang 8x8, its 4-point companions, and the forms that write the pair
// layout of the version 4 and 5 prediction kernels).

#include <cstdint>

// WMV9 coefficient blocks are column-major: the coefficient of row r, column c of a block H high
// is element H x c + r (two rows of one column share a packed word). Residuals are 16-bit, 8 a
// row unless a stride is given.
void wmvdec_itrans8x8(int16_t *residual, const int16_t *coefs);
void wmvdec_itrans8x8_put(uint8_t *dst, int stride, const int16_t *coefs);
// sub 0: rows 0-3 (8x4) or columns 0-3 (4x8); 1: the other half. stride in 16-bit elements.
void wmvdec_itrans8x4(int16_t *residual, int stride, const int16_t *coefs, int sub);
void wmvdec_itrans4x8(int16_t *residual, int stride, const int16_t *coefs, int sub);
// quadrant 0 upper-left, 1 upper-right, 2 lower-left, 3 lower-right of an 8-a-row block.
void wmvdec_itrans4x4(int16_t *residual, int ignored, const int16_t *coefs, int quadrant);

// DCT family on 32-bit raster coefficients.
void wmvdec_idct_8x8_chen(uint8_t *dst, int stride, int32_t *coefs);
void wmvdec_idct_inter_8x8(int32_t *residual, int32_t *coefs, int stride);
void wmvdec_idct_8x4(int32_t *residual, int stride, int32_t *coefs, int sub);
void wmvdec_idct_4x8(int32_t *residual, int stride, int32_t *coefs, int sub);
void wmvdec_idct_4x4(int32_t *residual, int stride, int32_t *coefs, int quadrant);

// 16-bit forms. A clear bit i of the row mask promises that row i holds at most its first
// coefficient; such a row becomes 8 x that coefficient without the row transform.
void wmvdec_idct_8x8_chen_masked(int16_t *out, int16_t *coefs, int ignored, uint32_t row_mask);
// Pair layout: column c of row r at 16-bit slot 8r + c/2 (even c) or 64 + 8r + c/2 (odd c).
void wmvdec_idct_pair_8x8(int16_t *residual, int16_t *coefs, int pitch, uint32_t row_mask);
// Bit 31 of mask selects rows 4-7 (8x4) or columns 4-7 (4x8).
void wmvdec_idct_pair_8x4(int16_t *residual, int pitch, int16_t *coefs, uint32_t mask);
void wmvdec_idct_pair_4x8(int16_t *residual, int ignored, int16_t *coefs, uint32_t mask);
