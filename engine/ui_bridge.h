#pragma once
// The engine's calls into the player screen. The application installs them; until then they do
// nothing, and tests install fakes. The fourth, ui_rotate_screen, is shared with the outputs and
// lives in output/screen_bridges.h.

#include <cstdint>

// Stamps the playback start time; for an "mms://" path also zeroes the position and duration.
// Called by the player thread at the first start of a run.
void ui_note_playback_start();
// Closes the player screen of the run with this token, if it is still shown, on the main thread,
// and returns once it is closed. A screen presented for a later run stays. Called by the player
// thread's end hook; the main thread must not wait for that thread meanwhile.
void ui_dismiss_player(uint64_t run_token);
// Shows "Connecting ..." on the player screen when the path playing is a network URL, on the
// main thread, and returns once it is shown. Called by the network connect.
void ui_show_connecting();

struct UiBridges {
    void (*note_playback_start)() = nullptr;
    void (*dismiss_player)(uint64_t run_token) = nullptr;
    void (*show_connecting)() = nullptr;
};

// Any slot may be null.
void ui_bridges_install(const UiBridges &bridges);
