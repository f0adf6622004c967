// The AAC core's arithmetic: inverse quantisation, stereo kernels, TNS, the inverse MDCT against
// its defining sum, and the windowing filterbank's transitions.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codecs/aac/synth.h"

namespace {
const AacTables &tables() {
    return aac_tables();
}

// x(k) = sum X[m] cos(pi/n (k + (n+1)/2)(m + 1/2)), k = 0..2n-1.
std::vector<double> imdct_reference(const std::vector<int32_t> &X) {
    const int n = static_cast<int>(X.size());
    std::vector<double> x(2 * n);
    for (int k = 0; k < 2 * n; ++k) {
        double sum = 0;
        for (int m = 0; m < n; ++m) sum += X[m] * std::cos(M_PI / n * (k + (n + 1) / 2.0) * (m + 0.5));
        x[k] = sum;
    }
    return x;
}
}  // namespace

TEST(AacSynth, DequantisationFollowsThePowerLaw) {
    struct Case {
        int q, s, c;
        int32_t line;
    } cases[] = {
        {0, 0, 26, 0},    {1, 0, 26, 32},   // V = 1 at 2^5
        {-1, 0, 26, -32}, {1, 0, 23, 256},  // short windows: V * 256
        {8, 0, 26, 512},                    // 8^(4/3) = 16
        {1, 4, 26, 64},                     // 2^(4/4)
        {1, -100, 26, 0},                   // far below one unit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(aacplus_dequant_value(tables(), c.q, c.s, c.c), c.line);
    }
    EXPECT_EQ(tables().power[1], 0x40000001u);
    EXPECT_EQ(tables().power[8], 0x40000005u);
    EXPECT_EQ(tables().power[1000], 0x4E20000Eu);
    // |q| = 8191 at scale -100 shifts down to almost nothing.
    EXPECT_LE(std::abs(aacplus_dequant_value(tables(), 8191, -100, 26)), 1);
    // Within the table's precision everywhere: relative error below 2^-24.
    for (int q : {3, 100, 999, 4095, 8191}) {
        const double want = std::pow(q, 4.0 / 3.0) * 32.0 * std::pow(2.0, 10 / 4.0);
        EXPECT_NEAR(aacplus_dequant_value(tables(), q, 10, 26), want, want * 1e-6 + 1) << q;
    }
}

TEST(AacSynth, StereoKernels) {
    std::vector<int32_t> left = {100, -50, 7, 0}, right = {20, 30, -7, 5};
    aacplus_ms_stereo(left.data(), right.data(), 4);
    EXPECT_EQ(left, (std::vector<int32_t>{120, -20, 0, 5}));
    EXPECT_EQ(right, (std::vector<int32_t>{80, -80, 14, -5}));

    struct Case {
        int position;
        bool out_of_phase;
        double factor;
    } cases[] = {{0, false, 1.0}, {0, true, -1.0}, {4, false, 0.5}, {-4, false, 2.0}, {1, false, 0.8408964}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        std::vector<int32_t> l = {1 << 20, -(1 << 18)}, r(2);
        aacplus_intensity_band(l.data(), r.data(), 2, c.position, c.out_of_phase);
        EXPECT_NEAR(r[0], c.factor * l[0], 2);
        EXPECT_NEAR(r[1], c.factor * l[1], 2);
    }
}

TEST(AacSynth, TnsFiltersOnlyWhatItsFiltersCover) {
    const uint16_t offsets[5] = {0, 4, 8, 12, 16};
    std::vector<int32_t> original(16);
    for (int i = 0; i < 16; ++i) original[i] = (i % 3 - 1) * 1000 + 300;

    aacplus_tns_window none{};
    std::vector<int32_t> lines = original;
    EXPECT_EQ(aacplus_tns_filter_window(tables(), lines.data(), 4, offsets, 4, 12, none), 0);
    EXPECT_EQ(lines, original);

    // Order 1 upward over bands 1..2: y[k] = x[k] - a1 * y[k-1] with a1 = the reflection
    // coefficient. The predictor's sum is rounded to 1/32 of a line's unit before it is scaled up.
    aacplus_tns_window one{};
    one.n_filt = 1;
    one.coef_res = 4;
    one.filter[0] = aacplus_tns_filter{1, 3, 1, 0, {3}};
    lines = original;
    ASSERT_EQ(aacplus_tns_filter_window(tables(), lines.data(), 4, offsets, 4, 12, one), 0);
    const double k1 = std::sin(3 / (7.5 / (M_PI / 2)));
    double previous = 0;
    for (int i = 0; i < 16; ++i) {
        if (i < 4 || i >= 12) {
            EXPECT_EQ(lines[i], original[i]) << i;
            continue;
        }
        const double want = original[i] - k1 * previous;
        EXPECT_NEAR(lines[i], want, 24) << i;
        previous = lines[i];
    }
    // Downward from the last line of the range; the order is cut to the maximum.
    one.filter[0].direction = 1;
    one.filter[0].order = 3;
    one.filter[0].coef[1] = 5;
    one.filter[0].coef[2] = -7;
    lines = original;
    ASSERT_EQ(aacplus_tns_filter_window(tables(), lines.data(), 4, offsets, 4, 1, one), 0);
    previous = 0;
    for (int i = 11; i >= 4; --i) {
        EXPECT_NEAR(lines[i], original[i] - k1 * previous, 24) << i;
        previous = lines[i];
    }
    one.coef_res = 5;
    EXPECT_EQ(aacplus_tns_filter_window(tables(), lines.data(), 4, offsets, 4, 12, one), -1);
}

