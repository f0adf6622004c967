// The SBR decoder's arithmetic library: mantissa/exponent numbers, saturating shifts, the DCT-IV,
// DST-IV and FFT against double-precision sums, and the QMF banks' round trip.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codecs/aac/ffr_dct.h"
#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"
#include "codecs/aac/sbr_qmf.h"

// Checks the fixed-point helpers in three ways. Scalar helpers are held to literal values or to a
// floating-point result within a small tolerance, the in-place transforms are compared with sums
// evaluated in doubles, and the filter banks run over consecutive frames and are judged by output
// level. The tests share no state, but the two banks in the last one carry theirs from call to
// call, so frames must pass through them in order.
TEST(SbrDsp, MantissaExponentArithmetic) {
    struct Norm {
        int32_t x;
        int bits;
    } norms[] = {{0, 0}, {1, 30}, {-1, 31}, {0x40000000, 0}, {-0x40000000, 1}, {0x20000000, 1}};
    // The expected count is how far x can shift left with its sign intact: 1 moves 30 places,
    // -0x40000000 moves one place to INT32_MIN, and 0 gives 0.
    for (const Norm &n : norms) EXPECT_EQ(ffr_norm32(n.x), n.bits) << n.x;

    struct Add {
        int16_t am;
        int8_t ae;
        int16_t bm;
        int8_t be;
        int32_t m;
        int8_t e;
    } adds[] = {
        {16384, 0, 16384, 0, 16384, 1},  // the full sum does not fit: one exponent up
        {8192, 3, 8192, 1, 10240, 3},    // the second operand aligned to 2048
        {-8192, 0, 8192, 0, 0, 0},
    };
    for (const Add &a : adds) {
        int32_t m;
        int8_t e;
        ffr_add_mant_exp(a.am, a.ae, a.bm, a.be, &m, &e);
        EXPECT_EQ(m, a.m);
        EXPECT_EQ(e, a.e);
    }

    struct Div {
        int16_t am;
        int8_t ae;
        int16_t bm;
        int8_t be;
    } divs[] = {{12345, 0, 16384, 0}, {16384, 0, 24576, 0}, {-20000, 3, 30000, -2}, {30000, 0, 17000, 5}};
    for (const Div &d : divs) {
        int32_t m;
        int8_t e;
        ffr_div_mant_exp(d.am, d.ae, d.bm, d.be, &m, &e);
        // The 1/32768 scale of the two mantissas cancels in the ratio, so it appears on the result
        // side alone. The third case is (-20000 * 8) / (30000 / 4) = -21.33.
        const double want = (d.am * std::ldexp(1.0, d.ae)) / (d.bm * std::ldexp(1.0, d.be));
        EXPECT_NEAR(m / 32768.0 * std::ldexp(1.0, e), want, std::fabs(want) * 2e-3) << d.am << "/" << d.bm;
        EXPECT_GE(std::abs(m), 16384);  // normalised
    }
    // A zero divisor mantissa passes the dividend through (the silent-estimate path).
    int32_t m;
    int8_t e;
    ffr_div_mant_exp(12000, 2, 0, 0, &m, &e);
    // The expected value is 12000 / 32768 * 2^3 = 2.93, one power of two above the dividend's own
    // 1.46.
    EXPECT_NEAR(m / 32768.0 * std::ldexp(1.0, e), 12000 / 32768.0 * 8, 1e-3);

    struct Sqrt {
        int32_t m;
        uint8_t e;
        int32_t out_m;
        int8_t out_e;
    } roots[] = {{16384, 2, 23170, 1}, {0, 5, 0, -16}, {-5, 5, 0, -16}};
    // (16384, 2) stands for 0.5 * 4 = 2, and 23170 / 32768 * 2 = 1.4142. Zero and negative inputs
    // both end as mantissa 0 with exponent -16.
    for (const Sqrt &s : roots) {
        int32_t mm = s.m;
        uint8_t ee = s.e;
        ffr_sqrt_mant_exp(&mm, &ee);
        EXPECT_EQ(mm, s.out_m);
        // The exponent travels in a uint8_t, where -16 reads as 240, so it is cast back before the
        // comparison.
        EXPECT_EQ(static_cast<int8_t>(ee), s.out_e);
    }
    for (int32_t value : {3, 1000, 25000}) {
        int32_t mm = value;
        uint8_t ee = 7;
        ffr_sqrt_mant_exp(&mm, &ee);
        // The table resolves nine bits of the mantissa.
        const double want = std::sqrt(value / 32768.0 * 128);
        EXPECT_NEAR(mm / 32768.0 * std::ldexp(1.0, static_cast<int8_t>(ee)), want, want * 2e-3);
    }

    // Logarithms are scaled by 4096, and the ratio is the second argument over the first: log2(64
    // / 1) = 6 gives 24576. The fraction is cut off, as log2(19) * 4096 = 17399.5 gives 17399.
    EXPECT_EQ(ffr_log2_ratio(1, 64), 24576);
    EXPECT_EQ(ffr_log2_ratio(64, 1), -24576);
    EXPECT_EQ(ffr_log2(19), 17399);
    EXPECT_EQ(ffr_log2(8), 12288);
    EXPECT_EQ(ffr_div_int(1000, 7), 142);
    EXPECT_EQ(ffr_div_int(6, 7), 0);
}

