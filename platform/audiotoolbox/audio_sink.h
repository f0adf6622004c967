#pragma once
// Where the audio queues' samples go: a process-wide choice read when a queue is created.
//
//   "sdl" or ""          the sound device through SDL; the real-time null sink when no device opens
//   "null"               discarded in real time
//   "wav:PATH"           written to a WAV file as fast as they are fed
//   "wav-realtime:PATH"  written to a WAV file in real time
//   "manual"             held until a test completes them (audio_queue_manual_complete)
//
// A WAV file stays open across queues until another choice is made, so a rebuilt queue or the
// next track goes on writing the same file; every write leaves a complete file behind. Samples reach the sink
// with the queue's volume applied.

#include <cstdint>
#include <string>
#include <vector>

// False (and the choice unchanged) for a text that names no sink.
bool audio_queue_set_sink(const std::string &choice);
std::string audio_queue_sink();

// Lets the live manual queue play up to `count` of its queued buffers, oldest first. Each
// callback has returned before this does. Stops early when nothing is queued or the queue is
// stopped or paused; returns the number played.
int audio_queue_manual_complete(int count);

// What manual queues have played since the last clear: each buffer's byte size, and all bytes.
std::vector<uint32_t> audio_queue_manual_played_sizes();
uint64_t audio_queue_manual_played_bytes();
void audio_queue_manual_clear_record();

// For a manual clock that has just moved: waits until every queue whose sink keeps the clock has
// played all its buffers that end by now, and given them back. Call it from the queues' owner,
// holding none of the clock's locks.
void audio_queue_settle_clock();

// Queues created since process start, and queues that exist now.
int audio_queue_created_count();
int audio_queue_live_count();
