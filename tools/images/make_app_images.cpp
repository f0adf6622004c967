// Draws the application's images into the bundle folder at build time, so that no binary art
// is kept in the tree: file-type icons, tab bar icons and the player's buttons, as PNG with
// alpha. Usage: make_app_images FOLDER

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/quartz/cg_geometry.h"
#include "platform/quartz/png_file.h"
#include "platform/system/data_root.h"
#include "platform/uikit/ui_font.h"

namespace {

using Shape = std::function<bool(double x, double y)>;

// Paints the colour where the shape holds, 4 x 4 samples a pixel for smooth edges.
void paint(cg::Bitmap &b, const Shape &inside, uint32_t rgb, double opacity = 1.0) {
    // The whole bitmap is scanned for each shape, so a shape may reach past the edges and is cut
    // off there. Shapes get bitmap coordinates, with samples at an eighth, three eighths and so on
    // into the pixel.
    for (int y = 0; y < b.height; y++) {
        for (int x = 0; x < b.width; x++) {
            int hits = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (!hits) continue;
            double a = hits / 16.0 * opacity;
            uint32_t &px = b.at(x, y);
            // Colours are stored without alpha multiplied in, so the mix is divided by the
            // resulting alpha. Half cover (8 hits of 16) over a pixel of alpha 0.5 gives 0.5 + 0.5
            // x 0.5 = 0.75, and the colours weigh 0.5 and 0.25 out of that 0.75. The test on out
            // avoids dividing by zero when an opacity of 0 meets an empty pixel.
            double under = (px >> 24) / 255.0, out = a + under * (1 - a);
            uint32_t mixed = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                double c = ((rgb >> shift & 0xFF) * a + (px >> shift & 0xFF) * under * (1 - a)) /
                           (out > 0 ? out : 1);
                mixed |= static_cast<uint32_t>(std::lround(c)) << shift;
            }
            px = static_cast<uint32_t>(std::lround(out * 255)) << 24 | mixed;
        }
    }
}

// The far edges are left out, so rectangles that touch share no sample and a 1 x 1 rectangle on
// whole coordinates covers exactly one pixel. roundButton depends on that.
Shape rect(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}
Shape rounded(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}
Shape circle(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}
// r is the outer edge and the width w goes inward from it, so r 9 and w 4 leave a hole of radius
// 5.
Shape ring(double cx, double cy, double r, double w) {
    return [=](double x, double y) {
        double d = std::hypot(x - cx, y - cy);
        return d <= r && d >= r - w;
    };
}
// Counts the edges crossed to the right of the point; an odd count is inside. The outline closes
// itself, since j starts at the last point. The two > tests must differ for an edge to count,
// which skips level edges, so the division never meets a zero height, and counts a shared corner
// once.
Shape polygon(std::vector<cg::CGPoint> pts) {
    return [pts](double x, double y) {
        bool in = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            if ((pts[i].y > y) != (pts[j].y > y) &&
                x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                in = !in;
        }
        return in;
    };
}
// Measures the distance to the nearest point of the segment. Clamping t to 0..1 gives round ends
// that stick out w / 2 past both end points; len is the squared length, and a segment of no length
// becomes a dot.
Shape line(double x0, double y0, double x1, double y1, double w) {
    return [=](double x, double y) {
        double dx = x1 - x0, dy = y1 - y0, len = dx * dx + dy * dy;
        double t = len > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len, 0.0, 1.0) : 0;
        return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= w / 2;
    };
}

