/*
 * Forwards each call to a function pointer held in an atomic slot, which may be installed on one
 * thread while another calls.
 */
#include "engine/ui_bridge.h"

#include <atomic>

namespace {
std::atomic<void (*)()> note_playback_start_bridge{nullptr};
std::atomic<void (*)(uint64_t)> dismiss_player_bridge{nullptr};
std::atomic<void (*)()> show_connecting_bridge{nullptr};
}  // namespace

void ui_note_playback_start() {
    // One load serves both test and call, so a slot cleared in between cannot lead to a call
    // through null.
    if (auto bridge = note_playback_start_bridge.load(std::memory_order_acquire)) bridge();
}

void ui_dismiss_player(uint64_t run_token) {
    if (auto bridge = dismiss_player_bridge.load(std::memory_order_acquire)) bridge(run_token);
}

void ui_show_connecting() {
    if (auto bridge = show_connecting_bridge.load(std::memory_order_acquire)) bridge();
}

void ui_bridges_install(const UiBridges &bridges) {
    // Each slot is replaced separately, so a concurrent caller may meet old and new bridges mixed;
    // release pairs with the callers' acquire loads.
    note_playback_start_bridge.store(bridges.note_playback_start, std::memory_order_release);
    dismiss_player_bridge.store(bridges.dismiss_player, std::memory_order_release);
    show_connecting_bridge.store(bridges.show_connecting, std::memory_order_release);
}
