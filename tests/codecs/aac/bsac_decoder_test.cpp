// The ER-BSAC decoder through the facade: opening from an AudioSpecificConfig of object type 22,
// frames decoded to PCM in the channel count reported at init, and every refused stream or
// damaged access unit reported as an error with the decoder still usable.

#include "codecs/aac/bsac_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "codecs/aac/bsac_core.h"
#include "codecs/aac/bsac_frame.h"
#include "codecs/aac/bsac_layers.h"
#include "codecs/aac/bsac_tables.h"
#include "codecs/aac/facade.h"
#include "codecs/aac/synth.h"
#include "decode/ad_aacd.h"
#include "tests/codecs/aac/bsac_test_encoder.h"
#include "tests/support/bit_writer.h"

namespace aacdec {

namespace {
std::vector<uint8_t> bsac_asc(int sf_index, int channel_config, int frame_length_flag = 0) {
    BitWriter w;
    w.put(22, 5);
    w.put(static_cast<uint32_t>(sf_index), 4);
    w.put(static_cast<uint32_t>(channel_config), 4);
    w.put(static_cast<uint32_t>(frame_length_flag), 1);
    w.put(0, 1);  // dependsOnCoreCoder
    w.put(0, 1);  // extensionFlag
    w.put(0, 2);  // epConfig
    return w.bytes;
}

struct FrameSpec {
    int nch = 1;
    int frame_length = -1;  // bytes; -1: the frame's own size
    int max_sfb = 0;
    int max_scalefactor = 160;
    int ms_mask_present = 0;
    int pns = 0;
    int tns_order = 0;
    int total_bytes = 64;
    int cut_to = 0;  // bytes of the unit kept, 0: all
    int scf_model = 0;
    int pns_start = 0;
    int base_band = 1;
    int window_sequence = only_long_sequence;
    int window_shape = 0;
    int grouping = 0;  // the seven scale_factor_grouping bits of short windows, first in the highest
};

// The TNS filter bsac_frame writes on each short window: the top short_tns_length bands, order
// min(tns_order, 7), 4-bit coefficients, upward on even windows and downward on odd ones.
constexpr int short_tns_length = 12;
int short_tns_coef(int window, int i) {
    return (3 * window + i) % 5 - 2;
}

// Header fields, byte-aligned, then the arithmetic code.
std::vector<uint8_t> bsac_frame(const FrameSpec &spec, const BsacTestEncoder *code = nullptr) {
    BitWriter w;
    w.put(static_cast<uint32_t>(spec.frame_length >= 0 ? spec.frame_length : spec.total_bytes), 11);
    w.put(0, 4);  // header_length
    w.put(0, 1);  // sba_mode
    w.put(0, 6);  // top_layer
    w.put(0, 2);  // base_snf_thr
    for (int c = 0; c < spec.nch; ++c) w.put(static_cast<uint32_t>(spec.max_scalefactor + 10 * c), 8);
    w.put(static_cast<uint32_t>(spec.base_band), 5);
    for (int c = 0; c < spec.nch; ++c) {
        w.put(0, 5);  // cband_si_type
        w.put(static_cast<uint32_t>(spec.scf_model),
              3);  // base_scf_model; 0: every band gets max_scalefactor
        w.put(0, 3);
        w.put(0, 4);
    }
    w.put(0, 1);
    w.put(static_cast<uint32_t>(spec.window_sequence), 2);
    w.put(static_cast<uint32_t>(spec.window_shape), 1);
    const bool short_windows = spec.window_sequence == eight_short_sequence;
    w.put(static_cast<uint32_t>(spec.max_sfb), short_windows ? 4 : 6);
    if (short_windows) w.put(static_cast<uint32_t>(spec.grouping), 7);
    w.put(static_cast<uint32_t>(spec.pns), 1);
    if (spec.pns) w.put(static_cast<uint32_t>(spec.pns_start), 6);
    if (spec.nch == 2) w.put(static_cast<uint32_t>(spec.ms_mask_present), 2);
    for (int c = 0; c < spec.nch; ++c) {
        w.put(spec.tns_order ? 1 : 0, 1);
        if (spec.tns_order && short_windows) {
            for (int window = 0; window < 8; ++window) {
                w.put(1, 1);  // n_filt
                w.put(1, 1);  // coef_res: 4 bits
                w.put(short_tns_length, 4);
                const int order = std::min(spec.tns_order, 7);
                w.put(static_cast<uint32_t>(order), 3);
                w.put(static_cast<uint32_t>(window & 1), 1);  // direction
                w.put(0, 1);                                  // coef_compress
                for (int i = 0; i < order; ++i)
                    w.put(static_cast<uint32_t>(short_tns_coef(window, i) & 15), 4);
            }
        } else if (spec.tns_order) {
            w.put(1, 2);
            w.put(1, 1);
            w.put(10, 6);
            w.put(static_cast<uint32_t>(spec.tns_order), 5);  // above the maximum of 12: clamped
            w.put(0, 1);
            w.put(0, 1);
            for (int k = 0; k < spec.tns_order; ++k) w.put(static_cast<uint32_t>(k & 15), 4);
        }
        w.put(0, 1);
    }
    while (w.bits % 8) w.put(0, 1);
    if (code) {
        for (uint8_t bit : code->bits()) w.put(bit, 1);
    }
    while (static_cast<int>(w.bytes.size()) < spec.total_bytes) w.put(0, 8);
    if (spec.cut_to) w.bytes.resize(static_cast<size_t>(spec.cut_to));
    return w.bytes;
}

// One coded line: cband 0's cband_si 1 and line 0 = +1 over a mono frame of 8 bands (lines 0..31).
BsacTestEncoder one_line_code() {
    BsacTestEncoder code;
    code.encode_symbol(bsac_cband_si_models[7].bound, 1);
    code.encode_bit(14592, 1);
    code.encode_bit(8192, 0);
    code.encode_bit(12032, 0);
    code.encode_bit(14080, 0);
    code.encode_bit(14592, 0);  // line 3 after 1, 0, 0 (position 7 + 4)
    return code;
}

// The layers of one unit decoded at 44.1 kHz.
std::unique_ptr<bsac_layer_state> decode_layers_of(const std::vector<uint8_t> &au, int nch) {
    bsac_band_tables tables;
    EXPECT_TRUE(bsac_setup_band_tables(&tables, 44100, 1024));
    BsacTestReader in(au);
    bsac_header header;
    EXPECT_EQ(bsac_read_header(&in.reader, tables, nch, &header), bsac_ok);
    auto state = std::make_unique<bsac_layer_state>();
    bsac_layer_state_clear(state.get());
    bsac_decode_layers(state.get(), header, tables, &in.reader, static_cast<int32_t>(au.size() * 8), nch);
    return state;
}

struct Decoder {
    NeAACDecHandle handle = NeAACDecOpen();
    uint32_t rate = 0;
    uint8_t channels = 0;
    ~Decoder() { NeAACDecClose(handle); }
    int8_t init(const std::vector<uint8_t> &asc) {
        return NeAACDecInit2(handle, asc.data(), static_cast<uint32_t>(asc.size()), &rate, &channels);
    }
    const int16_t *decode(const std::vector<uint8_t> &au, NeAACDecFrameInfo *info) {
        return static_cast<const int16_t *>(
            NeAACDecDecode(handle, info, au.data(), static_cast<uint32_t>(au.size())));
    }
};
}  // namespace

TEST(BsacDecoder, FramesWithoutBandsDecodeToSilence) {
    for (int channels : {1, 2}) {
        Decoder d;
        ASSERT_EQ(d.init(bsac_asc(4, channels)), 0);
        EXPECT_EQ(d.rate, 44100u);
        EXPECT_EQ(d.channels, 2);  // mono is delivered in both channels
        for (int frame = 0; frame < 3; ++frame) {
            FrameSpec spec;
            spec.nch = channels;
            spec.ms_mask_present = 2;
            spec.pns = 1;
            NeAACDecFrameInfo info;
            const auto au = bsac_frame(spec);
            const int16_t *pcm = d.decode(au, &info);
            ASSERT_NE(pcm, nullptr);
            EXPECT_EQ(info.error, 0);
            EXPECT_EQ(info.samples, 2048u);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.samplerate, 44100u);
            EXPECT_EQ(info.bytesconsumed, au.size());
            for (uint32_t k = 0; k < info.samples; ++k) ASSERT_EQ(pcm[k], 0) << k;
        }
    }
}

