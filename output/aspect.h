#pragma once
// The picture sizes a video output was configured with, and the fitting of a display size to
// a screen that keeps the monitor's aspect. Only drivers that report a screen are fitted.

#include <cstdint>

struct AspectState {
    int32_t source_width, source_height;        // the picture
    int32_t prescaled_width, prescaled_height;  // the display size the picture asks for
    int32_t screen_width, screen_height;
    float fitted_aspect;  // width / height of the last fitted size
};
extern AspectState aspect_state;

struct AspectSettings {
    float monitor_aspect_setting;  // 0: derived from the screen size
    float monitor_aspect;          // in use
    float monitor_pixel_aspect;    // 1.0
    int32_t fixed_size;            // when set, fitting without zoom changes nothing
    float panscan_amount;          // 1.0
    int32_t fullscreen;
    float fullscreen_panscan;
    int32_t panscan_x, panscan_y;  // results
    float panscan_factor;          // in use
};
extern AspectSettings aspect_settings;

void aspect_store_source_size(int width, int height);
void aspect_store_prescaled_size(int width, int height);
void aspect_store_screen_size(int width, int height);
// Replaces *width and *height by the size fitted to the screen.
void aspect_fit(int *width, int *height, int zoom);
void panscan_reset();
void panscan_compute();
// A window-geometry step that changes nothing; 1.
int vo_geometry_stub(int *x, int *y, int *width, int *height, int screen_width, int screen_height);

// Back to the built-in values (tests).
void aspect_reset_all();
