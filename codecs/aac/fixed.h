#pragma once
// Fixed-point operations of the AAC core with defined results in C++: additions that wrap in 32
// bits, saturation to 32 and 16 bits, rounded Q15 and Q31 products and shifts whose count may
// leave 0..31.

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
inline int16_t sat16(int64_t a) {
    if (a > INT16_MAX) return INT16_MAX;
    if (a < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(a);
}
// The shared rounding step to 16 bits: saturating a + 0x8000, then an arithmetic shift right by 16.
inline int32_t round16(int64_t a) {
    return sat32(int64_t{sat32(a)} + 0x8000) >> 16;
}
// v times the signed low 16 bits of t, shifted right by 16.
inline int32_t mul16(int32_t v, int32_t t) {
    return static_cast<int32_t>((int64_t{v} * static_cast<int16_t>(t)) >> 16);
}
// Product of the low 16-bit halves, doubled with saturation (Q15 x Q15 -> Q31).
inline int32_t mul_q15_sat(int32_t a, int32_t b) {
    return sat32(int64_t{2} * static_cast<int16_t>(a) * static_cast<int16_t>(b));
}
// The same product rounded back to Q15.
inline int32_t mul_q15_round(int32_t a, int32_t b) {
    return round16(mul_q15_sat(a, b));
}
// The low 16 bits of a moved to the high half.
inline int32_t deposit_high(int32_t a) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << 16);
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