// Centres the line across the bitmap and around cy. Only the alpha of the rendered line is used,
// as the cover for rgb, and letters wider than the bitmap are cut at its edges.
void text(cg::Bitmap &b, const std::string &s, double size, uint32_t rgb, double cy) {
    ui::UIFont font = ui::UIFont::boldSystemFontOfSize(size);
    cg::Bitmap t = ui::renderLine(s, font, rgb);
    int ox = (b.width - t.width) / 2, oy = static_cast<int>(std::lround(cy - t.height / 2.0));
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) {
            int tx = ox + x, ty = oy + y;
            uint32_t a = t.at(x, y) >> 24;
            if (!a || tx < 0 || ty < 0 || tx >= b.width || ty >= b.height) continue;
            uint32_t &px = b.at(tx, ty);
            double f = a / 255.0;
            uint32_t mixed = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                mixed |= static_cast<uint32_t>(
                             std::lround((rgb >> shift & 0xFF) * f + (px >> shift & 0xFF) * (1 - f)))
                         << shift;
            // Alpha takes the larger of the two values, and the colours above are mixed without
            // weighing the ground's alpha. That fits an opaque ground, such as the band fileIcon
            // paints first.
            px = std::max(px >> 24, a) << 24 | mixed;
        }
}

// Later paints cover earlier ones, so the order is page, folded corner, band, label. The band
// overhangs the page by 3 pixels on the left and 2 on the right; 20.5 is its middle, (15 + 26) /
// 2, and labels of four letters take the smaller size to fit.
cg::Bitmap fileIcon(const std::string &label, uint32_t colour) {
    cg::Bitmap b(32, 32);
    paint(b, polygon({{6, 2}, {20, 2}, {27, 9}, {27, 30}, {6, 30}}), 0xF4F4F4);
    paint(b, polygon({{20, 2}, {27, 9}, {20, 9}}), 0xBDBDBD);
    paint(b, rect(3, 15, 29, 26), colour);
    text(b, label, label.size() > 3 ? 6.5 : 8, 0xFFFFFF, 20.5);
    return b;
}

cg::Bitmap folderIcon() {
    cg::Bitmap b(32, 32);
    // The tab goes first: the body starts 3 pixels above the tab's lower edge and hides its
    // rounded bottom.
    paint(b, rounded(3, 6, 15, 12, 2), 0xD9A521);
    paint(b, rounded(3, 9, 29, 27, 2), 0xF2C14E);
    return b;
}

