// The raw_data_block of AAC LC: element loop, channel map, individual_channel_stream side
// information, spectral data, and the channel processing after each element.

#include "codecs/aac/raw_data_block.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codecs/aac/huffman.h"
#include "codecs/aac/sbr_decoder.h"
#include "codecs/aac/synth.h"
#include "codecs/aac/tns_reader.h"

namespace {
// Decodes one AAC block into planar PCM. aacplus_raw_data_block loops over the elements: each
// channel element is given entries in the channel map, its side information and spectrum are read
// and dequantised, and process_channels then applies stereo tools, TNS and the filterbank. The
// state carries the bit reader, channel map, noise seed, window history and overlap, so blocks
// must be decoded in stream order. aacplus_block_elements runs the same readers only to list the
// elements, and changes that state too.
enum { id_sce = 0, id_cpe = 1, id_cce = 2, id_lfe = 3, id_dse = 4, id_pce = 5, id_fil = 6, id_end = 7 };
enum { zero_hcb = 0, first_pair_hcb = 5, esc_hcb = 11, reserved_hcb = 12, noise_hcb = 13 };
enum { intensity_hcb2 = 14, intensity_hcb = 15 };

uint32_t state_bits(aacplus_state *state, int n) {
    return aac_get_bits(&state->bits, n);
}

bool is_short(const aacplus_window_fields &wf) {
    return wf.sequence == eight_short_sequence;
}

const AacBandOffsets &band_table(const aacplus_state *state, const aacplus_window_fields &wf) {
    return is_short(wf) ? aac_swb_offset_short[state->sf_index] : aac_swb_offset_long[state->sf_index];
}

// ---- channel map ----

void map_reset(aacplus_state *state) {
    aacplus_channel_map &map = state->map;
    for (aacplus_channel_entry &entry : map.entry) entry.used = 0;
    // A map built from a program config element survives from block to block and only has its used
    // marks cleared. An implicit map is rebuilt from the elements as they arrive, so its counts
    // restart at zero.
    if (state->implicit_map) {
        map.channel_count = 0;
        map.front = map.side = map.back = map.lfe = 0;
        map.entry[0] = aacplus_channel_entry{};
        map.entry[1] = aacplus_channel_entry{};
        state->pair_seen = 0;
        // The previous block's count is kept before this block starts its own.
        map.prev_leading_single = map.leading_single;
        map.leading_single = 0;
    }
}

// The channels each position takes: the core delivers two front channels and nothing else.
enum map_position { position_front, position_side, position_back, position_lfe };
constexpr int position_channels[4] = {2, 0, 0, 0};

int map_assign(aacplus_state *state, bool pair, int tag, map_position position, int common_window) {
    aacplus_channel_map &map = state->map;
    int32_t *const counts[4] = {&map.front, &map.side, &map.back, &map.lfe};
    const int n = pair ? 2 : 1;
    // The budget is checked before anything is changed, so a refusal leaves the map as it was.
    // After one single element a pair needs 1 + 2 channels, which exceeds 2 and fails; a side,
    // back or LFE position fails at once with its budget of 0.
    if (*counts[position] + n > position_channels[position]) return -1;
    const int i = map.channel_count;
    *counts[position] += n;
    map.channel_count += n;
    aacplus_channel_entry &first = map.entry[i];
    first = aacplus_channel_entry{1, 1, tag, pair ? 1 : 0, common_window, pair ? 1 : 0, pair ? i + 1 : i, i};
    if (pair) {
        // With a common window both entries name the same window record, so what is read once
        // serves both channels. Otherwise the second channel has a record of its own.
        map.entry[i + 1] =
            aacplus_channel_entry{1, 1, tag, 1, common_window, 1, i, common_window ? i : i + 1};
    }
    return i;
}

// The entry an SCE, CPE or LFE goes to; -1 when it does not fit the two channels.
int map_element(aacplus_state *state, int id, int tag, int common_window) {
    aacplus_channel_map &map = state->map;
    const bool pair = id == id_cpe;
    if (!state->implicit_map) {
        for (int i = 0; i < 2; ++i) {
            aacplus_channel_entry &entry = map.entry[i];
            // With an explicit map an element must match an announced entry in kind and tag, and
            // the used mark stops the same element from being accepted twice in a block.
            if (!entry.present || entry.used || entry.is_pair != (pair ? 1 : 0) || entry.tag != tag) continue;
            // A pair is expected to occupy entries 0 and 1, as the lines below address the second
            // one directly.
            if (pair && i != 0) return -1;
            entry.used = 1;
            entry.common_window = common_window;
            if (pair) {
                map.entry[1].used = 1;
                map.entry[1].common_window = common_window;
                // The program config element cannot tell whether a pair shares its window, so the
                // sharing is settled anew for each block.
                map.entry[1].channel_index = common_window ? 0 : 1;
            }
            return i;
        }
        return -1;
    }
    if (id == id_lfe) return map_assign(state, false, tag, position_lfe, 0);
    if (map.channel_count > 1) return -1;
    if (pair) {
        state->pair_seen = 1;
    } else if (!state->pair_seen) {
        // Counts the single elements that come before the first pair of the block.
        ++map.leading_single;
    }
    return map_assign(state, pair, tag, position_front, common_window);
}

// ---- ics_info, sections, scalefactors ----

struct ChannelData {
    int max_sfb;
    int num_swb;
    int group_count;
    int group_len[8];
    uint8_t cb[8][52];  // by group and band
    int16_t sf[8][52];
};

bool read_ics_info(aacplus_state *state, aacplus_window_fields *wf) {
    state_bits(state, 1);  // ics_reserved_bit
    wf->sequence = static_cast<uint8_t>(state_bits(state, 2));
    wf->shape = static_cast<uint8_t>(state_bits(state, 1));
    if (is_short(*wf)) {
        wf->max_sfb = static_cast<uint8_t>(state_bits(state, 4));
        const uint32_t grouping = state_bits(state, 7);
        wf->group_count = 1;
        wf->group_len[0] = 1;
        for (int w = 1; w < 8; ++w) {
            // A set bit joins window w to the group before it, and a clear bit opens a new group.
            // The highest of the seven bits belongs to window 1. Grouping 1100110 gives lengths 3,
            // 1, 3 and 1, and the lengths add up to 8 whatever the bits are.
            if (grouping & (1u << (7 - w))) {
                ++wf->group_len[wf->group_count - 1];
            } else {
                wf->group_len[wf->group_count++] = 1;
            }
        }
    } else {
        wf->max_sfb = static_cast<uint8_t>(state_bits(state, 6));
        wf->group_count = 1;
        wf->group_len[0] = 1;
        if (state_bits(state, 1)) return false;  // predictor_data_present: no prediction in LC
    }
    if (state->bits.end_of_data) return false;
    // Six bits can say 63 bands, more than the band table has. The later loops index their band
    // arrays by max_sfb, so it has to be bounded here.
    return wf->max_sfb <= band_table(state, *wf).count;
}

bool read_section_data(aacplus_state *state, const aacplus_window_fields &wf, ChannelData *cd) {
    const int length_bits = is_short(wf) ? 3 : 5;
    // An increment of all ones means that another follows. With long windows a section of 40 bands
    // is coded as 31 and 9, and one of exactly 31 as 31 and 0.
    const int escape = (1 << length_bits) - 1;
    for (int g = 0; g < cd->group_count; ++g) {
        int k = 0;
        while (k < cd->max_sfb) {
            const int cb = static_cast<int>(state_bits(state, 4));
            int length = 0;
            int increment;
            do {
                increment = static_cast<int>(state_bits(state, length_bits));
                // The bound on length stops a run of escapes soon after it has passed the last
                // band.
                length += increment;
            } while (increment == escape && !state->bits.end_of_data && length <= cd->max_sfb);
            // A zero length would leave k in place, and a section past max_sfb would write beyond
            // the bands in use.
            if (state->bits.end_of_data || length == 0 || k + length > cd->max_sfb) return false;
            if (cb == reserved_hcb) return false;
            for (int b = k; b < k + length; ++b) cd->cb[g][b] = static_cast<uint8_t>(cb);
            k += length;
        }
        // Bands above max_sfb are marked as zero so that later steps can walk every band without
        // asking for max_sfb.
        for (int b = cd->max_sfb; b < cd->num_swb; ++b) cd->cb[g][b] = zero_hcb;
    }
    return true;
}

// Three running values share one pass: spectral scalefactors start at global_gain, intensity
// positions at 0 and noise energies at global_gain - 90. A band moves only the value of its own
// kind, so with global_gain 120 and differences +2 and -5 two spectral bands get 122 and 117, even
// with a noise band between them.
bool read_scalefactors(aacplus_state *state, int global_gain, ChannelData *cd) {
    const AacTables &tables = *state->tables;
    int accumulator = global_gain;
    int position = 0;
    int noise_energy = global_gain - 90;
    bool first_noise = true;
    for (int g = 0; g < cd->group_count; ++g) {
        for (int b = 0; b < cd->num_swb; ++b) {
            const int cb = cd->cb[g][b];
            if (b >= cd->max_sfb || cb == zero_hcb) {
                cd->sf[g][b] = 0;
            } else if (cb == noise_hcb) {
                if (first_noise) {
                    // The first noise band is sent as a plain 9-bit number offset by 256, the
                    // later ones as Huffman differences. With global_gain 150 and a raw value of
                    // 260 the energy is 60 + 4 = 64.
                    noise_energy += static_cast<int>(state_bits(state, 9)) - 256;
                    first_noise = false;
                } else {
                    const int delta = aac_huff_sf_delta(&state->bits, tables);
                    // aac_huff_sf_delta returns 1000 when no codeword could be read, which this
                    // range test catches.
                    if (delta < -60 || delta > 60) return false;
                    noise_energy += delta;
                }
                cd->sf[g][b] = static_cast<int16_t>(noise_energy);
            } else if (cb == intensity_hcb || cb == intensity_hcb2) {
                const int delta = aac_huff_sf_delta(&state->bits, tables);
                if (delta < -60 || delta > 60) return false;
                position += delta;
                cd->sf[g][b] = static_cast<int16_t>(position);
            } else {
                const int delta = aac_huff_sf_delta(&state->bits, tables);
                if (delta < -60 || delta > 60) return false;
                accumulator += delta;
                if (accumulator < 0 || accumulator > 255) return false;
                cd->sf[g][b] = static_cast<int16_t>(accumulator);
            }
        }
    }
    return true;
}

bool read_pulse_data(aacplus_state *state, int num_swb) {
    aacplus_pulse &pulse = state->pulse;
    pulse.count = static_cast<int>(state_bits(state, 2)) + 1;
    pulse.start_sfb = static_cast<int>(state_bits(state, 6));
    for (int i = 0; i < pulse.count; ++i) {
        pulse.offset[i] = static_cast<int>(state_bits(state, 5));
        pulse.amp[i] = static_cast<int>(state_bits(state, 4));
    }
    // start_sfb has six bits and later indexes the band table in apply_pulses, so it is bounded
    // here.
    return !state->bits.end_of_data && pulse.start_sfb < num_swb;
}

// ---- spectral data ----

bool read_spectral_data(aacplus_state *state, const aacplus_window_fields &wf, const ChannelData &cd,
                        int32_t *spectrum) {
    const AacTables &tables = *state->tables;
    const AacBandOffsets &bands = band_table(state, wf);
    const bool short_windows = is_short(wf);
    // Short windows are decoded into a scratch buffer in coded order and sorted afterwards; a long
    // window goes straight to its place.
    int32_t *coded = short_windows ? state->work->grouped : spectrum;
    std::fill(coded, coded + 1024, 0);
    int group_start = 0;
    for (int g = 0; g < cd.group_count; ++g) {
        const int group_len = cd.group_len[g];
        for (int b = 0; b < cd.max_sfb; ++b) {
            const int cb = cd.cb[g][b];
            // Within a group the same band of all its windows lies together. For a group of 3
            // windows, a band from offset 4 to 8 starts 12 lines into the group and holds 12
            // lines.
            const int start = group_start + bands.offset[b] * group_len;
            const int count = (bands.offset[b + 1] - bands.offset[b]) * group_len;
            // Zero, noise and intensity bands carry no codewords. They keep the zeros from the
            // fill above until noise or intensity processing writes them.
            if (cb == zero_hcb || cb >= noise_hcb) continue;
            if (!aac_huff_spectral(&state->bits, tables, cb, coded + start, count)) return false;
        }
        // Advances past all bands of the group, including those above max_sfb, so the next group
        // starts at its full position.
        group_start += bands.offset[bands.count] * group_len;
    }
    if (!short_windows) return true;
    // Grouped order (group, band, window, line) into window order (window, band, line).
    int at = 0;
    int window = 0;
    for (int g = 0; g < cd.group_count; ++g) {
        for (int b = 0; b < bands.count; ++b) {
            const int width = bands.offset[b + 1] - bands.offset[b];
            for (int w = 0; w < cd.group_len[g]; ++w) {
                std::memcpy(spectrum + 128 * (window + w) + bands.offset[b], coded + at,
                            sizeof(int32_t) * width);
                at += width;
            }
        }
        window += cd.group_len[g];
    }
    return true;
}

bool apply_pulses(aacplus_state *state, const AacBandOffsets &bands, int32_t *spectrum) {
    const aacplus_pulse &pulse = state->pulse;
    int k = bands.offset[pulse.start_sfb];
    for (int i = 0; i < pulse.count; ++i) {
        // Offsets add up: each pulse is placed relative to the one before, and the first relative
        // to the start of its band.
        k += pulse.offset[i];
        if (k >= 1024) return false;
        // A pulse raises the magnitude and keeps the sign. A line of 0 counts as negative, so a
        // pulse of 3 turns it into -3.
        spectrum[k] = spectrum[k] > 0 ? spectrum[k] + pulse.amp[i] : spectrum[k] - pulse.amp[i];
        // Holds the sum to the largest magnitude that an escape code can express.
        if (spectrum[k] > 8191 || spectrum[k] < -8191) return false;
    }
    return true;
}

// A noise band's lines: random values at the band's energy. The second channel of a pair with M/S
// on a band where both channels are noise takes the first channel's noise again.
void substitute_noise(aacplus_state *state, bool shared, int band, int32_t *lines, int count, int energy,
                      int exponent) {
    // The seed in use before each band is remembered, so that a shared band can replay the same
    // random sequence. Replaying does not advance the running seed; its scaling still uses the
    // second channel's own energy.
    int32_t seed = state->noise_seed;
    if (shared) {
        seed = state->noise_band_seed[band];
    } else {
        state->noise_band_seed[band] = seed;
    }
    aacplus_noise_fill(lines, count, &seed);
    if (!shared) state->noise_seed = seed;
    aacplus_noise_scale(lines, count, energy - 4 * (exponent - 22));
}

void dequantise(aacplus_state *state, const aacplus_window_fields &wf, const ChannelData &cd, int ch) {
    const AacBandOffsets &bands = band_table(state, wf);
    const bool short_windows = is_short(wf);
    const int exponent = short_windows ? aacplus_exponent_short : aacplus_exponent_long;
    int32_t *spectrum = state->spectrum[ch];
    const aacplus_channel_entry &entry = state->map.entry[ch];
    // Sharing noise needs the first channel's codebooks, so it applies only to the later entry of
    // a pair with a common window. read_channel_streams reads the entries in rising order, which
    // has those codebooks in place by then.
    const bool second_of_pair = entry.is_pair && entry.common_window && entry.partner < ch;
    int window = 0;
    for (int g = 0; g < cd.group_count; ++g) {
        for (int w = 0; w < cd.group_len[g]; ++w, ++window) {
            for (int b = 0; b < bands.count; ++b) {
                const int cb = cd.cb[g][b];
                // Codebooks and scalefactors are spread from groups to single windows, because
                // joint_stereo runs after cd has gone and looks them up by window.
                state->band_cb[ch][window * bands.count + b] = static_cast<uint8_t>(cb);
                state->scalefactors[ch][window * bands.count + b] = cd.sf[g][b];
                int32_t *lines = spectrum + (short_windows ? 128 * window : 0) + bands.offset[b];
                const int i = window * bands.count + b;
                if (cb == noise_hcb) {
                    const bool shared = second_of_pair && wf.ms_mask_present != 0 &&
                                        wf.ms_used[g * bands.count + b] != 0 &&
                                        state->band_cb[entry.partner][i] == noise_hcb;
                    substitute_noise(state, shared, i, lines, bands.offset[b + 1] - bands.offset[b],
                                     cd.sf[g][b], exponent);
                    continue;
                }
                // Intensity bands are left at zero here; joint_stereo fills them from the left
                // channel.
                if (cb == zero_hcb || cb > esc_hcb) continue;
                // 100 is the scalefactor at which the gain is one, so it is taken off before
                // scaling.
                aacplus_dequant_band(*state->tables, lines, bands.offset[b + 1] - bands.offset[b],
                                     cd.sf[g][b] - 100, exponent);
            }
        }
    }
}

bool read_ics(aacplus_state *state, int ch, int common_window, aacplus_window_fields *wf) {
    const int global_gain = static_cast<int>(state_bits(state, 8));
    // With a common window read_channel_streams has already read this information for both
    // channels, and the stream does not repeat it.
    if (!common_window && !read_ics_info(state, wf)) return false;
    ChannelData cd;
    cd.max_sfb = wf->max_sfb;
    cd.num_swb = band_table(state, *wf).count;
    cd.group_count = wf->group_count;
    for (int g = 0; g < 8; ++g) cd.group_len[g] = g < wf->group_count ? wf->group_len[g] : 0;
    if (!read_section_data(state, *wf, &cd)) return false;
    if (!read_scalefactors(state, global_gain, &cd)) return false;
    state->pulse.present = static_cast<int32_t>(state_bits(state, 1));
    if (state->pulse.present) {
        // Pulses are positions on a single run of 1024 lines, so a block of short windows that
        // claims them is refused.
        if (is_short(*wf)) return false;
        if (!read_pulse_data(state, cd.num_swb)) return false;
    }
    aacplus_tns_data *tns = state->tns[ch];
    *tns = aacplus_tns_data{};
    tns->window_count = is_short(*wf) ? 8 : 1;
    if (state_bits(state, 1)) {
        aac_read_tns_data([state](int n) { return state_bits(state, n); }, is_short(*wf),
                          band_table(state, *wf).count, tns->window);
    }
    if (state_bits(state, 1)) return false;  // gain_control_data_present: no gain control in LC
    if (state->bits.end_of_data) return false;
    int32_t *spectrum = state->spectrum[ch];
    if (!read_spectral_data(state, *wf, cd, spectrum)) return false;
    // Pulses are added to the quantised integers, so this has to come before dequantise.
    if (state->pulse.present && !apply_pulses(state, band_table(state, *wf), spectrum)) return false;
    dequantise(state, *wf, cd, ch);
    return true;
}

int read_ms_data(aacplus_state *state, aacplus_window_fields *wf) {
    const int present = static_cast<int>(state_bits(state, 2));
    const int num_swb = band_table(state, *wf).count;
    // Cleared so that no bit of an earlier block survives when the mask is absent or covers fewer
    // bands.
    std::memset(wf->ms_used, 0, sizeof(wf->ms_used));
    if (present == 3) return -1;
    for (int g = 0; g < wf->group_count; ++g) {
        for (int b = 0; b < num_swb; ++b) {
            // Value 2 switches M/S on for every band without sending bits, and value 1 sends one
            // bit for each group and band below max_sfb. The index uses num_swb, the same stride
            // with which dequantise and joint_stereo read it.
            if (present == 2) {
                wf->ms_used[g * num_swb + b] = 1;
            } else if (present == 1 && b < wf->max_sfb) {
                wf->ms_used[g * num_swb + b] = static_cast<uint8_t>(state_bits(state, 1));
            }
        }
    }
    return present;
}

// Reads the channel streams of an SCE, CPE or LFE whose tag and window flag are read, into the
// entry (and for a pair the next) that the map gave it.
int read_channel_streams(aacplus_state *state, int id, int entry, int common_window, int *first, int *last) {
    *first = entry;
    *last = id == id_cpe ? entry + 1 : entry;
    aacplus_window_fields *first_wf = &state->window[state->map.entry[entry].channel_index];
    // A block without a common window sends no mask, so a mask left from the block before must not
    // take effect.
    first_wf->ms_mask_present = 0;
    if (id == id_cpe) {
        state->window[state->map.entry[entry + 1].channel_index].ms_mask_present = 0;
        if (common_window) {
            if (!read_ics_info(state, first_wf)) return -1;
            const int ms = read_ms_data(state, first_wf);
            if (ms < 0) return -1;
            first_wf->ms_mask_present = static_cast<uint8_t>(ms);
        }
    }
    for (int ch = *first; ch <= *last; ++ch) {
        std::fill(state->spectrum[ch], state->spectrum[ch] + 1024, 0);
        aacplus_window_fields *wf = &state->window[state->map.entry[ch].channel_index];
        if (!read_ics(state, ch, common_window, wf)) return -1;
    }
    return 0;
}

// The element's entries first..last; -1 on failure.
int decode_channel_element(aacplus_state *state, int id, int *first, int *last) {
    const int tag = static_cast<int>(state_bits(state, 4));
    const int common_window = id == id_cpe ? static_cast<int>(state_bits(state, 1)) : 0;
    // Tested before the map is touched, so a truncated element does not claim an entry.
    if (state->bits.end_of_data) return -1;
    const int entry = map_element(state, id, tag, common_window);
    if (entry < 0) return -1;
    return read_channel_streams(state, id, entry, common_window, first, last);
}

// ---- channel processing ----

void joint_stereo(aacplus_state *state, int first, int second) {
    // With a common window both references name the same record. Without one the mask is off, but
    // intensity bands may still occur, so the second channel's layout drives the loop.
    const aacplus_window_fields &wf = state->window[state->map.entry[first].channel_index];
    const aacplus_window_fields &wf2 = state->window[state->map.entry[second].channel_index];
    const AacBandOffsets &bands = band_table(state, wf2);
    const int window_length = is_short(wf2) ? 128 : 1024;
    int32_t *left = state->spectrum[first];
    int32_t *right = state->spectrum[second];
    uint8_t *right_cb = state->band_cb[second];
    int window = 0;
    for (int g = 0; g < wf2.group_count; ++g) {
        for (int w = 0; w < wf2.group_len[g]; ++w, ++window) {
            const int base = window * window_length;
            for (int b = 0; b < bands.count; ++b) {
                const int lo = base + bands.offset[b];
                const int width = bands.offset[b + 1] - bands.offset[b];
                uint8_t &cb = right_cb[window * bands.count + b];
                const bool ms = wf.ms_mask_present != 0 && wf.ms_used[g * bands.count + b] != 0;
                // No M/S on a band where either channel is noise.
                const bool noise =
                    cb == noise_hcb || state->band_cb[first][window * bands.count + b] == noise_hcb;
                if (cb == intensity_hcb || cb == intensity_hcb2) {
                    // With a per-band mask, the M/S bit turns the intensity direction round.
                    bool out_of_phase = cb == intensity_hcb2;
                    // Only a per-band mask can flip the direction. With value 2 all bits are set
                    // without having been sent, so they must not reverse every intensity band.
                    if (ms && wf.ms_mask_present == 1) out_of_phase = !out_of_phase;
                    aacplus_intensity_band(left + lo, right + lo, width,
                                           state->scalefactors[second][window * bands.count + b],
                                           out_of_phase);
                } else if (ms && !noise) {
                    aacplus_ms_stereo(left + lo, right + lo, width);
                }
            }
        }
    }
}

int process_channels(aacplus_state *state, int16_t *pcm, int first, int last) {
    const aacplus_channel_map &map = state->map;
    // Both spectra of a pair must be complete before this step, and it must come before TNS, which
    // filters each channel separately.
    if (last > first && map.entry[first].is_pair) joint_stereo(state, first, last);
    const AacTables &tables = *state->tables;
    for (int ch = first; ch <= last; ++ch) {
        const aacplus_window_fields &wf = state->window[map.entry[ch].channel_index];
        const bool short_windows = is_short(wf);
        const AacBandOffsets &bands = band_table(state, wf);
        const aacplus_tns_data &tns = *state->tns[ch];
        const int max_bands = aacplus_tns_max_bands(!short_windows, state);
        const int max_order = aacplus_tns_max_order(!short_windows, state);
        for (int w = 0; w < tns.window_count && w < 8; ++w) {
            int32_t *lines = state->spectrum[ch] + (short_windows ? 128 * w : 0);
            // TNS works on the spectrum, so it has to run before the filterbank turns the lines
            // into time samples.
            if (aacplus_tns_filter_window(tables, lines, wf.max_sfb, bands.offset, max_bands, max_order,
                                          tns.window[w]) != 0) {
                return aacplus_err_tns;
            }
        }
        aacplus_window_history &history = state->history[ch];
        if (aacplus_filterbank(tables, wf.sequence, history.sequence, wf.shape, history.shape,
                               state->spectrum[ch], state->work->time, state->work->pcm, state->overlap[ch],
                               state->pcm_width) != 0) {
            return aacplus_err_block_type;
        }
        // Updated after the filterbank, which needs the previous block's sequence and shape next
        // to the current ones to join the two.
        history = aacplus_window_history{wf.sequence, wf.shape};
        // Channels lie 2048 samples apart, the spacing at which aacglue_decode looks for the right
        // channel.
        std::memcpy(pcm + 2048 * ch, state->work->pcm, sizeof(state->work->pcm));
    }
    return 0;
}

// ---- other elements ----

void skip_bytes(aacplus_state *state, int count) {
    for (int i = 0; i < count && !state->bits.end_of_data; ++i) state_bits(state, 8);
}

void read_dse(aacplus_state *state) {
    state_bits(state, 4);  // element_instance_tag
    const bool align = state_bits(state, 1) != 0;
    int count = static_cast<int>(state_bits(state, 8));
    // 255 announces a second length byte that is added on, so 255 and then 10 skip 265 bytes.
    if (count == 255) count += static_cast<int>(state_bits(state, 8));
    if (align) aac_byte_align(&state->bits);
    skip_bytes(state, count);
}

// SBR payloads after an SCE or CPE are kept for the SBR decoder (two per block at most); every
// other fill element is read over.
void read_fill_element(aacplus_state *state, int previous_id) {
    int count = static_cast<int>(state_bits(state, 4));
    // The escape value is counted from 14, so a second field of 20 gives 34 bytes.
    if (count == 15) count = static_cast<int>(state_bits(state, 8)) + 14;
    if (count == 0) return;
    const int type = static_cast<int>(state_bits(state, 4));
    sbrdec_payload_store &store = static_cast<sbrdec_instance *>(state->sbr_instance)->store;
    // The ids of single and pair elements are 0 and 1, so the comparison admits just those two. A
    // fill element that opens the block or follows another fill element is read over.
    if (previous_id <= id_cpe && (type == 13 || type == 14) && count <= sbrdec_max_payload_bytes &&
        store.count <= 1) {
        sbrdec_payload &payload = store.payload[store.count];
        std::memset(payload.bytes, 0, sizeof(payload.bytes));
        // The type took the upper half of the first byte, so only the lower four bits are left for
        // byte 0; count includes that byte.
        payload.bytes[0] = static_cast<uint8_t>(state_bits(state, 4));
        for (int i = 1; i < count; ++i) payload.bytes[i] = static_cast<uint8_t>(state_bits(state, 8));
        payload.element_id = previous_id;
        payload.extension_type = type;
        payload.byte_count = count;
        ++store.count;
        return;
    }
    state_bits(state, 4);
    skip_bytes(state, count - 1);
}

int read_pce_element(aacplus_state *state) {
    aacplus_pce pce;
    if (aacplus_pce_read(&state->bits, &pce) != 0 || pce.object_type != 1) return -1;
    if (state->accepted_pce_tag < 0) state->accepted_pce_tag = pce.element_instance_tag;
    // The first tag accepted stays in force. Elements with another tag are read to keep the reader
    // in step, but do not change the map.
    if (pce.element_instance_tag != state->accepted_pce_tag) return 0;
    if (aacplus_map_from_pce(state, pce) != 0) return -1;
    // From here on map_element matches elements by tag against this layout instead of assigning
    // them in order of arrival.
    state->implicit_map = 0;
    state->remap = 0;
    state->current_pce = pce;
    return 0;
}
}  // namespace

