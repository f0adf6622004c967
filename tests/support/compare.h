#pragma once
// Comparing decoded pictures and sound with a reference decode (ffmpeg's, at test time).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Peak signal-to-noise ratio of 8-bit samples in dB; infinity when they are identical.
double psnr(const uint8_t *a, const uint8_t *b, size_t count);
// The same over two byte strings' common length.
double psnr(const std::string &a, const std::string &b);

// Signal-to-noise ratio of `decoded` against `reference` over their common length, in dB; 200
// when they are identical.
double snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded);

// The largest difference between two sample runs over their common length.
int max_sample_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b);

// The lowest SNR of any block of `block` samples whose reference RMS reaches `min_rms` (the
// blocks that are not near silence), in dB; 200 when no block differs.
double min_segmental_snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded,
                            size_t block, double min_rms);

// 16-bit little-endian samples of raw bytes (a last odd byte is left out).
std::vector<int16_t> s16_samples(const std::string &bytes);
std::vector<int16_t> s16_samples(const std::vector<uint8_t> &bytes);

// The file's audio as ffmpeg decodes it: interleaved 16-bit little-endian samples.
std::vector<int16_t> ffmpeg_decode_s16(const std::string &path);

// The file's video as ffmpeg decodes it: raw planar 4:2:0 pictures, one after another.
std::string ffmpeg_decode_yuv420p(const std::string &path);
