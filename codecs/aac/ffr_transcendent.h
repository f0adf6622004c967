#pragma once
// Mantissa/exponent numbers (a Q15 mantissa, a signed 8-bit exponent: m / 32768 * 2^e) and the
// small set of transcendent operations the SBR decoder computes with.

#include <cstdint>

// Redundant sign bits of x: 0 for 0, else the leading zeros (of ~x when negative) minus one.
int ffr_norm32(int32_t x);
// x << s saturating at the 32-bit range; s <= 0 shifts right arithmetically; 0 stays 0.
int32_t ffr_shl_sat32(int32_t x, int s);
void ffr_shl_sat32_array(int32_t *values, int count, int s);

void ffr_add_mant_exp(int16_t a_m, int8_t a_e, int16_t b_m, int8_t b_e, int32_t *m, int8_t *e);
int ffr_div_mant_exp(int16_t a_m, int8_t a_e, int16_t b_m, int8_t b_e, int32_t *m, int8_t *e);
void ffr_sqrt_mant_exp(int32_t *m, uint8_t *e);
// log2 of 0..64 in Q12 (other indices are clamped to that range).
int32_t ffr_log2(int a);
// Q12 log2 of b / a for 0..64.
int32_t ffr_log2_ratio(int a, int b);
// a / b for a >= 0 and b > 0, by shift and subtract.
int32_t ffr_div_int(int32_t a, int32_t b);

struct FfrTables {
    int32_t log2[65];
    int32_t reciprocal[256];
    int32_t square_root[256];
};
const FfrTables &ffr_tables();
