// BSAC layer geometry, bit-sliced spectral decoding through the test encoder, the frame header
// and the spectral tools' worked values.

#include "codecs/aac/bsac_layers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/aac/bsac_frame.h"
#include "codecs/aac/bsac_tools.h"
#include "codecs/aac/synth.h"
#include "tests/codecs/aac/bsac_test_encoder.h"
#include "tests/support/bit_writer.h"

namespace {
bsac_band_tables tables_for(int32_t rate) {
    bsac_band_tables tables;
    EXPECT_TRUE(bsac_setup_band_tables(&tables, rate, 1024));
    return tables;
}

bsac_header long_header(int max_sfb, int base_band, int top_layer) {
    bsac_header header;
    header.window_sequence = only_long_sequence;
    header.max_sfb = max_sfb;
    header.base_band = base_band;
    header.top_layer = top_layer;
    return header;
}

// A decoder state over one channel whose coding band 0 has `cband_si` and whose first vector's
// lines wait at its top plane, reading the encoder's code.
std::unique_ptr<bsac_layer_state> slice_state(const BsacTestEncoder &encoder, int cband_si,
                                              int sba_mode = 0) {
    auto state = std::make_unique<bsac_layer_state>();
    bsac_layer_state_clear(state.get());
    state->nch = 1;
    state->sba_mode = sba_mode;
    state->cband_si[0][0][0] = static_cast<uint8_t>(cband_si);
    for (int j = 0; j < 4; ++j) state->plane[0][j] = bsac_msb_of(cband_si);
    bsac_acbuf_reset(&state->ac);
    bsac_acbuf_set_pos(&state->ac, 0);
    for (uint8_t bit : encoder.bits()) bsac_acbuf_put_bits(&state->ac, bit, 1);
    bsac_acbuf_set_pos(&state->ac, 0);
    bsac_ac_init_slot(&state->ac, 0);
    bsac_ac_load_slot(&state->ac, 0);
    return state;
}

const int32_t first_vector_start[8] = {0};
const int32_t first_vector_end[8] = {4};
}  // namespace

TEST(BsacLayers, BandTablesFollowTheFrameLength) {
    struct Case {
        int32_t rate, frame_length;
        int long_count, short_count, short_length, long_band_20, short_band_8, layer_size_0;
    } cases[] = {
        {44100, 1024, 49, 14, 128, 132, 44, 736},
        // 960-sample frames: the 960- and 120-line band ends, layers nominally 960 / 1024 as long.
        {44100, 960, 49, 14, 120, 132, 44, 688},
        {22050, 960, 46, 15, 120, 116, 36, 1392},
        {8000, 960, 40, 15, 120, 268, 36, 3840},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frame_length);
        bsac_band_tables tables;
        ASSERT_TRUE(bsac_setup_band_tables(&tables, c.rate, c.frame_length));
        EXPECT_EQ(tables.frame_length, c.frame_length);
        EXPECT_EQ(tables.short_length, c.short_length);
        EXPECT_EQ(tables.long_count, c.long_count);
        EXPECT_EQ(tables.short_count, c.short_count);
        EXPECT_EQ(tables.long_offset[tables.long_count], c.frame_length);
        EXPECT_EQ(tables.short_offset[tables.short_count], c.short_length);
        EXPECT_EQ(tables.long_offset[20], c.long_band_20);
        EXPECT_EQ(tables.short_offset[8], c.short_band_8);
        EXPECT_EQ(tables.layer_size[0], c.layer_size_0);
    }
    bsac_band_tables tables;
    EXPECT_FALSE(bsac_setup_band_tables(&tables, 44100, 1000));
    EXPECT_FALSE(bsac_setup_band_tables(&tables, 44000, 1024));
}

