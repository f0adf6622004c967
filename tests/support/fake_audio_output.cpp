/*
 * Plays sound into a simulated queue, so tests can check what was sent and when it would be heard.
 * The driver's slots work on one shared instance and take its mutex, except control, which touches
 * no state. Init publishes the format in ao_params and starts the queue; play, space, delay,
 * reset, pause and resume first bring the queue up to the present time. Call
 * fake_audio_output_reset before a test, since records and settings otherwise carry over.
 */
#include "tests/support/fake_audio_output.h"

#include "platform/system/clock.h"

namespace {
FakeAudioOutput *fakeao_instance = new FakeAudioOutput;  // never destroyed: slots may run at exit

// The caller must hold the mutex.
void drain(FakeAudioOutput &ao) {
    ao.queue.drain(ao_params.bps);
}

int fakeao_control(int, void *) {
    return -1;
}

int fakeao_init(int rate, int channels, int format, int flags) {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    ++ao.init_calls;
    ao.init_rate = rate;
    ao.init_channels = channels;
    ao.init_format = format;
    ao.init_flags = flags;
    // The call and its arguments are already recorded, but ao_params is left as it was.
    if (ao.init_fails) return 0;
    // init_rate keeps the rate asked for, while everything below uses the opened one.
    if (ao.opened_rate > 0) rate = ao.opened_rate;
    ao_params.rate = rate;
    ao_params.channels = channels;
    ao_params.format = format;
    const int sample_bytes = format == 1 || format == 3 ? 1 : 2;
    // For example, 44100 Hz stereo in 16 bits is 176400 bytes per second.
    ao_params.bps = rate * channels * sample_bytes;
    // Sizes, and what the audio-queue output's path to the sound device holds, as the engine is
    // timed by.
    ao.queue.shape(rate, channels, sample_bytes);
    ao_params.chunk_size = ao.queue.chunk;
    ao_params.buffer_size = ao_queue_decode_buffer_bytes;
    ao.queue.start();
    return 1;
}

void fakeao_uninit(int immediate) {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    ++ao.uninit_calls;
    ao.last_uninit_immediate = immediate;
    ao.queue.open = false;
    ao.queue.clear();
}

void fakeao_reset() {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    // Counts what was heard up to now before the rest is dropped.
    drain(ao);
    ++ao.reset_calls;
    ao.queue.clear();
}

int fakeao_get_space() {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    return ao.queue.space();
}

int fakeao_play(void *data, int length, int) {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    // Only the pieces the queue accepts are captured, so the record matches the returned count.
    return ao.queue.enqueue(static_cast<const uint8_t *>(data), length, [&ao](const uint8_t *piece, int n) {
        ao.captured.insert(ao.captured.end(), piece, piece + n);
    });
}

float fakeao_get_delay() {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    return ao.queue.delay(ao_params);
}

void fakeao_pause() {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    // Sound up to this moment must drain before the flag stops it.
    drain(ao);
    ++ao.pause_calls;
    ao.queue.paused = true;
}

void fakeao_resume() {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    // Drains while still marked paused, so that the time spent paused isn't counted as played.
    drain(ao);
    ++ao.resume_calls;
    ao.queue.paused = false;
}

const OutputDriverInfo fakeao_info = {"fake audio output", "fake", "", ""};
}  // namespace

const AudioOutputDriver fake_audio_output = {&fakeao_info, fakeao_control,   fakeao_init, fakeao_uninit,
                                             fakeao_reset, fakeao_get_space, fakeao_play, fakeao_get_delay,
                                             fakeao_pause, fakeao_resume};

FakeAudioOutput &fake_audio_output_state() {
    return *fakeao_instance;
}

FakeAudioOutput &fake_audio_output_reset() {
    FakeAudioOutput &ao = *fakeao_instance;
    std::lock_guard lock(ao.mutex);
    ao.init_fails = false;
    ao.opened_rate = 0;
    ao.init_calls = ao.init_rate = ao.init_channels = ao.init_format = ao.init_flags = 0;
    ao.pause_calls = ao.resume_calls = ao.reset_calls = ao.uninit_calls = 0;
    ao.last_uninit_immediate = -1;
    ao.captured.clear();
    // Fields are reset one by one because the struct holds a mutex and can't be assigned. The
    // queue's time starts from the clock in place at this call.
    ao.queue = ClockedAudioQueue{};
    ao.queue.last_update_us = platform_clock().now_us();
    ao_params = {0, 0, 0, 0, 512, -1, 0};
    return ao;
}
