#pragma once
// Planar YUV 4:2:0 to 32-bit frame-buffer pixels (bytes 0, 1, 2 and a 0), in fixed point with
// 13 fraction bits.

#include <cstdint>

// Coefficients in 1/8192: the studio-range equations with C1 = Cr and C2 = Cb (the screen
// output hands over luma, V, U), giving blue, green and red in bytes 0, 1 and 2, the order the
// frame-buffer surface shows.
constexpr int32_t yuv_luma_gain = 9535;
constexpr int32_t yuv_chroma_offset = 128;
constexpr int32_t yuv_c2_to_byte0 = 16531;
constexpr int32_t yuv_c1_to_byte1 = -6660;
constexpr int32_t yuv_c2_to_byte1 = -3203;
constexpr int32_t yuv_c1_to_byte2 = 13074;
constexpr int32_t yuv_bias = -148464;  // -16 x 9535 + 4096: black level and rounding

// planes: luma, C1 (V), C2 (U); strides in bytes. The chroma planes hold one sample per 2 x 2 luma
// block, (width + 1) / 2 by (height + 1) / 2 samples. Writes exactly width x height pixels,
// rows dst_stride pixels apart, and reads nothing outside those planes: a last odd column or
// row uses the chroma sample of its block. Returns 0.
// The SSE2 kernel where the CPU has it, else the portable one; both give the same bytes.
int yuv420_to_rgb32(const uint8_t *const planes[3], const int strides[3], uint8_t *dst, int dst_stride,
                    int width, int height);
// The portable kernel, the reference the vector one is held to.
int yuv420_to_rgb32_portable(const uint8_t *const planes[3], const int strides[3], uint8_t *dst,
                             int dst_stride, int width, int height);
// The SSE2 kernel; false (and nothing written) where this build or CPU has no SSE2.
bool yuv420_to_rgb32_sse2(const uint8_t *const planes[3], const int strides[3], uint8_t *dst, int dst_stride,
                          int width, int height);