TEST(BsacLayers, LongWindowLayersGrowByTheRateIncrement) {
    const bsac_band_tables tables = tables_for(44100);
    bsac_layer_geometry geo;
    bsac_layer_layout(long_header(49, 2, 10), tables, 1, &geo);
    EXPECT_EQ(geo.base_layers, 2);
    EXPECT_EQ(geo.layer_count, 12);
    const int32_t ends[] = {32, 64, 76, 88, 96, 108, 120, 128};
    const int32_t cbands[] = {1, 2, 3, 3, 3, 4, 4, 4};
    for (int layer = 0; layer < 8; ++layer) {
        EXPECT_EQ(geo.end_line[layer], ends[layer]) << layer;
        EXPECT_EQ(geo.end_cband[layer], cbands[layer]) << layer;
        EXPECT_EQ(geo.group[layer], 0) << layer;
    }
    // Segments end where the next layer enters a new coding band.
    const int32_t terminate[] = {1, 1, 0, 0, 1, 0, 0};
    for (int layer = 0; layer < 7; ++layer) EXPECT_EQ(geo.terminate[layer], terminate[layer]) << layer;
    // Bands touching a coding band get their side information with the layer that enters it:
    // layer 2 enters cband 2 (lines 64..95), whose segment ends at line 96.
    EXPECT_EQ(tables.long_offset[geo.end_sfb[2]], 96);
    EXPECT_EQ(geo.end_sfb[3], geo.end_sfb[2]);
}

TEST(BsacLayers, LayersStopAtTheLastCodedBand) {
    const bsac_band_tables tables = tables_for(48000);
    ASSERT_EQ(tables.long_offset[15], 80);
    bsac_layer_geometry geo;
    bsac_layer_layout(long_header(15, 1, 20), tables, 2, &geo);
    ASSERT_EQ(geo.base_layers, 1);
    const int n = geo.layer_count;
    ASSERT_EQ(n, 21);
    int reached = -1;
    for (int layer = 0; layer < n; ++layer) {
        if (geo.end_line[layer] == 80 && reached < 0) reached = layer;
    }
    ASSERT_GT(reached, 0);
    for (int layer = reached; layer < bsac_max_layers; ++layer) {
        EXPECT_EQ(geo.end_line[layer], 80) << layer;
        EXPECT_EQ(geo.end_cband[layer], 3) << layer;
        EXPECT_EQ(geo.terminate[layer], layer >= n - 1 ? 1 : 0) << layer;
        EXPECT_EQ(geo.end_sfb[layer], 15) << layer;
    }
}

TEST(BsacLayers, ShortWindowLayersFollowTheGroups) {
    const bsac_band_tables tables = tables_for(44100);
    bsac_header header;
    header.window_sequence = eight_short_sequence;
    header.max_sfb = 14;
    header.base_band = 5;
    header.top_layer = 30;
    header.group_count = 4;
    const int32_t lengths[4] = {3, 1, 2, 2}, firsts[4] = {0, 3, 4, 6};
    for (int g = 0; g < 4; ++g) {
        header.group_len[g] = lengths[g];
        header.group_first[g] = firsts[g];
    }
    bsac_layer_geometry geo;
    bsac_layer_layout(header, tables, 1, &geo);
    // Base widths: 4 x base_band x group length (60, 20, 40, 40), rounded for 44.1 kHz.
    const int32_t widths[4] = {52, 20, 40, 40};
    int s = 0;
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(geo.base_width[g], widths[g]) << g;
        s += (widths[g] + 31) / 32;
    }
    ASSERT_EQ(geo.base_layers, s);
    const int order[8] = {0, 0, 0, 1, 2, 2, 3, 3};
    for (int k = 0; k < 24; ++k) EXPECT_EQ(geo.group[s + k], order[k % 8]) << k;
    // A group's layers are never wider than its bands: group length x 128 lines at most.
    for (int layer = 0; layer < bsac_max_layers; ++layer) {
        EXPECT_LE(geo.end_line[layer], lengths[geo.group[layer]] * tables.short_offset[14]) << layer;
    }
}

