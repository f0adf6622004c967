/*
 * Draws a chart of flat colour patches, has ffmpeg turn it into yuv420p and that back into RGB,
 * and measures how far shown colours lie from the result. The second conversion reads the first
 * one's output, so the reference already contains the loss of the YUV step and differs from the
 * drawn colours. make_colour_chart has to succeed before colour_chart_worst_difference can compare
 * against its chart.
 */
#include "tests/support/colour_chart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/files.h"

namespace {

// Three bands of 80 rows: eight colour bars; four skin and mixed tones; eight grey steps. Every
// patch edge lies on an even row and column, so no 2 x 2 chroma block straddles two patches.
constexpr uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t tones[4] = {0xE0A080, 0x8D5524, 0x4080C0, 0x80C040};
constexpr int band_height = 80;

uint32_t chart_colour(int x, int y) {
    switch (y / band_height) {
        case 0:
            return bars[x / 40];
        case 1:
            return tones[x / 80];
        default: {
            // Steps 0 to 7 spread over 0 to 255 by integer division: x = 130 is step 3, and 3 *
            // 255 / 7 gives 109.
            uint32_t grey = static_cast<uint32_t>(x / 40 * 255 / 7);
            return grey << 16 | grey << 8 | grey;
        }
    }
}

int patch_width(int y) {
    return y / band_height == 1 ? 80 : 40;
}

}  // namespace

uint32_t ColourChart::reference(int x, int y) const {
    const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

// The margin keeps out pixels whose colour may be blended with a neighbouring patch by scaling or
// chroma filtering. With margin 4 in a patch 40 wide, columns 4 to 35 count.
bool ColourChart::insidePatch(int x, int y, int margin) {
    const int pw = patch_width(y), in_y = y % band_height, in_x = x % pw;
    return in_x >= margin && in_x < pw - margin && in_y >= margin && in_y < band_height - margin;
}

std::unique_ptr<ColourChart> make_colour_chart() {
    // mkdtemp writes the final name over the X characters, so it needs this modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovimar-chart-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return nullptr;
    const std::filesystem::path dir = pattern;
    const int w = ColourChart::width, h = ColourChart::height;
    std::string source;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t c = chart_colour(x, y);
            source += static_cast<char>(c >> 16);
            source += static_cast<char>(c >> 8 & 0xFF);
            source += static_cast<char>(c & 0xFF);
        }
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string rgb_in = dir / "chart.rgb", yuv = dir / "chart.yuv";
    auto convert = [&](const std::string &from_format, const std::string &input,
                       const std::string &to_format) {
        return run_shell_command("ffmpeg -v error -nostdin -f rawvideo -pix_fmt " + from_format + " -s " +
                                 size + " -i '" + input + "' -f rawvideo -pix_fmt " + to_format + " -")
            .out;
    };
    std::string yuv_bytes, rgb_bytes;
    if (write_file(rgb_in, source)) yuv_bytes = convert("rgb24", rgb_in, "yuv420p");
    if (!yuv_bytes.empty() && write_file(yuv, yuv_bytes)) rgb_bytes = convert("yuv420p", yuv, "rgb24");
    // Removed before the results are checked, so a failed conversion leaves no directory behind
    // either.
    std::filesystem::remove_all(dir);
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
    // For 320 x 240 that is 76800 luma bytes and twice 19200 chroma bytes, and 230400 bytes of
    // RGB. A failed step leaves its string empty and ends here too.
    if (yuv_bytes.size() != luma + 2 * chroma || rgb_bytes.size() != luma * 3) return nullptr;

    auto chart = std::make_unique<ColourChart>();
    chart->yuv = std::make_unique<YuvPicture>(w, h, 0, 0, 0);
    const size_t offsets[3] = {0, luma, luma + chroma}, sizes[3] = {luma, chroma, chroma};
    // Each plane is copied as one run, which relies on the picture's rows following each other
    // without padding.
    for (int i = 0; i < 3; i++) std::copy_n(yuv_bytes.data() + offsets[i], sizes[i], chart->yuv->planes[i]);
    chart->rgb.assign(rgb_bytes.begin(), rgb_bytes.end());
    return chart;
}

int colour_chart_worst_difference(const ColourChart &chart, const std::function<uint32_t(int, int)> &shown,
                                  int margin, std::string *where) {
    // Below any real difference, so the first pixel tested is recorded even when it matches. A
    // margin that leaves no pixel returns -1 and does not touch where.
    int worst = -1;
    for (int y = 0; y < ColourChart::height; y++) {
        for (int x = 0; x < ColourChart::width; x++) {
            if (!ColourChart::insidePatch(x, y, margin)) continue;
            const uint32_t expected = chart.reference(x, y), seen = shown(x, y);
            int difference = 0;
            for (int shift : {16, 8, 0}) {
                int a = static_cast<int>(expected >> shift & 0xFF),
                    b = static_cast<int>(seen >> shift & 0xFF);
                difference = std::max(difference, std::abs(a - b));
            }
            if (difference > worst) {
                worst = difference;
                char text[128];
                std::snprintf(text, sizeof text, "chart pixel (%d, %d): ffmpeg %06X, shown %06X", x, y,
                              expected, seen);
                *where = text;
            }
        }
    }
    return worst;
}
