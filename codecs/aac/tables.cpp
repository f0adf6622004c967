// Tables of the AAC core that follow from formulas: computed once, in double precision, and
// rounded into the core's fixed-point formats.

#include "codecs/aac/tables.h"

#include <cmath>
#include <memory>
#include <mutex>

// Holds the small constant tables of the AAC core and computes the larger ones from formulas on
// first use. aac_tables() and aac_tables_960() each run their setup once and from then on return a
// reference to the same filled struct. Setup works in double precision, rounds fractions through
// q31() and shares the window, rotation and twiddle helpers between the two frame sizes. The
// Huffman code lists become decoding trees in the 1024-line setup, so the trees are reached
// through aac_tables().
const int aac_sample_rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                  24000, 22050, 16000, 12000, 11025, 8000};
const uint8_t aac_tns_max_bands[16][4] = {{31, 9, 28, 7},  {31, 9, 28, 7},  {34, 10, 27, 7}, {40, 14, 26, 6},
                                          {42, 14, 26, 6}, {51, 14, 26, 6}, {46, 14, 29, 7}, {46, 14, 29, 7},
                                          {42, 14, 23, 8}, {42, 14, 23, 8}, {42, 14, 23, 8}, {39, 14, 19, 7},
                                          {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0}};
// Halved so that the entries stay below 1.0 in Q31: entry 2 is about 0.7071 where 2^(2/4) is
// 1.4142. A product with an entry is therefore half of the full gain.
const int32_t aac_gain_q31[4] = {0x40000000, 0x4C1BF829, 0x5A82799A, 0x6BA27E65};

