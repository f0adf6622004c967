/*
 * Forwards redraw and rotation requests through two installable function pointers. Each call loads
 * its pointer once, so a concurrent install cannot turn it null between the test and the call.
 */
#include "output/screen_bridges.h"

#include <atomic>

namespace {
std::atomic<void (*)()> request_redraw_bridge{nullptr};
std::atomic<void (*)(int)> rotate_bridge{nullptr};
}  // namespace

void ui_request_screen_redraw() {
    if (auto bridge = request_redraw_bridge.load(std::memory_order_acquire)) bridge();
}

void ui_rotate_screen(int degrees) {
    if (auto bridge = rotate_bridge.load(std::memory_order_acquire)) bridge(degrees);
}

void screen_bridges_install(void (*request_redraw)(), void (*rotate)(int degrees)) {
    request_redraw_bridge.store(request_redraw, std::memory_order_release);
    rotate_bridge.store(rotate, std::memory_order_release);
}
