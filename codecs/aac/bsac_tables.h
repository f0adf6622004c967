#pragma once
// Constant tables of the ER-BSAC decoder: the arithmetic models, the cband_si_type parameters,
// the bit-slice probabilities and their context positions (generated from the data files, see
// scripts/gen_aac_tables.py), and the fixed models the decoder adds.

#include <cstdint>

// A cumulative-frequency model: falling 14-bit bounds ending in 0; symbol s spans
// [bound[s], bound[s - 1]) with bound[-1] = 16384.
struct BsacModel {
    const uint16_t *bound;
    int symbols;
};

struct BsacCbandSiType {
    uint8_t estimated_bits;  // side-information bits counted per coding band
    uint8_t cband0_limit;    // largest cband_si of coding band 0
    uint8_t limit;           // largest cband_si of the other coding bands
    uint8_t model;           // cband_si model of the other coding bands
};

// Scalefactor models 0..7; model 0 is the two-symbol form used for noise energies only.
extern const BsacModel bsac_scf_models[8];
// cband_si models 0..6, then 7: the model of coding band 0.
extern const BsacModel bsac_cband_si_models[8];
extern const uint16_t bsac_model_ms_used[2];
extern const uint16_t bsac_model_stereo_info[4];
extern const uint16_t bsac_model_noise_flag[2];
extern const uint16_t bsac_model_noise_mode[4];
extern const BsacCbandSiType bsac_cband_si_types[32];
// The ten probability tables, one after the other (the row offsets in bsac_slices.cpp).
extern const uint16_t bsac_probabilities[1016];
// Offset of an insignificant line's probability by (seen * 4 + position) * 8 + now; -1 where
// the line is already significant.
extern const int8_t bsac_context_position[512];

inline constexpr uint16_t bsac_model_noise_zero[2] = {1, 0};
