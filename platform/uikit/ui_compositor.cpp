// The software compositor: each view's background and layers are drawn by inverse mapping,
// one canvas pixel at a time, taking the nearest source pixel. Quarter turns map pixel centres
// onto pixel centres, so turned pictures stay exact. Unclipped draws whose mapping keeps the
// axes apart (scales, moves and quarter turns: the common case of a picture on the screen) map
// each canvas column and row once instead of each pixel, with the same arithmetic.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_view.h"

namespace ui {
namespace {

struct Clip {
    cg::CGAffineTransform toLocal;
    cg::CGRect rect;
};

bool inside(const cg::CGRect &rect, const cg::CGPoint &p) {
    return p.x >= rect.origin.x && p.y >= rect.origin.y && p.x < rect.origin.x + rect.size.width &&
           p.y < rect.origin.y + rect.size.height;
}

bool clipped(const std::vector<Clip> &clips, const cg::CGPoint &p) {
    for (const Clip &clip : clips) {
        if (!inside(clip.rect, cg::CGPointApplyAffineTransform(p, clip.toLocal))) return true;
    }
    return false;
}

struct Span {
    int x0, y0, x1, y1;  // canvas pixels [x0, x1) x [y0, y1)
};

// The canvas pixels that the rectangle, placed by `toCanvas`, can cover.
Span coverage(const cg::CGRect &rect, const cg::CGAffineTransform &toCanvas, const cg::Canvas &canvas) {
    double x0 = rect.origin.x, y0 = rect.origin.y;
    double x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    cg::CGPoint corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (const cg::CGPoint &corner : corners) {
        cg::CGPoint p = cg::CGPointApplyAffineTransform(corner, toCanvas);
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    auto clampTo = [](double v, int limit) {
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    return {clampTo(std::floor(minx), canvas.width), clampTo(std::floor(miny), canvas.height),
            clampTo(std::ceil(maxx), canvas.width), clampTo(std::ceil(maxy), canvas.height)};
}

// How a canvas pixel's mapped point depends on its coordinates, when each mapped coordinate
// depends on one canvas coordinate only: `straight` (x from x, y from y) or `turned` (x from y,
// y from x). The other term of the sum is then a zero, so mapping a column at any row (or a
// row at any column) gives the very value the per-pixel path computes.
struct Separable {
    bool straight = false;
    bool turned = false;
    bool any() const { return straight || turned; }
};

Separable separable(const cg::CGAffineTransform &t) {
    return {t.b == 0 && t.c == 0, t.a == 0 && t.d == 0};
}

// The mapped point of each canvas column of the span (at its first row) and of each canvas
// row (at its first column).
struct AxisMaps {
    std::vector<double> columnX, columnY, rowX, rowY;
};

AxisMaps mapAxes(const Span &span, const cg::CGAffineTransform &t) {
    AxisMaps maps;
    for (int x = span.x0; x < span.x1; x++) {
        cg::CGPoint q = cg::CGPointApplyAffineTransform({x + 0.5, span.y0 + 0.5}, t);
        maps.columnX.push_back(q.x), maps.columnY.push_back(q.y);
    }
    for (int y = span.y0; y < span.y1; y++) {
        cg::CGPoint q = cg::CGPointApplyAffineTransform({span.x0 + 0.5, y + 0.5}, t);
        maps.rowX.push_back(q.x), maps.rowY.push_back(q.y);
    }
    return maps;
}

void fill(cg::Canvas &canvas, const cg::CGRect &rect, const cg::CGAffineTransform &toCanvas,
          const std::vector<Clip> &clips, uint32_t colour) {
    Span span = coverage(rect, toCanvas, canvas);
    cg::CGAffineTransform toLocal = cg::CGAffineTransformInvert(toCanvas);
    if (Separable how = separable(toLocal); clips.empty() && how.any() && span.x0 < span.x1) {
        AxisMaps maps = mapAxes(span, toLocal);
        const double left = rect.origin.x, top = rect.origin.y;
        const double right = rect.origin.x + rect.size.width, bottom = rect.origin.y + rect.size.height;
        auto inX = [&](double v) { return v >= left && v < right; };
        auto inY = [&](double v) { return v >= top && v < bottom; };
        std::vector<char> columnIn;
        for (size_t i = 0; i < maps.columnX.size(); i++)
            columnIn.push_back(how.straight ? inX(maps.columnX[i]) : inY(maps.columnY[i]));
        for (int y = span.y0; y < span.y1; y++) {
            size_t j = static_cast<size_t>(y - span.y0);
            if (!(how.straight ? inY(maps.rowY[j]) : inX(maps.rowX[j]))) continue;
            uint32_t *out = &canvas.at(span.x0, y);
            for (size_t i = 0; i < columnIn.size(); i++)
                if (columnIn[i]) out[i] = colour;
        }
        return;
    }
    for (int y = span.y0; y < span.y1; y++) {
        for (int x = span.x0; x < span.x1; x++) {
            cg::CGPoint p{x + 0.5, y + 0.5};
            if (inside(rect, cg::CGPointApplyAffineTransform(p, toLocal)) && !clipped(clips, p))
                canvas.at(x, y) = colour;
        }
    }
}

// The frame buffer is shown while the player thread writes the next picture into it, as on
// the phone: a torn frame is accepted, so this read is not a race to report.
__attribute__((no_sanitize("thread"))) void blit(cg::Canvas &canvas, const ca::CAPixelSource &source,
                                                 const cg::CGAffineTransform &toCanvas,
                                                 const std::vector<Clip> &clips) {
    const int width = source.pixelWidth(), height = source.pixelHeight(), pitch = source.bytesPerRow();
    const uint8_t *base = source.pixelBase();
    if (!base || width <= 0 || height <= 0) return;
    cg::CGRect rect = cg::CGRectMake(0, 0, width, height);
    Span span = coverage(rect, toCanvas, canvas);
    cg::CGAffineTransform toSource = cg::CGAffineTransformInvert(toCanvas);
    if (Separable how = separable(toSource); clips.empty() && how.any() && span.x0 < span.x1) {
        AxisMaps maps = mapAxes(span, toSource);
        // Byte offsets into the source that a column and a row stand for; -1 where outside.
        auto columnOffset = [&](double v) -> ptrdiff_t {
            if (!(v >= 0 && v < width)) return -1;
            return static_cast<ptrdiff_t>(std::min(static_cast<int>(v), width - 1)) * 4;
        };
        auto rowOffset = [&](double v) -> ptrdiff_t {
            if (!(v >= 0 && v < height)) return -1;
            return static_cast<ptrdiff_t>(std::min(static_cast<int>(v), height - 1)) * pitch;
        };
        std::vector<ptrdiff_t> columns;
        for (size_t i = 0; i < maps.columnX.size(); i++)
            columns.push_back(how.straight ? columnOffset(maps.columnX[i]) : rowOffset(maps.columnY[i]));
        for (int y = span.y0; y < span.y1; y++) {
            size_t j = static_cast<size_t>(y - span.y0);
            ptrdiff_t row = how.straight ? rowOffset(maps.rowY[j]) : columnOffset(maps.rowX[j]);
            if (row < 0) continue;
            const uint8_t *from = base + row;
            uint32_t *out = &canvas.at(span.x0, y);
            for (size_t i = 0; i < columns.size(); i++) {
                if (columns[i] < 0) continue;
                uint32_t word;
                __builtin_memcpy(&word, from + columns[i], 4);
                out[i] = word & 0xFFFFFF;
            }
        }
        return;
    }
    for (int y = span.y0; y < span.y1; y++) {
        for (int x = span.x0; x < span.x1; x++) {
            cg::CGPoint p{x + 0.5, y + 0.5};
            cg::CGPoint q = cg::CGPointApplyAffineTransform(p, toSource);
            if (!inside(rect, q) || clipped(clips, p)) continue;
            int sx = std::min(static_cast<int>(q.x), width - 1),
                sy = std::min(static_cast<int>(q.y), height - 1);
            uint32_t word;
            __builtin_memcpy(&word, base + static_cast<size_t>(sy) * pitch + static_cast<size_t>(sx) * 4, 4);
            canvas.at(x, y) = word & 0xFFFFFF;
        }
    }
}

// `toCanvas` maps the layer's superlayer space (for a view's own layer: the view's bounds).
void drawLayer(cg::Canvas &canvas, const ca::CALayer &layer, const cg::CGAffineTransform &toCanvas,
               const std::vector<Clip> &clips) {
    cg::CGRect frame = layer.frame();
    auto *source = dynamic_cast<const ca::CAPixelSource *>(layer.contents());
    if (source && source->pixelWidth() > 0 && source->pixelHeight() > 0 && frame.size.width > 0 &&
        frame.size.height > 0) {
        // Contents are stretched to the frame.
        cg::CGAffineTransform m = cg::CGAffineTransformMakeScale(frame.size.width / source->pixelWidth(),
                                                                 frame.size.height / source->pixelHeight());
        m = cg::CGAffineTransformConcat(m,
                                        cg::CGAffineTransformMakeTranslation(frame.origin.x, frame.origin.y));
        blit(canvas, *source, cg::CGAffineTransformConcat(m, toCanvas), clips);
    }
    cg::CGAffineTransform inner = cg::CGAffineTransformConcat(
        cg::CGAffineTransformMakeTranslation(frame.origin.x, frame.origin.y), toCanvas);
    for (const auto &sublayer : layer.sublayers()) drawLayer(canvas, *sublayer, inner, clips);
}

void drawView(cg::Canvas &canvas, const UIView &view, const cg::CGAffineTransform &superToCanvas,
              std::vector<Clip> clips) {
    if (view.isHidden()) return;
    cg::CGAffineTransform toCanvas = cg::CGAffineTransformConcat(view.transformToSuperview(), superToCanvas);
    if (auto colour = view.backgroundColor()) fill(canvas, view.bounds(), toCanvas, clips, *colour);
    for (const auto &sublayer : view.layer()->sublayers()) {
        drawLayer(canvas, *sublayer, toCanvas, clips);
    }
    if (view.clipsToBounds()) clips.push_back({cg::CGAffineTransformInvert(toCanvas), view.bounds()});
    for (const auto &subview : view.subviews()) drawView(canvas, *subview, toCanvas, clips);
}

}  // namespace

void compositeWindow(const UIWindow &window, cg::Canvas &canvas) {
    cg::CGRect frame = window.frame();
    int width = std::max(0, static_cast<int>(std::lround(frame.size.width)));
    int height = std::max(0, static_cast<int>(std::lround(frame.size.height)));
    if (canvas.width != width || canvas.height != height) {
        canvas = cg::Canvas(width, height);
    } else {
        std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0);
    }
    // The window's frame origin is the canvas's top-left corner.
    cg::CGAffineTransform toCanvas = cg::CGAffineTransformMakeTranslation(-frame.origin.x, -frame.origin.y);
    drawView(canvas, window, toCanvas, {});
}

}  // namespace ui
