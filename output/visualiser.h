#pragma once
// The picture of the sound drawn into the frame buffer while a file plays without video: white
// bars, one per selected sample, from or around the middle row, about every 50 ms of audio.

#include <atomic>
#include <cstdint>

// Advanced by a tap on the player screen; reduced modulo 4 (and stored back) at each picture.
extern std::atomic<int> visualizer_style;

// Forgets the audio counted towards the next picture (the output was opened).
void visualiser_reset();

// One call per play of the audio output: `data` holds `length` bytes of interleaved signed
// 16-bit samples, of which `taken` were enqueued. Counts the taken audio until 50 ms are
// reached, then clears the frame (width x height pixels, rows of width x 4 bytes) and draws the
// next 480 x 320 picture in its middle, and asks for a redisplay. Returns 1 when it drew.
int visualiser_step(uint8_t *frame, int width, int height, const uint8_t *data, int length, int taken,
                    int rate, int channels);

// Milliseconds of audio counted since the last picture.
float visualiser_accumulated_ms();
