// DCT-IV, DST-IV and FFT of the SBR decoder. A product with a table factor is the upper 32 bits of
// the 48-bit product of the value and the factor's low 16 bits.

#include "codecs/aac/ffr_dct.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "codecs/aac/fixed.h"

namespace {
// Factors for a transform in three steps: transform4 rotates the input pairs by the pre tables,
// runs fft_run at half the size, and rotates the result by post_sin. Each sine table also serves
// as a cosine when read from its far end, so post_sin needs N/2 + 1 entries (index N/2 is used at
// k = 0) and fft_sin needs 513 for its quarter wave.
struct DctTables {
    int32_t pre_cos[2][32], pre_sin[2][32], post_sin[2][33];  // [0] N = 32, [1] N = 64
    int32_t fft_sin[513];                                     // sin(pi i / 1024) in Q15
};

// A factor of 1.0 would be 32768, which mul16 would read as -32768 from the low 16 bits; it is
// capped at 32767.
int32_t q15(double x) {
    return static_cast<int32_t>(std::min(32767L, std::lround(x * 32768.0)));
}

const DctTables &dct_tables() {
    static std::once_flag once;
    static std::unique_ptr<DctTables> tables;
    // The first caller builds the tables while concurrent callers wait; afterwards they are only
    // read.
    std::call_once(once, [] {
        tables = std::make_unique<DctTables>();
        DctTables &t = *tables;
        constexpr double pi = 3.14159265358979323846;
        for (int set = 0; set < 2; ++set) {
            const int n = set ? 64 : 32;
            for (int k = 0; k < n / 2; ++k) {
                t.pre_cos[set][k] = q15(std::cos(pi * (4 * k + 1) / (4.0 * n)));
                t.pre_sin[set][k] = q15(std::sin(pi * (4 * k + 1) / (4.0 * n)));
            }
            for (int j = 0; j <= n / 2; ++j) t.post_sin[set][j] = q15(std::sin(pi * j / n));
        }
        for (int i = 0; i <= 512; ++i) t.fft_sin[i] = q15(std::sin(pi * i / 1024.0));
    });
    return *tables;
}

inline int32_t sat_add(int32_t a, int32_t b) {
    return sat32(int64_t{a} + b);
}
inline int32_t sat_sub(int32_t a, int32_t b) {
    return sat32(int64_t{a} - b);
}

// Puts the n complex points into bit-reversed order, as the in-place butterflies expect. For n = 8
// it swaps 1 with 4 and 3 with 6.
void bit_reverse(int32_t *data, int n) {
    int j = 0;
    for (int i = 1; i < n; ++i) {
        int bit = n >> 1;
        // Adds one to j with the carry running from the top bit downwards, so j stays the bit
        // reversal of i.
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
        // Each pair is met twice; swapping only when j is the larger index keeps the second visit
        // from undoing the first.
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
}

// One radix-4 pass, then radix-2 stages, all in place. With scale the first pass divides by 4 and
// each later stage by 2: for n = 16 that is 4 * 2 * 2 = 16, the promised 1/n.
void fft_run(int32_t *x, int n, bool inverse, bool scale) {
    const int32_t *w = dct_tables().fft_sin;
    bit_reverse(x, n);
    const int shift = scale ? 2 : 0;
    auto add = [&](int32_t a, int32_t b) { return sat_add(a, b) >> shift; };
    auto sub = [&](int32_t a, int32_t b) { return sat_sub(a, b) >> shift; };
    // With scale both operands are already shifted down by 2, so their sum stays within 2^30 and
    // plain addition cannot overflow. Without it the sum has to saturate.
    auto second = [&](int32_t a, int32_t b, bool minus) {
        return scale ? (minus ? wrap_sub(a, b) : wrap_add(a, b)) : (minus ? sat_sub(a, b) : sat_add(a, b));
    };
    for (int g = 0; g < n; g += 4) {
        int32_t *p = x + 2 * g;
        const int32_t s1r = add(p[0], p[2]), s1i = add(p[1], p[3]);
        const int32_t s2r = sub(p[0], p[2]), s2i = sub(p[1], p[3]);
        const int32_t s3r = add(p[4], p[6]), s3i = add(p[5], p[7]);
        const int32_t s4r = sub(p[4], p[6]), s4i = sub(p[5], p[7]);
        // y1 = s2 - i s4 and y3 = s2 + i s4 forward; the inverse swaps them.
        const int sign = inverse ? -1 : 1;
        p[0] = second(s1r, s3r, false);
        p[1] = second(s1i, s3i, false);
        p[4] = second(s1r, s3r, true);
        p[5] = second(s1i, s3i, true);
        p[2] = second(s2r, sign * s4i, false);
        p[3] = second(s2i, sign * s4r, true);
        p[6] = second(s2r, sign * s4i, true);
        p[7] = second(s2i, sign * s4r, false);
    }
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    // The radix-4 pass covered stages 1 and 2, so n = 4 skips this loop.
    for (int s = 3; s <= log2n; ++s) {
        const int half = 1 << (s - 1);
        // Table step for the angle 2 pi j / 2^s. At s = 3 the step is 256, so j = 1 reads sin(pi /
        // 4); j * step stays below 512, inside the quarter wave.
        const int step = 2048 >> s;
        // mul16 with a Q15 factor yields half the true product. With scale that is the stage's
        // division by 2; without it the product is doubled back.
        auto product = [&](int32_t v, int32_t t) {
            return scale ? mul16(v, t) : wrap_cast(int64_t{2} * mul16(v, t));
        };
        for (int j = 0; j < half / 2; ++j) {
            const int32_t sn = inverse ? -w[j * step] : w[j * step];
            const int32_t cs = w[512 - j * step];
            for (int r = 0; r < n; r += 1 << s) {
                // The butterfly half / 2 further on has an angle a quarter turn larger, so the
                // same sine and cosine serve both.
                for (int quarter = 0; quarter < 2; ++quarter) {
                    const int k = r + j + quarter * (half / 2);
                    int32_t *u = x + 2 * k;
                    int32_t *v = x + 2 * (k + half);
                    const int32_t re = v[0], im = v[1];
                    int32_t tr = sat_add(product(re, cs), product(im, sn));
                    int32_t ti = sat_sub(product(im, cs), product(re, sn));
                    if (quarter) {
                        // Multiplied by -i (forward) or +i (inverse) as well.
                        const int32_t r2 = inverse ? sat_sub(0, ti) : ti;
                        const int32_t i2 = inverse ? tr : sat_sub(0, tr);
                        tr = r2;
                        ti = i2;
                    }
                    // Halved to match the halved products, otherwise the two butterfly inputs
                    // would carry different scales.
                    const int32_t ur = scale ? u[0] >> 1 : u[0];
                    const int32_t ui = scale ? u[1] >> 1 : u[1];
                    u[0] = sat_add(ur, tr);
                    u[1] = sat_add(ui, ti);
                    v[0] = sat_sub(ur, tr);
                    v[1] = sat_sub(ui, ti);
                }
            }
        }
    }
}

// Packs n real values into m = n / 2 complex points, pairing even positions from the front with
// odd ones from the back: for n = 64, data[0] goes with data[63] and data[2] with data[61].
void transform4(int32_t *data, int n, bool sine) {
    if (n != 32 && n != 64) return;
    const DctTables &t = dct_tables();
    const int set = n == 64 ? 1 : 0;
    const int32_t *c = t.pre_cos[set], *s = t.pre_sin[set], *post = t.post_sin[set];
    const int m = n / 2;
    int32_t z[64];
    for (int k = 0; k < m; ++k) {
        const int32_t a = data[2 * k], b = data[n - 1 - 2 * k];
        if (!sine) {
            // Each product is half size, so the rotated sum stays near 0.71 of the 32-bit range at
            // most and cannot wrap. This half and the FFT's 1/m together give the 1/N of the
            // result.
            z[2 * k] = wrap_add(mul16(a, c[k]), mul16(b, s[k]));
            z[2 * k + 1] = wrap_sub(mul16(b, c[k]), mul16(a, s[k]));
        } else {
            // The DCT's rotation with the even-position inputs negated.
            z[2 * k] = wrap_sub(mul16(b, s[k]), mul16(a, c[k]));
            z[2 * k + 1] = wrap_add(mul16(a, s[k]), mul16(b, c[k]));
        }
    }
    fft_run(z, m, false, true);
    // Doubled back to full size, so the last rotation adds no further scaling.
    auto p2 = [](int32_t v, int32_t w) { return wrap_cast(int64_t{2} * mul16(v, w)); };
    for (int k = 0; k < m; ++k) {
        const int32_t a = z[2 * k], b = z[2 * k + 1];
        if (!sine) {
            data[2 * k] = sat_add(p2(a, post[m - k]), p2(b, post[k]));
            data[n - 1 - 2 * k] = sat_sub(p2(a, post[k]), p2(b, post[m - k]));
        } else {
            // The DCT's two outputs swapped and negated; with the negated inputs above this turns
            // the cosine transform into the sine transform.
            data[2 * k] = sat_sub(0, sat_sub(p2(a, post[k]), p2(b, post[m - k])));
            data[n - 1 - 2 * k] = sat_sub(0, sat_add(p2(b, post[k]), p2(a, post[m - k])));
        }
    }
}
}  // namespace

void ffr_dct4(int32_t *data, int n) {
    transform4(data, n, false);
}

void ffr_dst4(int32_t *data, int n) {
    transform4(data, n, true);
}

void ffr_fft(int32_t *data, int n, int direction, bool scale) {
    // Sizes outside the range or not a power of two leave the data untouched. In the call below,
    // any direction other than -1 selects the inverse.
    if (n < 4 || n > 512 || (n & (n - 1)) != 0) return;
    fft_run(data, n, direction != -1, scale);
}
