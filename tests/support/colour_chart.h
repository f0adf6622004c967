#pragma once
// A picture of known colours (colour bars, skin tones, grey steps) as an encoder makes it from
// RGB, and Debian's ffmpeg's RGB of that same picture: the reference the screen's colours are
// held to.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/yuv_picture.h"

struct ColourChart {
    static constexpr int width = 320, height = 240;
    // ffmpeg's yuv420p of the RGB chart.
    std::unique_ptr<YuvPicture> yuv;
    // ffmpeg's rgb24 of `yuv`.
    std::vector<uint8_t> rgb;

    // The reference pixel as a word 0x00RRGGBB.
    uint32_t reference(int x, int y) const;
    // True when (x, y) lies at least `margin` pixels inside one patch of one colour.
    static bool insidePatch(int x, int y, int margin);
};

// Null when ffmpeg is missing or fails.
std::unique_ptr<ColourChart> make_colour_chart();

// The largest difference in any channel between the chart's reference and `shown` (the word
// 0x00RRGGBB on the screen for chart pixel x, y) over the pixels at least `margin` inside their
// patch; `where` receives the first worst pixel and both colours.
int colour_chart_worst_difference(const ColourChart &chart, const std::function<uint32_t(int, int)> &shown,
                                  int margin, std::string *where);
