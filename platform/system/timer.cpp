/*
 * Measures intervals against one reference time shared by the whole process, which starts at 0
 * until timer_start sets it.
 */
#include "platform/system/timer.h"

#include <atomic>

#include "platform/system/clock.h"

namespace {
std::atomic<uint32_t> interval_reference{0};
}

uint32_t timer_now_us() {
    return static_cast<uint32_t>(platform_clock().now_us());
}

int timer_sleep_us(int microseconds) {
    platform_clock().sleep_us(microseconds);
    return 0;
}

void timer_start() {
    interval_reference.store(timer_now_us(), std::memory_order_relaxed);
}

float timer_elapsed_s() {
    uint32_t now = timer_now_us();
    // Unsigned subtraction carries across the wrap: from 4294967290 to 10 gives 16.
    uint32_t elapsed = now - interval_reference.exchange(now, std::memory_order_relaxed);
    return static_cast<float>(elapsed * 0.000001);
}
