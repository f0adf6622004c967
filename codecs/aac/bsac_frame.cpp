// BSAC band tables, frame header and frame reconstruction order.

#include "codecs/aac/bsac_frame.h"

#include <algorithm>
#include <cmath>

#include "codecs/aac/bsac_layers.h"
#include "codecs/aac/bsac_tools.h"
#include "codecs/aac/tns_reader.h"

// Turns an access unit's header and layers into reconstructed spectra. The band tables are set up
// once per stream and then read by the header, layer and reconstruction steps. For each frame,
// bsac_parse_frame reads the header, clears the layer state, lets bsac_decode_layers fill it, and
// then builds and reshapes the spectra in a fixed order, working from the header and that state.
// The layer sizes computed here are bit positions, which bsac_layer_starts uses as upper limits
// for where enhancement layers begin.
void bsac_init_layer_sizes(int32_t *layer_size, int32_t sample_rate, int32_t frame_length) {
    for (int n = 0; n < 100; ++n) {
        const double bits =
            std::floor(static_cast<double>(frame_length) * (16000.0 + 1000.0 * n) / sample_rate);
        // At 48000 Hz with 1024 lines, layer 0 gives 341.33, floored to 341; that holds 42 whole
        // bytes, so the size is 42 * 16 = 672.
        layer_size[n] = 16 * static_cast<int32_t>(std::floor(bits / 8));
    }
}

bool bsac_setup_band_tables(bsac_band_tables *tables, int32_t sample_rate, int32_t frame_length) {
    // Both checks come before the tables are written, so a false return leaves the caller's tables
    // as they were.
    if (frame_length != 1024 && frame_length != 960) return false;
    int index = -1;
    for (int i = 0; i < 12; ++i) {
        if (aac_sample_rates[i] == sample_rate) index = i;
    }
    if (index < 0) return false;
    *tables = bsac_band_tables{};
    tables->sample_rate = sample_rate;
    tables->sf_index = index;
    tables->frame_length = frame_length;
    tables->short_length = frame_length / 8;
    const bool frames_960 = frame_length == 960;
    const AacBandOffsets &long_bands = (frames_960 ? aac_swb_offset_long_960 : aac_swb_offset_long)[index];
    const AacBandOffsets &short_bands = (frames_960 ? aac_swb_offset_short_120 : aac_swb_offset_short)[index];
    tables->long_count = long_bands.count;
    tables->short_count = short_bands.count;
    // One more entry than there are bands is copied: the last one is the end of the final band,
    // which bsac_group_offset reads when band equals the count.
    std::copy(long_bands.offset, long_bands.offset + long_bands.count + 1, tables->long_offset);
    std::copy(short_bands.offset, short_bands.offset + short_bands.count + 1, tables->short_offset);
    tables->tns_max_long = aac_tns_max_bands[index][0];
    tables->tns_max_short = aac_tns_max_bands[index][1];
    bsac_init_layer_sizes(tables->layer_size, sample_rate, frame_length);
    return true;
}

int bsac_read_header(bsac_frame_reader *reader, const bsac_band_tables &tables, int nch,
                     bsac_header *header) {
    bsac_header &hd = *header;
    hd = bsac_header{};
    // Each call advances the reader, so the order of the reads below is the bit layout itself and
    // must not be rearranged.
    auto get = [&](int n) { return static_cast<int32_t>(bsac_frame_get_bits(reader, n)); };
    hd.frame_length = get(11);
    if (hd.frame_length == 0) return bsac_err_frame;
    hd.header_length = get(4);
    hd.sba_mode = get(1);
    hd.top_layer = get(6);
    hd.base_snf_thr = get(2);
    for (int c = 0; c < nch; ++c) hd.max_scalefactor[c] = get(8);
    hd.base_band = get(5);
    for (int c = 0; c < nch; ++c) {
        hd.cband_si_type[c] = get(5);
        hd.base_scf_model[c] = get(3);
        hd.enh_scf_model[c] = get(3);
        hd.max_sfb_si_len[c] = get(4);
    }
    get(1);  // reserved_bit
    hd.window_sequence = get(2);
    hd.window_shape = get(1);
    // The width of max_sfb depends on the window sequence, which therefore has to be read first.
    const bool short_windows = bsac_is_short(hd);
    hd.max_sfb = get(short_windows ? 4 : 6);
    // Six bits can say 63, more than the offset tables hold, so a larger value than the band count
    // ends the frame here.
    if (hd.max_sfb > (short_windows ? tables.short_count : tables.long_count)) return bsac_err_frame;
    hd.group_count = 1;
    hd.group_len[0] = 1;
    hd.group_first[0] = 0;
    if (short_windows) {
        // One bit for each of windows 1 to 7: 1 joins the current group, 0 opens a new one. Bits 1
        // 1 0 1 0 0 1 give lengths 3, 2, 1, 2 and first windows 0, 3, 5, 6; the lengths add up to
        // 8.
        for (int b = 0; b < 7; ++b) {
            if (get(1)) {
                ++hd.group_len[hd.group_count - 1];
            } else {
                hd.group_first[hd.group_count] = b + 1;
                hd.group_len[hd.group_count++] = 1;
            }
        }
    }
    hd.pns_data_present = get(1);
    hd.pns_start_sfb = hd.pns_data_present ? get(6) : 63;
    if (nch == 2) hd.ms_mask_present = get(2);
    for (int c = 0; c < nch; ++c) {
        hd.tns_data_present[c] = get(1);
        if (hd.tns_data_present[c]) {
            aac_read_tns_data([reader](int n) { return bsac_frame_get_bits(reader, n); }, short_windows,
                              short_windows ? tables.short_count : tables.long_count, hd.tns[c]);
        }
        // Read even though the reconstruction below does not use it, because the next channel's
        // fields follow it.
        hd.ltp_data_present[c] = get(1);
    }
    hd.header_bits = bsac_frame_bits_read(*reader);
    return bsac_ok;
}

