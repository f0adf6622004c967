#pragma once
// Dequantisation and inverse transforms of the H.264 decoder (flat scaling, 4x4 blocks).

#include <cstdint>

// The standard's normAdjust4x4 factor of raster position pos (0..15) for QP % 6 = m.
int avcdec_norm_adjust(int m, int pos);
// Zig-zag scan: raster position of scan position k.
extern const uint8_t avcdec_zigzag4x4[16];

// 4x4 inverse transform of raster-ordered coefficients; the results, (x + 32) >> 6, are stored
// at out with the given stride.
void avcdec_idct4x4(const int16_t *coefs, int16_t *out, int stride);
// Every sample of a block whose only coefficient is its dequantised DC.
void avcdec_fill_dc_block(int dc, int16_t *out, int stride);
// Inverse Hadamard and dequantisation of the Intra16x16 luma DC (16 values, raster order).
void avcdec_luma_dc_dequant(int16_t *dc, int qp);
// The same for a chroma DC block (4 values, raster order) at chroma QP qp.
void avcdec_chroma_dc_dequant(int16_t *dc, int qp);
// In-place 4x4 Hadamard transform, rows then columns.
void avcdec_hadamard4x4(int16_t *values);
