/*
 * Draws by mapping backwards: a fill or a bitmap finds the canvas pixels it may cover, inverts its
 * transform and asks where each pixel centre falls in the rectangle or the bitmap.
 * canvasCoverage() bounds the loops. separableTables() answers the question once per column and
 * row when the transforms allow it; otherwise the loops ask pixel by pixel through rectContains()
 * and clippedOut(). Both routes have to choose the same pixels, so a change to one belongs in the
 * other too. Frames and shades go through fillRect(), and text is rendered to bitmaps for
 * drawBitmap().
 */
#include "platform/uikit/ui_painter.h"

#include <algorithm>
#include <cmath>

namespace ui {

// The left and top edges belong to the rectangle, the right and bottom ones do not, so two
// rectangles that share an edge never both claim a point. A NaN coordinate fails the comparisons
// and counts as outside.
bool rectContains(const cg::CGRect &rect, const cg::CGPoint &p) {
    return p.x >= rect.origin.x && p.y >= rect.origin.y && p.x < rect.origin.x + rect.size.width &&
           p.y < rect.origin.y + rect.size.height;
}

bool clippedOut(const std::vector<Clip> &clips, const cg::CGPoint &p) {
    for (const Clip &clip : clips) {
        // The point is in canvas coordinates; each clip carries its own way back to the view it
        // came from, so clips of differently transformed views can stand in one list.
        if (!rectContains(clip.rect, cg::CGPointApplyAffineTransform(p, clip.toLocal))) return true;
    }
    return false;
}

namespace {

bool isFinite(const cg::CGAffineTransform &t) {
    return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
           std::isfinite(t.tx) && std::isfinite(t.ty);
}

// 0: the transform keeps the axes, 1: it swaps them, -1: neither.
int axisKind(const cg::CGAffineTransform &t) {
    if (!isFinite(t)) return -1;
    // The zero tests are exact. A quarter turn built from a cosine may leave a residue such as
    // 6e-17 and then counts as neither kind, which costs speed but not correctness, since the
    // pixel-by-pixel route takes over.
    if (t.b == 0 && t.c == 0) return 0;
    if (t.a == 0 && t.d == 0) return 1;
    return -1;
}

// The coordinates a canvas column or row gives along one axis of the target. The other term is
// a zero of the same sign for every pixel (pixel centres are positive), so these are the very
// values the per-pixel mapping computes.
double mapX(const cg::CGAffineTransform &t, double px, double py) {
    return t.a * px + t.c * py + t.tx;
}
double mapY(const cg::CGAffineTransform &t, double px, double py) {
    return t.b * px + t.d * py + t.ty;
}

// Half-open like rectContains(), so that a column test and a row test together agree with it.
bool within(double v, double origin, double size) {
    return v >= origin && v < origin + size;
}

bool separable_mapping = true;

}  // namespace

void setSeparableMapping(bool enabled) {
    separable_mapping = enabled;
}

bool separableTables(const cg::CGAffineTransform &toTarget, const cg::CGRect &rect, int width, int height,
                     const std::vector<Clip> &clips, const Span &span, SeparableTables &tables) {
    int kind = axisKind(toTarget);
    // An empty span also returns false; the caller's pixel-by-pixel loops then run zero times.
    if (!separable_mapping || kind < 0 || span.x1 <= span.x0 || span.y1 <= span.y0) return false;
    // A single slanted clip rules the tables out, because its edge would make a column's answer
    // depend on the row.
    for (const Clip &clip : clips)
        if (axisKind(clip.toLocal) < 0) return false;
    tables.swapped = kind == 1;
    tables.column.assign(static_cast<size_t>(span.x1 - span.x0), SeparableTables::outside);
    tables.row.assign(static_cast<size_t>(span.y1 - span.y0), SeparableTables::outside);
    bool indexed = width > 0 && height > 0;
    // A column decides the target's x (or, swapped, its y); a row decides the other.
    auto entry = [&](double v, bool isX) {
        double origin = isX ? rect.origin.x : rect.origin.y, size = isX ? rect.size.width : rect.size.height;
        if (!within(v, origin, size)) return SeparableTables::outside;
        // The cast rounds towards zero, which is rounding down here because drawBitmap() passes a
        // rectangle that starts at 0. The minimum keeps the index on the last pixel at most.
        // Without a size, 0 merely marks the entry as inside.
        return indexed ? std::min(static_cast<int>(v), (isX ? width : height) - 1) : 0;
    };
    for (int x = span.x0; x < span.x1; x++) {
        double px = x + 0.5;
        // The 0.5 stands in for the other coordinate: its factor is zero for this kind of
        // transform, so the row chosen makes no difference.
        tables.column[static_cast<size_t>(x - span.x0)] =
            tables.swapped ? entry(mapY(toTarget, px, 0.5), false) : entry(mapX(toTarget, px, 0.5), true);
    }
    for (int y = span.y0; y < span.y1; y++) {
        double py = y + 0.5;
        tables.row[static_cast<size_t>(y - span.y0)] =
            tables.swapped ? entry(mapX(toTarget, 0.5, py), true) : entry(mapY(toTarget, 0.5, py), false);
    }
    // Clips only ever turn entries to `outside` and never back, so their order does not matter.
    // Each clip has its own `swapped`, as a turned view may lie inside an upright one or the other
    // way round.
    for (const Clip &clip : clips) {
        bool swapped = axisKind(clip.toLocal) == 1;
        const cg::CGRect &r = clip.rect;
        for (int x = span.x0; x < span.x1; x++) {
            double px = x + 0.5;
            bool inside = swapped ? within(mapY(clip.toLocal, px, 0.5), r.origin.y, r.size.height)
                                  : within(mapX(clip.toLocal, px, 0.5), r.origin.x, r.size.width);
            if (!inside) tables.column[static_cast<size_t>(x - span.x0)] = SeparableTables::outside;
        }
        for (int y = span.y0; y < span.y1; y++) {
            double py = y + 0.5;
            bool inside = swapped ? within(mapX(clip.toLocal, 0.5, py), r.origin.x, r.size.width)
                                  : within(mapY(clip.toLocal, 0.5, py), r.origin.y, r.size.height);
            if (!inside) tables.row[static_cast<size_t>(y - span.y0)] = SeparableTables::outside;
        }
    }
    return true;
}

// Takes the box around the four transformed corners, which for a slanted rectangle includes pixels
// it does not cover; callers still test each one. Edges round outwards, so 10.4 to 20.2 gives the
// pixels 10 up to but not including 21.
Span canvasCoverage(const cg::CGRect &rect, const cg::CGAffineTransform &toCanvas, const cg::Canvas &canvas) {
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
        if (!(v == v)) return 0;
        // Clamped while still a double, since converting a value beyond the range of int is
        // undefined.
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    return {clampTo(std::floor(minx), canvas.width), clampTo(std::floor(miny), canvas.height),
            clampTo(std::ceil(maxx), canvas.width), clampTo(std::ceil(maxy), canvas.height)};
}

void Painter::fillRect(const cg::CGRect &rect, uint32_t rgb) {
    if (rect.size.width <= 0 || rect.size.height <= 0 || alpha_ <= 0) return;
    Span span = canvasCoverage(rect, toCanvas_, canvas_);
    cg::CGAffineTransform toLocal = cg::CGAffineTransformInvert(toCanvas_);
    // Alpha becomes a weight of 0 to 255, for example 0.5 gives 127.5 and rounds to 128.
    uint32_t weight = static_cast<uint32_t>(std::lround(std::clamp(alpha_, 0.0, 1.0) * 255));
    SeparableTables tables;
    if (separableTables(toLocal, rect, 0, 0, clips_, span, tables)) {
        // Inside the rectangle and the clips is a column test and a row test.
        for (int y = span.y0; y < span.y1; y++) {
            if (tables.row[static_cast<size_t>(y - span.y0)] < 0) continue;
            uint32_t *line = &canvas_.at(0, y);
            for (int x = span.x0; x < span.x1; x++)
                if (tables.column[static_cast<size_t>(x - span.x0)] >= 0)
                    line[x] = blendPixel(line[x], rgb, weight);
        }
        return;
    }
    for (int y = span.y0; y < span.y1; y++) {
        for (int x = span.x0; x < span.x1; x++) {
            cg::CGPoint p{x + 0.5, y + 0.5};
            if (rectContains(rect, cg::CGPointApplyAffineTransform(p, toLocal)) && !clippedOut(clips_, p))
                canvas_.at(x, y) = blendPixel(canvas_.at(x, y), rgb, weight);
        }
    }
}

void Painter::fillRectBlended(const cg::CGRect &rect, uint32_t rgb, double weight) {
    double saved = alpha_;
    // Lowers the painter's alpha for this one fill and puts it back after, so the view's own
    // fading still applies on top of the weight.
    alpha_ *= weight;
    fillRect(rect, rgb);
    alpha_ = saved;
}

void Painter::strokeRect(const cg::CGRect &rect, uint32_t rgb) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    fillRect(cg::CGRectMake(x, y, w, 1), rgb);
    fillRect(cg::CGRectMake(x, y + h - 1, w, 1), rgb);
    // The sides leave out the top and bottom rows, so that a faded frame does not blend its
    // corners twice. With a height of 10 they cover rows 1 to 8; with 2 or less their height is
    // not positive and fillRect() skips them.
    fillRect(cg::CGRectMake(x, y + 1, 1, h - 2), rgb);
    fillRect(cg::CGRectMake(x + w - 1, y + 1, 1, h - 2), rgb);
}

