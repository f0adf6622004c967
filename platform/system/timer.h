#pragma once
// Microsecond timers over the platform clock. Times are 32-bit and wrap about every 71.6
// minutes; differences are taken modulo 2^32, so intervals across the wrap stay right.

#include <cstdint>

uint32_t timer_now_us();
int timer_sleep_us(int microseconds);
// Sets the interval reference to now.
void timer_start();
// Seconds since the reference, which then becomes now.
float timer_elapsed_s();
