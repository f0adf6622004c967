#pragma once
// The audio-queue output's accounting, played out against platform_clock() instead of a sound
// device: four buffers of 8192 bytes, play takes whole 1024-byte chunks, space = (4 - queued
// buffers) x 8192, delay = (queued bytes + the device buffer) / bytes per second. The headless
// player's sound output and the tests' fake output both run on it.

#include <algorithm>
#include <cstdint>
#include <deque>

#include "output/ao_queue.h"
#include "output/audio_output.h"
#include "platform/system/clock.h"

struct ClockedAudioQueue {
    static constexpr int buffer_count = ao_queue_buffer_count;
    static constexpr int buffer_bytes = ao_queue_buffer_bytes;
    static constexpr int chunk_size = ao_queue_chunk_bytes;
    static constexpr int device_buffer_size = ao_queue_delay_buffer_bytes;

    // Play takes whole chunks of this many bytes: the output's own sample form sets it, so that a
    // chunk never ends inside a sample.
    int chunk = chunk_size;
    bool open = false;
    bool paused = false;
    std::deque<int> buffers;  // bytes still to play in each queued buffer
    int queued_bytes = 0;
    int64_t played_bytes = 0;  // drained so far
    uint64_t last_update_us = 0;
    uint64_t carry = 0;  // byte-microseconds not yet worth a whole byte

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
    }

    // Plays out what the time since the last call allows at `bps` bytes per second.
    void drain(int bps) {
        uint64_t now = platform_clock().now_us();
        uint64_t elapsed = now - last_update_us;
        last_update_us = now;
        if (!open || paused || buffers.empty() || bps <= 0) {
            carry = 0;
            return;
        }
        uint64_t budget = elapsed * static_cast<uint64_t>(bps) + carry;
        uint64_t bytes = budget / 1000000;
        carry = budget % 1000000;
        while (bytes > 0 && !buffers.empty()) {
            int take = static_cast<int>(std::min<uint64_t>(bytes, static_cast<uint64_t>(buffers.front())));
            buffers.front() -= take;
            queued_bytes -= take;
            played_bytes += take;
            bytes -= static_cast<uint64_t>(take);
            if (buffers.front() == 0) buffers.pop_front();
        }
        if (buffers.empty()) carry = 0;
    }

    int space() const { return (buffer_count - static_cast<int>(buffers.size())) * buffer_bytes; }

    // Queues whole chunks of `length` while buffers are free; `keep(data, n)` sees each piece
    // taken. Returns the bytes taken.
    template <typename Keep>
    int enqueue(const uint8_t *data, int length, Keep keep) {
        length -= length % chunk;
        int taken = 0;
        while (taken < length && static_cast<int>(buffers.size()) < buffer_count) {
            int n = std::min(length - taken, buffer_bytes);
            keep(data + taken, n);
            buffers.push_back(n);
            queued_bytes += n;
            taken += n;
        }
        return taken;
    }

    float delay(const AudioOutputParams &params) const {
        if (params.bps <= 0) return 0;
        return static_cast<float>(params.buffer_size + queued_bytes) / static_cast<float>(params.bps);
    }
};