void Painter::drawBitmap(const cg::Bitmap &bitmap, const cg::CGRect &rect) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || rect.size.width <= 0 || rect.size.height <= 0 ||
        alpha_ <= 0)
        return;
    // Builds the way from bitmap pixels to the canvas: scale to the rectangle's size, move to its
    // origin, then apply the view's transform. The order matters, because scaling after the move
    // would scale the origin too.
    cg::CGAffineTransform m =
        cg::CGAffineTransformMakeScale(rect.size.width / bitmap.width, rect.size.height / bitmap.height);
    m = cg::CGAffineTransformConcat(m, cg::CGAffineTransformMakeTranslation(rect.origin.x, rect.origin.y));
    m = cg::CGAffineTransformConcat(m, toCanvas_);
    cg::CGRect source = cg::CGRectMake(0, 0, bitmap.width, bitmap.height);
    Span span = canvasCoverage(source, m, canvas_);
    // Each canvas pixel takes the one bitmap pixel under its centre, without smoothing. A bitmap
    // 10 wide stretched to 20 at the canvas origin gives column 5 the position 5.5 / 2 = 2.75, so
    // pixel 2.
    cg::CGAffineTransform toSource = cg::CGAffineTransformInvert(m);
    double fade = std::clamp(alpha_, 0.0, 1.0);
    SeparableTables tables;
    if (separableTables(toSource, source, bitmap.width, bitmap.height, clips_, span, tables)) {
        for (int y = span.y0; y < span.y1; y++) {
            int rowEntry = tables.row[static_cast<size_t>(y - span.y0)];
            if (rowEntry < 0) continue;
            uint32_t *line = &canvas_.at(0, y);
            for (int x = span.x0; x < span.x1; x++) {
                int columnEntry = tables.column[static_cast<size_t>(x - span.x0)];
                if (columnEntry < 0) continue;
                // After a quarter turn the column table holds the bitmap's y and the row table its
                // x, so the two indices trade places.
                uint32_t word =
                    tables.swapped ? bitmap.at(rowEntry, columnEntry) : bitmap.at(columnEntry, rowEntry);
                // The word's top byte is its alpha, multiplied by the view's: 128 at a fade of 0.5
                // gives 64. A weight of 0 leaves the canvas pixel alone.
                uint32_t weight = static_cast<uint32_t>(std::lround((word >> 24) * fade));
                if (weight) line[x] = blendPixel(line[x], word, weight);
            }
        }
        return;
    }
    for (int y = span.y0; y < span.y1; y++) {
        for (int x = span.x0; x < span.x1; x++) {
            cg::CGPoint p{x + 0.5, y + 0.5};
            cg::CGPoint q = cg::CGPointApplyAffineTransform(p, toSource);
            if (!rectContains(source, q) || clippedOut(clips_, p)) continue;
            int sx = std::min(static_cast<int>(q.x), bitmap.width - 1);
            int sy = std::min(static_cast<int>(q.y), bitmap.height - 1);
            uint32_t word = bitmap.at(sx, sy);
            uint32_t weight = static_cast<uint32_t>(std::lround((word >> 24) * fade));
            if (weight) canvas_.at(x, y) = blendPixel(canvas_.at(x, y), word, weight);
        }
    }
}

