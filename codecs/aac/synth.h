#pragma once
// The core's spectral tools and synthesis: inverse quantisation, mid/side, intensity, TNS, the
// inverse MDCT and the windowing filterbank.

#include <cstdint>

#include "codecs/aac/state.h"

// Target exponents of the spectral lines: 26 for long windows, 23 for short ones.
constexpr int aacplus_exponent_long = 26;
constexpr int aacplus_exponent_short = 23;

// One quantised value at scale s (scalefactor - 100) and target exponent c.
int32_t aacplus_dequant_value(const AacTables &tables, int q, int s, int c);
void aacplus_dequant_band(const AacTables &tables, int32_t *lines, int count, int s, int c);

// Fills `count` lines with noise values of the generator from *seed; a band of no lines sets it to 0.
void aacplus_noise_fill(int32_t *lines, int count, int32_t *seed);
// Scales a band's noise to unit energy times 2^(energy/4 + 9): the standard's 2^(energy/4) at
// target exponent 22 (take 4 from `energy` per exponent above that).
void aacplus_noise_scale(int32_t *lines, int count, int32_t energy);

void aacplus_ms_stereo(int32_t *left, int32_t *right, int count);
// Right := left * 2^(-position/4), negated when `out_of_phase`.
void aacplus_intensity_band(const int32_t *left, int32_t *right, int count, int position, bool out_of_phase);

// TNS over one window's lines; -1 when a coefficient resolution is not 3 or 4.
int aacplus_tns_filter_window(const AacTables &tables, int32_t *lines, int max_sfb,
                              const uint16_t *band_offsets, int tns_max_bands, int max_order,
                              const aacplus_tns_window &tns);

// In-place inverse MDCT of n = 1024 or 128 values (layout in synth.cpp).
void aacplus_imdct(const AacTables &tables, int32_t *block, int n);
// The same for n = 960 or 120, with the gain 16/15 (the 1024-line scale of the lines kept).
void aacplus_imdct_960(const AacTables960 &tables, int32_t *block, int n);

// One channel's synthesis: 1024 PCM samples from the spectrum and the overlap; -1 for a sequence
// above 3 (nothing changes then).
int aacplus_filterbank(const AacTables &tables, int sequence, int prev_sequence, int shape, int prev_shape,
                       int32_t *spectrum, int32_t *time, int16_t *pcm, int32_t *overlap, int pcm_width);
// The same for 960-sample frames: 960 PCM samples, overlap and time of 960 and 1920 values.
int aacplus_filterbank_960(const AacTables960 &tables, int sequence, int shape, int prev_shape,
                           int32_t *spectrum, int32_t *time, int16_t *pcm, int32_t *overlap, int pcm_width);