TEST(BsacDecoder, CodedLinesReachTheSpectrumAndTheSynthesis) {
    const BsacTestEncoder code = one_line_code();
    FrameSpec spec;
    spec.max_sfb = 8;
    const auto au = bsac_frame(spec, &code);

    // The layers: line 0 is +1, every other line 0, every band at max_scalefactor.
    const auto state = decode_layers_of(au, 1);
    EXPECT_EQ(state->ac.overflow, 0);
    EXPECT_EQ(state->value[0][0], 1);
    for (int j = 1; j < 1024; ++j) ASSERT_EQ(state->value[0][j], 0) << j;
    for (int b = 0; b < 8; ++b) EXPECT_EQ(state->scalefactor[0][b], 160) << b;

    // Through the facade: the second core instance synthesises that one line.
    const AacTables &core = aac_tables();
    std::vector<int32_t> spectrum(1024, 0), time(2048), overlap(1024, 0);
    std::vector<int16_t> expected(1024);
    spectrum[0] = aacplus_dequant_value(core, 1, 60, aacplus_exponent_long);
    ASSERT_NE(spectrum[0], 0);
    aacplus_filterbank(core, 0, 0, 0, 0, spectrum.data(), time.data(), expected.data(), overlap.data(), 16);
    Decoder d;
    ASSERT_EQ(d.init(bsac_asc(4, 1)), 0);
    NeAACDecFrameInfo info;
    const int16_t *pcm = d.decode(au, &info);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(info.samples, 2048u);
    int nonzero = 0;
    for (int k = 0; k < 1024; ++k) {
        ASSERT_EQ(pcm[2 * k], expected[k]) << k;
        ASSERT_EQ(pcm[2 * k + 1], expected[k]) << k;
        nonzero += expected[k] != 0;
    }
    EXPECT_GT(nonzero, 100);
    // The next frame (no bands) carries the overlap out; the one after is silent.
    FrameSpec empty;
    std::fill(spectrum.begin(), spectrum.end(), 0);
    aacplus_filterbank(core, 0, 0, 0, 0, spectrum.data(), time.data(), expected.data(), overlap.data(), 16);
    pcm = d.decode(bsac_frame(empty), &info);
    ASSERT_NE(pcm, nullptr);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(pcm[2 * k], expected[k]) << k;
}