void Painter::drawText(const std::string &utf8, const UIFont &font, const cg::CGRect &box, uint32_t rgb,
                       UITextAlignment alignment, UILineBreakMode mode, int max_lines) {
    if (utf8.empty()) return;
    std::vector<std::string> lines = layoutLines(utf8, font, box.size.width, mode, max_lines);
    double line_height = font.lineHeight();
    double top = box.origin.y + (box.size.height - line_height * lines.size()) / 2;
    // A block taller than the box starts at its top, so the first lines stay readable; a single
    // line stays centred and may stick out on both sides.
    if (lines.size() > 1 && top < box.origin.y) top = box.origin.y;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string line = lines[i];
        if (mode == UILineBreakMode::TailTruncation) line = truncateTail(line, font, box.size.width);
        cg::Bitmap rendered = renderLine(line, font, rgb);
        // A line that renders to nothing still keeps its place, because y is worked out from the
        // line's index.
        if (rendered.width == 0) continue;
        double width = rendered.width;
        double x = alignment == UITextAlignment::Left ? box.origin.x
                   : alignment == UITextAlignment::Center
                       ? box.origin.x + std::floor((box.size.width - width) / 2)
                       : box.origin.x + box.size.width - width;
        // Whole points keep an unscaled view's text on pixel rows.
        double y = std::floor(top + line_height * i);
        drawBitmap(rendered, cg::CGRectMake(x, y, rendered.width, rendered.height));
    }
}

}  // namespace ui
