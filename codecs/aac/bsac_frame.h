#pragma once
// The BSAC frame: its band tables, its fixed header and the order in which a frame's spectra are
// reconstructed (layers, short-window line order, inverse quantisation, M/S, noise, intensity, TNS).

#include <algorithm>
#include <cstdint>

#include "codecs/aac/bsac_bitbuf.h"
#include "codecs/aac/state.h"

// Band tables and the nominal layer ends of one stream.
struct bsac_band_tables {
    int32_t sample_rate = 0;
    int32_t sf_index = 0;
    int32_t frame_length = 1024;
    int32_t short_length = 128;
    int32_t long_count = 0, short_count = 0;
    uint16_t long_offset[52] = {};
    uint16_t short_offset[16] = {};
    int32_t tns_max_long = 0, tns_max_short = 0;
    int32_t layer_size[100] = {};
};

// Fills the tables for a sampling rate of the standard's list and 1024- or 960-sample frames (the
// standard's 960/120-line bands); false otherwise.
bool bsac_setup_band_tables(bsac_band_tables *tables, int32_t sample_rate, int32_t frame_length);
void bsac_init_layer_sizes(int32_t *layer_size, int32_t sample_rate, int32_t frame_length);

struct bsac_header {
    int32_t frame_length = 0;  // bytes
    int32_t header_length = 0;
    int32_t sba_mode = 0;
    int32_t top_layer = 0;
    int32_t base_snf_thr = 0;
    int32_t max_scalefactor[2] = {};
    int32_t base_band = 0;
    int32_t cband_si_type[2] = {}, base_scf_model[2] = {}, enh_scf_model[2] = {}, max_sfb_si_len[2] = {};
    int32_t window_sequence = 0, window_shape = 0;
    int32_t max_sfb = 0;
    int32_t pns_data_present = 0, pns_start_sfb = 63;
    int32_t ms_mask_present = 0;
    int32_t tns_data_present[2] = {}, ltp_data_present[2] = {};
    aacplus_tns_window tns[2][8] = {};
    int32_t group_count = 1;
    int32_t group_len[8] = {1};
    int32_t group_first[8] = {};  // first window of each group
    int32_t header_bits = 0;      // bits read for the header
};

inline bool bsac_is_short(const bsac_header &header) {
    return header.window_sequence == eight_short_sequence;
}
// Window groups: one for long windows, the count read (held to 1..8) for short ones.
inline int bsac_group_count(const bsac_header &header) {
    return bsac_is_short(header) ? std::clamp<int32_t>(header.group_count, 1, 8) : 1;
}

// Results of a frame parse besides the spectra.
enum { bsac_ok = 0, bsac_err_frame = 1 };

// Reads the header; bsac_err_frame for a zero frame length or a max_sfb beyond the band count.
int bsac_read_header(bsac_frame_reader *reader, const bsac_band_tables &tables, int nch, bsac_header *header);

// Short windows of `window_lines` lines (128, or 120 in 960-sample frames) lie that many lines
// apart, in the layers as in the spectrum. Each group's lines arrive interleaved by fours over its
// windows (line 4v + k of window F + w at F * n + 4 * length * v + 4 * w + k); this puts them in
// window order.
void bsac_restore_window_order(const bsac_header &header, int window_lines, int32_t *values);

struct bsac_layer_state;
struct bsac_noise_state;

// Parses and reconstructs one frame of `au_bytes` bytes into 1024 lines per channel (lines past a
// 960-sample frame's stay zero); the window
// fields of both channels are the frame's.
int bsac_parse_frame(bsac_layer_state *state, bsac_noise_state *noise, const AacTables &core_tables,
                     const bsac_band_tables &tables, bsac_frame_reader *reader, int32_t au_bytes, int nch,
                     int32_t *spectrum[2], int32_t window_sequence[2], int32_t window_shape[2]);
