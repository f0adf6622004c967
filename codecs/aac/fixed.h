#pragma once
// Fixed-point operations of the AAC core with defined results in C++: additions that wrap in 32
// bits, rounded Q31 products and shifts whose count may leave 0..31.

#include <cstdint>

inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_cast(int64_t a) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)));
}
inline int32_t sat32(int64_t a) {
    if (a > INT32_MAX) return INT32_MAX;
    if (a < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(a);
}
// Q31 product rounded to nearest: (a * b + 2^30) >> 31.
inline int64_t mul_q31(int32_t a, int32_t b) {
    return (static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31;
}
// Arithmetic right shift; counts of 32 or more give 0 or -1.
inline int32_t asr_clamped(int32_t a, int count) {
    if (count <= 0) return a;
    if (count > 31) return a < 0 ? -1 : 0;
    return a >> count;
}
// Shift right by `count`, left by -count when negative, saturating the left shift.
inline int32_t shift_sat(int32_t a, int count) {
    if (count >= 0) return asr_clamped(a, count);
    if (a == 0) return 0;
    if (count < -31) return a < 0 ? INT32_MIN : INT32_MAX;
    return sat32(static_cast<int64_t>(a) * (int64_t{1} << -count));
}
