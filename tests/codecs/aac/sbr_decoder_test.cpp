// The SBR decoder's parts on their own: the frame driver's synchronisation, envelope and
// noise-floor decoding with its limits, the limiter bands, the patch table, the HF generator's
// prediction and the slot kernel's sinusoids and noise.

#include "codecs/aac/sbr_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "codecs/aac/tables.h"
#include "tests/codecs/aac/sbr_writer.h"

namespace {
using Writer = SbrWriter;

void append(BitWriter *to, const BitWriter &from) {
    for (int i = 0; i < from.bits; ++i)
        to->put((from.bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1, 1);
}

// One SBR fill payload: four empty bits, then the SBR bits, padded to bytes.
void store_payload(sbrdec_instance *instance, int index, int element_id, const BitWriter &sbr_bits,
                   int extra_bytes = 0) {
    BitWriter w;
    w.put(0, 4);
    append(&w, sbr_bits);
    sbrdec_payload &p = instance->store.payload[index];
    p = sbrdec_payload{};
    p.element_id = element_id;
    p.extension_type = 13;
    p.byte_count = static_cast<int32_t>(w.bytes.size()) + extra_bytes;
    std::copy(w.bytes.begin(), w.bytes.end(), p.bytes);
    instance->store.count = static_cast<uint32_t>(index + 1);
}

// sbr_header(): 1.5 dB, start 5, stop 9, crossover 0, defaults for the rest.
void write_header(Writer *w) {
    w->put(1, 1);  // bs_header_flag
    w->put(0, 1);
    w->put(5, 4);
    w->put(9, 4);
    w->put(0, 3);
    w->put(0, 2);
    w->put(0, 1);
    w->put(0, 1);
}

// A single channel element: one FIXFIX envelope across frequency, flat, no sinusoids.
void write_single_element(Writer *w, int high_bands, int noise_bands) {
    w->put(0, 1);  // bs_data_extra
    w->put(0, 2);  // FIXFIX
    w->put(0, 2);  // one envelope
    w->put(1, 1);  // high resolution
    w->put(0, 1);  // envelope across frequency
    w->put(0, 1);  // noise across frequency
    for (int i = 0; i < noise_bands; ++i) w->put(2, 2);
    w->put(30, 7);  // one envelope at 1.5 dB: 7-bit start value
    for (int b = 1; b < high_bands; ++b) w->code(sbr_f_env_1_5, 0);
    w->put(10, 5);
    for (int b = 1; b < noise_bands; ++b) w->code(sbr_f_env_3_0, 0);
    w->put(0, 1);  // no sinusoids
    w->put(0, 1);  // no extended data
}

struct Opened {
    std::unique_ptr<sbrdec_instance> instance = std::make_unique<sbrdec_instance>();
    sbrdec_decoder *decoder = nullptr;
    std::vector<int16_t> pcm = std::vector<int16_t>(8192, 0);
    Opened() { decoder = sbrdec_open(22050, 1024, 0, instance.get()); }
    int frame(int channels = 1) {
        return sbrdec_process_frame(decoder, instance.get(), pcm.data(), &channels, 0, 0);
    }
};
}  // namespace

TEST(SbrDecoder, OpenInstallsNineKernelsAndBothChannels) {
    Opened o;
    ASSERT_NE(o.decoder, nullptr);
    const auto *entries = reinterpret_cast<void *const *>(&o.instance->functions);
    int non_null = 0;
    for (size_t i = 0; i < sizeof(sbrdec_function_table) / sizeof(void *); ++i)
        non_null += entries[i] != nullptr;
    EXPECT_EQ(non_null, 9);
    EXPECT_EQ(o.instance->functions.reserved, nullptr);
    EXPECT_EQ(o.decoder->header.sync_state, 0);
    EXPECT_EQ(o.decoder->header.out_sample_rate, 44100);
    EXPECT_EQ(o.decoder->channel[1].prev->stop_pos, 16);
}

TEST(SbrDecoder, FrameDriverFollowsHeadersAndPayloadLengths) {
    Opened o;
    const sbrdec_header_data &h = o.decoder->header;
    // No header in the first payload: the defaults, an empty SBR range, data not read.
    BitWriter none;
    none.put(0, 1);
    none.put(0xFF, 8);
    store_payload(o.instance.get(), 0, 0, none);
    EXPECT_EQ(o.frame(), 0);
    EXPECT_EQ(h.sync_state, 1);
    EXPECT_EQ(o.instance->freq_band_data.low_subband, 32);
    EXPECT_EQ(o.instance->freq_band_data.high_subband, 32);

    // A header rebuilds the tables and the same payload's data is applied.
    Writer full;
    write_header(&full);
    Writer element;
    write_single_element(&element, 16, 3);
    // The element is written against the tables of start 5 / stop 9 at 44.1 kHz: 16 high bands,
    // 3 noise bands (as in the bitstream tests).
    append(&full, element);
    store_payload(o.instance.get(), 0, 0, full);
    EXPECT_EQ(o.frame(), 0);
    EXPECT_EQ(h.sync_state, 2);
    EXPECT_EQ(h.frame_error, 0);
    EXPECT_EQ(o.instance->freq_band_data.num_sfb[1], 16);

    // A whole unread byte fails the payload; the data is still decoded under concealment.
    store_payload(o.instance.get(), 0, 0, full, 1);
    EXPECT_EQ(o.frame(), 0);
    EXPECT_EQ(h.frame_error, 1);

    // A frame without payload drops to upsampling until the next header.
    o.instance->store.count = 0;
    EXPECT_EQ(o.frame(), 0);
    EXPECT_EQ(h.sync_state, 1);

    // A payload that follows neither a single channel nor a pair element is refused.
    store_payload(o.instance.get(), 0, 3, full);
    EXPECT_EQ(o.frame(), 0);
    EXPECT_EQ(h.frame_error, 1);
}

TEST(SbrDecoder, EnvelopeValuesAreDeltaDecodedLimitedAndConcealed) {
    sbrdec_freq_band_data fb{};
    fb.num_sfb[0] = 4;
    fb.num_sfb[1] = 10;  // offset 2 * 4 - 10 = -2: the first two low bands cover three high bands
    fb.num_noise_bands = 2;
    sbrdec_header_data header{};
    sbrdec_init_header(&header, 22050, 1024, &fb);
    header.amp_res = 1;
    sbrdec_prev_frame_data prev, other;
    sbrdec_init_prev_frame_data(&prev, 16);
    sbrdec_init_prev_frame_data(&other, 16);
    for (int b = 0; b < 48; ++b) prev.nrg_prev[b] = b;

    auto frame_with = [](std::vector<int32_t> env, int domain) {
        sbrdec_frame_data f{};
        f.frame_info.num_envelopes = 1;
        f.frame_info.borders[0] = 0;
        f.frame_info.borders[1] = 16;
        f.frame_info.freq_res[0] = 0;
        f.frame_info.tran_env = -1;
        f.frame_info.num_noise_envelopes = 1;
        f.frame_info.noise_borders[1] = 16;
        f.domain_vec[0] = static_cast<uint8_t>(domain);
        f.amp_res = 1;
        f.num_scale_factors = static_cast<int32_t>(env.size());
        std::copy(env.begin(), env.end(), f.env_values);
        f.noise_values[0] = 40;  // clamped to 35
        f.noise_values[1] = -50;
        return f;
    };
    // Across time at low resolution: bands 0, 3, 6 and 8 of the previous envelope.
    sbrdec_frame_data f = frame_with({1, 1, 1, 1}, 1);
    sbrdec_decode_env_noise(&header, &f, &prev, nullptr, &other);
    EXPECT_EQ(header.frame_error, 0);
    const int32_t expected[10] = {1, 1, 1, 4, 4, 4, 7, 7, 9, 9};
    for (int b = 0; b < 10; ++b) EXPECT_EQ(prev.nrg_prev[b], expected[b]) << b;
    // Packed at 3 dB: exponent field value + 23, mantissa one half.
    EXPECT_EQ(f.env_values[1], 0x4000 | (4 + 23));
    EXPECT_EQ(prev.noise_prev[0], 35);
    EXPECT_EQ(prev.noise_prev[1], 0);

    // A negative value becomes 0 without an error.
    f = frame_with({-1, 0, 0, 0}, 0);
    sbrdec_decode_env_noise(&header, &f, &prev, nullptr, &other);
    EXPECT_EQ(header.frame_error, 0);
    EXPECT_EQ(f.env_values[0], 0x4000 | 23);

    // 36 steps at 3 dB is beyond the limit: the frame is concealed, one envelope of high
    // resolution fading every band by one step.
    for (int b = 0; b < 48; ++b) prev.nrg_prev[b] = 5;
    f = frame_with({36, 0, 0, 0}, 0);
    sbrdec_decode_env_noise(&header, &f, &prev, nullptr, &other);
    EXPECT_EQ(header.frame_error, 1);
    EXPECT_EQ(f.frame_info.num_envelopes, 1);
    EXPECT_EQ(f.frame_info.freq_res[0], 1);
    EXPECT_EQ(f.num_scale_factors, 10);
    for (int b = 0; b < 10; ++b) EXPECT_EQ(prev.nrg_prev[b], 4) << b;
}

TEST(SbrDecoder, LimiterBandsKeepPatchBordersAndRefuseTooMany) {
    uint8_t table[13] = {0}, count = 0;
    const uint8_t lo[] = {20, 22, 24, 27, 30, 34, 38};
    sbrdec_patch patches[2] = {};
    patches[0].guard_start = 20;
    patches[1].guard_start = 30;
    ASSERT_EQ(sbrdec_reset_limiter_bands(table, &count, lo, 6, patches, 2, 0), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(table[1], 18);

    ASSERT_EQ(sbrdec_reset_limiter_bands(table, &count, lo, 6, patches, 2, 3), 0);
    std::vector<int> borders(table, table + count + 1);
    EXPECT_EQ(borders.front(), 0);
    EXPECT_EQ(borders.back(), 18);
    // 22 lies 0.1375 octave above 20, too close at three bands per octave; 30 is a patch border.
    EXPECT_EQ(std::count(borders.begin(), borders.end(), 2), 0);
    EXPECT_EQ(std::count(borders.begin(), borders.end(), 10), 1);
    for (size_t i = 1; i < borders.size(); ++i) {
        EXPECT_LT(borders[i - 1], borders[i]);
        EXPECT_GE(3 * std::log2(static_cast<double>(borders[i] + 20) / (borders[i - 1] + 20)), 0.45) << i;
    }

    // Fifteen bands, each over a sixth of an octave apart: more than twelve limiter bands.
    const uint8_t many[] = {5, 6, 7, 8, 9, 11, 13, 15, 18, 21, 25, 30, 36, 43, 52, 64};
    table[0] = 99;
    EXPECT_EQ(sbrdec_reset_limiter_bands(table, &count, many, 15, patches, 0, 3), -1);
    EXPECT_EQ(table[0], 99);
}

TEST(SbrDecoder, PatchesCoverTheHighBandFromTheLowBand) {
    for (int start : {5, 9, 13}) {
        SCOPED_TRACE(start);
        sbrdec_freq_band_data fb{};
        sbrdec_header_data header{};
        sbrdec_init_header(&header, 22050, 1024, &fb);
        header.start_freq = static_cast<uint8_t>(start);
        header.stop_freq = 9;
        ASSERT_EQ(sbrdec_reset_freq_tables(&header), 0);
        sbrdec_patch_settings s{};
        ASSERT_EQ(sbrdec_lpp_reset(&s, fb.low_subband, fb.master_table, fb.num_master,
                                   fb.freq_band_table_noise, fb.num_noise_bands, fb.high_subband, 44100),
                  0);
        ASSERT_GE(s.num_patches, 1);
        ASSERT_LE(s.num_patches, 6);
        int target = fb.low_subband;
        for (int p = 0; p < s.num_patches; ++p) {
            const sbrdec_patch &patch = s.patch[p];
            EXPECT_EQ(patch.target_start, target);
            EXPECT_EQ(patch.offset % 2, 0);
            EXPECT_EQ(patch.source_start + patch.offset, patch.target_start);
            EXPECT_GE(patch.source_start, 1);
            EXPECT_LE(patch.source_stop, fb.low_subband);
            target += patch.bands;
        }
        EXPECT_EQ(target, fb.high_subband);
        // Rates without a patch goal and a master table starting at band 4 or below are refused.
        EXPECT_EQ(sbrdec_lpp_reset(&s, fb.low_subband, fb.master_table, fb.num_master,
                                   fb.freq_band_table_noise, fb.num_noise_bands, fb.high_subband, 96000),
                  -1);
        const uint8_t low_master[] = {4, 8, 16, 32};
        EXPECT_EQ(
            sbrdec_lpp_reset(&s, 8, low_master, 3, fb.freq_band_table_noise, fb.num_noise_bands, 32, 44100),
            -1);
    }
}

// A header the band tables refuse can leave more noise bands counted than the noise table holds;
// the patch reset reads only the table's own entries.
TEST(SbrDecoder, PatchResetReadsOnlyTheNoiseTableAfterARefusedHeader) {
    sbrdec_freq_band_data fb{};
    sbrdec_header_data header{};
    sbrdec_init_header(&header, 22050, 1024, &fb);
    header.start_freq = 9;
    header.stop_freq = 9;
    ASSERT_EQ(sbrdec_reset_freq_tables(&header), 0);
    // Heap copy of exactly the table's size, so a read past it is caught.
    std::vector<uint8_t> noise(fb.freq_band_table_noise, fb.freq_band_table_noise + 6);
    sbrdec_patch_settings s{};
    ASSERT_EQ(sbrdec_lpp_reset(&s, fb.low_subband, fb.master_table, fb.num_master, noise.data(), 9,
                               fb.high_subband, 44100),
              0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.invf_borders[i], noise[size_t(i) + 1]);
}

TEST(SbrDecoder, PredictionOfSilenceAndOfASinusoid) {
    // A silent band: all-zero covariance and no prediction.
    std::vector<int32_t> re(40, 0), im(40, 0);
    int32_t cov[9], alpha[4];
    sbrdec_lpp_autocorr(cov, re.data() + 2, im.data() + 2, 38);
    for (int32_t v : cov) EXPECT_EQ(v, 0);
    sbrdec_lpp_coefficients(cov, alpha);
    for (int32_t v : alpha) EXPECT_EQ(v, 0);
    // Two complex exponentials are predicted exactly by a second-order predictor (alpha in Q15 of
    // alpha / 4).
    for (int n = 0; n < 40; ++n) {
        const std::complex<double> x = 6e7 * std::polar(1.0, 0.7 * n) + 3e7 * std::polar(1.0, -1.9 * n);
        re[static_cast<size_t>(n)] = static_cast<int32_t>(std::lround(x.real()));
        im[static_cast<size_t>(n)] = static_cast<int32_t>(std::lround(x.imag()));
    }
    sbrdec_lpp_autocorr(cov, re.data() + 2, im.data() + 2, 38);
    sbrdec_lpp_coefficients(cov, alpha);
    const std::complex<double> a0(alpha[0] / 8192.0, alpha[1] / 8192.0),
        a1(alpha[2] / 8192.0, alpha[3] / 8192.0);
    double error = 0, signal = 0;
    for (size_t n = 2; n < 40; ++n) {
        auto x = [&](size_t k) { return std::complex<double>(re[k], im[k]); };
        error += std::norm(x(n) + a0 * x(n - 1) + a1 * x(n - 2));
        signal += std::norm(x(n));
    }
    EXPECT_LT(error / signal, 1e-3);
}

TEST(SbrDecoder, SlotKernelAddsSinusoidsInQuarterTurnsAndNoiseElsewhere) {
    const int32_t gain_m[3] = {0, 0, 0}, sine_m[3] = {0x4000, 0x4000, 0},
                  noise_m[3] = {0x1000, 0x1000, 0x1000};
    const int8_t gain_e[3] = {0, 0, 0}, sine_e[3] = {0, 0, 0};
    const int32_t filt[3] = {0, 0, 0};
    uint8_t sine_index = 0;
    int32_t noise_index = 510;
    const int32_t s = 0x40000000;
    // Phase 0: +s real; 1: imaginary +-s alternating by band; 2: -s real; 3: the other sign.
    const int32_t expected_re[4][2] = {{s, s}, {0, 0}, {-s, -s}, {0, 0}};
    const int32_t expected_im[4][2] = {{0, 0}, {s, -s}, {0, 0}, {-s, s}};
    for (int slot = 0; slot < 4; ++slot) {
        int32_t re[3] = {0, 0, 0}, im[3] = {0, 0, 0};
        sbrdec_adjust_hf_slot(0, 0, &sine_index, 3, re, im, gain_m, gain_e, sine_m, sine_e, &noise_index, 0,
                              0, 0, noise_m, filt, filt);
        for (int b = 0; b < 2; ++b) {
            EXPECT_EQ(re[b], expected_re[slot][b]) << slot << " " << b;
            EXPECT_EQ(im[b], expected_im[slot][b]) << slot << " " << b;
        }
        // The band without a sinusoid takes noise from the table, whose index wraps at 512.
        const int n = (510 + 3 * (slot + 1)) & 511;
        EXPECT_EQ(re[2], 2 * sbr_noise_table[n][0] * 0x1000) << slot;
        EXPECT_EQ(im[2], 2 * sbr_noise_table[n][1] * 0x1000) << slot;
    }
    EXPECT_EQ(noise_index, (510 + 12) & 511);
    EXPECT_EQ(sine_index, 0);
}

TEST(SbrDecoder, PairMergedToMonoSharesOneGrid) {
    sbrdec_freq_band_data fb{};
    sbrdec_header_data header{};
    sbrdec_init_header(&header, 22050, 1024, &fb);
    header.start_freq = 5;
    header.stop_freq = 9;
    ASSERT_EQ(sbrdec_reset_freq_tables(&header), 0);
    auto frame = [&](std::vector<int> borders, int tran_env, int32_t level) {
        sbrdec_frame_data f{};
        f.frame_info.num_envelopes = static_cast<uint8_t>(borders.size() - 1);
        for (size_t i = 0; i < borders.size(); ++i)
            f.frame_info.borders[i] = static_cast<uint8_t>(borders[i]);
        for (int e = 0; e < 5; ++e) f.frame_info.freq_res[e] = 1;
        f.frame_info.tran_env = static_cast<int8_t>(tran_env);
        f.frame_info.num_noise_envelopes = 1;
        f.frame_info.noise_borders[1] = 16;
        for (int32_t &v : f.env_values) v = level;
        for (int32_t &v : f.noise_values) v = level;
        f.num_scale_factors = fb.num_sfb[1] * f.frame_info.num_envelopes;
        return f;
    };
    // Borders 0, 8, 16 and 0, 9, 16 give 0, 8, 9, 16, 16; 9 is too close to 8 and the inner 16
    // to the end.
    sbrdec_frame_data d0 = frame({0, 8, 16}, -1, 0x4000 | 30);
    const sbrdec_frame_data d1 = frame({0, 9, 16}, 1, 0x4000 | 30);
    sbrdec_merge_pair_to_mono(fb, &d0, &d1);
    ASSERT_EQ(d0.frame_info.num_envelopes, 2);
    EXPECT_EQ(d0.frame_info.borders[0], 0);
    EXPECT_EQ(d0.frame_info.borders[1], 8);
    EXPECT_EQ(d0.frame_info.borders[2], 16);
    EXPECT_EQ(d0.frame_info.tran_env, 1);
    EXPECT_EQ(d0.num_scale_factors, 2 * fb.num_sfb[1]);
    // The average of two equal levels is that level.
    EXPECT_EQ(d0.env_values[0] & 0x3F, 30);
    EXPECT_EQ(d0.env_values[0] & 0xFFC0, 0x4000);

    std::vector<int16_t> pcm(4096, 0);
    pcm[0] = 1000;
    pcm[2048] = -3000;
    sbrdec_average_pair_pcm(pcm.data(), 1024);
    EXPECT_EQ(pcm[0], -1000);
}
