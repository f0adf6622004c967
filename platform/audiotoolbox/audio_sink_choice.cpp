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

bool RealTimePacer::wait_for_frames(size_t frames, AudioSinkWaiter &waiter) {
    auto now = std::chrono::steady_clock::now();
    // A restart made while the last buffer was paced counts for this one.
    if (behind.exchange(false, std::memory_order_relaxed) || next_end < now) next_end = now;
    next_end += std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / rate);
    return waiter.wait_until(next_end);
}

bool ClockPacer::wait_for_frames(size_t frames, AudioSinkWaiter &waiter) {
    Clock &clock = platform_clock();
    const uint64_t now = clock.now_us();
    if (behind.exchange(false, std::memory_order_relaxed) || next_end_us < now) next_end_us = now;
    next_end_us += static_cast<uint64_t>(frames) * 1000000 / static_cast<uint64_t>(rate > 0 ? rate : 1);
    while (clock.now_us() < next_end_us && !released.load(std::memory_order_relaxed)) {
        if (!waiter.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) return false;
    }
    return true;
}
