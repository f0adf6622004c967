#pragma once
// Decoded float samples as the kit hands them out: 16-bit, rounded and clamped.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// x * 32768 rounded as lrintf rounds it (to nearest, ties to even), then clamped to 16 bits;
// values past the ends saturate (lrintf's out-of-range answer would turn a huge positive
// sample into -32768), NaN gives -32768. Adding and taking away 1.5 * 2^23 rounds without a
// library call.
inline int16_t wma_kit_sample_s16(float x) {
    float v = x * 32768.0f;
    v = v > -32768.0f ? v : -32768.0f;
    v = v < 32767.0f ? v : 32767.0f;
    constexpr float round_magic = 12582912.0f;
    v = (v + round_magic) - round_magic;
    return static_cast<int16_t>(static_cast<int>(v));
}

// A run of samples, with the same values as wma_kit_sample_s16 gives one by one. The compiler
// keeps the NaN-exact clamps of the scalar form as branches, so SSE2 does eight at a time:
// max(v, lo) and min(v, hi) answer exactly as the two comparisons do, NaN included.
inline void wma_kit_samples_s16(const float *in, int16_t *out, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 magic = _mm_set1_ps(12582912.0f);
    auto convert = [&](__m128 x) {
        __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(x, scale), low), high);
        return _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(v, magic), magic));
    };
    for (; i + 8 <= count; i += 8) {
        __m128i a = convert(_mm_loadu_ps(in + i));
        __m128i b = convert(_mm_loadu_ps(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < count; i++) out[i] = wma_kit_sample_s16(in[i]);
}