TEST(BsacLayers, StartsStayInsideTheFrame) {
    struct Case {
        int32_t rate, max_sfb, base_band, top_layer, h, frame_bits;
    };
    const Case cases[] = {
        {44100, 49, 2, 10, 72, 6000},   // room for every layer
        {44100, 49, 8, 40, 72, 400},    // a frame shorter than its nominal layer ends
        {8000, 40, 31, 63, 96, 16376},  // the most layers
        {48000, 1, 0, 5, 64, 800},      // no base layer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const bsac_band_tables tables = tables_for(c.rate);
        bsac_layer_geometry geo;
        const bsac_header header = long_header(c.max_sfb, c.base_band, c.top_layer);
        bsac_layer_layout(header, tables, 2, &geo);
        bsac_layer_starts(header, tables, c.h, c.frame_bits, &geo);
        EXPECT_LE(geo.layer_count, bsac_max_layers);
        EXPECT_EQ(geo.start[0], c.h);
        for (int layer = 1; layer < geo.layer_count; ++layer)
            EXPECT_LE(geo.start[layer], c.frame_bits) << layer;
    }
}

TEST(BsacLayers, AUnitCutShortDecodesTheLayersStartingInIt) {
    const bsac_band_tables tables = tables_for(44100);
    const bsac_header header = long_header(49, 2, 20);
    bsac_layer_geometry geo;
    bsac_layer_layout(header, tables, 1, &geo);
    bsac_layer_starts(header, tables, 72, 8 * 1500, &geo);
    const int s = geo.base_layers;
    ASSERT_LT(geo.start[s + 5], geo.start[s + 6]);
    // Cut inside enhancement layer 5: layers up to it.
    EXPECT_EQ(bsac_layers_present(geo, geo.start[s + 5] + 1), s + 6);
    EXPECT_EQ(bsac_layers_present(geo, geo.start[s + 6] - 1), s + 6);
    // Cut before the first enhancement layer: the base layers still decode.
    EXPECT_EQ(bsac_layers_present(geo, geo.start[s] - 1), s);
    EXPECT_EQ(bsac_layers_present(geo, 8 * 1500), geo.layer_count);
}

TEST(BsacBitSlices, DecodesPlanesSignsAndContexts) {
    // cband_si 1 (one plane) and the values 1, 0, -1, 0. Each line's probability is table 1 at its
    // context position: line 0 has none (0), line 1 follows a 1 (position 2), line 2 follows 1, 0
    // (position 5), line 3 follows 1, 0, 1 (position 7 + 5).
    BsacTestEncoder encoder;
    int cost = 0;
    cost += encoder.encode_bit(14592, 1);
    cost += encoder.encode_bit(8192, 0);  // sign: positive
    cost += encoder.encode_bit(12032, 0);
    cost += encoder.encode_bit(14080, 1);
    cost += encoder.encode_bit(8192, 1);  // sign: negative
    cost += encoder.encode_bit(12032, 0);
    auto state = slice_state(encoder, 1);
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 1, 1000), cost);
    const int32_t values[4] = {1, 0, -1, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(state->value[0][j], values[j]) << j;
        EXPECT_EQ(state->plane[0][j], 0) << j;
    }
    // Nothing is left above the lowest plane: no decision, no bits.
    const int32_t at = bsac_acbuf_get_pos(state->ac);
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 1, 1000), 0);
    EXPECT_EQ(bsac_acbuf_get_pos(state->ac), at);
}

TEST(BsacBitSlices, ASignCutOffByTheBudgetComesFirstNextTime) {
    BsacTestEncoder encoder;
    encoder.encode_bit(14592, 0);                  // line 0: 0, free
    const int cut = encoder.encode_bit(14848, 1);  // line 1: 1 costs 3 bits, more than the budget
    ASSERT_EQ(cut, 3);
    int rest = 0;
    rest += encoder.encode_bit(8192, 1);   // line 1's sign, in the next call
    rest += encoder.encode_bit(12032, 0);  // line 2 after 0, 1 (position 4)
    rest += encoder.encode_bit(13824, 0);  // line 3 after 0, 1, 0 (position 7 + 2)
    auto state = slice_state(encoder, 1);
    // A budget of one bit still decodes a whole decision; the result then exceeds it.
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 1, 1), cut);
    EXPECT_EQ(state->plane[0][1], 1);
    EXPECT_EQ(state->value[0][1], 1);
    EXPECT_EQ(state->sign_done[0][1], 0);
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 1, 100), rest);
    const int32_t values[4] = {0, -1, 0, 0};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(state->value[0][j], values[j]) << j;
}

