#pragma once
// The audio-queue output's accounting, played out against platform_clock() instead of a sound
// device: four buffers, play takes whole chunks, space = (4 - buffers held) x a buffer. It holds
// what the output's path to the sound device holds: a buffer goes to the device when the one
// before it has come back, and comes back once the device holds no more than it (or than the
// device's own buffer when that is longer: AudioQueueDeviceAheadFrames) beyond what the output
// holds until a sample is heard (`device_buffer`, AudioQueueDeviceHeldFrames at the rate);
// what the device holds is heard at the byte rate, and the delay is the buffers not yet given
// plus what the device holds (at least `device_buffer`: a device given less than that from empty
// plays silence for the rest first, so that what is heard keeps to the delay). The headless
// player's sound output and the tests' fake output both run on it.

#include <algorithm>
#include <cstdint>
#include <deque>

#include "output/ao_queue.h"
#include "output/audio_output.h"
#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/system/clock.h"

struct ClockedAudioQueue {
    static constexpr int buffer_count = ao_queue_buffer_count;
    static constexpr int buffer_bytes = ao_queue_buffer_bytes;
    static constexpr int chunk_size = ao_queue_chunk_bytes;

    // Play takes whole chunks of this many bytes: the output's own sample form sets it, so that a
    // chunk never ends inside a frame.
    int chunk = chunk_size;
    int buffer_capacity = buffer_bytes;  // in the bytes given to play
    // The device's path: what it holds, what the output holds until heard, the buffer given to it
    // and not yet back.
    int device_buffer = 0;
    int frame_bytes = 1;
    int64_t device_held = 0;
    // Silence at the front of what the device holds: a device that starts with less of the
    // queue's sound than it holds until a sample is heard plays silence for the rest, as the
    // delay counts at least that much.
    int64_t device_silent = 0;
    bool device_fresh = false;  // the device has sound since it was last empty, and no time passed
    int in_play = 0;
    bool open = false;
    bool paused = false;
    std::deque<int> buffers;  // bytes still to play in each queued buffer
    int queued_bytes = 0;
    int64_t played_bytes = 0;  // drained so far
    uint64_t last_update_us = 0;
    uint64_t carry = 0;  // byte-microseconds not yet worth a whole byte

    // Sizes as the audio-queue output has them for `channels` of `sample_bytes` bytes at `rate`:
    // its 16-bit sizes in the given samples.
    void shape(int rate, int channels, int sample_bytes) {
        chunk = ao_queue_chunk_for(2 * channels, rate) / 2 * sample_bytes;
        buffer_capacity = ao_queue_buffer_fill_for(2 * channels, rate) / 2 * sample_bytes;
        device_buffer = static_cast<int>(AudioQueueDeviceHeldFrames(rate)) * channels * sample_bytes;
        frame_bytes = std::max(channels * sample_bytes, 1);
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
        device_held = 0;
        device_silent = 0;
        device_fresh = false;
        in_play = 0;
    }

    // Plays out what the time since the last call allows at `bps` bytes per second.
    void drain(int bps) {
        uint64_t now = platform_clock().now_us();
        uint64_t elapsed = now - last_update_us;
        last_update_us = now;
        const bool idle = buffers.empty() && device_held == 0 && in_play == 0;
        if (!open || paused || idle || bps <= 0) {
            carry = 0;
            return;
        }
        uint64_t budget = elapsed * static_cast<uint64_t>(bps) + carry;
        uint64_t bytes = budget / 1000000;
        carry = budget % 1000000;
        play_device(bytes);
        if (buffers.empty() && device_held == 0) carry = 0;
    }

    // The device's path for `bytes` bytes of time.
    void play_device(uint64_t bytes) {
        for (;;) {
            if (in_play == 0 && !buffers.empty()) {
                in_play = buffers.front();
                buffers.pop_front();
                device_fresh = device_fresh || device_held == 0;
                device_held += in_play;
            }
            const int64_t ahead = AudioQueueDeviceAheadFrames(in_play / frame_bytes) * frame_bytes;
            if (in_play > 0 && std::max<int64_t>(device_held - device_buffer, 0) <= ahead) {
                queued_bytes -= in_play;  // came back
                in_play = 0;
                continue;
            }
            if (bytes == 0 || device_held == 0) return;
            // What the device was given while no time passed starts together, after the silence.
            if (device_fresh) {
                device_fresh = false;
                device_silent = std::max<int64_t>(device_buffer - device_held, 0);
                device_held += device_silent;
                continue;
            }
            // Up to the next buffer coming back.
            int64_t room = in_play > 0 ? device_held - device_buffer - ahead : device_held;
            int64_t take =
                std::min<int64_t>(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)), room);
            const int64_t quiet = std::min(take, device_silent);
            device_silent -= quiet;
            device_held -= take;
            played_bytes += take - quiet;
            bytes -= static_cast<uint64_t>(take);
        }
    }

    int space() const {
        int held = static_cast<int>(buffers.size()) + (in_play > 0 ? 1 : 0);
        return (buffer_count - held) * buffer_capacity;
    }

    // Queues whole chunks of `length` while buffers are free; `keep(data, n)` sees each piece
    // taken. Returns the bytes taken.
    template <typename Keep>
    int enqueue(const uint8_t *data, int length, Keep keep) {
        length -= length % chunk;
        int taken = 0;
        while (taken < length && static_cast<int>(buffers.size()) + (in_play > 0 ? 1 : 0) < buffer_count) {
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
        const int64_t held = queued_bytes - in_play + std::max<int64_t>(device_held, device_buffer);
        return static_cast<float>(static_cast<double>(held) / params.bps);
    }
};
