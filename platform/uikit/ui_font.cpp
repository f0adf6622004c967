/*
 * Measures, breaks and renders text from glyphs that FreeType rasterises once and a cache then
 * keeps. Text is decoded to code points first, and layout, truncation and rendering all take their
 * widths from the same cached advances, so a measured line and a drawn one agree. The engine is
 * one shared object without a lock; its faces carry the last size set, and the public functions
 * that reach it assert the main thread for that reason.
 */
#include "platform/uikit/ui_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/foundation/ns_string.h"
#include "platform/foundation/run_loop.h"

namespace ui {
namespace {

// Left and top place the bitmap relative to the pen and the baseline, with top counted upwards.
// The coverage has one byte per pixel and no padding between rows.
struct Glyph {
    int left = 0, top = 0, width = 0, height = 0;
    double advance = 0;
    std::vector<uint8_t> coverage;
};

class FontEngine {
  public:
    static FontEngine &shared() {
        static FontEngine engine;
        return engine;
    }

    bool available() const { return faces_[0] != nullptr; }

    // The size is state of the shared face, so metrics read from the result hold only until the
    // next call with another size. A missing bold or italic face gives way to the regular one.
    FT_Face face(UIFont::Face which, double size) {
        FT_Face f = faces_[which] ? faces_[which] : faces_[0];
        if (!f) return nullptr;
        FT_Set_Pixel_Sizes(f, 0, pixels(size));
        return f;
    }

    // The face that has a glyph for the code: the system face, else the fallback; the index 0
    // when neither has one.
    std::pair<FT_Face, FT_UInt> faceFor(UIFont::Face which, double size, uint32_t code) {
        FT_Face f = face(which, size);
        if (!f) return {nullptr, 0};
        FT_UInt index = FT_Get_Char_Index(f, code);
        if (index != 0) return {f, index};
        FT_Face back = fallbacks_[which] ? fallbacks_[which] : fallbacks_[0];
        if (back && back != f) {
            FT_UInt found = FT_Get_Char_Index(back, code);
            if (found != 0) {
                // face() sized only the first face, so the fallback needs the same size before its
                // glyph is loaded.
                FT_Set_Pixel_Sizes(back, 0, pixels(size));
                return {back, found};
            }
        }
        return {f, 0};
    }

    const Glyph &glyph(UIFont::Face which, double size, uint32_t code) {
        // Keyed by whole pixels, so sizes 16.6 and 17.2 share the glyphs of 17.
        auto key = std::make_tuple(static_cast<int>(which), pixels(size), code);
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        // The entry goes in before loading: a glyph that fails stays cached as blank with no
        // advance and is not tried again. References to map entries survive later insertions, so
        // returning one is fine.
        Glyph &g = cache_[key];
        auto [f, index] = faceFor(which, size, code);
        if (!f) return g;
        // No face has the character, so the replacement character is drawn for it. If that is
        // missing too, index 0 gives the face's own missing-glyph shape.
        if (index == 0) std::tie(f, index) = faceFor(which, size, 0xFFFD);
        if (FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) || FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL))
            return g;
        const FT_Bitmap &bm = f->glyph->bitmap;
        g.left = f->glyph->bitmap_left;
        g.top = f->glyph->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        // FreeType counts advances in 64ths of a pixel: 640 is 10 pixels.
        g.advance = f->glyph->advance.x / 64.0;
        g.coverage.resize(static_cast<size_t>(g.width) * g.height);
        // Copied row by row because FreeType may pad its rows: with a width of 5 and a pitch of 8,
        // row 2 starts at byte 16 there and at byte 10 here.
        for (int y = 0; y < g.height; y++)
            for (int x = 0; x < g.width; x++)
                g.coverage[static_cast<size_t>(y) * g.width + x] = bm.buffer[y * bm.pitch + x];
        return g;
    }

    static unsigned pixels(double size) { return static_cast<unsigned>(std::lround(std::max(1.0, size))); }