TEST(BsacDecoder, SideInformationFollowsBandsAndChannels) {
    // Stereo with stereo_info per band and noise from band 6: channel 0's symbols of a band
    // (stereo_info, both noise flags, a noise phase) come before its scalefactor; channel 1's
    // values follow for all bands; a channel's first noise band brings the 9-bit reference.
    const uint16_t *scf = bsac_scf_models[1].bound;
    uint16_t reference[512];
    for (int k = 0; k < 512; ++k) reference[k] = static_cast<uint16_t>(16352 - 32 * k);
    BsacTestEncoder code;
    code.encode_symbol(bsac_cband_si_models[7].bound, 1);
    code.encode_symbol(bsac_cband_si_models[7].bound, 0);
    const int stereo[8] = {1, 2, 3, 0, 0, 0, 0, 3};
    const int left_delta[8] = {2, 0, 3, 1, 1, 1, 2, 1};
    for (int b = 0; b < 8; ++b) {
        code.encode_symbol(bsac_model_stereo_info, stereo[b]);
        if (b == 6) {
            code.encode_symbol(bsac_model_noise_flag, 1);
            code.encode_symbol(bsac_model_noise_flag, 0);
            code.encode_symbol(reference, 300);
        }
        if (b == 7) {
            code.encode_symbol(bsac_model_noise_flag, 1);
            code.encode_symbol(bsac_model_noise_flag, 1);
            code.encode_symbol(bsac_model_noise_mode, 2);
        }
        code.encode_symbol(scf, left_delta[b]);
    }
    const int right_symbol[8] = {0, 3, 2, 1, 1, 1, 3, 0};
    for (int b = 0; b < 8; ++b) {
        if (b == 7) code.encode_symbol(reference, 400);
        code.encode_symbol(scf, right_symbol[b]);
    }
    FrameSpec spec;
    spec.nch = 2;
    spec.max_sfb = 8;
    spec.max_scalefactor = 100;
    spec.ms_mask_present = 3;
    spec.pns = 1;
    spec.pns_start = 6;
    spec.scf_model = 1;
    const auto au = bsac_frame(spec, &code);
    const auto state = decode_layers_of(au, 2);
    const int32_t left[8] = {98, 100, 97, 99, 99, 99, 298, 299};
    const int32_t right[8] = {110, -2, 1, 109, 109, 109, 107, 400};  // bands 1, 2: intensity positions
    const uint8_t ms_used[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t stereo_info[8] = {0, 1, 2, 0, 0, 0, 0, 2};
    for (int b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(state->scalefactor[0][b], left[b]);
        EXPECT_EQ(state->scalefactor[1][b], right[b]);
        EXPECT_EQ(state->ms_used[b], ms_used[b]);
        EXPECT_EQ(state->stereo_info[b], stereo_info[b]);
        EXPECT_EQ(state->noise_flag[0][b], b >= 6 ? 1 : 0);
        EXPECT_EQ(state->noise_flag[1][b], b == 7 ? 1 : 0);
        EXPECT_EQ(state->noise_phase[b], b == 7 ? 2 : 0);
    }
    EXPECT_EQ(state->cband_si[0][0][0], 1);
    EXPECT_EQ(state->cband_si[1][0][0], 0);
    // The whole frame through the facade, with M/S, noise and intensity on those bands.
    Decoder d;
    ASSERT_EQ(d.init(bsac_asc(4, 2)), 0);
    NeAACDecFrameInfo info;
    ASSERT_NE(d.decode(au, &info), nullptr);
    EXPECT_EQ(info.error, 0);
}

TEST(BsacDecoder, RefusedStreamsLeaveNothingOpen) {
    struct Case {
        const char *name;
        std::vector<uint8_t> asc;
    };
    const Case cases[] = {
        {"three channels", bsac_asc(4, 3)},
        {"channel configuration 0", bsac_asc(4, 0)},
        {"sampling index 12", bsac_asc(12, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder refused;
        EXPECT_LT(refused.init(c.asc), 0);
        NeAACDecFrameInfo info;
        EXPECT_EQ(refused.decode(bsac_frame(FrameSpec{}), &info), nullptr);
        EXPECT_EQ(info.error, 255);
        // Nothing stayed open: another handle opens.
        Decoder next;
        EXPECT_EQ(next.init(bsac_asc(4, 2)), 0);
    }
}

TEST(BsacDecoder, OneDecoderAtATime) {
    Decoder first;
    ASSERT_EQ(first.init(bsac_asc(3, 2)), 0);
    {
        Decoder second;
        EXPECT_LT(second.init(bsac_asc(3, 2)), 0);
    }
    FrameSpec spec;
    spec.nch = 2;
    NeAACDecFrameInfo info;
    EXPECT_NE(first.decode(bsac_frame(spec), &info), nullptr);
    EXPECT_EQ(info.error, 0);
}

TEST(BsacDecoder, DamagedAccessUnitsFailAloneAndTheNextDecodes) {
    Decoder d;
    ASSERT_EQ(d.init(bsac_asc(4, 2)), 0);
    FrameSpec good;
    good.nch = 2;
    struct Case {
        const char *name;
        std::vector<uint8_t> au;
    };
    FrameSpec zero = good;
    zero.frame_length = 0;
    FrameSpec bands = good;
    bands.max_sfb = 50;  // 44.1 kHz has 49
    FrameSpec huge = good;
    huge.total_bytes = 2048;
    FrameSpec garbage_layers = good;
    garbage_layers.max_sfb = 49;
    garbage_layers.total_bytes = 400;
    garbage_layers.cut_to = 20;  // layers past the unit
    std::vector<Case> cases = {
        {"zero frame length", bsac_frame(zero)},
        {"max_sfb beyond the band table", bsac_frame(bands)},
        {"2048 bytes", bsac_frame(huge)},
        {"empty", {}},
    };
    int failed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NeAACDecFrameInfo info;
        const uint8_t dummy = 0;
        const void *pcm = NeAACDecDecode(d.handle, &info, c.au.empty() ? &dummy : c.au.data(),
                                         static_cast<uint32_t>(c.au.size()));
        EXPECT_EQ(pcm, nullptr);
        EXPECT_EQ(info.error, 255);
        EXPECT_EQ(info.bytesconsumed, c.au.size());
        EXPECT_EQ(bsac_failed_frames(), ++failed);  // counted, never printed
        EXPECT_NE(d.decode(bsac_frame(good), &info), nullptr);
        EXPECT_EQ(info.error, 0);
        EXPECT_EQ(info.samples, 2048u);
    }
    // The largest unit the 11-bit frame length allows is taken.
    FrameSpec largest = good;
    largest.total_bytes = 2047;
    NeAACDecFrameInfo info;
    EXPECT_NE(d.decode(bsac_frame(largest), &info), nullptr);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.bytesconsumed, 2047u);
    // Stereo tools over coded bands, a TNS order above the maximum, a unit shorter than its layers.
    FrameSpec tools = good;
    tools.max_sfb = 30;
    tools.ms_mask_present = 3;
    tools.pns = 1;
    tools.tns_order = 20;
    EXPECT_NE(d.decode(bsac_frame(tools), &info), nullptr);
    EXPECT_EQ(info.error, 0);
    d.decode(bsac_frame(garbage_layers), &info);
    EXPECT_NE(d.decode(bsac_frame(good), &info), nullptr);
}

TEST(BsacCore, SecondInstanceSynthesisesPerChannel) {
    EXPECT_EQ(aacplus2_get_mem_config(nullptr), 51);
    aacplus_mem_config config{};
    ASSERT_EQ(aacplus2_get_mem_config(&config), 0);
    EXPECT_EQ(config.region_count, 7);
    EXPECT_GE(config.regions[0].size, 14372);
    EXPECT_EQ(config.regions[6].size, 8);

    ASSERT_EQ(aacplus2_open(), 1);
    const AacTables &core = aac_tables();
    std::vector<int32_t> spectrum(1024), reference(1024), time(2048), overlap(1024, 0);
    std::vector<int16_t> pcm(1024, 7), expected(1024);
    auto fill = [&](std::vector<int32_t> &s) {
        for (int k = 0; k < 1024; ++k) s[k] = ((k * 37) % 101 - 50) << 14;
    };
    // A sequence above 3 writes nothing and changes nothing.
    fill(spectrum);
    aacplus2_set_window(0, 4, 0);
    EXPECT_EQ(aacplus2_synthesize_channel(0, spectrum.data(), pcm.data()), -1);
    for (int16_t v : pcm) ASSERT_EQ(v, 7);
    // Shape 1 on the first frame: the overlap half still takes the sine window of the open.
    fill(spectrum);
    fill(reference);
    aacplus2_set_window(0, only_long_sequence, 1);
    ASSERT_EQ(aacplus2_synthesize_channel(0, spectrum.data(), pcm.data()), 0);
    aacplus_filterbank(core, 0, 0, 1, 0, reference.data(), time.data(), expected.data(), overlap.data(), 16);
    EXPECT_EQ(pcm, expected);
    // Channel 1 has its own history: eight short windows after the open leave samples 0..447 at 0.
    fill(spectrum);
    aacplus2_set_window(1, eight_short_sequence, 0);
    ASSERT_EQ(aacplus2_synthesize_channel(1, spectrum.data(), pcm.data()), 0);
    for (int k = 0; k < 448; ++k) ASSERT_EQ(pcm[k], 0) << k;
    int nonzero = 0;
    for (int k = 448; k < 1024; ++k) nonzero += pcm[k] != 0;
    EXPECT_GT(nonzero, 0);
    aacplus2_close();
    EXPECT_EQ(aacplus2_synthesize_channel(0, spectrum.data(), pcm.data()), -1);
}

TEST(BsacDecoder, ThroughTheDriversTableABadUnitFailsAloneAndTheOwnDecoderGoesOn) {
    AacdHandle handle = aacd_own.open();
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> asc = bsac_asc(4, 2);
    unsigned long rate = 0;
    unsigned char channels = 0;
    ASSERT_EQ(aacd_own.init2(handle, asc.data(), asc.size(), &rate, &channels), 0);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2);
    FrameSpec good;
    good.nch = 2;
    good.max_sfb = 20;
    FrameSpec bad = good;
    bad.max_sfb = 50;  // 44.1 kHz has 49 bands
    const uint64_t faad2_before = aacd_faad2_frames.load();
    struct Step {
        const FrameSpec *spec;
        bool decodes;
    } steps[] = {{&good, true}, {&bad, false}, {&good, true}, {&bad, false}, {&bad, false}, {&good, true}};
    for (const Step &step : steps) {
        std::vector<uint8_t> au = bsac_frame(*step.spec);
        AacdFrameInfo info;
        void *pcm = aacd_own.decode(handle, &info, au.data(), au.size());
        EXPECT_EQ(pcm != nullptr, step.decodes);
        EXPECT_EQ(info.error, step.decodes ? 0 : 255);
        EXPECT_EQ(info.samples, step.decodes ? 2048u : 0u);
        EXPECT_EQ(info.bytesconsumed, au.size());
    }
    EXPECT_EQ(aacd_faad2_frames.load(), faad2_before);
    aacd_own.close(handle);
}

