#pragma once
// The movie player's sound: 16-bit samples handed to an audio queue of the process-wide sink,
// at the system volume, and the clock the pictures are timed by (what the queue's device has
// played, as the queue's current time tells).
// One thread (the movie decoder's reading one) calls everything here but is_timed and clock,
// which the pictures' thread calls too. The lock given is the sound's alone: the queue's callback
// takes it and wakes the waits here, and a stop wakes them too; nothing outside the queue is
// called while it is held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audiotoolbox/AudioQueue.h"

namespace mp {

class MovieSound {
  public:
    MovieSound(std::mutex &lock, std::condition_variable &wake, const std::atomic<bool> &stop);
    // Ends the sound at once, without waiting for the queued samples.
    ~MovieSound();
    MovieSound(const MovieSound &) = delete;
    MovieSound &operator=(const MovieSound &) = delete;

    // `channels` is 1 or 2. False when no queue opens: the movie then plays silently.
    bool open(int rate, int channels);
    bool is_open() const { return queue_ != nullptr; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }

    // Interleaved samples that play after those already given; `at` is the stream time of the
    // first samples given, from which the clock counts.
    void append(const int16_t *samples, size_t frames, double at);

    // True once samples were given: the clock runs from then on.
    bool is_timed() const { return timed_.load(); }
    // Stream time of the sound heard so far; just before the first samples given until they are
    // heard. While the queue has nothing to play (it ran dry or the sound has ended) the clock
    // goes on in real time. It never goes back.
    double clock();

    // Hands waiting samples to the free buffers.
    void feed() { feed(false); }
    // True while no more than `seconds` of sound wait beyond the queue, so that more may be decoded.
    bool has_room(double seconds = 0.25) const;
    // Waits for a played buffer, a stop or the timeout (at most 20 ms); false at a stop.
    bool wait(std::chrono::steady_clock::duration most);
    // Until the queue has played every sample given; false at a stop.
    bool play_out();

  private:
    static void buffer_done(void *user, AudioQueueRef queue, AudioQueueBufferRef buffer);
    // `all` also sends a last, partial buffer.
    void feed(bool all);
    // Under the lock.
    double clock_locked();
    void go_dry();
    size_t waiting_frames() const { return (pending_.size() - pending_start_) / channels_; }

    std::mutex &lock_;
    std::condition_variable &wake_;
    const std::atomic<bool> &stop_;
    AudioQueueRef queue_ = nullptr;
    int rate_ = 0, channels_ = 0;
    uint32_t buffer_bytes_ = 0;
    uint32_t last_frames_ = 0;  // in the buffer sent last
    bool started_ = false;
    std::atomic<bool> timed_{false};
    // The decoder thread's own: samples not yet in a buffer.
    std::vector<int16_t> pending_;
    size_t pending_start_ = 0;

    // Under the lock, shared with the queue's callback.
    std::vector<AudioQueueBufferRef> free_;
    int in_flight_ = 0;
    uint64_t returns_ = 0;
    // The clock: the stream time at the anchor plus the frames heard since the queue's time
    // `anchor_frames_`; while the queue is dry, where it stood then plus the real time since.
    double anchor_time_ = 0;
    uint64_t anchor_frames_ = 0;
    uint64_t given_frames_ = 0;  // enqueued so far
    bool dry_ = true;
    double dry_from_ = 0;
    std::chrono::steady_clock::time_point dry_since_{};
    // The queue's time moves in the device's steps; between them the clock runs in real time.
    double stepped_ = 0;
    std::chrono::steady_clock::time_point stepped_at_{};
    double told_ = -1e300;  // the last value given out
};

}  // namespace mp
