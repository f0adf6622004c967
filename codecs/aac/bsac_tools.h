#pragma once
// BSAC inverse quantisation and spectral tools: M/S, noise substitution, intensity and TNS, over
// the core's line format (target exponent 26 long, 23 short).

#include <cstdint>

#include "codecs/aac/bsac_frame.h"
#include "codecs/aac/bsac_layers.h"

// The noise generator: one running seed and one stored seed per band, reset when a stream opens.
struct bsac_noise_state {
    int32_t seed = 0;
    int32_t stored[136] = {};
};

void bsac_dequantize(const AacTables &core, const bsac_header &header, const bsac_band_tables &tables,
                     const int32_t *scalefactors, const int32_t *quantised, const uint8_t *stereo_info,
                     int32_t *spectrum, int channel);
void bsac_ms_stereo(const bsac_header &header, const bsac_band_tables &tables, int32_t *spectrum[2],
                    const uint8_t *ms_used);
void bsac_pns(bsac_noise_state *noise, const bsac_header &header, const bsac_band_tables &tables,
              const bsac_layer_state &layers, int32_t *spectrum[2], int nch);
void bsac_intensity_stereo(const bsac_header &header, const bsac_band_tables &tables, int32_t *spectrum[2],
                           const int32_t *scalefactors, const uint8_t *stereo_info);
void bsac_tns_channel(const AacTables &core, const bsac_header &header, const bsac_band_tables &tables,
                      int32_t *spectrum, int channel);
