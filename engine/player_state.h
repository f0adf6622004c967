#pragma once
// The player's shared values. The screens write the flags and requests on the main thread;
// the player thread reads them and publishes its state for the screens.

#include <atomic>
#include <cstdint>

// Player flags, main thread → player thread.
extern std::atomic<uint8_t> flag_no_sound;        // 0 at start
extern std::atomic<uint8_t> flag_no_video;        // 0 at start
extern std::atomic<uint8_t> flag_repeat;          // 0 at start
extern std::atomic<uint8_t> flag_random;          // 0 at start
extern std::atomic<uint8_t> flag_hard_framedrop;  // 1 at start

// Requests, set by the player screen before it sends "quit".
extern std::atomic<int> req_stop;
extern std::atomic<int> req_next;
extern std::atomic<int> req_prev;

// State published by the player thread.
extern std::atomic<int> player_running;   // 1 while a file plays
extern std::atomic<int> audio_only_mode;  // 1 until the video output is configured
extern std::atomic<double> play_position;  // seconds
extern std::atomic<int> play_duration;     // whole seconds, 0 when unknown

// Back to the process-start values (tests).
void player_state_reset();
