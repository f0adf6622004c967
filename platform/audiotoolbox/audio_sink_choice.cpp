/*
 * Keeps the process-wide choice of sink, opens the sink it names, and paces buffers in time. One
 * pacer sleeps on the steady clock; the other runs an AudioDeviceModel against the platform clock.
 * That model has been played up to `at`, a byte count from `epoch_us`, and each call first plays
 * it on to the present before changing or reading it. Pausing, resuming, flushing and releasing
 * change this state under the pacer's lock and set `wake`, so that a thread waiting on a buffer
 * works out its end again.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/audio_sinks.h"
#include "platform/system/clock.h"

namespace {
std::mutex choice_lock;
std::string choice = "sdl";

// `rest` is written only on a match. The colon in the prefix keeps "wav:" from matching
// "wav-realtime:a.wav".
bool starts_with(const std::string &text, const char *prefix, std::string *rest) {
    std::string head(prefix);
    if (text.compare(0, head.size(), head) != 0) return false;
    *rest = text.substr(head.size());
    return true;
}

bool choice_valid(const std::string &text) {
    std::string path;
    if (text.empty() || text == "sdl" || text == "null" || text == "manual") return true;
    return (starts_with(text, "wav:", &path) || starts_with(text, "wav-realtime:", &path)) && !path.empty();
}
}  // namespace

bool audio_queue_set_sink(const std::string &text) {
    if (!choice_valid(text)) return false;
    std::lock_guard<std::mutex> held(choice_lock);
    std::string chosen = text.empty() ? "sdl" : text;
    // Setting the same choice again leaves the WAV file open, so that later queues go on writing
    // to it.
    if (chosen == choice) return true;
    choice = chosen;
    audio_sink_close_wav();
    return true;
}

std::string audio_queue_sink() {
    std::lock_guard<std::mutex> held(choice_lock);
    return choice;
}

std::unique_ptr<AudioSink> audio_sink_open(const AudioStreamBasicDescription &format) {
    std::string text = audio_queue_sink();
    std::string path;
    if (text == "null") return audio_sink_open_null(format);
    if (text == "manual") return audio_sink_open_manual();
    if (starts_with(text, "wav:", &path)) return audio_sink_open_wav(path, false, format);
    if (starts_with(text, "wav-realtime:", &path)) return audio_sink_open_wav(path, true, format);
    if (auto sink = audio_sink_open_sdl(format)) return sink;
    // The queue is opened again for every file and after every pause: one line a session.
    static std::atomic<bool> told{false};
    if (!told.exchange(true, std::memory_order_relaxed))
        std::fprintf(stderr, "audio queue: no sound device, playing silently\n");
    return audio_sink_open_null(format);
}

// Waits in short slices, because the platform clock need not advance with the steady clock that
// wait_until sleeps on.
bool AudioSinkWaiter::wait_for_clock(uint64_t end_us, const std::atomic<bool> &released) {
    while (platform_clock().now_us() < end_us && !released.load(std::memory_order_relaxed)) {
        if (!wait_until(std::chrono::steady_clock::now() + clock_look_interval)) return false;
    }
    return true;
}

bool RealTimePacer::wait_for_frames(size_t frames, AudioSinkWaiter &waiter) {
    auto now = std::chrono::steady_clock::now();
    // A restart made while the last buffer was paced counts for this one.
    if (behind.exchange(false, std::memory_order_relaxed) || next_end < now) next_end = now;
    // Each end builds on the last one, not on the time of the call, so small delays do not add up:
    // 480 frames at 48000 a second add 10000 microseconds.
    next_end += std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / rate);
    return waiter.wait_until(next_end);
}

ClockPacer::ClockPacer(int frame_rate, int channels) : rate(frame_rate) {
    device.shape(frame_rate, 2 * channels);
}

// Rounds down to whole frames: 1000 microseconds at 44100 give 44 frames.
int64_t ClockPacer::time_bytes(uint64_t now_us) const {
    if (now_us <= epoch_us || rate <= 0) return 0;
    return static_cast<int64_t>((now_us - epoch_us) * static_cast<uint64_t>(rate) / 1000000) *
           device.frame_bytes;
}

void ClockPacer::play_to(AudioDeviceModel &model, int64_t &at, int64_t to) {
    while (at < to) {
        const int64_t took = model.play(to - at, nullptr);
        if (took == 0) {
            // Run dry, the device waits idle; at a buffer's return it waits there for the next.
            if (model.in_play == 0) at = to;
            return;
        }
        at += took;
    }
}

bool ClockPacer::wait_for_frames(size_t frames, AudioSinkWaiter &waiter) {
    std::unique_lock<std::mutex> held(lock);
    const uint64_t flushed = flushes;
    // The buffer reaches the device when it was enqueued, or when the one before it came back.
    // Times of the clock are read by the owner, so that this does not hang on when this thread
    // gets to it.
    const uint64_t queued_at = waiter.queued_at_us();
    if (!paused) play_to(device, at, time_bytes(queued_at));
    // A device run dry starts a new time line at the enqueue time, but never earlier than the
    // present epoch.
    if (device.empty()) {
        epoch_us = std::max(epoch_us, queued_at);
        at = 0;
    }
    device.give(static_cast<int64_t>(frames) * device.frame_bytes);
    for (;;) {
        if (device.take_back() || released) return true;
        // While paused there is no end to wait for; only `wake` or a stop ends the wait.
        uint64_t end_us = UINT64_MAX;
        if (!paused && rate > 0) {
            const uint64_t back = static_cast<uint64_t>((at + device.until_back()) / device.frame_bytes);
            // Rounded up, since time_bytes rounds down: frame 44 at 44100 ends at 998
            // microseconds, while 997 would still count as 43 frames and the loop would spin.
            end_us =
                epoch_us + (back * 1000000 + static_cast<uint64_t>(rate) - 1) / static_cast<uint64_t>(rate);
        }
        // Cleared before the lock is let go, so that a change made from then on is not missed.
        wake.store(false, std::memory_order_relaxed);
        held.unlock();
        const bool on = waiter.wait_for_clock(end_us, wake);
        held.lock();
        // A flush during the wait has emptied the model, so this buffer no longer counts as
        // played.
        if (!on || flushes != flushed) return false;
        if (!paused) play_to(device, at, time_bytes(platform_clock().now_us()));
    }
}

void ClockPacer::pause() {
    std::lock_guard<std::mutex> held(lock);
    if (!paused) play_to(device, at, time_bytes(platform_clock().now_us()));
    paused = true;
    wake.store(true, std::memory_order_relaxed);
}

void ClockPacer::resume() {
    std::lock_guard<std::mutex> held(lock);
    if (!paused) return;
    paused = false;
    // The model was played up to the pause, so a new epoch here leaves the paused time out.
    epoch_us = platform_clock().now_us();
    at = 0;
    wake.store(true, std::memory_order_relaxed);
}

void ClockPacer::flush() {
    std::lock_guard<std::mutex> held(lock);
    device.clear();
    at = 0;
    // A release lasts until the next flush; until then buffers return without waiting.
    released = false;
    ++flushes;
    wake.store(true, std::memory_order_relaxed);
}

void ClockPacer::release() {
    std::lock_guard<std::mutex> held(lock);
    released = true;
    wake.store(true, std::memory_order_relaxed);
}

// Plays a copy forward, so that asking changes nothing. The caller holds the lock.
AudioDeviceModel ClockPacer::device_now() const {
    AudioDeviceModel now = device;
    int64_t now_at = at;
    if (!paused) play_to(now, now_at, time_bytes(platform_clock().now_us()));
    return now;
}

bool ClockPacer::sounding() const {
    std::lock_guard<std::mutex> held(lock);
    return device_now().held > 0;
}

int64_t ClockPacer::held_frames() const {
    std::lock_guard<std::mutex> held(lock);
    const AudioDeviceModel now = device_now();
    // The buffer not yet back is left out: 3000 frames unheard with 1024 in play give 1976.
    return (now.unheard() - now.in_play) / now.frame_bytes;
}
