#pragma once
// The sample conversion of "mp3d": a libmad sample (28 fractional bits) rounded and clamped to
// 16 bits.

#include <cstdint>

int16_t mp3d_sample_to_s16(int32_t sample);
