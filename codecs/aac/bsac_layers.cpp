// BSAC layer structure and side-information decoding.

#include "codecs/aac/bsac_layers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {
// Works out how a frame's bits are divided into layers and decodes each layer's side information
// and bit slices. bsac_layer_layout fixes the lines, coding bands and scalefactor bands each layer
// ends at and estimates its side-information cost; bsac_layer_starts turns that into bit
// positions, and bsac_layers_present counts the layers the unit reaches. LayerDecoder::run then
// copies the frame bits into the arithmetic decoder's buffer and walks the layers, spending a bit
// budget on each and passing unused bits on. The results collect in bsac_layer_state, which must
// be cleared before each frame.
constexpr uint16_t bsac_model_512_first = 16352;

// The 512 equiprobable symbols of a noise reference.
struct Model512 {
    uint16_t bound[512];
    Model512() {
        // Runs down from 16352 in steps of 32. As 32 * 511 = 16352, the last bound is exactly 0
        // and the value never wraps.
        for (int k = 0; k < 512; ++k) bound[k] = static_cast<uint16_t>(bsac_model_512_first - 32 * k);
    }
};
const Model512 model_512;

// Width a short-window group's base layer is rounded to at each sampling rate.
int32_t round_short_base(int32_t b, int32_t fs) {
    switch (fs) {
        case 8000:
            return b / 64 * 64;
        case 11025:
        case 12000:
        case 16000:
            return b / 32 * 32;
        case 22050:
        case 24000:
        case 32000:
            return b / 16 * 16;
        case 44100:
        case 48000: {
            // Remainders 16 to 31 become 20 and 4 to 15 become 8, so the width may go up or down:
            // 44 becomes 40 and 56 becomes 52. From 8 or 20, steps of 12 land on a multiple of 32,
            // which layer_increment relies on.
            const int32_t r = b % 32;
            if (r > 15) return b - r + 20;
            if (r > 3) return b - r + 8;
            return b;
        }
        default:
            return b;
    }
}

int32_t layer_increment(int32_t width, int32_t fs) {
    switch (fs) {
        case 11025:
        case 12000:
        case 16000:
            return 32;
        case 22050:
        case 24000:
        case 32000:
            return 16;
        case 44100:
        case 48000:
            // Three layers fill one coding band of 32 lines: from width 0 the steps are 12, 12 and
            // 8, because 24 + 8 is a multiple of 32.
            return (width + 8) % 32 == 0 ? 8 : 12;
        default:
            return 64;
    }
}
}  // namespace

int32_t bsac_group_offset(const bsac_header &header, const bsac_band_tables &tables, int group, int band) {
    if (!bsac_is_short(header)) return tables.long_offset[std::clamp(band, 0, tables.long_count)];
    return header.group_len[std::clamp(group, 0, 7)] *
           tables.short_offset[std::clamp(band, 0, tables.short_count)];
}

