/*
 * Turns a pixel format code into the geometry of a picture and allocates its planes to match.
 * Format setup comes first, with width and height already set, because allocation reads the bits
 * per pixel, flags, plane count and chroma shifts it leaves in the image. All planes are cut from
 * one heap block that begins at planes[0], so freeing that one pointer releases them all, and
 * IMAGE_ALLOCATED records that the image owns it.
 */
#include "decode/image_buffer.h"

#include <cstdlib>
#include <cstring>

#include "base/checked.h"
#include "decode/codec_tables.h"

namespace {
// The upper three bytes spell the component order and the low byte carries the depth.
bool is_rgb(uint32_t format) {
    return (format & 0xFFFFFF00u) == 0x52474200u;
}
bool is_bgr(uint32_t format) {
    return (format & 0xFFFFFF00u) == 0x42475200u;
}

// Depths above 7 round up to whole bytes, so 15 gives 16. Smaller ones stay as they are unless bit
// 0x80 is set: 0x84 gives 8, but 4 stays 4.
int rgb_depth(uint32_t format) {
    int bits = static_cast<int>(format & 63);
    if (bits > 7 || (format & 0x80)) bits = (bits + 7) & ~7;
    return bits;
}

// Geometry of one planar layout: planes, chroma subsampling and bits per pixel.
struct PlanarLayout {
    uint32_t format;
    // Averaged over luma and chroma: with both shifts at 1, 8 bits of luma plus 2 for each chroma
    // plane make 12.
    int bits_per_pixel;
    bool swapped;
    int plane_count;
    // The shifts are powers of two: 2 means one chroma sample for four luma samples in that
    // direction.
    int x_shift;
    int y_shift;
};

// The two-plane formats have an x shift of 0 because a row of interleaved pairs is as many bytes
// wide as a luma row.
constexpr PlanarLayout planar_layouts[] = {
    {fourcc("YV12"), 12, false, 3, 1, 1}, {fourcc("I420"), 12, true, 3, 1, 1},
    {fourcc("IYUV"), 12, true, 3, 1, 1},  {fourcc("NV12"), 12, true, 2, 0, 1},
    {fourcc("NV21"), 12, false, 2, 0, 1}, {fourcc("YVU9"), 9, false, 3, 2, 2},
    {fourcc("IF09"), 9, false, 4, 2, 2},  {fourcc("411P"), 12, false, 3, 2, 0},
    {fourcc("422P"), 16, false, 3, 1, 0}, {fourcc("444P"), 24, false, 3, 0, 0},
};

// Rounds down, unlike the allocation: a width of 5 with shift 1 gives 2 here and 3 in
// chroma_extent.
void set_chroma(ImageBuffer *image, int x_shift, int y_shift) {
    image->chroma_x_shift = x_shift;
    image->chroma_y_shift = y_shift;
    image->chroma_width = image->width >> x_shift;
    image->chroma_height = image->height >> y_shift;
}

// Rounded up, so that odd sizes still have room for their last chroma sample.
int64_t chroma_extent(int64_t size, int shift) {
    return (size + (int64_t{1} << shift) - 1) >> shift;
}
}  // namespace

void image_setup_format(ImageBuffer *image, uint32_t format) {
    // Images are reused, so the marks of an earlier format must go; the request and ownership
    // flags stay.
    image->flags &= static_cast<uint16_t>(~(IMAGE_PLANAR | IMAGE_YUV | IMAGE_SWAPPED));
    image->format = format;
    if (format == fourcc("MPES") || format == fourcc("ZRIT") || format == fourcc("ZRNI") ||
        format == fourcc("ZRIB") || (format & 0xFFFF0000u) == 0x1DC70000u) {
        // Zero bits per pixel makes image_alloc_planes refuse the format.
        image->bits_per_pixel = 0;
        return;
    }
    if (is_rgb(format) || is_bgr(format)) {
        image->bits_per_pixel = static_cast<uint8_t>(rgb_depth(format));
        if (is_bgr(format)) image->flags |= IMAGE_SWAPPED;
        image->plane_count = 1;
        return;
    }
    image->flags |= IMAGE_YUV;
    if (format == fourcc("Y800") || format == 0x20203859u) {
        image->bits_per_pixel = 8;
        image->plane_count = 1;
        return;
    }
    for (const PlanarLayout &layout : planar_layouts) {
        if (layout.format != format) continue;
        image->bits_per_pixel = static_cast<uint8_t>(layout.bits_per_pixel);
        image->flags |= IMAGE_PLANAR;
        if (layout.swapped) image->flags |= IMAGE_SWAPPED;
        image->plane_count = layout.plane_count;
        set_chroma(image, layout.x_shift, layout.y_shift);
        return;
    }
    if (format == fourcc("YUY2") || format == fourcc("UYVY")) {
        image->bits_per_pixel = 16;
        if (format == fourcc("UYVY")) image->flags |= IMAGE_SWAPPED;
        image->plane_count = 1;
        return;
    }
    // An unrecognised format keeps the YUV flag but gets no planes from image_alloc_planes.
    image->bits_per_pixel = 0;
    image->plane_count = 3;
}