// Shapes are laid out on a 32 x 32 grid and scaled by s: at size 24, s is 0.75 and the point (9,
// 5) lands on (6.75, 3.75). Radii and line widths need the factor too. A kind that matches no
// branch returns the bitmap with nothing painted.
cg::Bitmap glyph(int size, const std::string &kind, uint32_t c) {
    cg::Bitmap b(size, size);
    double s = size / 32.0;
    auto P = [s](double x, double y) { return cg::CGPoint{x * s, y * s}; };
    if (kind == "play") paint(b, polygon({P(9, 5), P(27, 16), P(9, 27)}), c);
    if (kind == "pause")
        paint(b, rect(8 * s, 6 * s, 14 * s, 26 * s), c), paint(b, rect(18 * s, 6 * s, 24 * s, 26 * s), c);
    if (kind == "stop") paint(b, rect(8 * s, 8 * s, 24 * s, 24 * s), c);
    if (kind == "next")
        paint(b, polygon({P(6, 7), P(18, 16), P(6, 25)}), c),
            paint(b, polygon({P(16, 7), P(28, 16), P(16, 25)}), c);
    if (kind == "prev")
        paint(b, polygon({P(26, 7), P(14, 16), P(26, 25)}), c),
            paint(b, polygon({P(16, 7), P(4, 16), P(16, 25)}), c);
    if (kind == "back") paint(b, polygon({P(22, 5), P(8, 16), P(22, 27)}), c);
    if (kind == "forward") paint(b, polygon({P(10, 5), P(24, 16), P(10, 27)}), c);
    if (kind == "repeat" || kind == "norepeat") {
        paint(b, ring(16 * s, 16 * s, 11 * s, 3 * s), c);
        paint(b, polygon({P(22, 2), P(29, 8), P(20, 10)}), c);
    }
    if (kind == "random" || kind == "norandom") {
        paint(b, line(5 * s, 9 * s, 25 * s, 23 * s, 3 * s), c);
        paint(b, line(5 * s, 23 * s, 25 * s, 9 * s, 3 * s), c);
        paint(b, polygon({P(23, 4), P(29, 8), P(23, 13)}), c);
        paint(b, polygon({P(23, 19), P(29, 23), P(23, 28)}), c);
    }
    // Drawn after the base symbol so that the stroke lies on top, and in a fixed red whatever c
    // is.
    if (kind == "norepeat" || kind == "norandom")
        paint(b, line(4 * s, 28 * s, 28 * s, 4 * s, 3 * s), 0xD03030);
    if (kind == "globe") {
        paint(b, ring(16 * s, 16 * s, 13 * s, 2.5 * s), c);
        paint(b, line(3 * s, 16 * s, 29 * s, 16 * s, 2 * s), c);
        paint(b, line(16 * s, 3 * s, 16 * s, 29 * s, 2 * s), c);
        paint(
            b,
            [=](double x, double y) {
                // The meridian is the rim of an ellipse with half axes 6 and 13. d is a squared
                // ratio, so 0.7 puts the inner edge at about 0.84 of the outer: the stroke is
                // about 1 unit wide at the sides and 2 at the poles.
                double dx = (x - 16 * s) / (6 * s), dy = (y - 16 * s) / (13 * s), d = dx * dx + dy * dy;
                return d <= 1 && d >= 0.7;
            },
            c);
    }
    // Four bars 3 units high with gaps of 3: 6 to 9, 12 to 15, 18 to 21 and 24 to 27.
    if (kind == "list")
        for (int i = 0; i < 4; i++) paint(b, rect(5 * s, (6 + 6 * i) * s, 27 * s, (9 + 6 * i) * s), c);
    if (kind == "streams") {
        paint(b, circle(16 * s, 22 * s, 3 * s), c);
        // Both arcs share the dot's centre, and the y test keeps only the part of each ring above
        // it.
        for (int r : {8, 13})
            paint(
                b,
                [=](double x, double y) { return y < 21 * s && ring(16 * s, 22 * s, r * s, 2.5 * s)(x, y); },
                c);
    }
    if (kind == "info") {
        paint(b, ring(16 * s, 16 * s, 13 * s, 2.5 * s), c);
        paint(b, circle(16 * s, 10 * s, 2 * s), c);
        paint(b, rect(14.5 * s, 14 * s, 17.5 * s, 24 * s), c);
    }
    if (kind == "gear") {
        paint(b, ring(16 * s, 16 * s, 9 * s, 4 * s), c);
        for (int i = 0; i < 8; i++) {
            double a = i * M_PI / 4;
            // Teeth start at radius 8, inside the ring's outer edge of 9, so no gap shows. The
            // round end adds 2 to the 13, reaching 15 of the 16 units available.
            paint(b,
                  line((16 + 8 * std::cos(a)) * s, (16 + 8 * std::sin(a)) * s, (16 + 13 * std::cos(a)) * s,
                       (16 + 13 * std::sin(a)) * s, 4 * s),
                  c);
        }
    }
    if (kind == "tv") {
        paint(b, rounded(3 * s, 6 * s, 29 * s, 24 * s, 3 * s), c);
        paint(b, rect(6 * s, 9 * s, 26 * s, 21 * s), 0x202020);
        paint(b, rect(11 * s, 25 * s, 21 * s, 28 * s), c);
    }
    if (kind == "bookmark") paint(b, polygon({P(8, 3), P(24, 3), P(24, 29), P(16, 22), P(8, 29)}), c);
    return b;
}

