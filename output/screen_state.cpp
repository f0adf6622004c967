/*
 * Holds the shared screen modes and buffer addresses, and answers size questions from the mode for
 * a surface about to be built, but from the address for an existing buffer.
 */
#include "output/screen_state.h"

std::atomic<uint8_t *> screen_buffer{nullptr};
std::atomic<int> screen_landscape{1};
std::atomic<int> tv_out_mode{1};
std::atomic<int> tv_out_width{780};
std::atomic<int> tv_out_height{440};
std::atomic<uint8_t *> tv_screen_buffer{nullptr};

namespace {
ScreenSize tv_size() {
    return {tv_out_width.load(std::memory_order_relaxed), tv_out_height.load(std::memory_order_relaxed)};
}
}  // namespace

ScreenSize screen_surface_size() {
    if (tv_out_mode.load(std::memory_order_relaxed) == 1) return tv_size();
    return {screen_width, screen_height};
}

bool screen_buffer_is_tv(const uint8_t *buffer) {
    // Null is ruled out first, since it would equal tv_screen_buffer before the TV's buffer
    // exists.
    return buffer && buffer == tv_screen_buffer.load(std::memory_order_acquire);
}

ScreenSize screen_buffer_size(const uint8_t *buffer) {
    if (screen_buffer_is_tv(buffer)) return tv_size();
    return {screen_width, screen_height};
}
