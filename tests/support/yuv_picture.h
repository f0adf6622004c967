#pragma once
// A planar YUV 4:2:0 picture in guarded planes of exactly its size: chroma planes of
// (width + 1) / 2 by (height + 1) / 2 samples.

#include <array>
#include <cstdint>
#include <memory>

#include "tests/support/guarded_buffer.h"

struct YuvPicture {
    // Every sample of each plane set to the given value.
    YuvPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v);
    // Samples from a seeded generator.
    static YuvPicture random(int width, int height, uint32_t seed);

    uint8_t sample(int plane, int x, int y) const { return planes[plane][y * strides[plane] + x]; }
    bool guardsIntact() const;

    int width, height;
    std::array<std::unique_ptr<GuardedBuffer>, 3> buffers;
    uint8_t *planes[3];
    int strides[3];
};
