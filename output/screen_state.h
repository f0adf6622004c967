#pragma once
// The frame buffer the screen view shares with the outputs, and the screen modes the player
// screen sets. The player thread draws while the main thread displays, so these are atomic.

#include <atomic>
#include <cstdint>

constexpr int screen_width = 480;
constexpr int screen_height = 320;
constexpr int screen_bytes = screen_width * screen_height * 4;

// Base of the frame buffer (rows of 1920 bytes, or tv_out_width x 4 in TV-output mode);
// null while no screen view exists.
extern std::atomic<uint8_t *> screen_buffer;

extern std::atomic<int> screen_landscape;  // 1 at start; 0 portrait, 1 landscape
extern std::atomic<int> tv_out_mode;       // 1 when the screen was built for TV output
extern std::atomic<int> tv_out_width;      // 780
extern std::atomic<int> tv_out_height;     // 440

// Base of the TV-size frame buffer once a screen view has made it (it lasts as long as the
// process), else null. The writers tell the TV's buffer by its address rather than by
// tv_out_mode, which a new screen sets while the player thread may still draw into the
// phone's buffer: that buffer must never take the TV's size.
extern std::atomic<uint8_t *> tv_screen_buffer;

struct ScreenSize {
    int width, height;
};
// The size of the surface a screen view built now makes: the TV's in TV-output mode, else
// 480 x 320.
ScreenSize screen_surface_size();
bool screen_buffer_is_tv(const uint8_t *buffer);
// The size of the frame buffer at `buffer`: the TV's for the TV's buffer, else 480 x 320.
ScreenSize screen_buffer_size(const uint8_t *buffer);