// Builds the layer geometry in passes that depend on each other: base layers, enhancement layers,
// segment ends, scalefactor band ends, then side-information estimates. The enhancement layers are
// laid out up to bsac_max_layers, beyond layer_count, so later passes can index any layer.
void bsac_layer_layout(const bsac_header &header, const bsac_band_tables &tables, int nch,
                       bsac_layer_geometry *geometry) {
    bsac_layer_geometry &geo = *geometry;
    geo = bsac_layer_geometry{};
    const int groups = bsac_group_count(header);
    const int32_t fs = tables.sample_rate;
    const int max_sfb = header.max_sfb;
    int32_t width[8] = {};
    int s = 0;
    for (int g = 0; g < groups; ++g) {
        int32_t base;
        if (bsac_is_short(header)) {
            // Four lines per window and base_band step; over eight windows this matches the 32
            // lines per step used for long windows, before rounding.
            const int32_t b = round_short_base(header.group_len[g] * 4 * header.base_band, fs);
            base = std::min(b, bsac_group_offset(header, tables, g, max_sfb));
        } else {
            base = std::min(bsac_group_offset(header, tables, 0, max_sfb), 32 * header.base_band);
        }
        for (int k = 0; k < (base + 31) / 32 && s < bsac_max_layers; ++k, ++s) {
            geo.group[s] = g;
            geo.end_line[s] = std::min(32 * (k + 1), base);
            geo.end_cband[s] = k + 1;
        }
        geo.base_width[g] = base;
        width[g] = base;
    }
    geo.base_layers = s;
    geo.layer_count = std::min(s + header.top_layer, bsac_max_layers);
    // Enhancement layers: short windows give the first eight to the groups in order, each group as
    // many as it has windows, and repeat that pattern.
    int pattern[8] = {};
    // Group lengths 3, 2, 1, 2 give the pattern 0 0 0 1 1 2 3 3.
    for (int g = 0, k = 0; g < groups; ++g) {
        for (int w = 0; w < header.group_len[g] && k < 8; ++w) pattern[k++] = g;
    }
    for (int layer = s; layer < bsac_max_layers; ++layer) {
        const int g = bsac_is_short(header) ? (layer < s + 8 ? pattern[layer - s] : geo.group[layer - 8]) : 0;
        geo.group[layer] = g;
        // A group's width stops at the end of its last transmitted band, so late layers may add no
        // lines and merely carry refinement bits.
        width[g] =
            std::min(width[g] + layer_increment(width[g], fs), bsac_group_offset(header, tables, g, max_sfb));
        geo.end_line[layer] = width[g];
        geo.end_cband[layer] = (width[g] + 31) / 32;
    }
    const int n = geo.layer_count;
    for (int layer = 0; layer < bsac_max_layers; ++layer) {
        // Marks where a segment ends: the next layer is in another coding band or group, or there
        // is none. Forcing 1 from the last layer on also guarantees that the scan below stops.
        if (layer >= n - 1 || layer + 1 >= bsac_max_layers) {
            geo.terminate[layer] = 1;
        } else {
            geo.terminate[layer] =
                geo.end_cband[layer] != geo.end_cband[layer + 1] || geo.group[layer] != geo.group[layer + 1];
        }
    }
    // All bands touching a coding band get their side information with the first layer entering it.
    for (int layer = 0; layer < bsac_max_layers; ++layer) {
        // Looks ahead to the segment's last layer. Layers in one segment share a group, so its end
        // line can be compared with this group's band offsets.
        int k = layer;
        while (!geo.terminate[k]) ++k;
        const int32_t e = geo.end_line[k];
        int band = 1;
        while (band < max_sfb && bsac_group_offset(header, tables, geo.group[layer], band) < e) ++band;
        geo.end_sfb[layer] = std::min(band, max_sfb);
    }
    // Highest coding band and scalefactor band already paid for in each group, so the side
    // information of a band is charged once.
    int32_t cband_end[8] = {}, band_end[8] = {};
    for (int layer = 0; layer < bsac_max_layers; ++layer) {
        const int g = geo.group[layer];
        int32_t si = 0;
        for (int c = 0; c < nch; ++c) {
            const BsacCbandSiType &type = bsac_cband_si_types[header.cband_si_type[c] & 31];
            for (int cb = cband_end[g]; cb < geo.end_cband[layer]; ++cb)
                si += cb == 0 ? 11 : type.estimated_bits;
            // Each newly entered band is estimated at max_sfb_si_len + 5 bits. A layer that opens
            // coding band 0 and four bands with a length of 3 costs 11 + 4 * 8 = 43 bits for that
            // channel.
            si += std::max(0, geo.end_sfb[layer] - band_end[g]) * (header.max_sfb_si_len[c] + 5);
        }
        geo.si[layer] = si;
        cband_end[g] = std::max(cband_end[g], geo.end_cband[layer]);
        band_end[g] = std::max(band_end[g], geo.end_sfb[layer]);
    }
}

