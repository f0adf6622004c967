#pragma once
// A decoded picture as it travels from a decoder driver through the video filters: its
// geometry, pixel format and plane pointers. Images live in the filters' caches and are reused
// frame after frame.

#include <cstdint>

// Flag bits. The first five and IMAGE_DRAW_CALLBACK are the request's, taken over each time the
// image is handed out.
enum : uint16_t {
    IMAGE_PRESERVE = 0x01,
    IMAGE_READABLE = 0x02,
    IMAGE_ACCEPT_ALIGNED_WIDTH = 0x04,
    IMAGE_ACCEPT_STRIDE = 0x08,
    IMAGE_PREFER_ALIGNED_STRIDE = 0x10,
    IMAGE_PLANAR = 0x100,
    IMAGE_YUV = 0x200,
    IMAGE_SWAPPED = 0x400,  // U before V, swapped U/V bytes, or BGR
    IMAGE_DRAW_CALLBACK = 0x1000,
    IMAGE_DIRECT = 0x2000,     // the planes belong to the next filter
    IMAGE_ALLOCATED = 0x4000,  // planes[0] is owned by the image
    IMAGE_USED = 0x8000,       // handed out at least once
};

enum : uint8_t {
    IMAGE_TYPE_EXPORT = 0,  // the decoder points the planes at its own buffers
    IMAGE_TYPE_STATIC = 1,
    IMAGE_TYPE_TEMP = 2,
    IMAGE_TYPE_IP = 3,  // two alternating buffers
    IMAGE_TYPE_IPB = 4,
};

struct ImageBuffer {
    uint16_t flags = 0;
    uint8_t type = 0;
    uint8_t bits_per_pixel = 0;  // 0 until the format has been set up
    uint32_t format = 0;         // FourCC
    int width = 0;               // of the buffer
    int height = 0;
    int x = 0;  // of the visible part
    int y = 0;
    int visible_width = 0;
    int visible_height = 0;
    uint8_t *planes[4] = {};  // Y, U, V (and a fourth for IF09); packed formats use the first
    int strides[4] = {};
    int8_t *quant_table = nullptr;
    int quant_stride = 0;
    int picture_type = 0;
    int fields = 0;
    int quant_type = 0;
    int plane_count = 0;
    int chroma_width = 0;
    int chroma_height = 0;
    int chroma_x_shift = 0;
    int chroma_y_shift = 0;
    void *priv = nullptr;
};

// Fills in bits per pixel, plane count, chroma geometry and the planar, YUV and swapped flags
// for `format` at the image's buffer size.
void image_setup_format(ImageBuffer *image, uint32_t format);

// Gives the image its own planes at its buffer size, cleared to black. 1 on success, 0 when the
// format is not a picture format or the size is too large.
int image_alloc_planes(ImageBuffer *image);

// Frees the image and, when it owns them, its planes.
void image_free(ImageBuffer *image);
