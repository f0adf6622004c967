#pragma once
// Comparing decoded pictures with a reference decoding: PSNR of two sample buffers and the size
// of a packed 4:2:0 picture.

#include <cstddef>
#include <cstdint>

// dB over `count` samples; 99 when the buffers are equal.
double psnr_db(const uint8_t *a, const uint8_t *b, size_t count);
// Luma plus two chroma planes of (width + 1) / 2 by (height + 1) / 2 samples.
size_t yuv420_frame_size(int width, int height);