TEST(BsacBitSlices, SegmentedCodingClampsProbabilitiesNearTheBudgetEnd) {
    // Two bits left: the probability 14592 of line 0 is limited to 16384 - 4096.
    BsacTestEncoder encoder;
    int cost = encoder.encode_bit(12288, 1);
    cost += encoder.encode_bit(8192, 0);
    auto state = slice_state(encoder, 1, 1);
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 1, 2), cost);
    EXPECT_EQ(state->value[0][0], 1);
}

TEST(BsacBitSlices, LinesBelowTheLowestPlaneAreLeft) {
    BsacTestEncoder encoder;
    auto state = slice_state(encoder, 5);  // msb 3
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 4, 100), 0);
    EXPECT_EQ(bsac_decode_bit_slices(state.get(), 0, 1, first_vector_start, first_vector_end, 1, 0), 0);
    EXPECT_EQ(bsac_acbuf_get_pos(state->ac), 0);
    EXPECT_EQ(state->plane[0][0], 3);
}

TEST(BsacHeader, ReadsFieldsInStreamOrder) {
    const bsac_band_tables tables = tables_for(44100);
    struct Case {
        const char *name;
        int nch;
        int window_sequence;
        uint32_t grouping;
        int expect_groups;
    };
    const Case cases[] = {
        {"mono long", 1, 0, 0, 1},
        {"stereo short, all grouped", 2, 2, 0x7F, 1},
        {"stereo short, none grouped", 2, 2, 0, 8},
        {"mono short, 3 1 2 2", 1, 2, 0x65, 4},  // bits 1100101
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool short_windows = c.window_sequence == 2;
        BitWriter w;
        w.put(300, 11);  // frame_length
        w.put(5, 4);
        w.put(1, 1);  // sba_mode
        w.put(9, 6);  // top_layer
        w.put(2, 2);  // base_snf_thr
        for (int ch = 0; ch < c.nch; ++ch) w.put(110 + ch, 8);
        w.put(3, 5);  // base_band
        for (int ch = 0; ch < c.nch; ++ch) {
            w.put(27 + ch, 5);
            w.put(2, 3);
            w.put(5, 3);
            w.put(6, 4);
        }
        w.put(1, 1);  // reserved
        w.put(static_cast<uint32_t>(c.window_sequence), 2);
        w.put(1, 1);  // window_shape
        w.put(short_windows ? 11 : 40, short_windows ? 4 : 6);
        if (short_windows) w.put(c.grouping, 7);
        w.put(0, 1);  // no PNS
        if (c.nch == 2) w.put(3, 2);
        for (int ch = 0; ch < c.nch; ++ch) {
            w.put(1, 1);  // tns_data_present
            const int windows = short_windows ? 8 : 1;
            for (int win = 0; win < windows; ++win) {
                w.put(1, short_windows ? 1 : 2);                        // one filter
                w.put(0, 1);                                            // coef_res 3 bits
                w.put(short_windows ? 15 : 60, short_windows ? 4 : 6);  // a length past the lowest band
                w.put(2, short_windows ? 3 : 5);                        // order 2
                w.put(1, 1);                                            // direction
                w.put(0, 1);                                            // no compression
                w.put(4, 3);                                            // -4
                w.put(3, 3);                                            // 3
            }
            w.put(1, 1);  // ltp_data_present: read, nothing follows it
        }
        w.put(0x5A, 8);
        BsacTestReader in(w.bytes, w.bits);
        bsac_header h;
        ASSERT_EQ(bsac_read_header(&in.reader, tables, c.nch, &h), bsac_ok);
        EXPECT_EQ(h.frame_length, 300);
        EXPECT_EQ(h.sba_mode, 1);
        EXPECT_EQ(h.top_layer, 9);
        EXPECT_EQ(h.base_snf_thr, 2);
        EXPECT_EQ(h.max_scalefactor[c.nch - 1], 110 + c.nch - 1);
        EXPECT_EQ(h.base_band, 3);
        EXPECT_EQ(h.cband_si_type[c.nch - 1], 27 + c.nch - 1);
        EXPECT_EQ(h.enh_scf_model[0], 5);
        EXPECT_EQ(h.max_sfb_si_len[0], 6);
        EXPECT_EQ(h.window_shape, 1);
        EXPECT_EQ(h.max_sfb, short_windows ? 11 : 40);
        EXPECT_EQ(h.pns_start_sfb, 63);
        EXPECT_EQ(h.ms_mask_present, c.nch == 2 ? 3 : 0);
        EXPECT_EQ(h.group_count, c.expect_groups);
        int total = 0;
        for (int g = 0; g < h.group_count; ++g) {
            EXPECT_EQ(h.group_first[g], total);
            total += h.group_len[g];
        }
        EXPECT_EQ(total, short_windows ? 8 : 1);
        const aacplus_tns_window &tns = h.tns[c.nch - 1][0];
        EXPECT_EQ(tns.n_filt, 1);
        EXPECT_EQ(tns.coef_res, 3);
        EXPECT_EQ(tns.filter[0].top, short_windows ? tables.short_count : tables.long_count);
        EXPECT_EQ(tns.filter[0].bottom, 0);  // clamped
        EXPECT_EQ(tns.filter[0].coef[0], -4);
        EXPECT_EQ(tns.filter[0].coef[1], 3);
        EXPECT_EQ(h.ltp_data_present[c.nch - 1], 1);
        // Nothing was read for LTP: the byte after the header comes next.
        EXPECT_EQ(bsac_frame_get_bits(&in.reader, 8), 0x5Au);
    }
}

