#pragma once
// Resizing of 32-bit pictures into a window of the frame buffer: nearest pixel with averaged
// in-between pixels and rows, in five classes chosen by the ratio of the widths, all with
// integer error terms.

#include <cstdint>

// Per byte the floor of the average for bytes 0 to 2; byte 3 gets the AND of the two.
constexpr uint32_t rgb_avg(uint32_t a, uint32_t b) {
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F);
}

// Writes dw pixels from a source row of sw pixels.
using ScaleRowFn = void (*)(uint32_t *dst, int dw, const uint32_t *src, int sw);
// As the row function into dst, and the average of prev with it into between.
using ScaleRowBlendFn = void (*)(const uint32_t *prev, uint32_t *between, uint32_t *dst, int dw,
                                 const uint32_t *src, int sw);
// Pitches in bytes.
using ScaleRowsFn = void (*)(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                             int src_pitch, ScaleRowFn row, ScaleRowBlendFn blend);

// Classes: 0 dw < sw, 1 dw = sw, 2 sw < dw < 2 sw, 3 dw = 2 sw, 4 dw > 2 sw.
extern const ScaleRowFn scale_row_copiers[5];
extern const ScaleRowBlendFn scale_row_blenders[5];
extern const ScaleRowsFn scale_row_drivers[5];

int scale_class(int dw, int sw);

// Writes at most dh rows of dw pixels and reads at most sh rows of sw pixels: a height that
// does not match the width's class repeats the last source row or leaves rows unwritten.
// Returns 0 when a vertical pass ran (always), 1 when the class has no entry.
int scale_rgb32_image(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                      int src_pitch);
