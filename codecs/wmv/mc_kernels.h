#pragma once
// Motion-compensation kernels: the bicubic and bilinear quarter-sample interpolation of version 6
// (8x8 and packed forms, the residual and averaging kernels) and the half-sample kernels of
// versions 4 and 5 with their residual addition.

#include <cstdint>

struct wmvdec_ctx;

// Version 6 8x8 kernels: src at the integer position, fractions 0..3, rnd the rounding control.
void wmvdec_mc_bicubic_8x8(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int xfrac,
                           int yfrac, int rnd);
void wmvdec_mc_bilinear_8x8(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int xfrac,
                            int yfrac, int rnd);
void wmvdec_add_residual_8x8(uint8_t *dst, const uint8_t *pred, const int16_t *residual, int stride);
void wmvdec_average_blocks(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, uint8_t *dst,
                           int dst_stride, int width, int height);
void wmvdec_install_8x8_kernels(wmvdec_ctx *ctx);

// Block and macroblock prediction from a quarter-sample vector; kind 1 bicubic, else bilinear.
void wmvdec_mc_subpel_block(const wmvdec_ctx *ctx, const uint8_t *ref, int ref_stride, uint8_t *dst,
                            int dst_stride, int mv_x, int mv_y, int kind);
void wmvdec_mc_subpel_mb(const wmvdec_ctx *ctx, const uint8_t *ref, int ref_stride, uint8_t *dst,
                         int dst_stride, int mv_x, int mv_y, int kind, int rnd_bit);

// Samples p[0] and p[2] in the low and high 16-bit lanes of one word.
inline uint32_t wmvdec_load_pair(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[2]) << 16);
}

// Packed prediction layout of the fast path: rows of 20 16-bit lanes, even samples in lanes 0..9
// and odd ones in lanes 10..19.
inline int wmvdec_packed_lane(int x) {
    return (x >> 1) + 10 * (x & 1);
}
// Exact bicubic prediction of an (8 << big)-square block into the packed layout.
void wmvdec_mc_bicubic_block(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                             int big);
// Bilinear prediction into the packed layout, any fractions.
void wmvdec_mc_fast_bilinear_xy(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                                int big);
// The full-sample copy into the packed layout; 0.
uint32_t wmvdec_mc_block_copy(const uint8_t *src, int src_stride, uint16_t *dst, int big);
void wmvdec_store_packed_pred(uint8_t *dst, const uint16_t *pred, int dst_stride);
// residual: 8 rows of 8, even columns in the first 64 bytes (4 a row), odd columns in the last 64.
void wmvdec_add_packed_residual(uint8_t *dst, const uint16_t *pred, const int16_t *residual, int dst_stride);
void wmvdec_store_packed_pred_bi(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b, int offset,
                                 int dst_stride);
void wmvdec_add_packed_residual_bi(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b,
                                   const int16_t *residual, int dst_stride, int offset);
// The optimistic two-lane pass of the above: non-zero when some sum left 0..255, and the block
// must be rewritten by the saturating form.
uint32_t wmvdec_add_packed_residual_bi_fast(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b,
                                            const int16_t *residual, int dst_stride, int offset);
void wmvdec_add_packed_residual_bi_clip(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b,
                                        const int16_t *residual, int dst_stride, int offset);

// Version 4 and 5 kernels: (destination, source at the integer position, stride word with the
// stride in bits 0-15 and the bilinear rounding bit in bit 16, pair-layout residual or null).
using wmvdec_mc_add_fn = void (*)(uint8_t *dst, const uint8_t *src, uint32_t stride_word,
                                  const int16_t *residual);
// Index X + 2 Y + 4 Q + 8 T: X, Y whole-sample components, Q quarter-sample shift, T four-tap filter.
// The kernels work on two samples a word and redo a block through the exact table (sample by
// sample, with clamping) when a lane left its range.
extern const wmvdec_mc_add_fn wmvdec_mc_kernel_table[16];
extern const wmvdec_mc_add_fn wmvdec_mc_exact_kernel_table[16];