namespace {
constexpr double pi = 3.14159265358979323846;

// Saturates because 1.0 has no Q31 form: the cosine of angle 0 would be 2^31 and becomes
// INT32_MAX.
int32_t q31(double x) {
    double v = std::nearbyint(x * 2147483648.0);
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Packs q^(4/3) so that the exponent sits in the low 5 bits. For q = 8 the power is 16 = 0.5 *
// 2^5, giving 0x40000005. The largest q, 8191, needs exponent 18, so the field does not overflow.
uint32_t power_entry(int q) {
    if (q == 0) return 0;
    double v = std::pow(static_cast<double>(q), 4.0 / 3.0);
    int e = 0;
    double m = std::frexp(v, &e);                                         // v = m * 2^e, m in [0.5, 1)
    auto mantissa = static_cast<uint64_t>(std::llround(m * 67108864.0));  // 26 bits below bit 31
    // Rounding can lift a mantissa just below 1.0 to 2^26, one bit too wide; halving it and
    // raising the exponent keeps the value and the [0.5, 1) range.
    if (mantissa >= (uint64_t{1} << 26)) {
        mantissa >>= 1;
        ++e;
    }
    return static_cast<uint32_t>(mantissa << 5) | static_cast<uint32_t>(e);
}

// Power series of the modified Bessel function I0: term k is the previous one times (x / 2k)^2. It
// stops once a term is too small to change a double sum.
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The kernel w has half + 1 points and is symmetric, and the window is the root of its running sum
// over its total. Hence out[k]^2 + out[half - 1 - k]^2 is 1 up to rounding, which overlap-add
// needs for reconstruction.
void kbd_window(int32_t *out, int half, double alpha) {
    const int n = 2 * half;
    std::unique_ptr<double[]> w(new double[half + 1]);
    double total = 0.0;
    for (int j = 0; j <= half; ++j) {
        double r = (j - n / 4.0) / (n / 4.0);
        w[j] = bessel_i0(pi * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
        total += w[j];
    }
    double running = 0.0;
    for (int k = 0; k < half; ++k) {
        running += w[k];
        out[k] = q31(std::sqrt(running / total));
    }
}

// The half-sample offset makes out[k] and out[half - 1 - k] the sine and cosine of one angle, so
// their squares add up to 1 as in the KBD window.
void sine_window(int32_t *out, int half) {
    for (int k = 0; k < half; ++k) out[k] = q31(std::sin(pi * (k + 0.5) / (2.0 * half)));
}

// The pre-rotation has n/2 angles offset by a quarter step. The post-rotation table runs from 0 to
// pi/4 inclusive, hence n/4 + 1 entries (257 for n = 1024). The gain goes into the pre-rotation
// alone.
void fill_rotations(int32_t *pre_cos, int32_t *pre_sin, int32_t *post_cos, int32_t *post_sin, int n,
                    double pre_gain = 1.0) {
    const double window = 2.0 * n;
    for (int k = 0; k < n / 2; ++k) {
        pre_cos[k] = q31(pre_gain * std::cos(2.0 * pi * (k + 0.25) / window));
        pre_sin[k] = q31(-pre_gain * std::sin(2.0 * pi * (k + 0.25) / window));
    }
    for (int k = 0; k <= n / 4; ++k) {
        post_cos[k] = q31(std::cos(2.0 * pi * k / window));
        post_sin[k] = q31(-std::sin(2.0 * pi * k / window));
    }
}

void fill_twiddles(int32_t *cos_table, int32_t *sin_table, int points, int count) {
    for (int k = 0; k < count; ++k) {
        cos_table[k] = q31(std::cos(2.0 * pi * k / points));
        sin_table[k] = q31(-std::sin(2.0 * pi * k / points));
    }
}

// `points` must be a power of two, or reversed indices could pass the end. For 64 points, index 6
// (000110) maps to 24 (011000). Half a circle of twiddles is stored.
void fill_fft(int32_t *cos_table, int32_t *sin_table, uint16_t *bitrev, int points) {
    fill_twiddles(cos_table, sin_table, points, points / 2);
    int bits = 0;
    while ((1 << bits) < points) ++bits;
    for (int i = 0; i < points; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        bitrev[i] = static_cast<uint16_t>(r);
    }
}

}  // namespace

// Walks each code from its first transmitted bit and adds inner nodes on demand. Codes 0, 10 and
// 11 give node[0] = -1, node[1] = 1, node[2] = -2 and node[3] = -3. A child of 0 means unassigned,
// which is unambiguous because the root is nobody's child. On false the tree is left partly
// filled.
bool aac_huffman_tree_build(AacHuffmanTree *tree, const AacHuffmanCode *codes, int count) {
    int used = 1;  // node 0 is the root
    for (int n = 0; n < 2 * 300; ++n) tree->node[n] = 0;
    tree->longest = 0;
    for (int i = 0; i < count; ++i) {
        int node = 0;
        const int length = codes[i].length;
        if (length > tree->longest) tree->longest = length;
        for (int b = length - 1; b >= 0; --b) {
            int slot = 2 * node + static_cast<int>((codes[i].code >> b) & 1);
            if (b == 0) {
                // An occupied slot means a repeated code or one that is the beginning of an
                // earlier, longer code.
                if (tree->node[slot] != 0) return false;
                tree->node[slot] = static_cast<int16_t>(-(i + 1));
            } else {
                // An earlier, shorter code already ends on this path, so the set is not
                // prefix-free.
                if (tree->node[slot] < 0) return false;
                if (tree->node[slot] == 0) {
                    if (used >= 300) return false;
                    tree->node[slot] = static_cast<int16_t>(used++);
                }
                node = tree->node[slot];
            }
        }
    }
    return true;
}

namespace {
void compute(AacTables *t) {
    for (int q = 0; q < 8192; ++q) t->power[q] = power_entry(q);
    for (int bits = 3; bits <= 4; ++bits) {
        const int half = 1 << (bits - 1);
        const int base = bits == 3 ? 4 : 16;
        // Separate divisors for the two signs keep the sine arguments inside +-pi/2: with 3 bits,
        // index 3 gives sin(3 pi / 7) and index -4 gives sin(-4 pi / 9).
        const double positive = (half - 0.5) / (pi / 2.0);
        const double negative = (half + 0.5) / (pi / 2.0);
        for (int index = -half; index < half; ++index)
            t->tns_coef[base + index] = q31(std::sin(index / (index >= 0 ? positive : negative)));
    }
    t->tns_coef[24] = 1 << 26;
    sine_window(t->window_long[0], 1024);
    sine_window(t->window_short[0], 128);
    kbd_window(t->window_long[1], 1024, 4.0);
    kbd_window(t->window_short[1], 128, 6.0);
    fill_rotations(t->pre_cos_long, t->pre_sin_long, t->post_cos_long, t->post_sin_long, 1024);
    fill_rotations(t->pre_cos_short, t->pre_sin_short, t->post_cos_short, t->post_sin_short, 128);
    fill_fft(t->fft_cos_512, t->fft_sin_512, t->bitrev_512, 512);
    fill_fft(t->fft_cos_64, t->fft_sin_64, t->bitrev_64, 64);
    const AacHuffmanCode *books[12] = {aac_huff_scalefactor, aac_huff_cb1, aac_huff_cb2,  aac_huff_cb3,
                                       aac_huff_cb4,         aac_huff_cb5, aac_huff_cb6,  aac_huff_cb7,
                                       aac_huff_cb8,         aac_huff_cb9, aac_huff_cb10, aac_huff_cb11};
    // Must match the array sizes in tables.h, in the same order as `books`.
    const int counts[12] = {121, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
    for (int b = 0; b < 12; ++b) aac_huffman_tree_build(&t->tree[b], books[b], counts[b]);
}
}  // namespace

// If the allocation throws, the once flag stays unset and the next call tries again.
const AacTables &aac_tables() {
    static std::once_flag once;
    static std::unique_ptr<AacTables> tables;
    std::call_once(once, [] {
        tables = std::make_unique<AacTables>();
        compute(tables.get());
    });
    return *tables;
}

const AacTables960 &aac_tables_960() {
    static std::once_flag once;
    static std::unique_ptr<AacTables960> tables;
    std::call_once(once, [] {
        tables = std::make_unique<AacTables960>();
        AacTables960 *t = tables.get();
        sine_window(t->window_long[0], 960);
        sine_window(t->window_short[0], 120);
        kbd_window(t->window_long[1], 960, 4.0);
        kbd_window(t->window_short[1], 120, 6.0);
        // Half of the transforms' gain 16/15 (doubled after the pre-rotation).
        fill_rotations(t->pre_cos_long, t->pre_sin_long, t->post_cos_long, t->post_sin_long, 960, 8.0 / 15.0);
        // Half the gain is stored because 16/15 itself would saturate in q31() at the small
        // angles; 8/15 fits.
        fill_rotations(t->pre_cos_short, t->pre_sin_short, t->post_cos_short, t->post_sin_short, 120,
                       8.0 / 15.0);
        fill_twiddles(t->fft_cos_480, t->fft_sin_480, 480, 480);
        fill_twiddles(t->fft_cos_60, t->fft_sin_60, 60, 60);
    });
    return *tables;
}
