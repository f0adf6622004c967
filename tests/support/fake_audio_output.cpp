#include "tests/support/fake_audio_output.h"

#include <algorithm>

#include "platform/system/clock.h"

namespace {
FakeAudioOutput *instance = new FakeAudioOutput;  // never destroyed: slots may run at exit

constexpr int queue_buffers = 4;
constexpr int queue_buffer_size = 8192;
constexpr int chunk_size = 1024;
constexpr int buffer_size = 65536;

// Plays out what the time since the last call allows.
void drain(FakeAudioOutput &ao) {
    uint64_t now = platform_clock().now_us();
    uint64_t elapsed = now - ao.last_update_us;
    ao.last_update_us = now;
    if (!ao.open || ao.paused || ao.buffers.empty() || ao_params.bps <= 0) {
        ao.carry = 0;
        return;
    }
    uint64_t budget = elapsed * static_cast<uint64_t>(ao_params.bps) + ao.carry;
    uint64_t bytes = budget / 1000000;
    ao.carry = budget % 1000000;
    while (bytes > 0 && !ao.buffers.empty()) {
        int take = static_cast<int>(std::min<uint64_t>(bytes, static_cast<uint64_t>(ao.buffers.front())));
        ao.buffers.front() -= take;
        ao.queued_bytes -= take;
        ao.played_bytes += take;
        bytes -= static_cast<uint64_t>(take);
        if (ao.buffers.front() == 0) ao.buffers.pop_front();
    }
    if (ao.buffers.empty()) ao.carry = 0;
}

int fake_control(int, void *) {
    return -1;
}

int fake_init(int rate, int channels, int format, int flags) {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    ++ao.init_calls;
    ao.init_rate = rate;
    ao.init_channels = channels;
    ao.init_format = format;
    ao.init_flags = flags;
    if (ao.init_fails) return 0;
    ao_params.rate = rate;
    ao_params.channels = channels;
    ao_params.format = format;
    ao_params.bps = rate * channels * (format == 1 || format == 3 ? 1 : 2);
    ao_params.chunk_size = chunk_size;
    ao_params.buffer_size = buffer_size;
    ao.open = true;
    ao.paused = false;
    ao.buffers.clear();
    ao.queued_bytes = 0;
    ao.carry = 0;
    ao.last_update_us = platform_clock().now_us();
    return 1;
}

void fake_uninit(int immediate) {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    ++ao.uninit_calls;
    ao.last_uninit_immediate = immediate;
    ao.open = false;
    ao.buffers.clear();
    ao.queued_bytes = 0;
}

void fake_reset() {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    ++ao.reset_calls;
    ao.buffers.clear();
    ao.queued_bytes = 0;
}

int fake_get_space() {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    return (queue_buffers - static_cast<int>(ao.buffers.size())) * queue_buffer_size;
}

int fake_play(void *data, int length, int) {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    length -= length % chunk_size;
    int taken = 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (taken < length && static_cast<int>(ao.buffers.size()) < queue_buffers) {
        int n = std::min(length - taken, queue_buffer_size);
        ao.captured.insert(ao.captured.end(), bytes + taken, bytes + taken + n);
        ao.buffers.push_back(n);
        ao.queued_bytes += n;
        taken += n;
    }
    return taken;
}

float fake_get_delay() {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    if (ao_params.bps <= 0) return 0;
    return static_cast<float>(ao_params.buffer_size + ao.queued_bytes) / static_cast<float>(ao_params.bps);
}

void fake_pause() {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    ++ao.pause_calls;
    ao.paused = true;
}

void fake_resume() {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    drain(ao);
    ++ao.resume_calls;
    ao.paused = false;
}

const OutputDriverInfo fake_info = {"fake audio output", "fake", "", ""};
}  // namespace

const AudioOutputDriver fake_audio_output = {&fake_info, fake_control,   fake_init, fake_uninit,
                                             fake_reset, fake_get_space, fake_play, fake_get_delay,
                                             fake_pause, fake_resume};

FakeAudioOutput &fake_audio_output_state() {
    return *instance;
}

FakeAudioOutput &fake_audio_output_reset() {
    FakeAudioOutput &ao = *instance;
    std::lock_guard lock(ao.mutex);
    ao.init_fails = false;
    ao.init_calls = ao.init_rate = ao.init_channels = ao.init_format = ao.init_flags = 0;
    ao.pause_calls = ao.resume_calls = ao.reset_calls = ao.uninit_calls = 0;
    ao.last_uninit_immediate = -1;
    ao.captured.clear();
    ao.played_bytes = 0;
    ao.open = ao.paused = false;
    ao.buffers.clear();
    ao.queued_bytes = 0;
    ao.carry = 0;
    ao.last_update_us = platform_clock().now_us();
    ao_params = {0, 0, 0, 0, 512, -1, 0};
    return ao;
}