// Replaces the map and the sampling index by those of the element. It fails when the layout needs
// more than two front channels or names a side, back or LFE element; by then the old map is gone,
// so the caller has to treat -1 as fatal for the block.
int aacplus_map_from_pce(aacplus_state *state, const aacplus_pce &pce) {
    // Emptied first, since map_assign checks its budget against the counts already there.
    state->map = aacplus_channel_map{};
    state->map.profile = pce.object_type;
    if (pce.sf_index < 0 || pce.sf_index > 11) return -1;
    state->map.sf_index = pce.sf_index;
    state->sf_index = pce.sf_index;
    for (int i = 0; i < pce.front.count && i < 16; ++i) {
        if (pce.front.is_cpe[i]) break;
        ++state->map.leading_single;
    }
    const std::pair<const aacplus_pce_group *, map_position> groups[] = {{&pce.front, position_front},
                                                                         {&pce.side, position_side},
                                                                         {&pce.back, position_back},
                                                                         {&pce.lfe, position_lfe}};
    for (const auto &[group, position] : groups) {
        for (int i = 0; i < group->count; ++i) {
            if (i >= 16 || map_assign(state, group->is_cpe[i] != 0, group->tag[i], position, 0) < 0)
                return -1;
        }
    }
    // map_assign marks its entries as used, but here they are only announced. Clearing the marks
    // lets the block's elements claim them.
    for (aacplus_channel_entry &entry : state->map.entry) entry.used = 0;
    return 0;
}

