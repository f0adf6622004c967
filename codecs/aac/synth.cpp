// Spectral tools and synthesis of the AAC core, in 32-bit fixed point. Spectral lines carry the
// standard's value times 2^(31 - c) (c = 26 long, 23 short), which is the inverse MDCT's input
// scale; its output has full scale at 2^31 with one bit of headroom for a full-scale signal.

#include "codecs/aac/synth.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "codecs/aac/fixed.h"

// Returns the dequantised line for the quantised value q and gain s, counted in quarter powers of
// two. Zero and magnitudes above 8191 give 0, which also bounds the index into the power table.
int32_t aacplus_dequant_value(const AacTables &tables, int q, int s, int c) {
    const int magnitude = q < 0 ? -q : q;
    if (magnitude == 0 || magnitude > 8191) return 0;
    const uint32_t entry = tables.power[magnitude];
    // A table word packs a mantissa in its upper 27 bits and a binary exponent in its low 5.
    const auto mantissa = static_cast<int32_t>(entry & ~31u);
    const int exponent = static_cast<int>(entry & 31);
    // The gain is split into a table factor for s & 3 and a power of two for s >> 2. This also
    // holds for negative s: -6 gives 2 and -2, and 4 * -2 + 2 = -6.
    int32_t m = static_cast<int32_t>((static_cast<int64_t>(mantissa) * aac_gain_q31[s & 3]) >> 31);
    // The sign is applied after the product, so q and -q are truncated to the same magnitude.
    if (q < 0) m = -m;
    const int e = exponent + (s >> 2) + 1;
    return shift_sat(m, c - e);
}

// Works in place: the quantised integers are replaced by scaled lines, so a band must pass through
// here only once.
void aacplus_dequant_band(const AacTables &tables, int32_t *lines, int count, int s, int c) {
    for (int k = 0; k < count; ++k) lines[k] = aacplus_dequant_value(tables, lines[k], s, c);
}

// Fills a band with pseudo-random integers from -1023 to 1023 and hands the seed on to the next
// band. The same starting seed reproduces the same lines, which is what lets a second channel
// share noise. An empty band sets the seed to 0. The values have no level until
// aacplus_noise_scale runs.
void aacplus_noise_fill(int32_t *lines, int count, int32_t *seed) {
    if (count <= 0) {
        *seed = 0;
        return;
    }
    uint32_t s = static_cast<uint32_t>(*seed);
    for (int k = 0; k < count; ++k) {
        // Unsigned arithmetic makes the wrap modulo 2^32 well defined. From seed 0 the first step
        // gives 14975; shifted right by 3 that is 1871, and its low ten bits are 847, the first
        // line.
        s = s * 1321u + 14975u;
        const auto signed_seed = static_cast<int32_t>(s);
        const int32_t value = (signed_seed >> 3) & 1023;
        lines[k] = signed_seed < 0 ? -value : value;
    }
    *seed = static_cast<int32_t>(s);
}

