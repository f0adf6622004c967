#pragma once
// Decoded float samples as the kit hands them out: 16-bit, rounded and clamped.

#include <cstdint>

// x * 32768 rounded as lrintf rounds it (to nearest, ties to even), then clamped to 16 bits;
// values past the ends saturate (lrintf's out-of-range answer would turn a huge positive
// sample into -32768), NaN gives -32768. Adding and taking away 1.5 * 2^23 rounds without a
// library call, so a loop over a frame vectorises.
inline int16_t wma_kit_sample_s16(float x) {
    float v = x * 32768.0f;
    v = v > -32768.0f ? v : -32768.0f;
    v = v < 32767.0f ? v : 32767.0f;
    constexpr float round_magic = 12582912.0f;
    v = (v + round_magic) - round_magic;
    return static_cast<int16_t>(static_cast<int>(v));
}