namespace {
// 960-sample frames at 48 kHz whose coded lines carry -1, 0 or +1: every coding band has cband_si
// 1 (one bit plane), so a line is a significance decision in its 4-line vector's context and, when
// set, a sign; every band sits at its channel's max_scalefactor. Returns the unit and, per channel,
// the standard's spectral values in window order (short windows 120 lines apart).
struct Coded960 {
    std::vector<uint8_t> au;
    std::vector<double> spectrum[2];
};

// The standard's TNS decoding of one short window in double precision: the 4-bit coefficients to
// reflection coefficients, the step-up recursion to the direct form, and the all-pole filter over
// the lines of the filter's bands.
void short_window_tns(double *lines, const bsac_band_tables &tables, int window, int order) {
    std::vector<double> a(static_cast<size_t>(order) + 1, 0.0);
    a[0] = 1;
    for (int m = 1; m <= order; ++m) {
        const int index = short_tns_coef(window, m - 1);
        const double k = std::sin(index / ((index >= 0 ? 7.5 : 8.5) / (M_PI / 2)));
        const std::vector<double> before = a;
        for (int i = 1; i < m; ++i) a[i] = before[i] + k * before[m - i];
        a[m] = k;
    }
    // The filter spans the window's top bands, cut at the TNS band limit (every band is coded).
    const int limit = tables.tns_max_short;
    const int bottom = std::min(std::max(tables.short_count - short_tns_length, 0), limit);
    const int start = tables.short_offset[bottom],
              end = tables.short_offset[std::min(tables.short_count, limit)];
    std::vector<double> state(static_cast<size_t>(order), 0.0);
    const bool downward = window & 1;
    for (int n = 0; n < end - start; ++n) {
        double &x = lines[downward ? end - 1 - n : start + n];
        for (int i = 1; i <= order; ++i) x -= a[i] * state[i - 1];
        for (int i = order - 1; i > 0; --i) state[i] = state[i - 1];
        if (order > 0) state[0] = x;
    }
}

Coded960 one_plane_frame_960(const FrameSpec &spec, std::mt19937 &random) {
    bsac_band_tables tables;
    EXPECT_TRUE(bsac_setup_band_tables(&tables, 48000, 960));
    const std::vector<uint8_t> bare = bsac_frame(spec);
    BsacTestReader in(bare);
    bsac_header header;
    EXPECT_EQ(bsac_read_header(&in.reader, tables, spec.nch, &header), bsac_ok);
    bsac_layer_geometry geo;
    bsac_layer_layout(header, tables, spec.nch, &geo);
    EXPECT_EQ(header.top_layer, 0);  // base layers only: each brings one coding band of one group

    // Quantised values per channel in each group's interleaved line order.
    std::uniform_int_distribution<int> pick(0, 5);
    std::vector<int> q[2];
    for (int c = 0; c < spec.nch; ++c) {
        q[c].assign(960, 0);
        for (int g = 0; g < header.group_count; ++g) {
            for (int j = 0; j < geo.base_width[g]; ++j) {
                const int r = pick(random);
                q[c][header.group_first[g] * 120 + j] = r == 0 ? -1 : r == 1 ? 1 : 0;
            }
        }
    }
    BsacTestEncoder code;
    const BsacCbandSiType &type = bsac_cband_si_types[0];
    int32_t line_end[8] = {}, cband_end[8] = {};
    for (int layer = 0; layer < geo.base_layers; ++layer) {
        const int g = geo.group[layer];
        const int base = header.group_first[g] * 120;
        for (int c = 0; c < spec.nch; ++c) {
            for (int cb = cband_end[g]; cb < geo.end_cband[layer]; ++cb) {
                code.encode_symbol(bsac_cband_si_models[cb == 0 ? 7 : type.model].bound, 1);
            }
        }
        int now[2] = {};
        for (int j = line_end[g]; j < geo.end_line[layer]; ++j) {
            for (int c = 0; c < spec.nch; ++c) {
                if (j % 4 == 0) now[c] = 0;
                const int v = q[c][base + j];
                const int context = bsac_context_position[(j % 4) * 8 + now[c]];
                code.encode_bit(bsac_probabilities[std::max(context, 0)], v != 0);
                now[c] = now[c] * 2 + (v != 0);
                if (v != 0) code.encode_bit(8192, v < 0);
            }
        }
        line_end[g] = geo.end_line[layer];
        cband_end[g] = geo.end_cband[layer];
    }
    Coded960 out;
    out.au = bsac_frame(spec, &code);
    for (int c = 0; c < spec.nch; ++c) {
        const double step = std::pow(2.0, (spec.max_scalefactor + 10 * c - 100) / 4.0);
        out.spectrum[c].assign(960, 0.0);
        if (!bsac_is_short(header)) {
            for (int j = 0; j < 960; ++j) out.spectrum[c][j] = step * q[c][j];
            continue;
        }
        for (int g = 0; g < header.group_count; ++g) {
            const int first = header.group_first[g], length = header.group_len[g];
            for (int j = 0; j < 120 * length; ++j) {
                // Interleaved index 4 * length * v + 4 * w + k: line 4v + k of window first + w.
                const int v = j / (4 * length), w = j / 4 % length, k = j % 4;
                out.spectrum[c][(first + w) * 120 + 4 * v + k] = step * q[c][first * 120 + j];
            }
        }
        if (spec.tns_order) {
            for (int w = 0; w < 8; ++w)
                short_window_tns(&out.spectrum[c][120 * w], tables, w, std::min(spec.tns_order, 7));
        }
    }
    return out;
}

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 80; ++k) {
        term *= x / (2 * k) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Rising half (half values) of the sine (shape 0) or Kaiser-Bessel-derived (shape 1) window.
std::vector<double> rising_half(int half, int shape) {
    std::vector<double> r(half);
    if (shape == 0) {
        for (int k = 0; k < half; ++k) r[k] = std::sin(M_PI * (k + 0.5) / (2.0 * half));
        return r;
    }
    const double alpha = half == 960 ? 4 : 6;
    std::vector<double> kaiser(half + 1);
    double total = 0;
    for (int j = 0; j <= half; ++j) {
        const double t = (j - half / 2.0) / (half / 2.0);
        kaiser[j] = bessel_i0(M_PI * alpha * std::sqrt(1.0 - t * t));
        total += kaiser[j];
    }
    double running = 0;
    for (int k = 0; k < half; ++k) {
        running += kaiser[k];
        r[k] = std::sqrt(running / total);
    }
    return r;
}

// x(n) = 2/N sum X(k) cos(2 pi / N (n + n0)(k + 1/2)), n0 = (N/2 + 1)/2, N = 2 * X.size().
std::vector<double> standard_imdct(const double *X, int half) {
    const int N = 2 * half;
    std::vector<double> cosine(4 * N);
    for (int i = 0; i < 4 * N; ++i) cosine[i] = std::cos(2 * M_PI * i / (4.0 * N));
    std::vector<double> x(N);
    for (int n = 0; n < N; ++n) {
        double sum = 0;
        for (int k = 0; k < half; ++k) {
            sum += X[k] * cosine[static_cast<int64_t>(2 * n + half + 1) * (2 * k + 1) % (4 * N)];
        }
        x[n] = 2.0 / N * sum;
    }
    return x;
}

// The standard's synthesis of one channel of 960-sample frames in double precision.
struct Synthesis960 {
    std::vector<double> overlap = std::vector<double>(960, 0.0);
    int prev_shape = 0;

    std::vector<double> frame(const std::vector<double> &X, int sequence, int shape) {
        const std::vector<double> long_prev = rising_half(960, prev_shape),
                                  long_cur = rising_half(960, shape);
        const std::vector<double> short_prev = rising_half(120, prev_shape),
                                  short_cur = rising_half(120, shape);
        std::vector<double> out(1920, 0.0);
        if (sequence == eight_short_sequence) {
            for (int b = 0; b < 8; ++b) {
                const std::vector<double> x = standard_imdct(X.data() + 120 * b, 120);
                for (int i = 0; i < 120; ++i) {
                    out[420 + 120 * b + i] += x[i] * (b == 0 ? short_prev : short_cur)[i];
                    out[540 + 120 * b + i] += x[120 + i] * short_cur[119 - i];
                }
            }
        } else {
            const std::vector<double> x = standard_imdct(X.data(), 960);
            for (int i = 0; i < 960; ++i) {
                double rise = long_prev[i], fall = long_cur[959 - i];
                if (sequence == long_stop_sequence) rise = i < 420 ? 0 : i < 540 ? short_prev[i - 420] : 1;
                if (sequence == long_start_sequence) fall = i < 420 ? 1 : i < 540 ? short_cur[539 - i] : 0;
                out[i] = x[i] * rise;
                out[960 + i] = x[960 + i] * fall;
            }
        }
        std::vector<double> pcm(960);
        for (int i = 0; i < 960; ++i) {
            pcm[i] = std::clamp(std::floor(out[i] + overlap[i] + 0.5), -32768.0, 32767.0);
            overlap[i] = out[960 + i];
        }
        prev_shape = shape;
        return pcm;
    }
};
}  // namespace

