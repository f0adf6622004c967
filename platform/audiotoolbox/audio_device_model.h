#pragma once
// The sound device's path as the audio queue's buffers meet it, played out against a clock rather
// than a device. Each buffer goes to the device when the one before it has come back, and comes
// back once the device holds no more than it (or than the device's own buffer when that is longer:
// AudioQueueDeviceAheadFrames) beyond what the output holds until a sample is heard
// (`device_buffer`, AudioQueueDeviceHeldFrames at the rate). A device given less than that from
// empty plays silence for the rest first, so that what is heard keeps to the delay. Time passes in
// whole frames, as a device plays them. Counted in bytes of any sample form: the headless player's
// own sound output counts the decoder's, the audio queue's WAV sink its 16-bit ones, and both hand
// buffers back at the same times, so that the player gives both the same sound.

#include <algorithm>
#include <cstdint>

#include "platform/audiotoolbox/AudioQueue.h"

struct AudioDeviceModel {
    int64_t device_buffer = 0;
    int64_t frame_bytes = 1;
    int64_t held = 0;  // all the device holds, silence included
    // Silence at the front of what the device holds.
    int64_t silent = 0;
    bool fresh = false;   // the device has sound since it was last empty, and no time passed
    int64_t in_play = 0;  // the buffer given and not yet back

    void shape(double rate, int64_t frame) {
        frame_bytes = std::max<int64_t>(frame, 1);
        device_buffer = AudioQueueDeviceHeldFrames(rate) * frame_bytes;
    }
    void clear() {
        held = 0;
        silent = 0;
        fresh = false;
        in_play = 0;
    }
    bool empty() const { return held == 0 && in_play == 0; }

    void give(int64_t bytes) {
        in_play = bytes;
        fresh = fresh || held == 0;
        held += bytes;
    }
    // True once, when the buffer given counts as back.
    bool take_back() {
        if (in_play <= 0 || std::max<int64_t>(held - device_buffer, 0) > ahead()) return false;
        in_play = 0;
        return true;
    }
    // Bytes of time until the buffer given comes back, once time passes.
    int64_t until_back() const {
        const int64_t lead = fresh ? std::max<int64_t>(device_buffer - held, 0) : 0;
        return std::max<int64_t>(held + lead - device_buffer - ahead(), 0);
    }
    // Plays up to `bytes` of time, as far as the buffer given coming back or the device running
    // dry; returns the time taken, and adds the sound heard in it to `heard`.
    int64_t play(int64_t bytes, int64_t *heard) {
        if (bytes <= 0 || held == 0) return 0;
        // What the device was given while no time passed starts together, after the silence.
        if (fresh) {
            fresh = false;
            silent = std::max<int64_t>(device_buffer - held, 0);
            held += silent;
        }
        const int64_t room = in_play > 0 ? held - device_buffer - ahead() : held;
        const int64_t take = std::clamp<int64_t>(bytes, 0, room);
        const int64_t quiet = std::min(take, silent);
        silent -= quiet;
        held -= take;
        if (heard) *heard += take - quiet;
        return take;
    }
    // What the device holds until the last sample given is heard.
    int64_t unheard() const { return std::max(held, device_buffer); }

  private:
    int64_t ahead() const { return AudioQueueDeviceAheadFrames(in_play / frame_bytes) * frame_bytes; }
};
