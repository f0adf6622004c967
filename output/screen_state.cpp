#include "output/screen_state.h"

std::atomic<uint8_t *> screen_buffer{nullptr};
std::atomic<int> screen_landscape{1};
std::atomic<int> tv_out_mode{1};
std::atomic<int> tv_out_width{780};
std::atomic<int> tv_out_height{440};

ScreenSize screen_buffer_size() {
    if (tv_out_mode.load(std::memory_order_relaxed) == 1)
        return {tv_out_width.load(std::memory_order_relaxed), tv_out_height.load(std::memory_order_relaxed)};
    return {screen_width, screen_height};
}
