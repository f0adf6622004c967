#pragma once
// The audio-queue output's accounting, played out against platform_clock() instead of a sound
// device: four buffers, play takes whole chunks, space = (4 - buffers held) x a buffer. A buffer
// is held until it is back from the device's path (AudioDeviceModel, as the audio queue's WAV sink
// on the player's clock has it); what the device holds is heard at the output's rate, and the
// delay is the buffers not yet given plus what the device holds until its last sample is heard.
// The headless player's sound output and the tests' fake output both run on it.

#include <algorithm>
#include <cstdint>
#include <deque>

#include "output/ao_queue.h"
#include "output/audio_output.h"
#include "platform/audiotoolbox/audio_device_model.h"
#include "platform/system/clock.h"

struct ClockedAudioQueue {
    static constexpr int buffer_count = ao_queue_buffer_count;
    static constexpr int buffer_bytes = ao_queue_buffer_bytes;
    static constexpr int chunk_size = ao_queue_chunk_bytes;

    // Play takes whole chunks of this many bytes: the output's own sample form sets it, so that a
    // chunk never ends inside a frame.
    int chunk = chunk_size;
    int buffer_capacity = buffer_bytes;  // in the bytes given to play
    AudioDeviceModel device;
    bool open = false;
    bool paused = false;
    std::deque<int> buffers;  // bytes still to play in each queued buffer
    int queued_bytes = 0;
    int64_t played_bytes = 0;  // drained so far
    uint64_t last_update_us = 0;
    uint64_t carry = 0;  // frame-microseconds not yet worth a whole frame

    // Sizes as the audio-queue output has them for `channels` of `sample_bytes` bytes at `rate`:
    // its 16-bit sizes in the given samples.
    void shape(int rate, int channels, int sample_bytes) {
        chunk = ao_queue_chunk_for(2 * channels, rate) / 2 * sample_bytes;
        buffer_capacity = ao_queue_buffer_fill_for(2 * channels, rate) / 2 * sample_bytes;
        device.shape(rate, channels * sample_bytes);
    }

    // Opened empty and unpaused, with the clock starting now.
    void start() {
        open = true;
        paused = false;
        clear();
        carry = 0;
        last_update_us = platform_clock().now_us();
    }
    void clear() {
        buffers.clear();
        queued_bytes = 0;
        device.clear();
    }

    // Plays out what the time since the last call allows at `bps` bytes per second, in whole
    // frames.
    void drain(int bps) {
        uint64_t now = platform_clock().now_us();
        uint64_t elapsed = now - last_update_us;
        last_update_us = now;
        const bool idle = buffers.empty() && device.empty();
        const uint64_t rate = static_cast<uint64_t>(bps / device.frame_bytes);
        if (!open || paused || idle || rate == 0) {
            carry = 0;
            return;
        }
        uint64_t budget = elapsed * rate + carry;
        const uint64_t frames = budget / 1000000;
        carry = budget % 1000000;
        play_device(static_cast<int64_t>(std::min<uint64_t>(frames, INT64_MAX / device.frame_bytes)) *
                    device.frame_bytes);
        if (buffers.empty() && device.held == 0) carry = 0;
    }

    // The device's path for `bytes` bytes of time.
    void play_device(int64_t bytes) {
        for (;;) {
            if (device.in_play == 0 && !buffers.empty()) {
                device.give(buffers.front());
                buffers.pop_front();
            }
            const int64_t given = device.in_play;
            if (device.take_back()) {
                queued_bytes -= static_cast<int>(given);
                continue;
            }
            if (bytes == 0 || device.held == 0) return;
            bytes -= device.play(bytes, &played_bytes);
        }
    }

    // Buffers queued or on the device's path.
    int buffers_held() const { return static_cast<int>(buffers.size()) + (device.in_play > 0 ? 1 : 0); }
    int space() const { return (buffer_count - buffers_held()) * buffer_capacity; }

    // Queues whole chunks of `length` while buffers are free; `keep(data, n)` sees each piece
    // taken. Returns the bytes taken.
    template <typename Keep>
    int enqueue(const uint8_t *data, int length, Keep keep) {
        length -= length % chunk;
        int taken = 0;
        while (taken < length && buffers_held() < buffer_count) {
            int n = std::min(length - taken, buffer_capacity);
            keep(data + taken, n);
            buffers.push_back(n);
            queued_bytes += n;
            taken += n;
        }
        return taken;
    }

    float delay(const AudioOutputParams &params) const {
        if (params.bps <= 0) return 0;
        const int64_t held = queued_bytes - device.in_play + device.unheard();
        return static_cast<float>(static_cast<double>(held) / params.bps);
    }
};
