/*
 * Holds the state that the screens and the player thread share: the numbers are independent
 * atomics, while the path, being a string, is copied in and out under a mutex.
 */
#include "engine/player_state.h"

#include <cstring>
#include <mutex>

std::atomic<uint8_t> flag_no_sound{0};
std::atomic<uint8_t> flag_no_video{0};
std::atomic<uint8_t> flag_repeat{0};
std::atomic<uint8_t> flag_random{0};
std::atomic<uint8_t> flag_hard_framedrop{1};
std::atomic<int> req_stop{0};
std::atomic<int> req_next{0};
std::atomic<int> req_prev{0};
std::atomic<int> player_running{0};
std::atomic<double> play_position{0.0};
std::atomic<int> play_duration{0};
std::atomic<int> player_paused{0};
std::atomic<double> play_position_published{0.0};

namespace {
// The screens read the path while the player thread moves it along the playlist.
std::mutex path_lock;
std::string current_path;
}  // namespace

int player_set_current_path(const char *path) {
    if (!path) return 0;
    // The scan stops one byte past the limit, enough to tell 256 bytes (kept) from 257 or more
    // (refused), however long the text is.
    size_t length = strnlen(path, current_path_max + 1);
    if (length > static_cast<size_t>(current_path_max)) return 0;
    std::lock_guard<std::mutex> guard(path_lock);
    current_path.assign(path, length);
    return 1;
}

std::string player_current_path() {
    std::lock_guard<std::mutex> guard(path_lock);
    // The copy is made before the guard releases the lock, so a later path change can't alter the
    // caller's string.
    return current_path;
}

void player_clear_current_path() {
    std::lock_guard<std::mutex> guard(path_lock);
    current_path.clear();
}

// Each store stands alone, so a concurrent reader can see a half-reset state. Keep these values
// equal to the initialisers above.
void player_state_reset() {
    flag_no_sound = 0;
    flag_no_video = 0;
    flag_repeat = 0;
    flag_random = 0;
    flag_hard_framedrop = 1;
    req_stop = 0;
    req_next = 0;
    req_prev = 0;
    player_running = 0;
    audio_only_mode = 1;
    play_position = 0.0;
    play_duration = 0;
    player_paused = 0;
    play_position_published = 0.0;
    player_clear_current_path();
}
