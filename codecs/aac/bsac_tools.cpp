// BSAC inverse quantisation and spectral tools.

#include "codecs/aac/bsac_tools.h"

#include <algorithm>

#include "codecs/aac/fixed.h"
#include "codecs/aac/synth.h"

namespace {
// Matches the group * max_sfb + band order of the side information: group 2, band 5 with a max_sfb
// of 12 is entry 29. The clamp keeps the result inside the 136-entry arrays.
int band_index(const bsac_header &header, int group, int band) {
    return std::clamp(group * header.max_sfb + band, 0, 135);
}

// Calls f(first line, count, band index) for every band below max_sfb of every window.
template <typename F>
void for_each_band(const bsac_header &header, const bsac_band_tables &tables, F f) {
    if (!bsac_is_short(header)) {
        for (int b = 0; b < header.max_sfb; ++b) {
            f(tables.long_offset[b], tables.long_offset[b + 1] - tables.long_offset[b],
              band_index(header, 0, b));
        }
        return;
    }
    // Each window of a group is visited separately but gets the group's band index, so a group of
    // 3 windows calls f three times per band with the same scalefactor and flags. Windows lie one
    // after the other in the spectrum, short_length lines apart.
    for (int g = 0; g < bsac_group_count(header); ++g) {
        for (int b = 0; b < header.max_sfb; ++b) {
            for (int w = 0; w < header.group_len[g]; ++w) {
                const int window = header.group_first[g] + w;
                if (window > 7) continue;
                f(window * tables.short_length + tables.short_offset[b],
                  tables.short_offset[b + 1] - tables.short_offset[b], band_index(header, g, b));
            }
        }
    }
}
}  // namespace

// The spectrum is cleared first because the bands visited may not cover it: lines above max_sfb,
// and the bands skipped below, stay zero.
void bsac_dequantize(const AacTables &core, const bsac_header &header, const bsac_band_tables &tables,
                     const int32_t *scalefactors, const int32_t *quantised, const uint8_t *stereo_info,
                     int32_t *spectrum, int channel) {
    std::fill(spectrum, spectrum + 1024, 0);
    const int target = bsac_is_short(header) ? aacplus_exponent_short : aacplus_exponent_long;
    for_each_band(header, tables, [&](int first, int count, int i) {
        // In channel 1 a band with stereo_info set is not dequantised here; bsac_intensity_stereo
        // handles the same bands.
        if (channel == 1 && stereo_info[i]) return;
        for (int k = first; k < first + count; ++k) {
            // Scalefactors are biased by 100, so a stored 100 means a gain exponent of 0 and 104
            // means 4.
            spectrum[k] = aacplus_dequant_value(core, quantised[k], scalefactors[i] - 100, target);
        }
    });
}

void bsac_ms_stereo(const bsac_header &header, const bsac_band_tables &tables, int32_t *spectrum[2],
                    const uint8_t *ms_used) {
    for_each_band(header, tables, [&](int first, int count, int i) {
        if (ms_used[i]) aacplus_ms_stereo(spectrum[0] + first, spectrum[1] + first, count);
    });
}

// Works on the long band offsets only and indexes the side information by band alone, as for group
// 0.
void bsac_pns(bsac_noise_state *noise, const bsac_header &header, const bsac_band_tables &tables,
              const bsac_layer_state &layers, int32_t *spectrum[2], int nch) {
    const int bands = std::min<int>(header.max_sfb, tables.long_count);
    for (int c = 0; c < nch; ++c) {
        for (int b = 0; b < bands; ++b) {
            if (!layers.noise_flag[c][b]) continue;
            const int first = tables.long_offset[b];
            const int count = tables.long_offset[b + 1] - first;
            int32_t *seed = &noise->seed;
            // Phase 0 saves the running seed for the band before drawing from it. Any other phase
            // draws from the band's saved seed, so the running seed is left alone. The saved seeds
            // outlive the frame, as they belong to the caller's noise state.
            if (layers.noise_phase[b] == 0) {
                noise->stored[b] = noise->seed;
            } else {
                seed = &noise->stored[b];
            }
            aacplus_noise_fill(spectrum[c] + first, count, seed);
            // A negative energy ends noise substitution for the rest of the frame.
            if (layers.scalefactor[c][b] < 0) return;
            aacplus_noise_scale(spectrum[c] + first, count, layers.scalefactor[c][b]);
        }
    }
}

// Reads each selected band's entry in scalefactors as the intensity parameter, and tells a
// stereo_info of 2 apart from the other nonzero values through the last argument.
void bsac_intensity_stereo(const bsac_header &header, const bsac_band_tables &tables, int32_t *spectrum[2],
                           const int32_t *scalefactors, const uint8_t *stereo_info) {
    for_each_band(header, tables, [&](int first, int count, int i) {
        if (!stereo_info[i]) return;
        aacplus_intensity_band(spectrum[0] + first, spectrum[1] + first, count, scalefactors[i],
                               stereo_info[i] == 2);
    });
}

// A short frame filters its eight windows independently, each with its own TNS record and with
// band offsets relative to the window's start; a long frame uses record 0 over the whole spectrum.
void bsac_tns_channel(const AacTables &core, const bsac_header &header, const bsac_band_tables &tables,
                      int32_t *spectrum, int channel) {
    if (bsac_is_short(header)) {
        for (int w = 0; w < 8; ++w) {
            aacplus_tns_filter_window(core, spectrum + w * tables.short_length, header.max_sfb,
                                      tables.short_offset, tables.tns_max_short, 7, header.tns[channel][w]);
        }
    } else {
        aacplus_tns_filter_window(core, spectrum, header.max_sfb, tables.long_offset, tables.tns_max_long, 12,
                                  header.tns[channel][0]);
    }
}
