#pragma once
// The player thread: every start of playback is one run, which plays a path or URL and then
// walks the playlist as the requests and flags decide. Runs never overlap: a run waits for the
// one before it to finish, end hook included. Each run has a token, so that the end hook of
// an old run closes only its own player screen.

#include <cstdint>

// Starts a run of `path` on a new thread and answers its token, or 0 when the path is refused
// (null, or longer than current_path_max bytes). Main thread. The requests and commands sent
// before the call are dropped; those sent after it, however soon, steer the new run.
uint64_t player_start(const char *path);
// The run itself, on the calling thread: waits for any other run to finish, drops the requests
// and commands sent until then, plays `path`, walks the playlist, empties the current path and
// runs the end hook.
void player_thread_main(const char *path, uint64_t run_token);
// True while a started run has not finished.
bool player_busy();
// Waits until every started run has finished. Never from the main thread while the bridges
// make the end hook wait for the main thread; poll player_busy there instead.
void player_wait_idle();

// The token of the run playing; player thread only.
extern uint64_t player_run_token;

// The start hook, run by play_file once the decoders are up, and the end hook, run as the last
// step of a run.
void player_on_playback_start();
void player_on_playback_end();

// 1 when the current path is a local file (it has no ":/"), else 0.
int player_path_is_local();
