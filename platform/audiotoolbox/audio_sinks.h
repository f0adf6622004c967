#pragma once
// The sinks behind the audio queue stand-in. A sink plays one buffer at a time on the queue's
// thread; its waits go through the queue so that a stop wakes them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audiotoolbox/audio_device_model.h"

struct AudioStreamBasicDescription;

// How often a wait for a time of the platform clock looks at it where nothing tells it the clock
// moved (a real clock moves by itself): the buffer's end is found at most this late, far under a
// picture's 1/60 s, for a thousand short wakes a second while the buffer waits.
constexpr std::chrono::milliseconds clock_look_interval{1};

// Offered by the queue to the sink while a buffer plays.
class AudioSinkWaiter {
  public:
    virtual ~AudioSinkWaiter() = default;
    // Sleeps until the deadline; false when the queue was stopped since the buffer was taken.
    virtual bool wait_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Sleeps until the platform clock shows `end_us` or `released` is set; false when the queue
    // was stopped since the buffer was taken. The queue's own wakes at once as a manual clock
    // moves; this one looks at the clock every clock_look_interval.
    virtual bool wait_for_clock(uint64_t end_us, const std::atomic<bool> &released);
    // The platform clock's time when the buffer playing was enqueued.
    virtual uint64_t queued_at_us() const { return 0; }
};

class AudioSink {
  public:
    virtual ~AudioSink() = default;
    // Returns once the buffer counts as played; false when a stop cut it short.
    virtual bool play(const int16_t *samples, size_t count, AudioSinkWaiter &waiter) = 0;
    virtual void pause() {}
    virtual void resume() {}
    // Drops whatever the sink still holds (immediate stop), at the latest as the next buffer is
    // played.
    virtual void flush() {}
    // The queue is stopping once what it holds has played: a sink that keeps a clock other than
    // a device's plays the rest at once, as that clock may stand still until the stop returns.
    virtual void drain() {}
    // Frames heard of all it was given, when its device tells; false when a buffer counts as
    // heard once play() has returned for it.
    virtual bool heard_frames(uint64_t *) const { return false; }
    // What the device holds beyond the buffer being played, less what it has taken of that one,
    // in frames (AudioQueueGetHeldFrames). Called from the queue's owner under the queue's lock.
    virtual int64_t held_frames() const { return 0; }
    // AudioQueueGetDeviceSounding, under the queue's lock.
    virtual bool sounding() const { return false; }
    // The buffer last given to play() has gone back to the queue's owner; called under the
    // queue's lock, so that a reading under it counts that buffer either in the queue or here.
    virtual void played() {}
    // Buffers wait for audio_queue_manual_complete before they are played.
    virtual bool manual() const { return false; }
    // Buffers end on the platform clock (wait_for_clock), which a manual clock's sleeps settle.
    virtual bool keeps_clock() const { return false; }
    // A buffer a stop dropped before it was played, volume applied; called under the queue's
    // lock, after every buffer play() was given. A sink that records all it is given keeps it.
    virtual void dropped(const int16_t *, size_t) {}
};

// The sink for the current process-wide choice, or null when it cannot be opened.
std::unique_ptr<AudioSink> audio_sink_open(const AudioStreamBasicDescription &format);

// Keeps real time for the sinks that have no device to do it: each buffer ends one buffer's
// duration after the previous one, or after now when playback fell behind.
class RealTimePacer {
  public:
    explicit RealTimePacer(int frame_rate) : rate(frame_rate) {}
    bool wait_for_frames(size_t frames, AudioSinkWaiter &waiter);
    // Called by the queue's owner while its thread may be pacing a buffer.
    void restart() { behind.store(true, std::memory_order_relaxed); }

  private:
    int rate;
    std::atomic<bool> behind{true};
    std::chrono::steady_clock::time_point next_end{};
};

// Keeps the time of the platform clock, real or manual, as a sound device would: the buffers
// pass through the device's path (AudioDeviceModel) as the headless player's own sound output
// has them, so that the player gives both the same sound at the same times. A manual clock moves
// only as its owner sleeps, and each sleep waits for such sinks to reach the new time
// (audio_queue_settle_clock), so that what the owner finds played is the same on every run.
class ClockPacer {
  public:
    ClockPacer(int frame_rate, int channels);
    // Plays a buffer of 16-bit samples: returns once it is back from the device's path.
    bool wait_for_frames(size_t frames, AudioSinkWaiter &waiter);
    // Called by the queue's owner while its thread may be pacing a buffer.
    void pause();
    void resume();
    // The device drops what it holds.
    void flush();
    // Buffers end at once from now until the next flush.
    void release();
    // What the device holds beyond the buffer being played, less what it has taken of it.
    int64_t held_frames() const;
    // The device holds sound given to it, the part the delay counts as the output's included.
    bool sounding() const;

  private:
    // Under `lock`: the bytes of time from `epoch_us` to `now_us`, in whole frames.
    int64_t time_bytes(uint64_t now_us) const;
    // Plays the time of `model` (the device, or a copy of it) up to `to` bytes from the epoch, as
    // far as the buffer given coming back.
    static void play_to(AudioDeviceModel &model, int64_t &at, int64_t to);
    // Under `lock`: the device as it stands at the clock's time now.
    AudioDeviceModel device_now() const;

    int rate;
    mutable std::mutex lock;
    AudioDeviceModel device;
    // The device's time runs from `epoch_us`, when it was last given sound while empty or was
    // resumed, and has reached `at` bytes of time from it.
    uint64_t epoch_us = 0;
    int64_t at = 0;
    bool paused = false;
    bool released = false;
    uint64_t flushes = 0;
    // Set when any of the above changes under a buffer's wait.
    std::atomic<bool> wake{false};
};

std::unique_ptr<AudioSink> audio_sink_open_null(const AudioStreamBasicDescription &format);
std::unique_ptr<AudioSink> audio_sink_open_sdl(const AudioStreamBasicDescription &format);
std::unique_ptr<AudioSink> audio_sink_open_wav(const std::string &path, bool real_time,
                                               const AudioStreamBasicDescription &format);
std::unique_ptr<AudioSink> audio_sink_open_manual();
// Closes the WAV file shared by the queues (the choice changed).
void audio_sink_close_wav();
