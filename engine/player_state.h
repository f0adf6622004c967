#pragma once
// The player's shared values. The screens write the flags and requests on the main thread;
// the player thread reads them and publishes its state for the screens.

#include <atomic>
#include <cstdint>
#include <string>

#include "output/video_output.h"  // audio_only_mode, part of the state the screens read

// Player flags, main thread → player thread.
extern std::atomic<uint8_t> flag_no_sound;        // 0 at start
extern std::atomic<uint8_t> flag_no_video;        // 0 at start
extern std::atomic<uint8_t> flag_repeat;          // 0 at start
extern std::atomic<uint8_t> flag_random;          // 0 at start
extern std::atomic<uint8_t> flag_hard_framedrop;  // 1 at start

// Requests, set by the player screen before it sends "quit". A run starts with all three clear;
// they are acted on when the file playing ends, and a stop also ends a run between two files.
extern std::atomic<int> req_stop;
extern std::atomic<int> req_next;
extern std::atomic<int> req_prev;

// State published by the player thread.
extern std::atomic<int> player_running;    // 1 while a file plays
extern std::atomic<double> play_position;  // seconds, as the player screen shows it
extern std::atomic<int> play_duration;     // whole seconds, 0 when unknown
// 1 while the playback waits in its pause; any command ends the wait (a seek plays on).
extern std::atomic<int> player_paused;
// The playing position as the player thread last computed it; play_update_position copies it
// into play_position, so the main thread never reads the engine's records.
extern std::atomic<double> play_position_published;

// The path or URL being played: at most this many bytes. A longer text is refused rather than
// cut, because a cut path or URL names something else.
constexpr int current_path_max = 256;

// 1 when set; 0 (and the path unchanged) for null or text over current_path_max bytes.
int player_set_current_path(const char *path);
std::string player_current_path();
void player_clear_current_path();

// Back to the process-start values (tests).
void player_state_reset();
