#pragma once
// Decoding a whole audio track through the audio decoder framework, as the playback loop does
// (a pass-through filter chain, the output's sizes), and comparing samples with a reference.

#include <cstdint>
#include <string>
#include <vector>

struct AudioStreamHeader;

// Everything the initialised header's driver delivers until it has nothing more, as 16-bit
// samples; fails the test when the filter chain cannot be set up.
std::vector<int16_t> decode_audio_track(AudioStreamHeader *header);

// 16-bit little-endian samples of a raw file.
std::vector<int16_t> read_s16_file(const std::string &path);

// Signal-to-noise ratio of `decoded` against `reference` over their common length, in dB; 200
// when they are identical.
double snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded);

// Largest absolute sample difference over the common length.
int max_abs_diff(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded);

// The lowest SNR of any block of `block` samples whose reference RMS reaches `min_rms` (the
// blocks that are not near silence), in dB; 200 when no block differs.
double min_segmental_snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded,
                            size_t block, double min_rms);
