#pragma once
// An audio output driver for tests that behaves like the audio-queue output for 8- and 16-bit
// samples: init fills ao_params the same way (bytes per second = rate x channels, doubled unless
// the format is 1 or 3; chunk and buffers of whole frames of a time at the rate, as
// ao_queue_chunk_for gives them; buffer size 65536), four queue buffers, play takes
// whole chunks, space = (4 - buffers held) x a buffer, and the queue holds what the output's path to the
// sound device holds (tools/clocked_audio_queue.h): the delay is the bytes not yet heard, at
// least what the output holds until a sample is heard at the rate. The queue drains at bytes per
// second as platform_clock() advances (install a ManualClock), except while paused. Every byte
// play takes is captured.

#include <cstdint>
#include <mutex>
#include <vector>

#include "output/audio_output.h"
#include "tools/clocked_audio_queue.h"

struct FakeAudioOutput {
    // Settings.
    bool init_fails = false;
    int opened_rate = 0;  // above 0: the rate it opens at whatever it is asked (a device of fixed rates)

    // Records.
    int init_calls = 0;
    int init_rate = 0;
    int init_channels = 0;
    int init_format = 0;
    int init_flags = 0;
    int pause_calls = 0;
    int resume_calls = 0;
    int reset_calls = 0;
    int uninit_calls = 0;
    int last_uninit_immediate = -1;
    std::vector<uint8_t> captured;  // everything play took, in order

    // Queue state; queue.played_bytes counts what drained so far.
    ClockedAudioQueue queue;

    // Held by every slot; a test reading the records while a player thread runs takes it too.
    std::mutex mutex;
};

extern const AudioOutputDriver fake_audio_output;

FakeAudioOutput &fake_audio_output_state();
// Back to the defaults with nothing recorded and ao_params as before any output opened.
FakeAudioOutput &fake_audio_output_reset();