// Places the layers as bit positions from the start of the frame, with h as the end of the aligned
// header. Needs the layer counts and side-information estimates from bsac_layer_layout.
void bsac_layer_starts(const bsac_header &header, const bsac_band_tables &tables, int32_t h,
                       int32_t frame_bits, bsac_layer_geometry *geometry) {
    bsac_layer_geometry &geo = *geometry;
    const int s = geo.base_layers;
    const int n = geo.layer_count;
    int32_t *start = geo.start;
    const int32_t end = std::max(tables.layer_size[std::clamp<int32_t>(header.top_layer, 0, 99)], frame_bits);
    // The entries from layer_count on hold the end, so start[layer + 1] - start[layer] is a valid
    // length for the last layer too.
    for (int layer = n; layer <= bsac_max_layers; ++layer) start[layer] = end;
    // Going backwards, an enhancement layer begins early enough to fit its estimated side
    // information and no later than its nominal position.
    for (int layer = n - 1; layer >= s; --layer) {
        start[layer] = std::min(start[layer + 1] - geo.si[layer], tables.layer_size[layer - s]);
    }
    // Base layers are first packed with room for side information only; what remains is shared out
    // below.
    for (int layer = s - 1; layer >= 1; --layer) start[layer] = start[layer + 1] - geo.si[layer];
    start[0] = h;
    if (n == 0) return;
    // Where layer 0 would have to begin under that tight packing. Before h means bits are missing,
    // after h means there are bits to spare.
    const int32_t x = start[1] - geo.si[0];
    if (x < h) {
        // The base layer is short of bits: take them from the enhancement layers' slack, top down.
        int32_t d = h - x;
        for (int layer = n - 1; layer >= s && d > 0; --layer) {
            // A layer gives up at most what exceeds its side information. If 30 bits are missing
            // and the top layer has 20 to spare, starts 1 up to that layer move by 20 and the
            // layer below is asked for the other 10.
            const int32_t t = std::max(0, std::min(start[layer + 1] - start[layer] - geo.si[layer], d));
            for (int i = 1; i <= layer; ++i) start[i] += t;
            d -= t;
        }
    } else if (s > 1) {
        // Spreads the spare bits evenly over the base layers. With 50 bits and four layers, q = 12
        // and r = 2: the first two layers get 13 and the other two 12.
        const int32_t q = (x - h) / s, r = (x - h) % s;
        for (int layer = 1; layer < s; ++layer) {
            start[layer] = start[layer - 1] + geo.si[layer - 1] + q + (layer <= r ? 1 : 0);
        }
    }
    // Pulls starts beyond the declared frame length back to it, so the layers below the last one
    // involved become empty. The entry at layer_count keeps its value.
    for (int layer = n - 1; layer >= 1 && start[layer] > frame_bits; --layer) start[layer] = frame_bits;
}

// Base layers are always counted; an enhancement layer counts if it begins within the unit's real
// length. A unit cut short thus loses upper layers instead of failing.
int bsac_layers_present(const bsac_layer_geometry &geometry, int32_t au_bits) {
    int m = geometry.base_layers;
    for (int layer = geometry.base_layers; layer < geometry.layer_count; ++layer) {
        if (geometry.start[layer] <= au_bits) m = layer + 1;
    }
    return std::min(m, geometry.layer_count);
}

void bsac_layer_state_clear(bsac_layer_state *state) {
    // The input buffer is reset when it is filled.
    const size_t from = offsetof(bsac_layer_state, nch);
    // Relies on member order: what is declared before nch survives, and everything from nch on is
    // zeroed. A new field that must start each frame at zero has to be declared after that point.
    std::memset(reinterpret_cast<char *>(state) + from, 0, sizeof(bsac_layer_state) - from);
}

namespace {
// Lives for one frame. frame_bits is the length the header declares, while run receives the length
// of the unit actually delivered; the two may differ.
struct LayerDecoder {
    bsac_layer_state *state;
    const bsac_header &header;
    const bsac_band_tables &tables;
    bsac_frame_reader *reader;
    bsac_layer_geometry geo;
    int nch;
    int32_t frame_bits;

    // Decodes one symbol and adds its cost to the caller's count, which is how side information
    // gets deducted from a layer's budget.
    int symbol(const uint16_t *bound, int32_t *bits) {
        int s = 0;
        *bits += bsac_ac_decode_symbol(&state->ac, bound, &s);
        return s;
    }

    // Copies n frame bits to the input buffer; past the frame's declared length, zero bytes.
    void copy(int32_t n) {
        while (n > 0 && !state->ac.overflow) {
            if (bsac_frame_bits_read(*reader) >= frame_bits) {
                // The fill is rounded up to whole bytes, so 20 wanted bits append 24 zeros.
                for (int32_t k = 0; k < (n + 7) / 8 && !state->ac.overflow; ++k)
                    bsac_acbuf_put_bits(&state->ac, 0, 8);
                return;
            }
            // Goes byte by byte so that the length and overflow checks are repeated before each
            // piece.
            const int piece = static_cast<int>(std::min<int32_t>(n, 8));
            bsac_acbuf_put_bits(&state->ac, bsac_frame_get_bits(reader, piece), piece);
            n -= piece;
        }
    }

