#pragma once
// PNG files of canvases and frame buffers, 8-bit RGB.

#include <cstdint>
#include <string>

#include "platform/quartz/canvas.h"

namespace cg {

// 0 on success, -1 when the file cannot be written.
int writePNG(const Canvas &canvas, const std::string &path);
// Pixels with bytes blue, green, red, unused, rows `pitch` bytes apart.
int writePNGFromPixels(const uint8_t *pixels, int width, int height, int pitch, const std::string &path);
// Reads an 8-bit RGB or RGBA file into the canvas (alpha dropped); 0 on success.
int readPNG(const std::string &path, Canvas *canvas);
// 8-bit RGBA files of bitmaps, alpha kept; 0 on success.
int writePNGBitmap(const Bitmap &bitmap, const std::string &path);
int readPNGBitmap(const std::string &path, Bitmap *bitmap);

}  // namespace cg
