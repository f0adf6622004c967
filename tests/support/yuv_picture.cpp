/*
 * Fills three separately guarded planes with flat or seeded sample values; the buffers own the
 * memory that the plane pointers address, and their guards can be checked after use.
 */
#include "tests/support/yuv_picture.h"

#include <cstring>
#include <random>

YuvPicture::YuvPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v)
    : width(width), height(height) {
    // Odd sizes round up: a 5x3 picture gets 3x2 chroma planes, so 15, 6 and 6 bytes.
    const int chroma_w = (width + 1) / 2, chroma_h = (height + 1) / 2;
    const size_t sizes[3] = {static_cast<size_t>(width) * height, static_cast<size_t>(chroma_w) * chroma_h,
                             static_cast<size_t>(chroma_w) * chroma_h};
    const uint8_t values[3] = {y, u, v};
    strides[0] = width;
    strides[1] = strides[2] = chroma_w;
    for (int i = 0; i < 3; i++) {
        buffers[i] = std::make_unique<GuardedBuffer>(sizes[i], 64);
        planes[i] = buffers[i]->data();
        std::memset(planes[i], values[i], sizes[i]);
    }
}

YuvPicture YuvPicture::random(int width, int height, uint32_t seed) {
    YuvPicture picture(width, height, 0, 0, 0);
    // One generator call per byte, Y then U then V, so equal seed and size repeat the picture.
    std::mt19937 generator(seed);
    for (int i = 0; i < 3; i++) {
        for (size_t k = 0; k < picture.buffers[i]->size(); k++)
            picture.planes[i][k] = static_cast<uint8_t>(generator());
    }
    // The buffers stay put on the heap when their owners move, so the copied plane pointers remain
    // valid.
    return picture;
}

bool YuvPicture::guardsIntact() const {
    for (const auto &buffer : buffers) {
        if (!buffer->guardsIntact()) return false;
    }
    return true;
}