    // Gives the lines that spare bits may refine. In the base layers of a long frame that is the
    // whole base at once, afterwards everything up to the current layer. For short windows the
    // caller presets the base widths, and an enhancement layer changes only its own group's entry.
    void refinement_end(int layer, int32_t *ref_end) const {
        const int s = geo.base_layers;
        if (!bsac_is_short(header)) {
            ref_end[0] = layer < s ? geo.end_line[std::max(s - 1, 0)] : geo.end_line[layer];
        } else if (layer >= s) {
            ref_end[geo.group[layer]] = geo.end_line[layer];
        }
    }

    void run(int32_t au_bits);
};

// Decodes the layers of one frame in order. In mode 1 segments are coded separately and their
// spare bits wait for a second pass; otherwise one codeword spans the frame and spare bits are
// used at once.
void LayerDecoder::run(int32_t au_bits) {
    bsac_acdec &ac = state->ac;
    int32_t h = bsac_frame_bits_read(*reader);
    // Layer data begins on a byte boundary: a header ending at bit 93 skips 3 bits and h becomes
    // 96.
    if (h % 8 != 0) {
        bsac_frame_get_bits(reader, 8 - h % 8);
        h += 8 - h % 8;
    }
    bsac_layer_layout(header, tables, nch, &geo);
    bsac_layer_starts(header, tables, h, frame_bits, &geo);
    const int s = geo.base_layers;
    const int n = geo.layer_count;
    if (n == 0) return;
    const int m = bsac_layers_present(geo, au_bits);

    bsac_acbuf_reset(&ac);
    // Writing from h on lines up positions in the input buffer with those in the frame.
    bsac_acbuf_set_pos(&ac, h);
    if (header.sba_mode == 1) {
        for (int layer = 0; layer < m; ++layer) {
            // The padding after each segment shifts what follows, so the true position is recorded
            // here rather than taken from geo.start.
            state->segment_position[layer] = bsac_acbuf_get_pos(ac);
            copy(geo.start[layer + 1] - geo.start[layer]);
            // Separates segments by 32 zero bits, so reading on past a segment's end meets zeros
            // before the next segment's data.
            if (geo.terminate[layer]) bsac_acbuf_put_bits(&ac, 0, 32);
        }
    } else {
        copy(au_bits - h);
        bsac_acbuf_put_bits(&ac, 0, 32);
        bsac_ac_init_slot(&ac, 0);
        bsac_ac_load_slot(&ac, 0);
        // Writing moved the position to the end of the data, so it goes back to the first layer
        // bit before decoding.
        bsac_acbuf_set_pos(&ac, h);
    }

    const int groups = bsac_group_count(header);
    const int max_sfb = header.max_sfb;
    // How far each group has been decoded. A layer handles the stretch from these marks to its own
    // ends.
    int32_t cband_end[8] = {}, line_end[8] = {}, band_end[8] = {};
    int32_t ref_start[8] = {}, ref_end[8] = {};
    if (bsac_is_short(header)) {
        for (int g = 0; g < groups; ++g) ref_end[g] = geo.base_width[g];
    }
    // Tells coding bands whose side information has been read from those not reached; lines of the
    // latter start with plane 0.
    uint8_t cband_known[2][8][32] = {};
    // -1 means not read yet. The first noisy band of a channel reads the reference and later ones
    // reuse it.
    int32_t noise_reference[2] = {-1, -1};
    // Bits passed to the next layer; negative when a layer used more than it had.
    int32_t carried = 0;
    for (int layer = 0; layer < m; ++layer) {
        const int g = geo.group[layer];
        const int32_t cband_start = cband_end[g], line_start = line_end[g], band_start = band_end[g];
        cband_end[g] = std::min<int32_t>(geo.end_cband[layer], 32);
        line_end[g] = geo.end_line[layer];
        band_end[g] = geo.end_sfb[layer];
        refinement_end(layer, ref_end);
        const int32_t length = geo.start[layer + 1] - geo.start[layer];
        int32_t budget;
        // The first layer of a segment starts the arithmetic decoder afresh at the segment's
        // position and ignores carried bits. Later layers of that segment continue the same
        // codeword.
        if (header.sba_mode == 1 && (layer == 0 || geo.terminate[layer - 1])) {
            bsac_ac_init_slot(&ac, layer);
            bsac_ac_load_slot(&ac, layer);
            bsac_acbuf_set_pos(&ac, state->segment_position[layer]);
            budget = length - 1;
        } else {
            budget = carried + length;
        }
        const int first_line = state->group_line[g];
        // Without bits no side information is read, yet the new lines still need a plane: the one
        // of their coding band if an earlier layer read it, else 0. The group's marks have already
        // moved on.
        if (budget < 1) {
            for (int c = 0; c < nch; ++c) {
                for (int32_t j = line_start; j < line_end[g] && first_line + j < 1024; ++j) {
                    const int cb = std::min(j / 32, 31);
                    state->plane[c][first_line + j] =
                        cband_known[c][g][cb] ? bsac_msb_of(state->cband_si[c][g][cb]) : 0;
                }
            }
            continue;
        }
        int32_t side_bits = 0;
        for (int c = 0; c < nch; ++c) {
            const BsacCbandSiType &type = bsac_cband_si_types[header.cband_si_type[c] & 31];
            for (int cb = cband_start; cb < cband_end[g]; ++cb) {
                // Coding band 0 has its own model and its own limit. The decoded symbol is capped
                // so that damaged data cannot exceed what the type permits.
                const BsacModel &model = bsac_cband_si_models[cb == 0 ? 7 : type.model];
                const int limit = cb == 0 ? type.cband0_limit : type.limit;
                state->cband_si[c][g][cb] =
                    static_cast<uint8_t>(std::min(symbol(model.bound, &side_bits), limit));
                cband_known[c][g][cb] = 1;
            }
            // Has to follow the loop above, because the top plane of a line comes from its coding
            // band's value.
            for (int32_t j = line_start; j < line_end[g] && first_line + j < 1024; ++j) {
                const int cb = std::min(j / 32, 31);
                state->plane[c][first_line + j] =
                    cband_known[c][g][cb] ? bsac_msb_of(state->cband_si[c][g][cb]) : 0;
            }
        }
        for (int c = 0; c < nch; ++c) {
            const int model = (layer < s ? header.base_scf_model[c] : header.enh_scf_model[c]) & 7;
            for (int sfb = band_start; sfb < band_end[g]; ++sfb) {
                // Bands of the groups lie one after another: with max_sfb = 12, band 3 of group 2
                // is entry 27.
                const int i = g * max_sfb + sfb;
                if (i < 0 || i >= 136) continue;
                const bool noisy = header.pns_data_present && sfb >= header.pns_start_sfb;
                if (nch == 1) {
                    if (noisy)
                        state->noise_flag[0][i] =
                            static_cast<uint8_t>(symbol(bsac_model_noise_flag, &side_bits));
                } else if (c == 0 && header.ms_mask_present != 2) {
                    if (header.ms_mask_present == 1) {
                        if (symbol(bsac_model_ms_used, &side_bits) == 1) state->ms_used[i] = 1;
                    } else if (header.ms_mask_present == 3) {
                        const int v = symbol(bsac_model_stereo_info, &side_bits);
                        // Value 1 selects M/S for the band, while 2 and 3 become stereo_info 1 and
                        // 2; 0 leaves both unset.
                        if (v == 1) state->ms_used[i] = 1;
                        if (v == 2) state->stereo_info[i] = 1;
                        if (v == 3) state->stereo_info[i] = 2;
                    }
                    if (noisy) {
                        state->noise_flag[0][i] =
                            static_cast<uint8_t>(symbol(bsac_model_noise_flag, &side_bits));
                        state->noise_flag[1][i] =
                            static_cast<uint8_t>(symbol(bsac_model_noise_flag, &side_bits));
                        // The extra symbol is present only when both channels are noisy and
                        // stereo_info is 2, so both flags must be known first.
                        if (header.ms_mask_present == 3 && state->stereo_info[i] == 2 &&
                            state->noise_flag[0][i] && state->noise_flag[1][i]) {
                            state->noise_phase[i] =
                                static_cast<uint8_t>(symbol(bsac_model_noise_mode, &side_bits));
                        }
                    }
                }
                int32_t value;
                // Noise is tested before intensity, so a noisy band of the second channel gets a
                // noise value even where stereo_info is set.
                if (state->noise_flag[c][i]) {
                    if (noise_reference[c] < 0) noise_reference[c] = symbol(model_512.bound, &side_bits);
                    value = noise_reference[c] - symbol(bsac_scf_models[model].bound, &side_bits);
                } else if (c == 1 && state->stereo_info[i]) {
                    const int v = model == 0 ? 0 : symbol(bsac_scf_models[model].bound, &side_bits);
                    // Unfolds the symbol into a signed value: 1, 2, 3, 4 become -1, 1, -2, 2.
                    value = v % 2 ? -(v + 1) / 2 : v / 2;
                } else {
                    // Coded as a distance below the channel's maximum. Model 0 reads no symbol, so
                    // the band takes the maximum itself.
                    value = header.max_scalefactor[c] -
                            (model == 0 ? 0 : symbol(bsac_scf_models[model].bound, &side_bits));
                }
                state->scalefactor[c][i] = value;
            }
        }
        int32_t st[8] = {}, en[8] = {};
        st[g] = line_start;
        en[g] = line_end[g];
        // Base layers stop above the lowest planes: a base_snf_thr of 2 decodes down to plane 3
        // and leaves the rest to refinement.
        const int lowest = layer < s ? header.base_snf_thr + 1 : 1;
        // May be negative when the side information cost more than the layer had; the debt then
        // reaches the next layer through carried.
        const int32_t slice_budget = budget - side_bits;
        const int32_t rest =
            slice_budget - bsac_decode_bit_slices(state, g, g + 1, st, en, lowest, slice_budget);
        if (header.sba_mode == 1) {
            if (geo.terminate[layer]) {
                if (rest > 0) {
                    // Keeps the spare bits with the decoder state and read position, because the
                    // next segment is about to reload the decoder. The recorded start is no longer
                    // needed and is overwritten.
                    state->leftover[layer] = rest;
                    bsac_ac_save_slot(&ac, layer);
                    state->segment_position[layer] = bsac_acbuf_get_pos(ac);
                }
            } else {
                carried = rest;
            }
        } else if (rest > 0) {
            // Spare bits go to the lines of all groups up to the refinement ends, down to plane 1,
            // and what is still unused carries over.
            carried = rest - bsac_decode_bit_slices(state, 0, groups, ref_start, ref_end, 1, rest);
        } else {
            carried = rest;
        }
    }
    if (header.sba_mode != 1) return;
    // The bits segments left over refine what the layers introduced, in layer order.
    std::fill(ref_end, ref_end + 8, 0);
    // The first pass has moved these ends forward, so they go back to the base widths before the
    // layers are walked again.
    if (bsac_is_short(header)) {
        for (int g = 0; g < groups; ++g) ref_end[g] = geo.base_width[g];
    }
    for (int layer = 0; layer < m; ++layer) {
        // Must run before the leftover test: in short frames the ends build up layer by layer, and
        // skipping a layer would lose its group's growth.
        refinement_end(layer, ref_end);
        if (state->leftover[layer] <= 0) continue;
        // Resumes the segment's codeword exactly where the first pass stopped.
        bsac_ac_load_slot(&ac, layer);
        bsac_acbuf_set_pos(&ac, state->segment_position[layer]);
        int32_t left = state->leftover[layer];
        left -= bsac_decode_bit_slices(state, 0, groups, ref_start, ref_end, 1, left);
        if (bsac_is_short(header)) std::copy(ref_end, ref_end + 8, ref_start);
        int32_t next_start[8], next_end[8];
        std::copy(ref_start, ref_start + 8, next_start);
        std::copy(ref_end, ref_end + 8, next_end);
        // Bits still left move on to the lines that later layers introduced, one layer at a time,
        // until they run out.
        for (int k = layer + 1; k < m && left > 0; ++k) {
            const int g = geo.group[k];
            next_start[g] = next_end[g];
            next_end[g] = geo.end_line[k];
            left -= bsac_decode_bit_slices(state, 0, groups, next_start, next_end, 1, left);
        }
    }
}
}  // namespace

void bsac_decode_layers(bsac_layer_state *state, const bsac_header &header, const bsac_band_tables &tables,
                        bsac_frame_reader *reader, int32_t au_bits, int nch) {
    state->nch = nch;
    state->sba_mode = header.sba_mode;
    // First line of each group in the 1024-line arrays: a group starting at window 3 begins at 384
    // with 128-line windows. Long frames have 0 here.
    for (int g = 0; g < 8; ++g) state->group_line[g] = header.group_first[g] * tables.short_length;
    // No bands means no layer data is read. The fields set above remain and the values stay as
    // bsac_layer_state_clear left them.
    if (header.max_sfb == 0) return;
    // The declared length in bits limits what copy reads, while au_bits decides how many layers
    // are attempted.
    LayerDecoder decoder{state, header, tables, reader, {}, nch, 8 * header.frame_length};
    decoder.run(au_bits);
}