// Normalises the band by the root of its summed squares, then applies the gain from energy, where
// four steps double the amplitude. A band with zero sum, or one above INT32_MAX, is cleared. Noise
// from aacplus_noise_fill stays within range: 1024 lines of 1023 sum to 1071645696.
void aacplus_noise_scale(int32_t *lines, int count, int32_t energy) {
    uint32_t sum = 0;
    for (int k = 0; k < count; ++k) sum += static_cast<uint32_t>(lines[k] * lines[k]);
    if (sum == 0 || sum > static_cast<uint32_t>(INT32_MAX)) {
        std::fill(lines, lines + count, 0);
        return;
    }
    // q * 2^(-k-1) / 2^31 = 1 / sqrt(sum), with q normalised into [2^30, 2^31).
    const int e = std::countl_zero(sum);
    // i is the position of the top set bit, and half of it estimates the exponent of the root. For
    // sum = 1000000, i = 19 and k = 8, so q = 2^40 / 1000, about 1.0995e9, which lies in the
    // intended range.
    const int i = 31 - e;
    const int k = (i >> 1) - 1;
    const double q_real = std::ldexp(1.0, 31 + k + 1) / std::sqrt(static_cast<double>(sum));
    // A sum that is a power of four gives exactly 2^31, which needs the clamp: sum = 4 has k = 0
    // and 2^32 / 2 = 2^31.
    const auto q = static_cast<int32_t>(std::min(std::llround(q_real), static_cast<long long>(INT32_MAX)));
    const auto o = static_cast<int32_t>(mul_q31(q, aac_gain_q31[energy & 3]));
    for (int n = 0; n < count; ++n) {
        const int32_t v = lines[n];
        if (v == 0) continue;
        // h moves the magnitude up until its top bit is bit 30, so the product keeps as much
        // precision as possible. For 847, h = 21. The shift below takes h and k out again.
        const int h = std::countl_zero(static_cast<uint32_t>(v < 0 ? -v : v)) - 1;
        const int shift = h + k + 23 - (energy >> 2) - 32;
        // A right shift this large leaves nothing of a 32-bit product, so the line is zeroed
        // without calling shift_sat.
        if (shift > 31) {
            lines[n] = 0;
            continue;
        }
        const auto product =
            static_cast<int32_t>(mul_q31(static_cast<int32_t>(static_cast<uint32_t>(v) << h), o));
        lines[n] = shift_sat(product, shift);
    }
}

// Turns mid (in left) and side (in right) into left and right in place, without halving. Sums wrap
// rather than saturate, so the inputs need headroom or a loud line changes sign.
void aacplus_ms_stereo(int32_t *left, int32_t *right, int count) {
    for (int k = 0; k < count; ++k) {
        const int32_t l = left[k], r = right[k];
        left[k] = wrap_add(l, r);
        right[k] = wrap_sub(l, r);
    }
}

// Overwrites right with a scaled copy of left, so left must already hold its dequantised lines.
// Raising position by four halves the result. For position 3, p = -3 splits into p & 3 = 1 and p
// >> 2 = -1, which makes the shift 0.
void aacplus_intensity_band(const int32_t *left, int32_t *right, int count, int position, bool out_of_phase) {
    // right = left * gain[p & 3] * 2^((p >> 2) + 1) with p = -position.
    const int p = -position;
    const int32_t gain = out_of_phase ? 1 - aac_gain_q31[p & 3] : aac_gain_q31[p & 3];
    const int shift = -((p >> 2) + 1);
    for (int k = 0; k < count; ++k) {
        const int32_t product = sat32((static_cast<int64_t>(gain) * left[k]) >> 31);
        right[k] = shift_sat(product, shift);
    }
}

// Runs the window's filters one after another over the spectrum, in place. A coef_res other than 3
// or 4 returns -1 once a filter of non-zero order is reached; filters before it have already
// changed the lines.
int aacplus_tns_filter_window(const AacTables &tables, int32_t *lines, int max_sfb,
                              const uint16_t *band_offsets, int tns_max_bands, int max_order,
                              const aacplus_tns_window &tns) {
    for (int f = 0; f < tns.n_filt; ++f) {
        const aacplus_tns_filter &filter = tns.filter[f];
        // max_order must not exceed 32, the size of the coefficient and state arrays below.
        const int order = std::min<int>(filter.order, max_order);
        if (order <= 0) continue;
        int base;
        if (tns.coef_res == 3) {
            // The base centres signed coefficients in the table: -4 to 3 reach entries 0 to 7, and
            // with base 16, -8 to 7 reach entries 8 to 23.
            base = 4;
        } else if (tns.coef_res == 4) {
            base = 16;
        } else {
            return -1;
        }
        // Step-up recursion from the reflection coefficients to the direct form, in Q26.
        int32_t a[33] = {0}, b[33];
        a[0] = tables.tns_coef[24];
        for (int m = 1; m <= order; ++m) {
            const int32_t k = tables.tns_coef[base + filter.coef[m - 1]];
            // New values go to b first because a[i] and a[m - i] each need the other's old value.
            for (int i = 1; i < m; ++i) b[i] = wrap_cast(a[i] + mul_q31(k, a[m - i]));
            for (int i = 1; i < m; ++i) a[i] = b[i];
            // The shift by 5 takes the coefficient from Q31 to Q26, leaving room for direct-form
            // values up to 32 in magnitude.
            a[m] = k >> 5;
        }
        const int limit = std::min(tns_max_bands, max_sfb);
        // Clamping to the limit keeps the filter inside the transmitted bands, and a range that
        // collapses is skipped.
        const int bottom = std::clamp<int>(filter.bottom, 0, limit);
        const int top = std::clamp<int>(filter.top, 0, limit);
        const int start = band_offsets[bottom];
        const int end = band_offsets[top];
        if (start >= end) continue;
        int32_t state[32] = {0};
        const int step = filter.direction ? -1 : 1;
        int k = filter.direction ? end - 1 : start;
        for (int n = 0; n < end - start; ++n, k += step) {
            int64_t acc = 0;
            // The state holds past outputs, newest first, so this is an all-pole filter. A Q26
            // coefficient in a Q31 product comes out 32 times too small, which the factor 32 in
            // the next statement restores.
            for (int i = 1; i <= order; ++i) acc += mul_q31(a[i], state[i - 1]);
            const int32_t y = wrap_sub(lines[k], wrap_cast(wrap_cast(acc) * int64_t{32}));
            for (int i = order - 1; i > 0; --i) state[i] = state[i - 1];
            state[0] = y;
            lines[k] = y;
        }
    }
    return 0;
}

