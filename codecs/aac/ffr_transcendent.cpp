// Mantissa/exponent arithmetic of the SBR decoder.

#include "codecs/aac/ffr_transcendent.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "codecs/aac/fixed.h"

// Adds, divides and takes roots of mantissa/exponent numbers, with tables in place of real
// division and square root. Division and root both find the leading bit with ffr_norm32, take the
// nine bits below it through fraction_bits and use them to pick a table entry; a fraction of zero
// is a power of two and bypasses the table. The tables are built once, by the first call that
// needs them, and only read afterwards. The log2 functions read the same set, while ffr_div_int
// works without it.
const FfrTables &ffr_tables() {
    static std::once_flag once;
    static std::unique_ptr<FfrTables> tables;
    std::call_once(once, [] {
        tables = std::make_unique<FfrTables>();
        FfrTables &t = *tables;
        // Stands in for minus infinity: -8.0 in Q12.
        t.log2[0] = -32768;
        for (int i = 1; i < 65; ++i) t.log2[i] = static_cast<int32_t>(std::lround(std::log2(i) * 4096.0));
        // The decoder's table carries these two as they were tabulated.
        t.log2[19] = 17399;
        t.log2[55] = 23681;
        for (int i = 0; i < 256; ++i) {
            // Entry i is 256 / (257 + i) in Q15, falling from 32640 to 16384 (0.5).
            t.reciprocal[i] = static_cast<int32_t>(std::lround(8388608.0 / (257 + i)));
            // The last entry would be exactly 1.0, or 32768, and is capped to fit Q15.
            t.square_root[i] = std::min<int32_t>(
                32767, static_cast<int32_t>(std::lround(32768.0 * std::sqrt((257 + i) / 512.0))));
        }
    });
    return *tables;
}

int ffr_norm32(int32_t x) {
    if (x == 0) return 0;
    const auto bits = static_cast<uint32_t>(x < 0 ? ~x : x);
    // -1 inverts to 0, for which __builtin_clz has no defined result, so its 31 is given directly.
    return bits == 0 ? 31 : __builtin_clz(bits) - 1;
}

int32_t ffr_shl_sat32(int32_t x, int s) {
    if (x == 0) return 0;
    if (s <= 0) return asr_clamped(x, -s);
    const auto bits = static_cast<uint32_t>(x < 0 ? ~x : x);
    const int leading = bits == 0 ? 32 : __builtin_clz(bits);
    // The shift must leave the sign bit alone: 1 has 31 leading zeros, so s = 30 still fits and s
    // = 31 saturates.
    if (s < leading) return static_cast<int32_t>(static_cast<uint32_t>(x) << s);
    return x > 0 ? INT32_MAX : INT32_MIN;
}

void ffr_shl_sat32_array(int32_t *values, int count, int s) {
    for (int i = 0; i < count; ++i) values[i] = ffr_shl_sat32(values[i], s);
}

// Shifts the operand with the smaller exponent down to the larger one, then adds. A sum of halves
// tests for overflow: 0.5 + 0.5 at exponent 0 does not fit, so the half sum 16384 is kept with
// exponent 1.
void ffr_add_mant_exp(int16_t a_m, int8_t a_e, int16_t b_m, int8_t b_e, int32_t *m, int8_t *e) {
    const int d = static_cast<int8_t>(a_e - b_e);
    int8_t exponent;
    int32_t a = a_m, b = b_m;
    if (d > 0) {
        b = round16(deposit_high(b_m) >> std::min(d, 31));
        exponent = a_e;
    } else {
        a = round16(deposit_high(a_m) >> std::min(-d, 31));
        exponent = b_e;
    }
    const int32_t ha = deposit_high(round16(deposit_high(a) >> 1));
    const int32_t hb = deposit_high(round16(deposit_high(b) >> 1));
    const int32_t h = sat32(int64_t{ha} + hb);
    if (h > static_cast<int32_t>(0xC0000000u) && h < 0x3FFF0000) {
        *m = round16(sat32(int64_t{deposit_high(a)} + deposit_high(b)));
    } else {
        *m = round16(h);
        exponent = static_cast<int8_t>(exponent + 1);
    }
    *e = exponent;
}

namespace {
// The nine bits below the leading one of a normalised mantissa.
int fraction_bits(int32_t m, int s) {
    // Moves the leading one to bit 9, where the mask drops it: 0x4000 with s = 0 becomes 512 and
    // yields 0.
    const int32_t x = s >= 5 ? static_cast<int32_t>(static_cast<uint32_t>(m) << (s - 5)) : m >> (5 - s);
    return x & 511;
}
}  // namespace

// Multiplies a by the tabulated reciprocal of b, then normalises the quotient and returns that
// shift. 0.5 / 0.25 with zero exponents gives s = 1 and n = 0, so mantissa 16384 and exponent 2,
// which is 2.0.
int ffr_div_mant_exp(int16_t a_m, int8_t a_e, int16_t b_m, int8_t b_e, int32_t *m, int8_t *e) {
    const int s = ffr_norm32(deposit_high(b_m));
    const int k = fraction_bits(b_m, s);
    int32_t q = a_m;
    if (k != 0) {
        // Fractions 1 and 2 share entry 0, and 511 uses entry 255.
        const int32_t r = ffr_tables().reciprocal[(k - 1) >> 1];
        q = round16(mul_q15_sat(r, a_m));
    }
    const int n = ffr_norm32(deposit_high(q));
    *m = round16(ffr_shl_sat32(deposit_high(q), n));
    *e = static_cast<int8_t>(a_e + 1 - b_e + s - n);
    return n;
}

void ffr_sqrt_mant_exp(int32_t *m, uint8_t *e) {
    if (*m <= 0) {
        *m = 0;
        *e = 240;
        return;
    }
    const int s = ffr_norm32(deposit_high(*m));
    const int k = fraction_bits(static_cast<int16_t>(*m), s);
    int exponent = static_cast<int8_t>(*e - s);
    // 23170 is the square root of 0.5 in Q15, the root of a mantissa that is an exact power of
    // two.
    int32_t r = k == 0 ? 23170 : ffr_tables().square_root[(k - 1) >> 1];
    // Only an even exponent can be halved exactly, so an odd one is raised by one and the root
    // scaled by sqrt(0.5) to compensate.
    if (exponent & 1) {
        r = round16(mul_q15_sat(r, 23170));
        exponent = static_cast<int8_t>(exponent + 1);
    }
    *m = r;
    *e = static_cast<uint8_t>(static_cast<int8_t>(exponent) >> 1);
}

int32_t ffr_log2(int a) {
    return ffr_tables().log2[std::clamp(a, 0, 64)];
}

int32_t ffr_log2_ratio(int a, int b) {
    // For a = 4 and b = 32 this is 20480 - 8192 = 12288, or 3.0 in Q12.
    return ffr_log2(b) - ffr_log2(a);
}

// Takes away the largest b * 2^k that fits and adds 2^k to the quotient: 13 / 3 removes 12, adds 4
// and stops at remainder 1. The 64-bit operands keep the trial shift from overflowing. A negative
// a or a b of 0 or less returns 0.
int32_t ffr_div_int(int32_t a, int32_t b) {
    if (a < 0 || b <= 0) return 0;
    int64_t c = a;
    int32_t sum = 0;
    while (c >= b) {
        int k = 0;
        while ((int64_t{b} << (k + 1)) <= c) ++k;
        c -= int64_t{b} << k;
        sum += 1 << k;
    }
    return sum;
}