// Reads a block without making PCM and lists the id and tag of its channel elements. Returns their
// number, or -1 on a read error, a coupling element or more than max elements. It leaves the map
// in implicit mode, holding only the last channel element.
int aacplus_block_elements(aacplus_state *state, const uint8_t *data, int length, aacplus_element *elements,
                           int max) {
    state->bits.counter = 0;
    aacplus_bits_init(state, data, length);
    static_cast<sbrdec_instance *>(state->sbr_instance)->store.count = 0;
    int count = 0;
    int previous_id = id_end;
    for (;;) {
        const int id = static_cast<int>(state_bits(state, 3));
        if (state->bits.end_of_data) return -1;
        if (id == id_end) return count;
        switch (id) {
            case id_sce:
            case id_cpe:
            case id_lfe: {
                const int tag = static_cast<int>(state_bits(state, 4));
                const int common_window = id == id_cpe ? static_cast<int>(state_bits(state, 1)) : 0;
                // Every element is read through the two entries a layout of its own gives it.
                state->implicit_map = 1;
                map_reset(state);
                // The map restarts for each element, so the two-channel budget limits one element
                // and not the block. An LFE takes a front position here because its own position
                // has no channels.
                const int entry = map_assign(state, id == id_cpe, tag, position_front, common_window);
                int first = 0, last = 0;
                if (count == max || entry < 0 ||
                    read_channel_streams(state, id, entry, common_window, &first, &last) != 0)
                    return -1;
                elements[count++] = aacplus_element{id, tag};
                break;
            }
            case id_cce:
                return -1;
            case id_dse:
                read_dse(state);
                break;
            case id_pce: {
                aacplus_pce pce;
                // Read only to get past it; its layout is not applied.
                if (aacplus_pce_read(&state->bits, &pce, true) != 0) return -1;
                break;
            }
            case id_fil:
                read_fill_element(state, previous_id);
                break;
        }
        previous_id = id;
    }
}