TEST(SbrDsp, SaturatingShifts) {
    struct Case {
        int32_t x;
        int s;
        int32_t result;
    } cases[] = {{1, 31, INT32_MAX},     {1, 30, 0x40000000}, {-1, 31, INT32_MIN}, {5, -40, 0},
                 {-5, -40, -1},          {0, 12, 0},          {-8, -2, -2},        {0x7FFF, 16, 0x7FFF0000},
                 {0x8000, 16, INT32_MAX}};
    // A negative count shifts right, keeping the sign, and may exceed the word size: -5 by -40
    // ends at -1, not 0. To the left, 0x7FFF << 16 still fits, while 0x8000 << 16 would be 2^31
    // and clamps.
    for (const Case &c : cases) EXPECT_EQ(ffr_shl_sat32(c.x, c.s), c.result) << c.x << " by " << c.s;
}

// One set of 16-bit helpers serves the core and SBR; 64-bit inputs saturate to 32 bits first.
TEST(SbrDsp, SixteenBitSaturationAndRounding) {
    struct Round {
        int64_t x;
        int32_t result;
    } rounds[] = {{0x7FFF, 0},          {0x8000, 1},
                  {-0x8000, 0},         {-0x8001, -1},
                  {INT32_MAX, 0x7FFF},  {int64_t{1} << 40, 0x7FFF},
                  {INT32_MIN, -0x8000}, {-(int64_t{1} << 40), -0x8000}};
    // Half a unit (0x8000) is added before the low 16 bits are dropped, so ties go up: 0x8000
    // gives 1 but -0x8000 gives 0. INT32_MAX would round to 0x8000, which is why the result is
    // clamped to 0x7FFF.
    for (const Round &r : rounds) EXPECT_EQ(round16(r.x), r.result) << r.x;

    struct Sat {
        int64_t x;
        int16_t result;
    } sats[] = {
        {32767, 32767}, {32768, 32767}, {-32768, -32768}, {-32769, -32768}, {int64_t{1} << 40, 32767}};
    for (const Sat &c : sats) EXPECT_EQ(sat16(c.x), c.result) << c.x;

    // The Q15 product is doubled, and -32768 squared is the one pair whose doubled product, 2^31,
    // overflows.
    EXPECT_EQ(mul_q15_sat(-32768, -32768), INT32_MAX);
    EXPECT_EQ(mul_q15_sat(0x10000 + 3, 5), 30) << "only the low 16 bits take part";
    EXPECT_EQ(mul_q15_round(-32768, -32768), 0x7FFF);
    EXPECT_EQ(mul_q15_round(0x4000, 0x4000), 0x2000);
    EXPECT_EQ(mul_q15_round(-1, 0x4000), 0) << "-0.5 of a unit rounds up";
    EXPECT_EQ(deposit_high(0x12345678), 0x56780000);
}