namespace {
// Forward complex FFT in place on interleaved pairs, natural order in and out.
void fft(const AacTables &tables, int32_t *data, int points) {
    // Only 512 and 64 points are supported: any other size would be given the 64-point tables.
    const bool big = points == 512;
    const uint16_t *bitrev = big ? tables.bitrev_512 : tables.bitrev_64;
    const int32_t *cos_table = big ? tables.fft_cos_512 : tables.fft_cos_64;
    const int32_t *sin_table = big ? tables.fft_sin_512 : tables.fft_sin_64;
    for (int i = 0; i < points; ++i) {
        const int r = bitrev[i];
        // Swapping only when r > i exchanges each pair once; without the test the second visit
        // would undo the first.
        if (r > i) {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
    // Stages do not scale down, so values can grow with each doubling of span, and an input
    // without headroom wraps.
    for (int span = 2; span <= points; span *= 2) {
        const int half = span / 2;
        const int stride = points / span;
        for (int group = 0; group < points; group += span) {
            for (int k = 0; k < half; ++k) {
                int32_t *top = data + 2 * (group + k);
                int32_t *bottom = data + 2 * (group + k + half);
                int32_t re = bottom[0], im = bottom[1];
                // The first twiddle is 1, which Q31 cannot hold exactly, so the multiplication is
                // skipped.
                if (k != 0) {
                    const int32_t c = cos_table[k * stride], s = sin_table[k * stride];
                    const int32_t tre = wrap_cast(mul_q31(re, c) - mul_q31(im, s));
                    const int32_t tim = wrap_cast(mul_q31(re, s) + mul_q31(im, c));
                    re = tre;
                    im = tim;
                }
                bottom[0] = wrap_sub(top[0], re);
                bottom[1] = wrap_sub(top[1], im);
                top[0] = wrap_add(top[0], re);
                top[1] = wrap_add(top[1], im);
            }
        }
    }
}
}  // namespace

namespace {
// Mixed-radix decimation in time for 480 = 4*4*2*3*5 and 60 = 4*3*5 points: `points` values of
// `in` taken `stride` apart into `out`, natural order. W_points^j is entry j * (total / points) of
// the whole-circle twiddles of `total` points.
void fft_mixed(const int32_t *cos_table, const int32_t *sin_table, int total, const int *radices,
               int32_t *out, const int32_t *in, int points, int stride) {
    // The recursion ends at single points, which are copied. Since outputs are written while
    // inputs are still to be read, out and in must not overlap.
    if (points == 1) {
        out[0] = in[0];
        out[1] = in[1];
        return;
    }
    const int p = radices[0];
    const int m = points / p;
    for (int q = 0; q < p; ++q) {
        // Sub-transform q takes every p-th input starting at q and fills its own run of m outputs.
        // With 60 points and radix 4, that is four transforms of 15 points at stride 4.
        fft_mixed(cos_table, sin_table, total, radices + 1, out + 2 * q * m, in + 2 * q * stride, m,
                  stride * p);
    }
    const int step = total / points;  // W_points in the table
    const int spoke = total / p;      // W_p in the table
    for (int k = 0; k < m; ++k) {
        // Five entries are enough because no radix in use is larger than 5.
        int32_t re[5], im[5];
        for (int q = 0; q < p; ++q) {
            const int32_t a = out[2 * (q * m + k)], b = out[2 * (q * m + k) + 1];
            const int t = q * k * step;
            if (t == 0) {
                re[q] = a;
                im[q] = b;
            } else {
                const int32_t c = cos_table[t], s = sin_table[t];
                re[q] = wrap_cast(mul_q31(a, c) - mul_q31(b, s));
                im[q] = wrap_cast(mul_q31(a, s) + mul_q31(b, c));
            }
        }
        for (int u = 0; u < p; ++u) {
            int64_t sum_re = re[0], sum_im = im[0];
            for (int q = 1; q < p; ++q) {
                // The remainder keeps the index inside one turn of the circle: for p = 5, q = 4, u
                // = 4, the product 16 becomes 1.
                const int t = (q * u % p) * spoke;
                if (t == 0) {
                    sum_re += re[q];
                    sum_im += im[q];
                } else {
                    const int32_t c = cos_table[t], s = sin_table[t];
                    sum_re += mul_q31(re[q], c) - mul_q31(im[q], s);
                    sum_im += mul_q31(re[q], s) + mul_q31(im[q], c);
                }
            }
            // The p outputs go to the same slots that were loaded into re and im, so no other k is
            // disturbed.
            out[2 * (k + u * m)] = wrap_cast(sum_re);
            out[2 * (k + u * m) + 1] = wrap_cast(sum_im);
        }
    }
}

// Pre-rotation (its products shifted left by PreShift), an FFT of n/2 points on z and
// post-rotation back into the block.
template <int PreShift, typename Fft>
inline void imdct_rotated(int32_t *block, int n, const int32_t *pre_cos, const int32_t *pre_sin,
                          const int32_t *post_cos, const int32_t *post_sin, int32_t *z, Fft fft_of_z) {
    const int points = n / 2;
    for (int k = 0; k < points; ++k) {
        // Even lines are taken from the front and odd lines from the back, pairing them as one
        // complex value. Results go to z because block is still being read.
        const int32_t a = block[2 * k], b = block[n - 1 - 2 * k];
        const int32_t c = pre_cos[k], s = pre_sin[k];
        z[2 * k] = wrap_cast((mul_q31(c, a) - mul_q31(s, b)) * (int64_t{1} << PreShift));
        z[2 * k + 1] = wrap_cast((mul_q31(c, b) + mul_q31(s, a)) * (int64_t{1} << PreShift));
    }
    const int32_t *f = fft_of_z(z, points);
    // Each pass writes four values, two at each end of the block, using the twiddles i and i + 1.
    // The post tables therefore need points / 2 + 1 entries.
    for (int i = 0; i < points / 2; ++i) {
        const int j = points - 1 - i;
        const int32_t ci = post_cos[i], si = post_sin[i];
        const int32_t cn = post_cos[i + 1], sn = post_sin[i + 1];
        const int32_t re_i = f[2 * i], im_i = f[2 * i + 1];
        const int32_t re_j = f[2 * j], im_j = f[2 * j + 1];
        block[2 * i] = wrap_cast(mul_q31(ci, re_i) - mul_q31(si, im_i));
        block[2 * j + 1] = wrap_cast(-mul_q31(si, re_i) - mul_q31(ci, im_i));
        block[2 * i + 1] = wrap_cast(mul_q31(cn, re_j) + mul_q31(sn, im_j));
        block[2 * j] = wrap_cast(mul_q31(cn, im_j) - mul_q31(sn, re_j));
    }
}
}  // namespace

// Output layout for x(k) = sum X[m] cos(pi/n (k + (n+1)/2)(m + 1/2)), k = 0..2n-1: y[n/2 + i] = x(i)
// and y[p] = -x(3n/2 + p) for i, p < n/2. The rest of x follows by the transform's symmetries.
void aacplus_imdct(const AacTables &tables, int32_t *block, int n) {
    // The short tables serve every other size, so n must be 1024 or 128.
    const bool big = n == 1024;
    int32_t z[1024];
    imdct_rotated<0>(block, n, big ? tables.pre_cos_long : tables.pre_cos_short,
                     big ? tables.pre_sin_long : tables.pre_sin_short,
                     big ? tables.post_cos_long : tables.post_cos_short,
                     big ? tables.post_sin_long : tables.post_sin_short, z, [&](int32_t *data, int points) {
                         fft(tables, data, points);
                         return data;
                     });
}

void aacplus_imdct_960(const AacTables960 &tables, int32_t *block, int n) {
    static constexpr int radices_480[] = {4, 4, 2, 3, 5};
    static constexpr int radices_60[] = {4, 3, 5};
    const bool big = n == 960;
    // The mixed-radix FFT cannot work in place, hence the second buffer; the lambda returns f for
    // the post-rotation to read.
    int32_t z[960], f[960];
    imdct_rotated<1>(
        block, n, big ? tables.pre_cos_long : tables.pre_cos_short,
        big ? tables.pre_sin_long : tables.pre_sin_short, big ? tables.post_cos_long : tables.post_cos_short,
        big ? tables.post_sin_long : tables.post_sin_short, z, [&](int32_t *data, int points) {
            if (big) {
                fft_mixed(tables.fft_cos_480, tables.fft_sin_480, 480, radices_480, f, data, points, 1);
            } else {
                fft_mixed(tables.fft_cos_60, tables.fft_sin_60, 60, radices_60, f, data, points, 1);
            }
            return static_cast<const int32_t *>(f);
        });
}

namespace {
// The 2n time samples of one transformed block of n values.
void unfold(const int32_t *y, int n, int32_t *time) {
    const int half = n / 2;
    for (int i = 0; i < half; ++i) {
        // The first half of the output is odd about its centre and the second half even. For n =
        // 8, y[4] gives time[0] and, negated, time[7], while -y[3] gives time[8] and time[15].
        // This mirrored part is the aliasing that windowed overlap-add cancels.
        const int32_t head = y[half + i];
        const int32_t tail = wrap_sub(0, y[half - 1 - i]);
        time[i] = head;
        time[n - 1 - i] = wrap_sub(0, head);
        time[n + i] = tail;
        time[2 * n - 1 - i] = tail;
    }
}

inline int32_t windowed(int32_t x, int32_t w) {
    return static_cast<int32_t>(mul_q31(x, w));
}

int16_t to_pcm(int64_t v, int width) {
    const int shift = 31 - width;
    int64_t r = (v + (int64_t{1} << (shift - 1))) >> shift;
    const int64_t top = (int64_t{1} << (width - 1)) - 1;
    r = std::clamp(r, -top - 1, top);
    return sat16(r);
}
}  // namespace

namespace {
// The prev tables shape the rising half and the cur tables the falling half. A rise must match the
// fall stored in the previous frame, or the aliasing does not cancel.
struct Windows {
    const int32_t *long_prev, *long_cur, *short_prev, *short_cur;
};

// One frame of N samples: blocks of N lines or eight of N/8, the short windows of an eight-short
// frame and the short slopes of start and stop windows centred in the frame as the standard has them.
template <int N, typename Imdct>
void filterbank_frame(const Windows &w, int sequence, int32_t *spectrum, int32_t *time, int16_t *pcm,
                      int32_t *overlap, int pcm_width, Imdct imdct) {
    constexpr int S = N / 8;           // short block
    constexpr int flat = (N - S) / 2;  // where a short slope starts in a start or stop window
    int32_t frame[2 * N];
    if (sequence == eight_short_sequence) {
        // The short blocks add into the frame, so it has to start at zero. With N = 1024 they
        // cover samples 448 to 1599 and the rest stays silent.
        std::fill(frame, frame + 2 * N, 0);
        for (int b = 0; b < 8; ++b) {
            int32_t *block = spectrum + S * b;
            imdct(block, S);
            int32_t short_time[2 * S];
            unfold(block, S, short_time);
            // Only the first short block overlaps the previous frame; later ones overlap their
            // neighbour, which has the current shape.
            const int32_t *rise = b == 0 ? w.short_prev : w.short_cur;
            int32_t *out = frame + flat + S * b;
            for (int i = 0; i < S; ++i) {
                out[i] = wrap_add(out[i], windowed(short_time[i], rise[i]));
                out[S + i] = wrap_add(out[S + i], windowed(short_time[S + i], w.short_cur[S - 1 - i]));
            }
        }
    } else {
        imdct(spectrum, N);
        unfold(spectrum, N, time);
        for (int i = 0; i < N; ++i) {
            int32_t v;
            if (sequence != long_stop_sequence) {
                v = w.long_prev[i];
            } else if (i < flat) {
                v = 0;
            } else if (i < flat + S) {
                v = w.short_prev[i - flat];
            } else {
                // INT32_MAX stands for a gain of exactly 1. The test below then copies the sample,
                // since multiplying would lose a little.
                v = INT32_MAX;
            }
            frame[i] = v == INT32_MAX ? time[i] : windowed(time[i], v);
        }
        for (int i = 0; i < N; ++i) {
            int32_t v;
            // Mirrors the rising half: a start window stays flat for 448 samples (N = 1024), falls
            // over 128 and ends in zeros, so it meets the first short block of the next frame.
            if (sequence != long_start_sequence) {
                v = w.long_cur[N - 1 - i];
            } else if (i < flat) {
                v = INT32_MAX;
            } else if (i < flat + S) {
                v = w.short_cur[S - 1 - (i - flat)];
            } else {
                v = 0;
            }
            frame[N + i] = v == INT32_MAX ? time[N + i] : windowed(time[N + i], v);
        }
    }
    for (int k = 0; k < N; ++k) {
        // The sum is formed in 64 bits so two large halves reach the clipping in to_pcm without
        // wrapping. The stored overlap must be used before the next line replaces it with this
        // frame's windowed tail.
        pcm[k] = to_pcm(int64_t{frame[k]} + overlap[k], pcm_width);
        overlap[k] = frame[N + k];
    }
}
}  // namespace

int aacplus_filterbank(const AacTables &tables, int sequence, int prev_sequence, int shape, int prev_shape,
                       int32_t *spectrum, int32_t *time, int16_t *pcm, int32_t *overlap, int pcm_width) {
    // An invalid sequence is refused before anything is written, so overlap stays intact. On
    // success the spectrum has been overwritten by the transform.
    if (sequence < 0 || sequence > 3) return -1;
    (void)prev_sequence;  // the previous tail was windowed by its own sequence when it was stored
    const Windows w{tables.window_long[prev_shape & 1], tables.window_long[shape & 1],
                    tables.window_short[prev_shape & 1], tables.window_short[shape & 1]};
    filterbank_frame<1024>(w, sequence, spectrum, time, pcm, overlap, pcm_width,
                           [&](int32_t *block, int n) { aacplus_imdct(tables, block, n); });
    return 0;
}

int aacplus_filterbank_960(const AacTables960 &tables, int sequence, int shape, int prev_shape,
                           int32_t *spectrum, int32_t *time, int16_t *pcm, int32_t *overlap, int pcm_width) {
    if (sequence < 0 || sequence > 3) return -1;
    // prev_shape and overlap must come from the same channel's last frame, because the stored tail
    // already carries that shape's falling slope.
    const Windows w{tables.window_long[prev_shape & 1], tables.window_long[shape & 1],
                    tables.window_short[prev_shape & 1], tables.window_short[shape & 1]};
    filterbank_frame<960>(w, sequence, spectrum, time, pcm, overlap, pcm_width,
                          [&](int32_t *block, int n) { aacplus_imdct_960(tables, block, n); });
    return 0;
}
