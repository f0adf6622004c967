#pragma once
// Wave format records (WAVEFORMATEX) as AVI, WAV, ASF and Matroska files carry them: the one
// reading of an extensible record, for every container and decoder that meets one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr uint32_t wave_format_extensible = 0xFFFE;

// The fields every record starts with, little-endian, in this order; the extra size follows them.
struct WaveFormatFields {
    uint16_t tag = 0, channels = 0;
    uint32_t rate = 0, bytes_per_second = 0;
    uint16_t block_align = 0, bits = 0;  // bits of one sample
};
constexpr size_t wave_format_fields_size = 16;

// The record's fields; those that a record cut short does not hold read 0.
WaveFormatFields wave_format_fields(std::span<const uint8_t> wave);

// The format tag the record's samples are coded by: its own tag, or for an extensible record
// whose sub-format GUID is of the tag family, the tag that GUID carries (1 PCM, 3 floats, 0xFF
// AAC, ...); for one cut short inside the GUID, the tag its first field carries. An extensible
// record whose GUID names a coding that has a FourCC of its own but no tag (E-AC-3) answers that
// FourCC; one of another sub-format, or one too short to reach the GUID's tag, answers 0xFFFE; a
// record too short to hold a tag answers 0.
uint32_t wave_format_coding(std::span<const uint8_t> wave);

// An extensible record that holds its whole sub-format GUID, which then alone says what its
// samples are.
bool wave_format_holds_sub_format(std::span<const uint8_t> wave);

// An extensible wave format says what its samples are only in its sub-format GUID: PCM, floats
// or any other format tag. One whose GUID is of the tag family becomes the plain record of that
// tag (the tag in front, the extra bytes behind the extension as its own), so that it is
// decoded as the coding it carries; the answer is the tag. Any other record is left as it is and
// the answer is what `wave_format_coding` says of it.
uint32_t wave_format_unwrap_extensible(std::vector<uint8_t> *wave);

// Samples stored whole in the record's bits, as PCM and floats are: the bytes of one sample, and
// the bytes a second of all channels; 0 for a record too short to say.
uint32_t wave_format_sample_bytes(std::span<const uint8_t> wave);
int64_t wave_format_sample_bytes_per_second(std::span<const uint8_t> wave);
