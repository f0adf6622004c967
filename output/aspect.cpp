/*
 * Fits a requested display size to the screen by correcting its height for the monitor's aspect,
 * and derives pan-and-scan offsets from such a fit. The store functions fill the shared state that
 * aspect_fit reads, so the sizes must be stored before a fit. Storing the screen size also settles
 * the monitor aspect. Each fit leaves its resulting ratio in the state, where panscan_compute
 * picks it up.
 */
#include "output/aspect.h"

#include <algorithm>

#include "base/checked.h"

namespace {
constexpr AspectSettings built_in_settings{0.0f, 0.0f, 1.0f, 0, 1.0f, 0, 0.0f, 0, 0, 0.0f};

// Adds x's remainder modulo 2 (with x's sign), so an odd positive value grows by one.
int even(int x) {
    return x + x % 2;
}

// Converts with truncation towards zero; huge or undefined results (a zero size) clamp.
template <typename F>
int truncate(F value) {
    // The bound of 2^30 leaves even room to add one without overflowing an int.
    return saturate_cast<int>(std::clamp(value, static_cast<F>(-(1 << 30)), static_cast<F>(1 << 30)));
}
}  // namespace

AspectState aspect_state{};
AspectSettings aspect_settings = built_in_settings;

void aspect_reset_all() {
    aspect_state = AspectState{};
    aspect_settings = built_in_settings;
}

void aspect_store_source_size(int width, int height) {
    aspect_state.source_width = width;
    aspect_state.source_height = height;
}

void aspect_store_prescaled_size(int width, int height) {
    aspect_state.prescaled_width = width;
    aspect_state.prescaled_height = height;
}

void aspect_store_screen_size(int width, int height) {
    aspect_state.screen_width = width;
    aspect_state.screen_height = height;
    // With no explicit setting, a 480 x 320 screen and a pixel aspect of 1.0 give 1.5.
    aspect_settings.monitor_aspect =
        aspect_settings.monitor_aspect_setting != 0.0f
            ? aspect_settings.monitor_aspect_setting
            : width * aspect_settings.monitor_pixel_aspect / static_cast<float>(height);
}

void aspect_fit(int *width, int *height, int zoom) {
    if (!zoom && aspect_settings.fixed_size) return;
    const int pw = aspect_state.prescaled_width, ph = aspect_state.prescaled_height;
    const int sw = aspect_state.screen_width, sh = aspect_state.screen_height;
    // The stretch below is 1 when the screen's pixels are square: 320 / (480 / 1.5). A monitor
    // aspect of 4:3 on the same screen gives about 0.89 and flattens the picture.
    const float m = aspect_settings.monitor_aspect;
    // Fit to the width.
    const float stretch = static_cast<float>(sh) / (static_cast<float>(sw) / m);
    if (zoom) {
        *width = sw;
        *height = even(
            truncate(static_cast<float>(sw) / static_cast<float>(pw) * static_cast<float>(ph) * stretch));
    } else {
        *width = pw;
        *height = even(truncate(static_cast<float>(ph) * stretch));
    }
    // Too tall, or shorter than the picture: fit to the height when that is narrow enough.
    if (*height > sh || *height < aspect_state.source_height) {
        // Zooming 640 x 480 onto 480 x 320 at aspect 1.5 first gives 480 x 360, which is too tall;
        // here t is 426.67 and the result 426 x 320. Without zoom the same picture yields 640,
        // wider than the screen, so the size stays 640 x 480.
        double t = zoom ? static_cast<double>(pw) * sh / ph : static_cast<double>(pw);
        int fitted = even(truncate(t * sw / (static_cast<double>(sh) * m)));
        if (fitted <= sw) {
            *width = fitted;
            *height = zoom ? sh : ph;
        }
    }
    aspect_state.fitted_aspect = static_cast<float>(*width) / static_cast<float>(*height);
}

void panscan_reset() {
    aspect_settings.panscan_x = 0;
    aspect_settings.panscan_y = 0;
    aspect_settings.panscan_factor = 0.0f;
}

void panscan_compute() {
    int pixels;
    if (aspect_settings.panscan_amount > 0.0f) {
        // Zeros will do, since a zoomed fit overwrites both. The call also refreshes
        // fitted_aspect, which scales panscan_x below.
        int fitted_width = 0, fitted_height = 0;
        aspect_fit(&fitted_width, &fitted_height, 1);
        pixels = truncate(aspect_settings.panscan_amount *
                          static_cast<float>(aspect_state.screen_height - fitted_height));
    } else {
        // A negative amount is a share of the whole screen height, not of the unused part: -0.5 of
        // 320 gives 160.
        pixels = truncate(-(aspect_settings.panscan_amount * static_cast<float>(aspect_state.screen_height)));
    }
    // Outside fullscreen the factor is zero, which makes both offsets zero.
    aspect_settings.panscan_factor = aspect_settings.fullscreen ? aspect_settings.fullscreen_panscan : 0.0f;
    aspect_settings.panscan_y = truncate(aspect_settings.panscan_factor * static_cast<float>(pixels));
    aspect_settings.panscan_x =
        truncate(aspect_settings.panscan_factor * static_cast<float>(pixels) * aspect_state.fitted_aspect);
}

int vo_geometry_stub(int *, int *, int *, int *, int, int) {
    return 1;
}