TEST(BsacHeader, ShortWindowLinesReturnToWindowOrder) {
    bsac_header header;
    header.window_sequence = eight_short_sequence;
    header.group_count = 4;
    const int32_t lengths[4] = {3, 1, 2, 2}, firsts[4] = {0, 3, 4, 6};
    for (int g = 0; g < 4; ++g) {
        header.group_len[g] = lengths[g];
        header.group_first[g] = firsts[g];
    }
    std::vector<int32_t> values(1024);
    for (int i = 0; i < 1024; ++i) values[i] = i;
    bsac_restore_window_order(header, 128, values.data());
    // Group 0 (windows 0..2): its decoded index 12 is line 4 of window 0, 16 line 4 of window 1.
    EXPECT_EQ(values[0 * 128 + 4], 12);
    EXPECT_EQ(values[1 * 128 + 4], 16);
    EXPECT_EQ(values[2 * 128 + 5], 21);
    // A group of one window keeps its order.
    for (int j = 0; j < 128; ++j) EXPECT_EQ(values[3 * 128 + j], 3 * 128 + j) << j;
    // Group 3 (windows 6, 7): line 127 of window 7 is the group's last decoded line.
    EXPECT_EQ(values[7 * 128 + 127], 6 * 128 + 255);
    EXPECT_EQ(values[6 * 128 + 2], 6 * 128 + 2);
    EXPECT_EQ(values[7 * 128 + 2], 6 * 128 + 6);
    // Every decoded line lands once.
    std::vector<int> seen(1024, 0);
    for (int32_t v : values) ++seen[static_cast<size_t>(v)];
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(seen[i], 1) << i;
}

