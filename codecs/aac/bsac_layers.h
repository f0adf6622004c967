#pragma once
// The BSAC layers: where each layer's lines, coding bands and scalefactor bands lie and where it
// starts in the frame, the side information each layer brings, and the bit-sliced spectral data
// (bsac_slices.cpp).

#include <cstdint>

#include "codecs/aac/bsac_arith.h"
#include "codecs/aac/bsac_frame.h"

constexpr int bsac_max_layers = 100;

struct bsac_layer_geometry {
    int32_t base_layers = 0;  // S
    int32_t layer_count = 0;  // N = S + top_layer
    int32_t base_width[8] = {};
    int32_t group[bsac_max_layers] = {};
    int32_t end_line[bsac_max_layers] = {};
    int32_t end_cband[bsac_max_layers] = {};
    int32_t end_sfb[bsac_max_layers] = {};
    int32_t terminate[bsac_max_layers] = {};
    int32_t si[bsac_max_layers] = {};
    int32_t start[bsac_max_layers + 1] = {};
};

// Lines of a group at band k: the long offsets, or group length x the short offsets.
int32_t bsac_group_offset(const bsac_header &header, const bsac_band_tables &tables, int group, int band);

// Steps that need only the header: sub-layers, layer groups and widths, segment ends, end bands
// and the side-information estimate.
void bsac_layer_layout(const bsac_header &header, const bsac_band_tables &tables, int nch,
                       bsac_layer_geometry *geometry);
// Layer start positions in the frame for a header of h bits (rounded up to bytes) and a frame of
// frame_bits bits.
void bsac_layer_starts(const bsac_header &header, const bsac_band_tables &tables, int32_t h,
                       int32_t frame_bits, bsac_layer_geometry *geometry);

// Layers decoded from a unit of au_bits bits: the base layers, and every enhancement layer that
// starts within the unit.
int bsac_layers_present(const bsac_layer_geometry &geometry, int32_t au_bits);

// Everything the layers decode into; cleared per frame.
struct bsac_layer_state {
    bsac_acdec ac;
    int32_t nch;
    int32_t sba_mode;
    int32_t group_line[8];  // first line of each group: its first window times the window's lines
    uint8_t cband_si[2][8][32];
    // Per channel and line (short windows: the group's interleaved index after its first window).
    int32_t value[2][1024];
    int32_t plane[2][1024];
    int32_t upper[2][1024];
    uint8_t sign_done[2][1024];
    // Per channel and 4-line vector.
    uint8_t seen[2][256];
    uint8_t now[2][256];
    // Side information by group * max_sfb + band.
    int32_t scalefactor[2][136];
    uint8_t noise_flag[2][136];
    uint8_t ms_used[136];
    uint8_t stereo_info[136];
    uint8_t noise_phase[136];
    int32_t leftover[bsac_max_layers];
    int32_t segment_position[bsac_max_layers];
};

void bsac_layer_state_clear(bsac_layer_state *state);

inline int bsac_msb_of(int cband_si) {
    return cband_si < 15 ? (cband_si + 1) / 2 : cband_si - 7;
}

// Decodes bit planes from the highest pending one down to `lowest_plane` for the lines
// [start_line[g], end_line[g]) of groups first..end-1, within `budget` bits. Returns the bits used.
int bsac_decode_bit_slices(bsac_layer_state *state, int first_group, int end_group, const int32_t *start_line,
                           const int32_t *end_line, int lowest_plane, int budget);

// Decodes the frame's layers from the reader (positioned after the header). au_bits bounds the
// layers present.
void bsac_decode_layers(bsac_layer_state *state, const bsac_header &header, const bsac_band_tables &tables,
                        bsac_frame_reader *reader, int32_t au_bits, int nch);
