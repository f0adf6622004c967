#pragma once
// Kernels for the codec library's H.264 decoder: six-tap luma interpolation of 4x4 tiles, chroma
// motion compensation, the chroma and luma DC dequantising transforms, inverse transforms with
// addition and the intra predictors. Each computes exactly the library's portable function it
// stands in for. Portable C++ here (the device builds them with the ARMv6 SIMD instructions);
// the library we link offers no place to put them, so they form a library of their own, reached
// through H264LibKernels.

#include <cstdint>

// Luma interpolation of one 4x4 tile. Note the order: source first. The h kernels take the
// source two samples left of the tile, the hv kernels two rows above that, the v kernels the
// tile itself; the avg kernels average into dst, rounding up.
void armv6_h264_qpel4_h_lowpass_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride);
void armv6_h264_qpel4_v_lowpass_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride);
void armv6_h264_qpel4_hv_lowpass_put(const uint8_t *src, int stride, uint8_t *dst, int dst_stride);
void armv6_h264_qpel4_h_lowpass_avg(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride);
void armv6_h264_qpel4_v_lowpass_avg(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride);
void armv6_h264_qpel4_hv_lowpass_avg(const uint8_t *src, int stride, uint8_t *dst, int dst_stride);

// Chroma motion compensation of a block 2, 4 or 8 wide and h (even) rows high at the
// eighth-sample fraction (x, y), x and y 0..7.
void armv6_h264_chroma_mc2_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                               int y);
void armv6_h264_chroma_mc4_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                               int y);
void armv6_h264_chroma_mc8_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                               int y);
void armv6_h264_chroma_mc_avg(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width,
                              int h, int x, int y);

// The two-by-two chroma DC values at offsets 0, 16, 32 and 48 of block, transformed and
// dequantised in place. qp is not used: qmul carries the scale.
void armv6_h264_chroma_dc_dequant_idct(int16_t *block, int qp, int qmul);
// The 16 luma DC values of an Intra 16x16 macroblock, in the library's block order (column i,
// row j at x_offset[i] + y_offset[j]), transformed and dequantised in place.
void armv6_h264_luma_dc_dequant_idct(int16_t *block, int qp, int qmul);
// 4x4 inverse transform of a raster block, added to dst and clipped.
void armv6_h264_idct4_add(uint8_t *dst, const int16_t *block, int stride);
// Four rows of eight coefficients (row stride 8): eight-point rows, four-point columns. The
// block is overwritten by the row pass.
void armv6_idct84_add(uint8_t *dst, int stride, int16_t *block);
// Eight rows of four coefficients (row stride 4 for both passes): four-point rows, eight-point
// columns. The block is overwritten by the row pass.
void armv6_idct48_add(uint8_t *dst, int stride, int16_t *block);

// Intra predictors with every neighbour available: src is the block's top-left sample in the
// picture; the 4x4 ones take the four samples above-right from top_right.
void armv6_h264_pred4x4_vertical(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_horizontal(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_dc(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_down_left(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_down_right(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_vertical_right(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_horizontal_down(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_vertical_left(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred4x4_horizontal_up(uint8_t *src, const uint8_t *top_right, int stride);
void armv6_h264_pred16x16_dc(uint8_t *src, int stride);
void armv6_h264_pred16x16_horizontal(uint8_t *src, int stride);
void armv6_h264_pred16x16_vertical(uint8_t *src, int stride);
void armv6_h264_pred16x16_plane(uint8_t *src, int stride);
void armv6_h264_pred8x8_dc(uint8_t *src, int stride);
void armv6_h264_pred8x8_horizontal(uint8_t *src, int stride);
void armv6_h264_pred8x8_vertical(uint8_t *src, int stride);
void armv6_h264_pred8x8_plane(uint8_t *src, int stride);

using H264QpelLowpass = void (*)(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride);
using H264ChromaMc = void (*)(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                              int y);
using H264Pred4x4 = void (*)(uint8_t *src, const uint8_t *top_right, int stride);
using H264Pred = void (*)(uint8_t *src, int stride);

// The slots of the library's H.264 decoder that the kernels fill. Slots the kernels leave to
// the library (the DC variants with missing neighbours, 8x8 luma, the other chroma modes) stay
// as they were.
struct H264LibKernels {
    H264QpelLowpass qpel4_h_put, qpel4_v_put, qpel4_hv_put;
    H264QpelLowpass qpel4_h_avg, qpel4_v_avg, qpel4_hv_avg;
    H264ChromaMc chroma_put[3];  // widths 8, 4, 2
    void (*chroma_avg)(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int h,
                       int x, int y);
    void (*chroma_dc_dequant_idct)(int16_t *block, int qp, int qmul);
    void (*luma_dc_dequant_idct)(int16_t *block, int qp, int qmul);
    void (*idct4_add)(uint8_t *dst, const int16_t *block, int stride);
    H264Pred4x4 pred4x4[9];  // by 4x4 mode
    H264Pred pred16x16[4];   // vertical, horizontal, DC, plane
    H264Pred pred8x8[4];     // DC, horizontal, vertical, plane (chroma mode order)
};

void armv6_h264_install(H264LibKernels *kernels);