  private:
    // Liberation Sans has the metrics of the phone's Helvetica-class system font, so texts take
    // the width the screens were laid out for; DejaVu Sans supplies the glyphs it lacks.
    FontEngine() {
        if (FT_Init_FreeType(&library_)) return;
        const char *dir = std::getenv("TOVIMAR_FONT_DIR");
        std::string base = dir && *dir ? dir : "/usr/share/fonts/truetype/liberation2";
        const char *files[3] = {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
                                "LiberationSans-Italic.ttf"};
        std::string fallback = "/usr/share/fonts/truetype/dejavu";
        const char *fallbackFiles[3] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf"};
        for (int i = 0; i < 3; i++) {
            if (FT_New_Face(library_, (base + "/" + files[i]).c_str(), 0, &faces_[i])) faces_[i] = nullptr;
            if (FT_New_Face(library_, (fallback + "/" + fallbackFiles[i]).c_str(), 0, &fallbacks_[i]))
                fallbacks_[i] = nullptr;
            // When the main face fails to load, its fallback takes the slot, so available() holds
            // as long as either regular face was found.
            if (!faces_[i]) std::swap(faces_[i], fallbacks_[i]);
        }
    }

    FT_Library library_ = nullptr;
    FT_Face faces_[3] = {nullptr, nullptr, nullptr};
    FT_Face fallbacks_[3] = {nullptr, nullptr, nullptr};
    std::map<std::tuple<int, unsigned, uint32_t>, Glyph> cache_;
};

}  // namespace

std::vector<uint32_t> decodeUTF8(const std::string &utf8) {
    return ns::decodeUTF8(utf8);
}

namespace {
std::string encodeUTF8(const std::vector<uint32_t> &codes, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; i++) ns::appendUTF8(out, codes[i]);
    return out;
}

// A plain sum of advances, without kerning; renderLine moves its pen by the same amounts.
double codesWidth(const std::vector<uint32_t> &codes, size_t from, size_t to, const UIFont &font) {
    double width = 0;
    for (size_t i = from; i < to; i++)
        width += FontEngine::shared().glyph(font.face, font.pointSize, codes[i]).advance;
    return width;
}
}  // namespace

bool fontsAvailable() {
    NS_ASSERT_MAIN_THREAD();
    return FontEngine::shared().available();
}

double UIFont::lineHeight() const {
    NS_ASSERT_MAIN_THREAD();
    FT_Face f = FontEngine::shared().face(face, pointSize);
    if (!f) return pointSize;
    // The descender is negative, so subtracting adds the part below the baseline: (960 + 256) / 64
    // = 19.
    return (f->size->metrics.ascender - f->size->metrics.descender) / 64.0;
}

double UIFont::ascender() const {
    NS_ASSERT_MAIN_THREAD();
    FT_Face f = FontEngine::shared().face(face, pointSize);
    if (!f) return pointSize;
    return f->size->metrics.ascender / 64.0;
}

double textWidth(const std::string &utf8, const UIFont &font) {
    NS_ASSERT_MAIN_THREAD();
    std::vector<uint32_t> codes = decodeUTF8(utf8);
    return codesWidth(codes, 0, codes.size(), font);
}

