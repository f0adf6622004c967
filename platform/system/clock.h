#pragma once
// The clock behind the engine's timers. The real clock is monotonic (only differences are
// used); tests install a manual clock whose sleeps advance time at once.

#include <atomic>
#include <cstdint>

struct Clock {
    virtual ~Clock() = default;
    virtual uint64_t now_us() = 0;
    virtual void sleep_us(int64_t microseconds) = 0;
};

struct RealClock : Clock {
    uint64_t now_us() override;
    void sleep_us(int64_t microseconds) override;
};

// Time moves only when somebody sleeps or a test advances it.
struct ManualClock : Clock {
    explicit ManualClock(uint64_t start_us = 0) : now(start_us) {}
    uint64_t now_us() override { return now.load(std::memory_order_relaxed); }
    void sleep_us(int64_t microseconds) override {
        if (microseconds > 0) now.fetch_add(static_cast<uint64_t>(microseconds), std::memory_order_relaxed);
    }
    void advance_us(uint64_t microseconds) { now.fetch_add(microseconds, std::memory_order_relaxed); }
    void set_us(uint64_t microseconds) { now.store(microseconds, std::memory_order_relaxed); }

    std::atomic<uint64_t> now;
};

Clock &platform_clock();

// Installs a clock for the whole process; null returns to the real clock. The caller keeps
// ownership and must keep it alive while installed.
void platform_set_clock(Clock *clock);
