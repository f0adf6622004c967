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

bool AudioSinkWaiter::wait_for_clock(uint64_t end_us, const std::atomic<bool> &released) {
    while (platform_clock().now_us() < end_us && !released.load(std::memory_order_relaxed)) {
        if (!wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) return false;
    }
    return true;
}

bool RealTimePacer::wait_for_frames(size_t frames, AudioSinkWaiter &waiter) {
    auto now = std::chrono::steady_clock::now();
    // A restart made while the last buffer was paced counts for this one.
    if (behind.exchange(false, std::memory_order_relaxed) || next_end < now) next_end = now;
    next_end += std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / rate);
    return waiter.wait_until(next_end);
}

void ClockPacer::restart() {
    released.store(false, std::memory_order_relaxed);
    restart_us.store(platform_clock().now_us(), std::memory_order_relaxed);
    behind.store(true, std::memory_order_relaxed);
}

bool ClockPacer::wait_for_frames(size_t frames, AudioSinkWaiter &waiter) {
    // Where the last buffer ended, not where the clock stands when this one is taken: a manual
    // clock moves in steps, and each would leave a gap. Times of the clock are read by the owner,
    // so that the buffer's end does not hang on when this thread gets to it.
    const uint64_t after = behind.exchange(false, std::memory_order_relaxed)
                               ? restart_us.load(std::memory_order_relaxed)
                               : next_end_us;
    next_end_us = std::max(after, waiter.queued_at_us()) +
                  static_cast<uint64_t>(frames) * 1000000 / static_cast<uint64_t>(rate > 0 ? rate : 1);
    return waiter.wait_for_clock(next_end_us, released);
}
