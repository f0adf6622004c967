// Constant tables of the MPEG-4 Part 2 decoder: scans, default quantiser matrices, the inverse
// transform's pre-scale, the DC scaler and the rounded division used by DC prediction.

#include <cstdlib>

#include "codecs/mpeg4/m4v_internal.h"

const uint8_t m4vdec_scan_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
const uint8_t m4vdec_scan_alt_h[64] = {
    0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
    32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
    38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63,
};
const uint8_t m4vdec_scan_alt_v[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

// Natural order.
const uint8_t m4vdec_default_intra_matrix[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45,
};
const uint8_t m4vdec_default_inter_matrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33,
};

// round(16384 * s(row) * s(column) * f(column)), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16),
// f(6) = 2, f(7) = 4, else 1.
const int16_t m4vdec_idct_prescale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 17734, 18081,  //
    22725, 31521, 29692, 26722, 22725, 17855, 24598, 25080,  //
    21407, 29692, 27969, 25172, 21407, 16819, 23170, 23624,  //
    19266, 26722, 25172, 22654, 19266, 15137, 20853, 21261,  //
    16384, 22725, 21407, 19266, 16384, 12873, 17734, 18081,  //
    12873, 17855, 16819, 15137, 12873, 10114, 13933, 14206,  //
    8867,  12299, 11585, 10426, 8867,  6967,  9598,  9786,   //
    4520,  6270,  5906,  5315,  4520,  3552,  4893,  4989,   //
};

int m4vdec_dc_scaler(int q, bool luma) {
    if (luma) {
        if (q <= 4) return 8;
        if (q <= 8) return 2 * q;
        if (q <= 24) return q + 8;
        return 2 * q - 16;
    }
    if (q <= 4) return 8;
    if (q <= 24) return (q + 13) / 2;
    return q - 6;
}

namespace {
// 20-bit reciprocals of the divisors up to 32 that are not powers of two (0 for those).
constexpr int32_t reciprocal[33] = {
    0,     0,     0,     349525, 0,     209715, 174763, 149797, 0,     116509, 104858,
    95325, 87382, 80660, 74899,  69905, 0,      61681,  58255,  55189, 52429,  49933,
    47663, 45591, 43691, 41943,  40330, 38837,  37450,  36158,  34953, 33825,  0,
};
}  // namespace

// Nearest integer, halves away from zero. The products are 64-bit: a DC from corrupt data can
// be far above the range the reciprocals were made for.
int m4vdec_div_round(int value, int divisor) {
    if (divisor <= 0) return 0;
    int64_t magnitude = std::llabs(static_cast<int64_t>(value));
    int64_t quotient;
    if (divisor <= 32) {
        if ((divisor & (divisor - 1)) == 0) {
            int shift = __builtin_ctz(static_cast<unsigned>(divisor));
            quotient = (magnitude + divisor / 2) >> shift;
        } else {
            quotient = (magnitude * reciprocal[divisor] + (1 << 19)) >> 20;
        }
    } else {
        quotient = (magnitude + divisor / 2) / divisor;
    }
    return static_cast<int>(value < 0 ? -quotient : quotient);
}