TEST(SbrDsp, TransformsMatchTheirDefiningSums) {
    std::mt19937 random(3);
    for (int n : {32, 64}) {
        for (bool sine : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (sine ? " DST-IV" : " DCT-IV"));
            std::vector<int32_t> x(n);
            for (int32_t &v : x) v = static_cast<int32_t>(random() % 4000001) - 2000000;
            std::vector<double> want(n);
            for (int k = 0; k < n; ++k) {
                double sum = 0;
                for (int i = 0; i < n; ++i) {
                    const double angle = M_PI / n * (i + 0.5) * (k + 0.5);
                    sum += x[i] * (sine ? std::sin(angle) : std::cos(angle));
                }
                // The transforms divide by n, which keeps the output no larger than the largest
                // input. The tolerance of 32 is therefore small beside inputs of up to 2000000.
                want[k] = sum / n;
            }
            if (sine) {
                ffr_dst4(x.data(), n);
            } else {
                ffr_dct4(x.data(), n);
            }
            for (int k = 0; k < n; ++k) EXPECT_NEAR(x[k], want[k], 32) << k;
        }
    }
    for (int n : {16, 32}) {
        SCOPED_TRACE(n);
        std::vector<int32_t> data(2 * n);
        for (int32_t &v : data) v = static_cast<int32_t>(random() % 2000001) - 1000000;
        // The FFT overwrites its input, so the reference sum needs a copy. Values alternate real
        // and imaginary, hence 2 * n integers for n points.
        std::vector<int32_t> original = data;
        // Direction -1 matches the negative angle in the sum below, and the result is again
        // divided by n.
        ffr_fft(data.data(), n, -1, true);
        for (int k = 0; k < n; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                const double angle = -2 * M_PI * i * k / n;
                re += original[2 * i] * std::cos(angle) - original[2 * i + 1] * std::sin(angle);
                im += original[2 * i] * std::sin(angle) + original[2 * i + 1] * std::cos(angle);
            }
            EXPECT_NEAR(data[2 * k], re / n, 16) << k;
            EXPECT_NEAR(data[2 * k + 1], im / n, 16) << k;
        }
    }
}

TEST(SbrDsp, QmfAnalysisThenSynthesisHasUnityGain) {
    for (bool mode32 : {false, true}) {
        SCOPED_TRACE(mode32 ? "32-band synthesis" : "64-band synthesis");
        // A frame is 32 slots of 32 input samples, 1024 in all. Synthesis returns 1024 samples
        // with 32 bands and 2048 with 64, which doubles the sample rate.
        const int frames = 12, slots = 32, channels = mode32 ? 32 : 64;
        std::vector<int16_t> in(frames * slots * 32);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(std::lround(10000 * std::sin(0.3 * i)));
        auto analysis = std::make_unique<sbrdec_analysis_bank>();
        auto synthesis = std::make_unique<sbrdec_synthesis_bank>();
        sbrdec_create_analysis_bank(analysis.get(), slots, 32, 32, mode32);
        sbrdec_create_synthesis_bank(synthesis.get(), slots, 32, 32, mode32);
        std::vector<int16_t> out(frames * slots * channels);
        std::vector<sbrdec_qmf_slot> qmf(slots);
        const int synthesis_exponent = -6, low_exponent = -7;
        for (int f = 0; f < frames; ++f) {
            sbrdec_qmf_analysis(&in[f * slots * 32], qmf.data(), analysis.get());
            const int shift = synthesis_exponent - low_exponent;
            sbrdec_qmf_synthesis(qmf.data(), 0, shift, shift, 0, 1 - synthesis_exponent - (mode32 ? 1 : 0),
                                 &out[f * slots * channels], synthesis.get());
        }
        double energy = 0;
        // The first half of the output is left out because it contains the filters' start-up. The
        // rest must have the RMS of a full sine, 10000 / sqrt(2) = 7071.
        for (size_t i = out.size() / 2; i < out.size(); ++i) energy += static_cast<double>(out[i]) * out[i];
        EXPECT_NEAR(std::sqrt(energy / (out.size() / 2)), 10000 / std::sqrt(2.0), 30);
        // Silence in, exact zeros out.
        std::vector<int16_t> silence(slots * 32, 0);
        // Creating the banks again clears the tail of the sine, which would otherwise leak into
        // the silent frame.
        sbrdec_create_analysis_bank(analysis.get(), slots, 32, 32, mode32);
        sbrdec_create_synthesis_bank(synthesis.get(), slots, 32, 32, mode32);
        sbrdec_qmf_analysis(silence.data(), qmf.data(), analysis.get());
        for (const sbrdec_qmf_slot &slot : qmf) {
            for (int k = 0; k < 32; ++k) ASSERT_EQ(slot.re[k] | slot.im[k], 0);
        }
        sbrdec_qmf_synthesis(qmf.data(), 0, 1, 1, 0, 7, out.data(), synthesis.get());
        // The buffer still held the sine, so zeros here also show that the call wrote the whole
        // frame.
        for (int i = 0; i < slots * channels; ++i) ASSERT_EQ(out[i], 0);
    }
}
