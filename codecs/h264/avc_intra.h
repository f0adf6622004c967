#pragma once
// Intra predictors of the H.264 decoder (luma 4x4 and 16x16, chroma 8x8). The left column is read
// at `left[k * stride]`; `top` gives the row above (eight samples for 4x4 when the above-right
// ones are available) and `top_left` the sample above-left.

#include <cstdint>

// Availability bits.
constexpr int avc_avail_top = 1;
constexpr int avc_avail_left = 2;
constexpr int avc_avail_top_left = 32;
constexpr int avc_avail_top_right = 64;

void avcdec_pred_luma4x4(const uint8_t *left, const uint8_t *top, const uint8_t *top_left, uint8_t *out,
                         int stride, int out_stride, int mode, int avail);
void avcdec_pred_luma16x16(const uint8_t *left, const uint8_t *top, const uint8_t *top_left, uint8_t *out,
                           int stride, int out_stride, int mode, int avail);
void avcdec_pred_chroma8x8(const uint8_t *left, const uint8_t *top, const uint8_t *top_left, uint8_t *out,
                           int stride, int out_stride, int mode, int avail);
