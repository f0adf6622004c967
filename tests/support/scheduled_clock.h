#pragma once
// A manual clock with a timetable: work scheduled at a time runs on the thread whose sleep
// passes that time, before the sleep ends. A test thus sends commands to a player at exact
// playback times without a second thread. Installed as the platform clock for its lifetime.
//
//   ScheduledClock clock;
//   clock.at(1.5, [] { player_send_pause(); });
//   play_file(path);

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/system/clock.h"

class ScheduledClock : public Clock {
  public:
    ScheduledClock() { platform_set_clock(this); }
    ~ScheduledClock() override { platform_set_clock(nullptr); }
    ScheduledClock(const ScheduledClock &) = delete;
    ScheduledClock &operator=(const ScheduledClock &) = delete;

    void at(double seconds, std::function<void()> work) {
        std::lock_guard lock(mutex_);
        timetable_.emplace(static_cast<uint64_t>(seconds * 1e6 + 0.5), std::move(work));
    }
    double seconds() { return static_cast<double>(now_us()) * 1e-6; }

    uint64_t now_us() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_us(int64_t microseconds) override {
        if (microseconds <= 0) return;
        std::unique_lock lock(mutex_);
        uint64_t target = now_ + static_cast<uint64_t>(microseconds);
        while (!timetable_.empty() && timetable_.begin()->first <= target) {
            auto work = std::move(timetable_.begin()->second);
            if (timetable_.begin()->first > now_) now_ = timetable_.begin()->first;
            timetable_.erase(timetable_.begin());
            lock.unlock();
            work();
            lock.lock();
        }
        if (target > now_) now_ = target;
    }

  private:
    std::mutex mutex_;
    uint64_t now_ = 0;
    std::multimap<uint64_t, std::function<void()>> timetable_;
};