TEST(BsacDecoder, FramesOf960SamplesFollowTheStandardSynthesis) {
    // Long, start, eight-short (one group of three windows, one of one, one of four; one frame with
    // a TNS filter on every short window), stop and long windows with both shapes. The bar: every
    // PCM sample within 1 of the double-precision synthesis (rounding of the fixed-point transform
    // at .5 boundaries).
    struct Window {
        int sequence, shape;
        int tns_order = 0;
    };
    const Window windows[] = {{only_long_sequence, 0},      {long_start_sequence, 1},
                              {eight_short_sequence, 1},    {eight_short_sequence, 0},
                              {eight_short_sequence, 1, 5}, {long_stop_sequence, 0},
                              {only_long_sequence, 1},      {long_start_sequence, 0},
                              {eight_short_sequence, 0},    {long_stop_sequence, 1}};
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::mt19937 random(960 + channels);
        Decoder d;
        ASSERT_EQ(d.init(bsac_asc(3, channels, 1)), 0);
        EXPECT_EQ(d.rate, 48000u);
        Synthesis960 reference[2];
        int frame_number = 0;
        double peak = 0;
        auto decode_and_compare = [&](const Window &window) {
            SCOPED_TRACE(frame_number++);
            FrameSpec spec;
            spec.nch = channels;
            spec.total_bytes = 2047;
            spec.base_band = 31;
            spec.max_scalefactor = 160;
            spec.window_sequence = window.sequence;
            spec.window_shape = window.shape;
            const bool short_windows = window.sequence == eight_short_sequence;
            spec.max_sfb = short_windows ? 14 : 49;  // every band of the 960/120-line tables at 48 kHz
            spec.grouping = 0b1101110;               // groups of 3, 1 and 4 windows
            spec.tns_order = window.tns_order;
            const Coded960 coded = one_plane_frame_960(spec, random);
            NeAACDecFrameInfo info;
            const int16_t *pcm = d.decode(coded.au, &info);
            ASSERT_NE(pcm, nullptr);
            EXPECT_EQ(info.error, 0);
            EXPECT_EQ(info.samples, 1920u);
            EXPECT_EQ(info.channels, 2);
            for (int c = 0; c < channels; ++c) {
                const std::vector<double> want =
                    reference[c].frame(coded.spectrum[c], window.sequence, window.shape);
                int worst = 0;
                for (int k = 0; k < 960; ++k) {
                    worst = std::max(worst, std::abs(pcm[2 * k + c] - static_cast<int>(want[k])));
                    peak = std::max(peak, std::abs(want[k]));
                }
                EXPECT_LE(worst, 1) << "channel " << c;
            }
            if (channels == 1) {
                for (int k = 0; k < 960; ++k) ASSERT_EQ(pcm[2 * k + 1], pcm[2 * k]) << k;  // mono in both
            }
        };
        for (const Window &window : windows) decode_and_compare(window);
        EXPECT_GT(peak, 1000);
        // A damaged unit (max_sfb beyond the 49 bands) fails alone; the next decodes and carries on
        // from the overlap of the last good frame.
        FrameSpec bad;
        bad.nch = channels;
        bad.max_sfb = 50;
        NeAACDecFrameInfo info;
        EXPECT_EQ(d.decode(bsac_frame(bad), &info), nullptr);
        EXPECT_EQ(info.error, 255);
        decode_and_compare({only_long_sequence, 0});
    }
}
}  // namespace aacdec
