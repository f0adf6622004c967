#include "engine/player_state.h"

std::atomic<uint8_t> flag_no_sound{0};
std::atomic<uint8_t> flag_no_video{0};
std::atomic<uint8_t> flag_repeat{0};
std::atomic<uint8_t> flag_random{0};
std::atomic<uint8_t> flag_hard_framedrop{1};
std::atomic<int> req_stop{0};
std::atomic<int> req_next{0};
std::atomic<int> req_prev{0};
std::atomic<int> player_running{0};
std::atomic<int> audio_only_mode{1};
std::atomic<double> play_position{0.0};
std::atomic<int> play_duration{0};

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
}