int aacplus_tns_max_bands(int long_window, const aacplus_state *state) {
    const int ssr = state->map.profile == 2 ? 1 : 0;
    // The columns go long and short for other profiles, then long and short for profile 2, so LC
    // with short windows uses column 1.
    return aac_tns_max_bands[state->sf_index & 15][2 * ssr + (long_window ? 0 : 1)];
}

int aacplus_tns_max_order(int long_window, const aacplus_state *state) {
    if (!long_window) return 7;
    switch (state->map.profile) {
        case 0:
            return 20;  // Main
        case 1:
        case 2:
            return 12;  // LC, SSR
        default:
            return 0;
    }
}

// Decodes one block into pcm and fills info only on success. Channels are processed as soon as
// their element is read, so an error late in the block can leave earlier channels already written
// and their overlap advanced.
int aacplus_raw_data_block(aacplus_state *state, int16_t *pcm, const uint8_t *data, int length,
                           aacplus_frame_info *info) {
    state->bits.counter = 0;
    aacplus_bits_init(state, data, length);
    map_reset(state);
    static_cast<sbrdec_instance *>(state->sbr_instance)->store.count = 0;
    int result = 0;
    // Starts at the end id, so that a leading fill element is not taken for SBR data of a channel.
    int previous_id = id_end;
    while (result == 0) {
        const int id = static_cast<int>(state_bits(state, 3));
        if (state->bits.end_of_data || id == id_end) break;
        int first = 0, last = 0;
        switch (id) {
            case id_sce:
            case id_cpe:
            case id_lfe:
                if (decode_channel_element(state, id, &first, &last) != 0) {
                    result = aacplus_err_element;
                } else if (!state->bits.end_of_data) {
                    result = process_channels(state, pcm, first, last);
                }
                break;
            case id_cce:
                result = aacplus_err_coupling;
                break;
            case id_dse:
                read_dse(state);
                break;
            case id_pce:
                if (read_pce_element(state) != 0) result = aacplus_err_pce;
                break;
            case id_fil:
                read_fill_element(state, previous_id);
                break;
        }
        if (state->bits.end_of_data) break;
        previous_id = id;
    }
    // Tested before result, so an element error in a block whose bits ran out is reported as
    // missing data. The flag is cleared so that it does not outlive this call.
    if (state->bits.end_of_data) {
        state->bits.end_of_data = 0;
        return aacplus_err_end_of_data;
    }
    if (result != 0) return result;
    info->samples = 1024;
    info->output_samples = 1024;
    int channels = 0;
    // Counts the entries of the layout, so an announced channel whose element did not arrive is
    // included.
    for (const aacplus_channel_entry &entry : state->map.entry) channels += entry.present ? 1 : 0;
    info->channels = channels;
    info->sample_rate = aac_sample_rates[state->sf_index];
    info->bitrate = state->bitrate;
    // Alignment comes before the counter is read, because aacglue_decode divides bits_used by 8 to
    // find the bytes consumed.
    aac_byte_align(&state->bits);
    ++state->frame_counter;
    info->bits_used = state->bits.counter;
    return 0;
}
