#pragma once
// What a view draws with: rectangles, lines of text and bitmaps in the view's own bounds
// coordinates, placed on the screen's canvas through the view's transforms, clipped by the
// views above it that clip, and faded by their alpha.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/quartz/canvas.h"
#include "platform/quartz/cg_geometry.h"
#include "platform/uikit/ui_font.h"

namespace ui {

struct Clip {
    cg::CGAffineTransform toLocal;
    cg::CGRect rect;
};

class Painter {
  public:
    Painter(const Painter &) = default;
    Painter(cg::Canvas &canvas, const cg::CGAffineTransform &toCanvas, const std::vector<Clip> &clips,
            double alpha)
        : canvas_(canvas), toCanvas_(toCanvas), clips_(clips), alpha_(alpha) {}

    void fillRect(const cg::CGRect &rect, uint32_t rgb);
    // The colour laid over what is there with the weight 0..1 (shades, highlights).
    void fillRectBlended(const cg::CGRect &rect, uint32_t rgb, double weight);
    // A one-point frame inside the rectangle.
    void strokeRect(const cg::CGRect &rect, uint32_t rgb);
    // The lines of the text in the box, centred vertically as a block, aligned across it;
    // a line wider than the box is cut with "..." when `truncate` is set.
    void drawText(const std::string &utf8, const UIFont &font, const cg::CGRect &box, uint32_t rgb,
                  UITextAlignment alignment, UILineBreakMode mode = UILineBreakMode::TailTruncation,
                  int max_lines = 1);
    // The bitmap stretched to the rectangle, blended by its alpha.
    void drawBitmap(const cg::Bitmap &bitmap, const cg::CGRect &rect);

    const cg::CGAffineTransform &toCanvas() const { return toCanvas_; }
    double alpha() const { return alpha_; }

  private:
    cg::Canvas &canvas_;
    cg::CGAffineTransform toCanvas_;
    const std::vector<Clip> &clips_;
    double alpha_;
};

// True when a canvas point falls outside one of the clips.
bool clippedOut(const std::vector<Clip> &clips, const cg::CGPoint &p);
bool rectContains(const cg::CGRect &rect, const cg::CGPoint &p);

// The canvas pixels [x0, x1) x [y0, y1) that the rectangle, placed by `toCanvas`, can cover.
struct Span {
    int x0, y0, x1, y1;
};
Span canvasCoverage(const cg::CGRect &rect, const cg::CGAffineTransform &toCanvas, const cg::Canvas &canvas);

// Under a scale or a quarter turn (no shear) a canvas column decides one coordinate of the
// target and a canvas row the other, so the per-pixel mapping is worked out once per column
// and once per row, with the same arithmetic, giving the same pixels.
struct SeparableTables {
    static constexpr int outside = -1;
    bool swapped = false;     // a quarter turn: columns give the target's y, rows its x
    std::vector<int> column;  // by x - span.x0
    std::vector<int> row;     // by y - span.y0
};
// Fills the tables for the span when `toTarget` and every clip keep or swap the axes; an entry
// is `outside` when the pixel centre misses the rectangle or a clip, else the target pixel
// index (clamped to width - 1 or height - 1), or 0 when width and height are 0. False: the
// pixels must be mapped one by one.
// The column-and-row mapping is on unless turned off; tests compare it with the pixel-by-pixel
// one. Main thread.
void setSeparableMapping(bool enabled);
bool separableTables(const cg::CGAffineTransform &toTarget, const cg::CGRect &rect, int width, int height,
                     const std::vector<Clip> &clips, const Span &span, SeparableTables &tables);

// Blends a colour over a canvas pixel with the weight 0..255.
inline uint32_t blendPixel(uint32_t under, uint32_t over, uint32_t weight) {
    if (weight >= 255) return over & 0xFFFFFF;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t a = under >> shift & 0xFF, b = over >> shift & 0xFF;
        out |= ((a * (255 - weight) + b * weight + 127) / 255) << shift;
    }
    return out;
}

}  // namespace ui
