/*
 * Converts between pixel words or frame buffer rows and PNG files through libpng's simplified
 * interface. The writers first repack the pixels into tight rows of bytes in red, green, blue
 * order; the readers get such bytes from one shared helper and build the words from them. A
 * picture handed in for reading is replaced only after the whole file has decoded.
 */
#include "platform/quartz/png_file.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace cg {
namespace {

int writeRGB(const std::vector<uint8_t> &rgb, int width, int height, const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // The stride counts components, here one byte each, so a packed row is three times the width.
    int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr);
    png_image_free(&image);
    return ok ? 0 : -1;
}

// The file's pixels in the format, at most `limit` wide and high.
int readBytes(const std::string &path, png_uint_32 format, png_uint_32 limit, std::vector<uint8_t> *bytes,
              int *width, int *height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
    // Set after the header is read, as that step fills in the file's own format; libpng converts
    // to this one.
    image.format = format;
    // Checked before any pixel memory is taken: at 4096 a side, four-byte pixels need at most 64
    // MiB.
    if (image.width == 0 || image.height == 0 || image.width > limit || image.height > limit) {
        png_image_free(&image);
        return -1;
    }
    // Zeroed because libpng, given no background, blends transparent pixels into what the buffer
    // holds when the format has no alpha: they come out over black.
    bytes->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, bytes->data(), 0, nullptr)) {
        png_image_free(&image);
        return -1;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return 0;
}

}  // namespace

int writePNGFromPixels(const uint8_t *pixels, int width, int height, int pitch, const std::string &path) {
    if (!pixels || width <= 0 || height <= 0 || pitch < width * 4) return -1;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint8_t *out = rgb.data();
    for (int y = 0; y < height; y++) {
        // Rows may be padded, so each start is found from the pitch, not from the width.
        const uint8_t *row = pixels + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; x++, out += 3) {
            // Bytes 00 80 FF 00 in memory become FF 80 00 in the file.
            out[0] = row[4 * x + 2];
            out[1] = row[4 * x + 1];
            out[2] = row[4 * x];
        }
    }
    return writeRGB(rgb, width, height, path);
}

int writePNG(const Canvas &canvas, const std::string &path) {
    return writePNGFromPixels(reinterpret_cast<const uint8_t *>(canvas.pixels.data()), canvas.width,
                              canvas.height, canvas.width * 4, path);
}

int readPNG(const std::string &path, Canvas *canvas) {
    std::vector<uint8_t> bytes;
    int width, height;
    if (readBytes(path, PNG_FORMAT_RGB, 16384, &bytes, &width, &height) != 0) return -1;
    *canvas = Canvas(width, height);
    for (size_t i = 0; i < canvas->pixels.size(); i++)
        canvas->pixels[i] = rgb(bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]);
    return 0;
}

int writePNGBitmap(const Bitmap &bitmap, const std::string &path) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return -1;
    std::vector<uint8_t> rgba(bitmap.pixels.size() * 4);
    for (size_t i = 0; i < bitmap.pixels.size(); i++) {
        uint32_t w = bitmap.pixels[i];
        // 0x80FF4000 is written as FF 40 00 80: alpha moves from the top byte to the last.
        rgba[4 * i] = static_cast<uint8_t>(w >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(w >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(w);
        rgba[4 * i + 3] = static_cast<uint8_t>(w >> 24);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.width);
    image.height = static_cast<png_uint_32>(bitmap.height);
    image.format = PNG_FORMAT_RGBA;
    int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), bitmap.width * 4, nullptr);
    png_image_free(&image);
    return ok ? 0 : -1;
}

int readPNGBitmap(const std::string &path, Bitmap *bitmap) {
    std::vector<uint8_t> bytes;
    int width, height;
    if (readBytes(path, PNG_FORMAT_RGBA, 4096, &bytes, &width, &height) != 0) return -1;
    *bitmap = Bitmap(width, height);
    // The inverse of the writer's order: FF 40 00 80 gives 0x80FF4000 again.
    for (size_t i = 0; i < bitmap->pixels.size(); i++)
        bitmap->pixels[i] = static_cast<uint32_t>(bytes[4 * i + 3]) << 24 |
                            rgb(bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2]);
    return 0;
}

}  // namespace cg