void bsac_restore_window_order(const bsac_header &header, int window_lines, int32_t *values) {
    int32_t ordered[1024] = {};
    const int n = window_lines;
    for (int g = 0; g < header.group_count; ++g) {
        const int first = header.group_first[g], length = header.group_len[g];
        for (int v = 0; v < n / 4; ++v) {
            for (int w = 0; w < length; ++w) {
                for (int k = 0; k < 4; ++k) {
                    // With first = 3, length = 2, n = 128 and v = w = 1, k = 2, the value at 384 +
                    // 8 + 4 + 2 = 398 moves to 4 * 128 + 4 + 2 = 518.
                    ordered[(first + w) * n + 4 * v + k] = values[first * n + 4 * length * v + 4 * w + k];
                }
            }
        }
    }
    std::copy(ordered, ordered + 1024, values);
}

int bsac_parse_frame(bsac_layer_state *state, bsac_noise_state *noise, const AacTables &core_tables,
                     const bsac_band_tables &tables, bsac_frame_reader *reader, int32_t au_bytes, int nch,
                     int32_t *spectrum[2], int32_t window_sequence[2], int32_t window_shape[2]) {
    bsac_header header;
    if (bsac_read_header(reader, tables, nch, &header) != bsac_ok) return bsac_err_frame;
    // Flags, planes and values of the previous frame must be gone before the layers are decoded,
    // since the layer code sets many of them only where the stream says so.
    bsac_layer_state_clear(state);
    bsac_decode_layers(state, header, tables, reader, au_bytes * 8, nch);
    // Checked before reconstruction starts, so this failure leaves the caller's spectra and window
    // fields unwritten.
    if (state->ac.overflow) return bsac_err_frame;
    if (bsac_is_short(header)) {
        for (int c = 0; c < nch; ++c) bsac_restore_window_order(header, tables.short_length, state->value[c]);
    }
    for (int c = 0; c < nch; ++c) {
        bsac_dequantize(core_tables, header, tables, state->scalefactor[c], state->value[c],
                        state->stereo_info, spectrum[c], c);
    }
    if (nch == 2 && header.ms_mask_present != 0) {
        // In mode 2 the layers read no per-band flags, so the M/S flag of each band is set here
        // before the shared M/S step.
        if (header.ms_mask_present == 2) std::fill(state->ms_used, state->ms_used + 136, 1);
        bsac_ms_stereo(header, tables, spectrum, state->ms_used);
    }
    if (header.pns_data_present) bsac_pns(noise, header, tables, *state, spectrum, nch);
    // In bands marked by stereo_info, the second channel's scalefactors hold the signed values
    // decoded for intensity, which is why they are passed here.
    if (nch == 2 && header.ms_mask_present == 3) {
        bsac_intensity_stereo(header, tables, spectrum, state->scalefactor[1], state->stereo_info);
    }
    for (int c = 0; c < nch; ++c) {
        // Runs last, on each channel's finished spectrum, after noise and stereo have filled it.
        if (header.tns_data_present[c]) bsac_tns_channel(core_tables, header, tables, spectrum[c], c);
        window_sequence[c] = header.window_sequence;
        window_shape[c] = header.window_shape;
    }
    return bsac_ok;
}