TEST(BsacHeader, RefusesZeroLengthFramesAndBandsBeyondTheTable) {
    const bsac_band_tables tables = tables_for(44100);
    for (int variant = 0; variant < 2; ++variant) {
        BitWriter w;
        w.put(variant == 0 ? 0 : 20, 11);
        w.put(0, 4 + 1 + 6 + 2);
        w.put(100, 8);
        w.put(1, 5);
        w.put(0, 5 + 3 + 3 + 4 + 1);
        w.put(0, 2 + 1);
        w.put(50, 6);  // 44.1 kHz has 49 long bands
        w.put(0, 16);
        BsacTestReader in(w.bytes, w.bits);
        bsac_header h;
        EXPECT_EQ(bsac_read_header(&in.reader, tables, 1, &h), bsac_err_frame) << variant;
    }
}

TEST(BsacTools, NoiseGeneratorAndSeedReuse) {
    int32_t seed = 0;
    int32_t lines[4];
    aacplus_noise_fill(lines, 1, &seed);
    EXPECT_EQ(seed, 14975);
    EXPECT_EQ(lines[0], 847);
    aacplus_noise_fill(lines, 0, &seed);
    EXPECT_EQ(seed, 0);

    // A band with a noise phase draws from its stored seed, and channel 1 goes on from where
    // channel 0 left that seed; a band without one stores the running seed first.
    const bsac_band_tables tables = tables_for(44100);
    bsac_header header = long_header(2, 0, 0);
    header.pns_data_present = 1;
    auto layers = std::make_unique<bsac_layer_state>();
    bsac_layer_state_clear(layers.get());
    layers->noise_flag[0][0] = layers->noise_flag[1][0] = 1;
    layers->noise_flag[0][1] = layers->noise_flag[1][1] = 1;
    layers->noise_phase[1] = 1;
    for (int c = 0; c < 2; ++c) layers->scalefactor[c][0] = layers->scalefactor[c][1] = 80;
    std::vector<int32_t> left(1024), right(1024);
    int32_t *spectrum[2] = {left.data(), right.data()};
    bsac_noise_state noise;
    noise.stored[1] = 1234;
    bsac_pns(&noise, header, tables, *layers, spectrum, 2);
    // Band 0 (4 lines) of channel 0 from seed 0, of channel 1 from where channel 0 stopped.
    int32_t expect_seed = 0;
    int32_t raw[8];
    aacplus_noise_fill(raw, 4, &expect_seed);
    EXPECT_EQ(noise.stored[0], expect_seed);  // channel 1 stored the running seed after channel 0
    int32_t phase_seed = 1234;
    aacplus_noise_fill(raw, 4, &phase_seed);
    aacplus_noise_fill(raw + 4, 4, &phase_seed);
    EXPECT_EQ(noise.stored[1], phase_seed);
    // Scaled noise keeps the generator's signs.
    int32_t first[4];
    int32_t s0 = 0;
    aacplus_noise_fill(first, 4, &s0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(left[k], 0) << k;
        EXPECT_EQ(left[k] < 0, first[k] < 0) << k;
    }
    // A negative energy stops the substitution, leaving the band as it was.
    std::fill(left.begin(), left.end(), 0);
    std::fill(right.begin(), right.end(), 0);
    layers->scalefactor[0][0] = -1;
    bsac_pns(&noise, header, tables, *layers, spectrum, 2);
    for (int k = 4; k < 8; ++k) EXPECT_EQ(left[k], 0) << k;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(right[k], 0) << k;
}

TEST(BsacTools, NoiseEnergyScalesByAQuarterStepPerUnit) {
    // Four more energy units double the band's amplitude.
    int32_t a[16], b[16];
    int32_t seed = 99;
    aacplus_noise_fill(a, 16, &seed);
    std::copy(a, a + 16, b);
    aacplus_noise_scale(a, 16, 60);
    aacplus_noise_scale(b, 16, 64);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(b[k], 2.0 * a[k], 2.0 + std::abs(a[k]) * 1e-6) << k;
}
