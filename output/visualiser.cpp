/*
 * Turns played audio into a bar picture, paced by the audio itself rather than by a clock. Calls
 * to visualiser_step add up the milliseconds taken until the interval is reached; the call after
 * that draws from its own data and restarts the count at zero. The count is plain player-thread
 * state, while the style is atomic because a tap changes it from outside.
 */
#include "output/visualiser.h"

#include <cstdlib>
#include <cstring>

#include "output/screen_bridges.h"
#include "output/screen_state.h"

std::atomic<int> visualizer_style{0};

namespace {
constexpr float picture_interval_ms = 50.0f;
constexpr int first_sample = 80;
constexpr int end_sample = 400;
constexpr int middle_row = 160;
constexpr int white_byte = 0xFF;  // every byte of a white pixel

struct Style {
    int sample_step;
    int bar_width;
    bool signed_bars;
};
constexpr Style styles[4] = {{8, 4, false}, {8, 4, true}, {1, 1, false}, {1, 1, true}};

// Player thread only.
float accumulated_ms = 0.0f;

// Reads a little-endian sample; an index past the block gives 0, so a short block leaves the
// remaining bars without height.
int16_t sample_at(const uint8_t *data, int length, int index) {
    int offset = index * 2;
    if (offset + 2 > length) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(data[offset] | data[offset + 1] << 8));
}
}  // namespace

void visualiser_reset() {
    accumulated_ms = 0.0f;
}

float visualiser_accumulated_ms() {
    return accumulated_ms;
}

int visualiser_step(uint8_t *frame, int width, int height, const uint8_t *data, int length, int taken,
                    int rate, int channels) {
    // 4096 bytes of 44100 Hz stereo are 23.2 ms, so three calls reach 69.7 ms and the fourth
    // draws; its own bytes are not counted.
    if (accumulated_ms < picture_interval_ms) {
        double bytes_per_second = static_cast<double>(rate) * channels * 2;
        if (bytes_per_second > 0) accumulated_ms += static_cast<float>(taken * 1000.0 / bytes_per_second);
        return 0;
    }
    accumulated_ms = 0.0f;
    if (width < screen_width || height < screen_height) return 0;
    const size_t stride = static_cast<size_t>(width) * 4;
    std::memset(frame, 0, stride * static_cast<size_t>(height));
    // The TV's larger surface shows the picture in its middle.
    uint8_t *origin = frame + static_cast<size_t>((height - screen_height) / 2) * stride +
                      static_cast<size_t>((width - screen_width) / 2) * 4;
    // A tap landing meanwhile is kept rather than overwritten.
    int style_value = visualizer_style.load(std::memory_order_relaxed);
    while (!visualizer_style.compare_exchange_weak(style_value, style_value % 4, std::memory_order_relaxed)) {
    }
    // A successful exchange leaves the unreduced number in style_value.
    style_value %= 4;
    const Style &style = styles[style_value < 0 ? 0 : style_value];

    for (int i = first_sample; i < end_sample; i += style.sample_step) {
        // Scales to -144..143, which keeps the bars within rows 16 to 302: -32768 gives -144,
        // 16384 gives 72.
        int h = (sample_at(data, data ? length : 0, i) * 144) >> 15;
        int top, bottom;  // rows top..bottom - 1
        if (!style.signed_bars) {
            top = middle_row - std::abs(h);
            bottom = middle_row;
        } else if (h >= 0) {
            top = middle_row;
            bottom = middle_row + h;
        } else {
            top = middle_row + h;
            bottom = middle_row;
        }
        for (int row = top; row < bottom; ++row)
            std::memset(origin + static_cast<size_t>(row) * stride + static_cast<size_t>(i) * 4, white_byte,
                        static_cast<size_t>(style.bar_width) * 4);
    }
    ui_request_screen_redraw();
    return 1;
}
