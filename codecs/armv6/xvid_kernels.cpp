/*
 * Portable motion compensation and dequantisation for 8x8 blocks of a video decoder. The six
 * interpolation entry points are one template with the direction and the averaging fixed at
 * compile time. The three dequantisers turn 64 levels into 64 coefficients, clamped to twelve
 * signed bits, and return 0. The only shared state is the weight lookup, which has to be installed
 * before MPEG dequantisation if the matrices pointer does not itself address the intra weights.
 */
#include "codecs/armv6/xvid_kernels.h"

#include <algorithm>
#include <cstdlib>

namespace {
ArmV6IntraMatrixLookup intra_matrix_lookup = nullptr;

// Samples to the right (horizontal), below (vertical) or both.
template <bool Right, bool Below, bool Average>
void interpolate(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    // The averaging forms ignore the caller's rounding and round up in both steps.
    const int r = Average ? 0 : static_cast<int>(rounding & 1);
    for (int y = 0; y < 8; ++y) {
        const uint8_t *s = src + y * stride;
        uint8_t *d = dst + y * stride;
        for (int x = 0; x < 8; ++x) {
            int a = s[x];
            int v;
            // Right reads a ninth column and Below a ninth row of src. For samples 10 and 11,
            // rounding 0 gives 22 >> 1 = 11 and rounding 1 gives 21 >> 1 = 10.
            if (Right && Below)
                v = (a + s[x + 1] + s[x + stride] + s[x + stride + 1] + 2 - r) >> 2;
            else if (Right)
                v = (a + s[x + 1] + 1 - r) >> 1;
            else
                v = (a + s[x + stride] + 1 - r) >> 1;
            d[x] = static_cast<uint8_t>(Average ? (v + d[x] + 1) >> 1 : v);
        }
    }
}

// Takes 64 bits so that a large product reaches the clamp unwrapped.
int16_t saturate12(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -2048, 2047));
}
}  // namespace

void armv6_interp8x8_halfpel_h(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    interpolate<true, false, false>(dst, src, stride, rounding);
}
void armv6_interp8x8_halfpel_v(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    interpolate<false, true, false>(dst, src, stride, rounding);
}
void armv6_interp8x8_halfpel_hv(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    interpolate<true, true, false>(dst, src, stride, rounding);
}
void armv6_interp8x8_halfpel_h_avg(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    interpolate<true, false, true>(dst, src, stride, rounding);
}
void armv6_interp8x8_halfpel_v_avg(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    interpolate<false, true, true>(dst, src, stride, rounding);
}
void armv6_interp8x8_halfpel_hv_avg(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding) {
    interpolate<true, true, true>(dst, src, stride, rounding);
}

namespace {
int16_t h263_level(int c, int q) {
    // Zero has to stay zero; the formula below would turn it into an offset of about q.
    if (c == 0) return 0;
    // The offset is q made odd downwards: c = -3 with q = 4 gives 24 + 3, so -27; with q = 5 it
    // gives 30 + 5, so -35.
    int64_t magnitude = 2LL * q * std::abs(c) + (q & 1 ? q : q - 1);
    return saturate12(c < 0 ? -magnitude : magnitude);
}

// A product of 36000 wraps to -29536 and so ends as -2048, not 2047.
int16_t intra_dc(const int16_t *coeff, uint32_t dc_scaler) {
    // The product is taken as a signed 16-bit value before saturation.
    return saturate12(static_cast<int16_t>(coeff[0] * static_cast<int32_t>(dc_scaler)));
}
}  // namespace

uint32_t armv6_dequant_h263_intra(int16_t *data, const int16_t *coeff, uint32_t quant, uint32_t dc_scaler,
                                  const uint16_t *) {
    const int q = static_cast<int>(quant);
    data[0] = intra_dc(coeff, dc_scaler);
    for (int i = 1; i < 64; ++i) data[i] = h263_level(coeff[i], q);
    return 0;
}

// Inter blocks have no special DC: index 0 goes through the same formula as the rest.
uint32_t armv6_dequant_h263_inter(int16_t *data, const int16_t *coeff, uint32_t quant, const uint16_t *) {
    const int q = static_cast<int>(quant);
    for (int i = 0; i < 64; ++i) data[i] = h263_level(coeff[i], q);
    return 0;
}

uint32_t armv6_dequant_mpeg_intra(int16_t *data, const int16_t *coeff, uint32_t quant, uint32_t dc_scaler,
                                  const uint16_t *matrices) {
    // Without a lookup, matrices is read directly as the 64 weights.
    const uint16_t *weights = intra_matrix_lookup ? intra_matrix_lookup(matrices) : matrices;
    data[0] = intra_dc(coeff, dc_scaler);
    for (int i = 1; i < 64; ++i) {
        int c = coeff[i];
        // The shift works on the magnitude, so results truncate towards zero: level -3, weight 17
        // and quant 3 give 153 >> 3 = 19, hence -19, where shifting -153 would give -20.
        int64_t magnitude = (static_cast<int64_t>(std::abs(c)) * weights[i] * quant) >> 3;
        data[i] = c == 0 ? 0 : saturate12(c < 0 ? -magnitude : magnitude);
    }
    return 0;
}

void armv6_set_intra_matrix_lookup(ArmV6IntraMatrixLookup lookup) {
    intra_matrix_lookup = lookup;
}