// Call it on an image that owns no planes, since the old pointers are overwritten without being
// freed.
int image_alloc_planes(ImageBuffer *image) {
    if (image->bits_per_pixel == 0 || image->width <= 0 || image->height <= 0) return 0;
    int64_t width = image->width;
    int64_t height = image->height;
    int64_t sizes[4] = {};
    int strides[4] = {};
    // 128 is neutral chroma; zero there would tint the picture.
    uint8_t fill[4] = {0, 128, 128, 128};
    if (image->flags & IMAGE_PLANAR) {
        // A 5 by 3 YV12 picture takes 15 bytes of luma and two chroma planes of 3 by 2, 27 bytes
        // in all.
        int64_t chroma_w = chroma_extent(width, image->chroma_x_shift);
        int64_t chroma_h = chroma_extent(height, image->chroma_y_shift);
        strides[0] = image->width;
        sizes[0] = width * height;
        if (image->plane_count == 2) {
            // One plane of interleaved chroma pairs.
            strides[1] = image->width;
            sizes[1] = width * chroma_h;
        } else {
            for (int plane = 1; plane < image->plane_count; ++plane) {
                strides[plane] = static_cast<int>(chroma_w);
                sizes[plane] = chroma_w * chroma_h;
            }
        }
    } else {
        // Rounded up to whole bytes: 10 pixels of 1 bit take 2. The check comes before the row is
        // narrowed to int.
        int64_t row = (width * image->bits_per_pixel + 7) / 8;
        if (!alloc_size_ok(row)) return 0;
        strides[0] = static_cast<int>(row);
        sizes[0] = row * height;
    }
    int64_t total = 0;
    for (int64_t size : sizes) total += size;
    if (total <= 0 || !alloc_size_ok(total)) return 0;
    auto *block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(total)));
    if (!block) return 0;
    bool packed_yuv =
        !(image->flags & IMAGE_PLANAR) && (image->flags & IMAGE_YUV) && image->bits_per_pixel == 16;
    uint8_t *at = block;
    for (int plane = 0; plane < 4; ++plane) {
        // Planes the format lacks become null, so no pointer from an earlier use remains.
        image->planes[plane] = sizes[plane] ? at : nullptr;
        image->strides[plane] = strides[plane];
        if (sizes[plane]) std::memset(at, fill[plane], static_cast<size_t>(sizes[plane]));
        at += sizes[plane];
    }
    // The fill above zeroed the whole plane, so only chroma is rewritten: odd offsets for YUY2,
    // even ones for UYVY.
    if (packed_yuv) {
        // Luma 0 and chroma 128 in the order of the format's bytes.
        int chroma_first = (image->flags & IMAGE_SWAPPED) ? 0 : 1;
        for (int64_t i = chroma_first; i < sizes[0]; i += 2) block[i] = 128;
    }
    image->flags |= IMAGE_ALLOCATED;
    return 1;
}

// Planes that belong to a decoder or the next filter are left alone. The image itself must come
// from new.
void image_free(ImageBuffer *image) {
    if (!image) return;
    if (image->flags & IMAGE_ALLOCATED) std::free(image->planes[0]);
    delete image;
}
