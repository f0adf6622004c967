#pragma once
// A picture of 32-bit pixels as the screen shows them: one word per pixel, 0x00RRGGBB, which
// in memory on this little-endian machine is blue, green, red, 0, the frame buffer's own order.

#include <cstddef>
#include <cstdint>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel words are read in little-endian order");

namespace cg {

// One word per pixel, row after row.
struct PixelWords {
    PixelWords() = default;
    PixelWords(int width, int height)
        : width(width), height(height), pixels(static_cast<size_t>(width) * height, 0) {}

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t &at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }

    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct Canvas : PixelWords {
    using PixelWords::PixelWords;
};

// A picture with straight alpha: one word per pixel, 0xAARRGGBB (images, rendered text).
struct Bitmap : PixelWords {
    using PixelWords::PixelWords;
};

constexpr uint32_t rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
}

}  // namespace cg
