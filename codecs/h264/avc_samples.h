#pragma once
// Sample clipping and 4x4 block indexing shared by the H.264 decoder's prediction, macroblock and
// filter files.

#include <algorithm>
#include <cstdint>

inline uint8_t avcdec_clip1(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Decoding index of the luma 4x4 block at (x, y) in 4x4 units: the 8x8 quadrants in raster order,
// the four blocks of each in raster order.
inline int avcdec_blk_at(int x, int y) {
    return (y >> 1) * 8 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
}
