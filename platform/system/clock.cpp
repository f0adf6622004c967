/*
 * Hands out the process's current clock: the installed one, or else a real clock built on first
 * use.
 */
#include "platform/system/clock.h"

#include <time.h>

namespace {
std::atomic<Clock *> installed_clock{nullptr};

// Never destroyed: a thread still ending while the process exits keeps a clock to read.
RealClock &real_clock() {
    static RealClock *clock = new RealClock;
    return *clock;
}
}  // namespace

uint64_t RealClock::now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void RealClock::sleep_us(int64_t microseconds) {
    if (microseconds <= 0) return;
    timespec wait{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000) * 1000};
    // Interrupted by a signal, nanosleep leaves the remaining time in `wait`, so the loop sleeps
    // only the rest.
    while (nanosleep(&wait, &wait) != 0) {
    }
}

Clock &platform_clock() {
    Clock *clock = installed_clock.load(std::memory_order_acquire);
    return clock ? *clock : real_clock();
}

void platform_set_clock(Clock *clock) {
    // Pairs with the acquire load: a thread that sees the clock sees it fully built.
    installed_clock.store(clock, std::memory_order_release);
}
