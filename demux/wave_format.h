#pragma once
// Wave format records (WAVEFORMATEX) as AVI and WAV files carry them.

#include <cstdint>
#include <vector>

constexpr uint32_t wave_format_extensible = 0xFFFE;

// An extensible wave format says what its samples are only in its sub-format GUID: PCM, floats
// or any other format tag. One whose GUID is of the tag family becomes the plain record of that
// tag (the tag in front, the extra bytes behind the extension's 22 as its own), so that it is
// decoded as the coding it carries; the answer is the tag. Any other record is left as it is and
// its own tag is the answer (0 when it is too short to hold one).
uint32_t wave_format_unwrap_extensible(std::vector<uint8_t> *wave);