TEST(AacSynth, InverseMdctMatchesItsDefiningSum) {
    std::mt19937 random(7);
    // 960-sample frames' transforms carry the gain 16/15 on top of the sum.
    for (int n : {128, 1024, 120, 960}) {
        const bool frames_960 = n % 120 == 0;
        const double gain = frames_960 ? 16.0 / 15.0 : 1.0;
        SCOPED_TRACE(n);
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<int32_t> X(n, 0);
            if (trial == 0) {
                X[n / 3] = 1 << 20;  // one coefficient: its cosine row
            } else {
                std::uniform_int_distribution<int32_t> value(-(1 << 16), 1 << 16);
                for (int32_t &v : X) v = value(random);
            }
            std::vector<double> x = imdct_reference(X);
            for (double &v : x) v *= gain;
            std::vector<int32_t> y = X;
            if (frames_960) {
                aacplus_imdct_960(aac_tables_960(), y.data(), n);
            } else {
                aacplus_imdct(tables(), y.data(), n);
            }
            double worst = 0, peak = 0;
            for (int i = 0; i < n / 2; ++i) {
                worst = std::max(worst, std::abs(y[n / 2 + i] - x[i]));
                worst = std::max(worst, std::abs(y[i] + x[3 * n / 2 + i]));
                peak = std::max(peak, std::abs(x[i]));
            }
            // The mixed-radix FFT of 960-sample frames rounds more products per value, and its
            // doubled pre-rotation one more bit: a few hundred units, still far below a PCM step (2^15).
            EXPECT_LT(worst, peak * 1e-6 + (frames_960 ? 256 : 64)) << "trial " << trial;
        }
    }
}

TEST(AacSynth, FilterbankTransitions) {
    std::vector<int32_t> overlap(1024, 0), time(2048);
    std::vector<int16_t> pcm(1024, 1);
    std::vector<int32_t> spectrum(1024, 0);
    // Zeros after zeros stay zeros.
    ASSERT_EQ(aacplus_filterbank(tables(), 0, 0, 0, 0, spectrum.data(), time.data(), pcm.data(),
                                 overlap.data(), 16),
              0);
    EXPECT_EQ(pcm, std::vector<int16_t>(1024, 0));
    EXPECT_EQ(overlap, std::vector<int32_t>(1024, 0));
    // A sequence above 3 changes nothing.
    overlap[5] = 77;
    EXPECT_EQ(aacplus_filterbank(tables(), 4, 0, 0, 0, spectrum.data(), time.data(), pcm.data(),
                                 overlap.data(), 16),
              -1);
    EXPECT_EQ(overlap[5], 77);

    // After LONG_START, an EIGHT_SHORT frame's samples 0..447 are the LONG_START tail unchanged,
    // and its samples from 576 on carry nothing of it.
    std::fill(overlap.begin(), overlap.end(), 0);
    spectrum[40] = 8 << 20;
    spectrum[41] = -(3 << 20);
    ASSERT_EQ(aacplus_filterbank(tables(), 1, 0, 1, 1, spectrum.data(), time.data(), pcm.data(),
                                 overlap.data(), 16),
              0);
    const std::vector<int32_t> tail = overlap;
    std::fill(spectrum.begin(), spectrum.end(), 0);
    ASSERT_EQ(aacplus_filterbank(tables(), 2, 1, 0, 1, spectrum.data(), time.data(), pcm.data(),
                                 overlap.data(), 16),
              0);
    int nonzero = 0;
    for (int k = 0; k < 1024; ++k) {
        if (k < 448) {
            ASSERT_EQ(pcm[k], (tail[k] + 16384) >> 15) << k;
            nonzero += pcm[k] != 0;
        } else if (k >= 576) {
            ASSERT_EQ(pcm[k], 0) << k;
        }
    }
    EXPECT_GT(nonzero, 100);
}

TEST(AacSynth, PcmConversionSaturates) {
    std::vector<int32_t> overlap(1024, 0x7FFFFFFF), time(2048), spectrum(1024, 0);
    std::vector<int16_t> pcm(1024);
    ASSERT_EQ(aacplus_filterbank(tables(), 0, 0, 0, 0, spectrum.data(), time.data(), pcm.data(),
                                 overlap.data(), 16),
              0);
    EXPECT_EQ(pcm[0], 32767);
    std::fill(overlap.begin(), overlap.end(), INT32_MIN);
    ASSERT_EQ(aacplus_filterbank(tables(), 0, 0, 0, 0, spectrum.data(), time.data(), pcm.data(),
                                 overlap.data(), 16),
              0);
    EXPECT_EQ(pcm[0], -32768);
}
