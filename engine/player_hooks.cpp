// The start hook, run once a file's decoders are up, and the end hook, run when a run ends.

#include <cstring>

#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/ui_bridge.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"

namespace {
// Half of the 480 x 320 frame buffer, as the screen view has always been cleared.
constexpr size_t screen_clear_bytes = 307200;

void clear_screen_buffer() {
    if (uint8_t *buffer = screen_buffer.load(std::memory_order_acquire))
        std::memset(buffer, 0, screen_clear_bytes);
}
}  // namespace

void player_on_playback_start() {
    player_trace_event("start hook");
    clear_screen_buffer();
    player_running.store(1);
    if (playback_session_started == 1) return;
    playback_session_started = 1;
    ui_note_playback_start();
    screen_landscape.store(0);
}

void player_on_playback_end() {
    player_trace_event("end hook");
    clear_screen_buffer();
    if (playback_session_started == 1) {
        if (screen_landscape.load() == 0) ui_rotate_screen(90);
        screen_landscape.store(0);
    }
    ui_dismiss_player(player_run_token);
    playback_session_started = 0;
}