std::vector<std::string> layoutLines(const std::string &utf8, const UIFont &font, double width,
                                     UILineBreakMode mode, int max_lines) {
    NS_ASSERT_MAIN_THREAD();
    std::vector<uint32_t> codes = decodeUTF8(utf8);
    std::vector<std::string> lines;
    auto full = [&] { return max_lines > 0 && static_cast<int>(lines.size()) >= max_lines; };
    size_t start = 0;
    // The <= admits an empty last paragraph: "a\n" gives "a" and "", and an empty text gives one
    // empty line.
    while (start <= codes.size() && !full()) {
        size_t end = start;
        while (end < codes.size() && codes[end] != '\n') end++;
        // One paragraph [start, end).
        size_t from = start;
        bool wraps = mode == UILineBreakMode::WordWrap || mode == UILineBreakMode::CharacterWrap;
        // Runs at least once, so that an empty paragraph still yields its line.
        do {
            size_t to = end;
            if (wraps && codesWidth(codes, from, end, font) > width) {
                double used = 0;
                size_t fit = from;
                while (fit < end) {
                    double w = FontEngine::shared().glyph(font.face, font.pointSize, codes[fit]).advance;
                    // The test on fit lets the first character through however narrow the box is;
                    // without it no progress would be made and the loop would not end.
                    if (used + w > width && fit > from) break;
                    used += w;
                    fit++;
                }
                to = fit;
                if (mode == UILineBreakMode::WordWrap) {
                    // Moves the break back to just after the last space that fits. If eight
                    // characters of "hello world" fit, the cut at "hello wo" moves to 6, giving
                    // "hello" and "world". With no space in the piece, the break stays at the
                    // character.
                    size_t space = to;
                    while (space > from && codes[space - 1] != ' ') space--;
                    if (space > from) to = space;
                }
            }
            // Trailing spaces are dropped only where the line was wrapped; those at the end of a
            // paragraph stay.
            size_t shown = to;
            while (wraps && shown > from && codes[shown - 1] == ' ' && to < end) shown--;
            lines.push_back(encodeUTF8(codes, from, shown));
            from = to;
        } while (from < end && !full());
        start = end + 1;
    }
    return lines;
}

std::string truncateTail(const std::string &utf8, const UIFont &font, double width) {
    NS_ASSERT_MAIN_THREAD();
    std::vector<uint32_t> codes = decodeUTF8(utf8);
    if (codesWidth(codes, 0, codes.size(), font) <= width) return utf8;
    double dots = textWidth("...", font);
    // Drops characters until the rest and the dots fit. With ten glyphs of 8, dots of 12 and a
    // width of 50, four stay: 32 + 12 = 44, while five would need 52. At 0 the dots are returned
    // alone, even if they are wider than the box.
    size_t keep = codes.size();
    while (keep > 0 && codesWidth(codes, 0, keep, font) + dots > width) keep--;
    return encodeUTF8(codes, 0, keep) + "...";
}

cg::Bitmap renderLine(const std::string &utf8, const UIFont &font, uint32_t colour) {
    NS_ASSERT_MAIN_THREAD();
    FontEngine &engine = FontEngine::shared();
    std::vector<uint32_t> codes = decodeUTF8(utf8);
    // Two spare columns leave room for a last glyph that reaches past its advance, so the bitmap
    // is wider than textWidth: 40.2 becomes 43.
    int width = static_cast<int>(std::ceil(codesWidth(codes, 0, codes.size(), font))) + 2;
    int height = static_cast<int>(std::ceil(font.lineHeight()));
    if (!engine.available() || codes.empty() || height <= 0) return {};
    cg::Bitmap out(width, height);
    int baseline = static_cast<int>(std::lround(font.ascender()));
    double pen = 0;
    for (uint32_t code : codes) {
        const Glyph &g = engine.glyph(font.face, font.pointSize, code);
        // The pen keeps its fraction and is rounded only for placing, so rounding errors do not
        // add up along the line.
        int ox = static_cast<int>(std::lround(pen)) + g.left, oy = baseline - g.top;
        for (int y = 0; y < g.height; y++) {
            int ty = oy + y;
            if (ty < 0 || ty >= height) continue;
            for (int x = 0; x < g.width; x++) {
                int tx = ox + x;
                if (tx < 0 || tx >= width) continue;
                uint32_t a = g.coverage[static_cast<size_t>(y) * g.width + x];
                uint32_t &px = out.at(tx, ty);
                uint32_t have = px >> 24;
                // Where neighbouring glyphs overlap, the stronger coverage wins: 128 over 200
                // leaves 200. The colour is not multiplied by the alpha.
                if (a > have) px = a << 24 | (colour & 0xFFFFFF);
            }
        }
        pen += g.advance;
    }
    return out;
}

}  // namespace ui