cg::Bitmap roundButton(const std::string &kind) {
    cg::Bitmap b(48, 48);
    paint(b, circle(24, 24, 22), 0x2A2A2A, 0.85);
    paint(b, ring(24, 24, 22, 2), 0xBBBBBB);
    cg::Bitmap g = glyph(28, kind, 0xFFFFFF);
    for (int y = 0; y < 28; y++)
        for (int x = 0; x < 28; x++) {
            uint32_t px = g.at(x, y);
            // A one-pixel rectangle fills all 16 samples, so paint blends the glyph's pixel at
            // exactly its own alpha. The offset of 10 centres it: (48 - 28) / 2. Skipping empty
            // pixels saves a scan of the whole button for each.
            if (px >> 24) paint(b, rect(x + 10, y + 10, x + 11, y + 11), px & 0xFFFFFF, (px >> 24) / 255.0);
        }
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_app_images FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!platform_make_dirs(dir)) {
        std::fprintf(stderr, "make_app_images: cannot make %s\n", dir.c_str());
        return 1;
    }
    // Missing fonts are only reported and do not change the exit status.
    if (!ui::fontsAvailable()) std::fprintf(stderr, "make_app_images: no fonts, icons without letters\n");
    struct FileType {
        const char *name, *label;
        uint32_t colour;
    };
    const FileType files[] = {
        {"mp3icon.png", "MP3", 0x2E7D32}, {"mov.png", "MOV", 0x1565C0},       {"divx.png", "DIVX", 0x6A1B9A},
        {"mp4i.png", "MP4", 0x00838F},    {"avi.png", "AVI", 0xC62828},       {"wmv.png", "WMV", 0x283593},
        {"wma.png", "WMA", 0x4527A0},     {"flv.png", "FLV", 0xEF6C00},       {"aac.png", "AAC", 0x558B2F},
        {"asf.png", "ASF", 0x37474F},     {"m3u.png", "M3U", 0x795548},       {"mka.png", "MKA", 0x00695C},
        {"mkv.png", "MKV", 0x00796B},     {"rm.png", "RM", 0xAD1457},         {"rmvb.png", "RMVB", 0x880E4F},
        {"appIcon.png", "APP", 0x455A64}, {"unknownIcon.png", "?", 0x9E9E9E}, {"file_icon.png", "", 0x9E9E9E},
    };
    // A failed write does not stop the run: the remaining images are still tried, and the exit
    // status is 1 at the end.
    int failures = 0;
    auto save = [&](const cg::Bitmap &b, const char *name) {
        if (cg::writePNGBitmap(b, dir + "/" + name) != 0) {
            std::fprintf(stderr, "make_app_images: cannot write %s\n", name);
            failures++;
        }
    };
    for (const FileType &f : files) save(fileIcon(f.label, f.colour), f.name);
    save(folderIcon(), "foldericon.png");
    struct Glyph {
        const char *name, *kind;
        int size;
        uint32_t colour;
    };
    // Each kind must match a string in glyph exactly; a misspelt one would save a blank picture
    // without an error.
    const Glyph glyphs[] = {
        {"WebBrowserTabBarIcon.png", "globe", 30, 0xFFFFFF},
        {"PlaylistImage.png", "list", 30, 0xFFFFFF},
        {"StreamsImage.png", "streams", 30, 0xFFFFFF},
        {"about.png", "info", 30, 0xFFFFFF},
        {"setting.png", "gear", 30, 0xFFFFFF},
        {"list.png", "list", 30, 0xFFFFFF},
        {"bmicon.png", "bookmark", 30, 0x3A6FC4},  // on the white rows of the bookmark list
        {"tv.png", "tv", 30, 0xFFFFFF},
        {"back.png", "back", 24, 0xFFFFFF},
        {"foreward.png", "forward", 24, 0xFFFFFF},
        {"play.png", "play", 32, 0xFFFFFF},
        {"pause.png", "pause", 32, 0xFFFFFF},
        {"stop.png", "stop", 32, 0xFFFFFF},
        {"next.png", "next", 32, 0xFFFFFF},
        {"prev.png", "prev", 32, 0xFFFFFF},
        {"repeat.png", "repeat", 32, 0xFFFFFF},
        {"norepeat.png", "norepeat", 32, 0xFFFFFF},
        {"random.png", "random", 32, 0xFFFFFF},
        {"norandom.png", "norandom", 32, 0xFFFFFF},
    };
    for (const Glyph &g : glyphs) save(glyph(g.size, g.kind, g.colour), g.name);
    save(roundButton("play"), "PlayButton.png");
    save(roundButton("pause"), "Pause.png");
    save(roundButton("next"), "nextButton.png");
    save(roundButton("prev"), "previousButton.png");
    cg::Bitmap panel(320, 96);
    paint(panel, rounded(4, 4, 316, 92, 12), 0x1C1C1C, 0.75);
    save(panel, "BackgroundShape.png");
    return failures ? 1 : 0;
}
