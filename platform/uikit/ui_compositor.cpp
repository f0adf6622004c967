// The software compositor: each view's background and layers are drawn by inverse mapping,
// one canvas pixel at a time, taking the nearest source pixel. Quarter turns map pixel centres
// onto pixel centres, so turned pictures stay exact.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_painter.h"
#include "platform/uikit/ui_view.h"

namespace ui {
namespace {

// The frame buffer is shown while the player thread writes the next picture into it, as on
// the phone: a torn frame is accepted, so this read is not a race to report.
__attribute__((no_sanitize("thread"))) void blit(cg::Canvas &canvas, const ca::CAPixelSource &source,
                                                 const cg::CGAffineTransform &toCanvas,
                                                 const std::vector<Clip> &clips) {
    const int width = source.pixelWidth(), height = source.pixelHeight(), pitch = source.bytesPerRow();
    const uint8_t *base = source.pixelBase();
    if (!base || width <= 0 || height <= 0) return;
    cg::CGRect rect = cg::CGRectMake(0, 0, width, height);
    Span span = canvasCoverage(rect, toCanvas, canvas);
    cg::CGAffineTransform toSource = cg::CGAffineTransformInvert(toCanvas);
    SeparableTables tables;
    if (separableTables(toSource, rect, width, height, clips, span, tables)) {
        // Upright or quarter-turned: a column and a row pick the source pixel.
        for (int y = span.y0; y < span.y1; y++) {
            int rowEntry = tables.row[static_cast<size_t>(y - span.y0)];
            if (rowEntry < 0) continue;
            uint32_t *line = &canvas.at(0, y);
            const uint8_t *lineBase = tables.swapped ? base + static_cast<size_t>(rowEntry) * 4
                                                     : base + static_cast<size_t>(rowEntry) * pitch;
            const size_t step = tables.swapped ? static_cast<size_t>(pitch) : 4;
            for (int x = span.x0; x < span.x1; x++) {
                int columnEntry = tables.column[static_cast<size_t>(x - span.x0)];
                if (columnEntry < 0) continue;
                uint32_t word;
                __builtin_memcpy(&word, lineBase + static_cast<size_t>(columnEntry) * step, 4);
                line[x] = word & 0xFFFFFF;
            }
        }
        return;
    }
    for (int y = span.y0; y < span.y1; y++) {
        for (int x = span.x0; x < span.x1; x++) {
            cg::CGPoint p{x + 0.5, y + 0.5};
            cg::CGPoint q = cg::CGPointApplyAffineTransform(p, toSource);
            if (!rectContains(rect, q) || clippedOut(clips, p)) continue;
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

void drawView(cg::Canvas &canvas, UIView &view, const cg::CGAffineTransform &superToCanvas,
              std::vector<Clip> clips, double alpha) {
    if (view.isHidden()) return;
    alpha *= view.alpha();
    if (alpha <= 0) return;
    cg::CGAffineTransform toCanvas = cg::CGAffineTransformConcat(view.transformToSuperview(), superToCanvas);
    Painter painter(canvas, toCanvas, clips, alpha);
    if (auto colour = view.backgroundColor()) painter.fillRect(view.bounds(), *colour);
    for (const auto &sublayer : view.layer()->sublayers()) {
        drawLayer(canvas, *sublayer, toCanvas, clips);
    }
    if (view.clipsToBounds()) clips.push_back({cg::CGAffineTransformInvert(toCanvas), view.bounds()});
    {
        Painter inner(canvas, toCanvas, clips, alpha);
        view.draw(inner);
    }
    // Drawing never changes the tree, but a subview may be dropped by a later one: hold them.
    std::vector<ns::Ref<UIView>> subviews = view.subviews();
    for (const auto &subview : subviews) drawView(canvas, *subview, toCanvas, clips, alpha);
}

}  // namespace

void compositeWindow(UIWindow &window, cg::Canvas &canvas) {
    layoutIfNeeded(window);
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
    drawView(canvas, window, toCanvas, {}, 1.0);
}

}  // namespace ui
