#include "output/screen_state.h"

std::atomic<uint8_t *> screen_buffer{nullptr};
std::atomic<int> screen_landscape{1};
std::atomic<int> tv_out_mode{1};
std::atomic<int> tv_out_width{780};
std::atomic<int> tv_out_height{440};
