// The software compositor: each view's background and layers are drawn by inverse mapping,
// one canvas pixel at a time, taking the nearest source pixel. Quarter turns map pixel centres
// onto pixel centres, so turned pictures stay exact.

#include <algorithm>
#include <cmath>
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

void fill(cg::Canvas &canvas, const cg::CGRect &rect, const cg::CGAffineTransform &toCanvas,
          const std::vector<Clip> &clips, uint32_t colour) {
    Span span = coverage(rect, toCanvas, canvas);
    cg::CGAffineTransform toLocal = cg::CGAffineTransformInvert(toCanvas);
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
