#pragma once
// Time stamps are seconds in doubles. "No time stamp" is -2^63 rather than NaN so that it
// compares and copies like any other value; a demuxed packet stamped exactly 0.0 carries none.

#include <bit>
#include <cstdint>

inline constexpr double no_pts_value = -9223372036854775808.0;
static_assert(std::bit_cast<uint64_t>(no_pts_value) == 0xC3E0000000000000ull);
