// The SBR HF generator: patches of the QMF low band copied into the high band and whitened by a
// second-order complex linear predictor under chirp factors; and the limiter band table built
// from the low-resolution bands and the patch borders.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"
#include "codecs/aac/sbr_decoder.h"

namespace {
// Rebuilds the high band from the low band. sbrdec_lpp_create attaches the settings and clears a
// channel's history, and for index 0 has sbrdec_lpp_reset lay out the patches from the band
// tables. For each frame sbrdec_lpp_transpose smooths the chirp factors, then takes every source
// band through sbrdec_lpp_autocorr and sbrdec_lpp_coefficients and writes the filtered result into
// each patch that covers it. The settings can serve several channels, while the chirp history
// belongs to one generator. sbrdec_reset_limiter_bands works apart from this and needs the
// finished patches.
constexpr int32_t chirp_table[5] = {0, 0x4CCCCCCD, 0x60000000, 0x73333333, 0x7D70A3D7};
constexpr int series_length = sbrdec_overlap_slots + sbrdec_frame_slots;

// The rounded high word of the product. For two Q31 factors that is half their Q31 product, which
// is why callers double it with sat2.
int32_t rmul(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t{a} * b + (int64_t{1} << 31)) >> 32);
}
// Takes c as a signed Q15 value from its low 16 bits; the result is again half the product.
int32_t m16(int32_t v, int32_t c) {
    return static_cast<int32_t>((int64_t{v} * static_cast<int16_t>(c)) >> 16);
}
int32_t top(int32_t v) {
    return v >> 16;
}
int32_t sat2(int64_t v) {
    return sat32(2 * v);
}
// floor(a * 2^31 / b) for 0 <= a < b.
int32_t quotient(int32_t a, int32_t b) {
    if (a <= 0 || b <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>((int64_t{a} << 31) / b, INT32_MAX));
}
int32_t signed_quotient(int32_t n, int32_t d) {
    // Divides magnitudes and puts the sign back afterwards, so rounding is symmetric around zero.
    // For 0x30000000 over 0x40000000 the inner quotient is 0x60000000, or 0.75 in Q31.
    const int32_t q = round16(quotient(std::abs(n) >> 1, std::abs(d) >> 1));
    return (n < 0) != (d < 0) ? -q : q;
}
int32_t abs32(int32_t v) {
    // Negating INT32_MIN would overflow, so it maps to INT32_MAX.
    return v == INT32_MIN ? INT32_MAX : std::abs(v);
}
}  // namespace

// Fills the target range lsb to usb with patches copied from channels below the master table's
// first border. Any rate or layout it cannot serve returns -1, possibly with patches already
// overwritten.
int sbrdec_lpp_reset(sbrdec_patch_settings *s, int lsb, const uint8_t *master, int num_master,
                     const uint8_t *noise_table, int num_noise_bands, int usb, int out_sample_rate) {
    const int m0 = master[0];
    const int mn = master[num_master];
    if (m0 <= 4) return -1;
    int goal;
    switch (out_sample_rate) {
        case 16000:
        case 22050:
        case 24000:
        case 32000:
            goal = 64;
            break;
        case 44100:
            goal = 46;
            break;
        case 48000:
            goal = 43;
            break;
        default:
            return -1;
    }
    int desired;
    if (m0 >= goal) {
        desired = m0;
    } else if (mn <= goal) {
        desired = mn;
    } else {
        desired = mn;
        // The first border at or above the goal is where patching first aims, so that the patch
        // edge falls on a band border.
        for (int i = 1; i <= num_master; ++i) {
            if (master[i] >= goal) {
                desired = master[i];
                break;
            }
        }
    }
    int target = lsb;
    // The first patch may have to start above channel 1 when lsb lies beyond the master start;
    // later patches start from 1.
    int source_start = lsb - m0 + 1;
    int p = 0;
    // A master table whose bands are wider than the room between patches would never move on.
    for (int round = 0; target < usb; ++round) {
        // One patch over the limit may be built here, because a narrow last patch can still be
        // dropped below; the count is checked again after that.
        if (p > sbrdec_max_patches || round > 64) return -1;
        sbrdec_patch &patch = s->patch[p];
        patch.guard_start = static_cast<uint8_t>(target);
        patch.target_start = static_cast<uint8_t>(target);
        const int available = m0 - source_start;
        const int wanted = desired - target;
        int n;
        if (wanted < available) {
            n = wanted;
        } else {
            // The remaining stretch is at least as wide as the source, so the patch ends at the
            // highest master border the source can reach. The distance is kept even.
            const int d = (target - source_start) & ~1;
            const int candidate = (m0 + d) & 255;
            int closest;
            if (candidate <= m0) {
                closest = m0;
            } else if (candidate >= mn) {
                closest = mn;
            } else {
                closest = m0;
                for (int j = num_master - 1; j >= 0; --j) {
                    if (master[j] <= candidate) {
                        closest = master[j];
                        break;
                    }
                }
            }
            n = closest - target;
        }
        if (n > 0) {
            // An even offset that puts the source's end at m0 or one below. With target and m0 at
            // 10 and n = 8, the offset is 9 & 0xFE = 8, and channels 2 to 9 feed 10 to 17.
            const int offset = (target + n - m0 + 1) & 0xFE;
            patch.source_start = static_cast<uint8_t>(target - offset);
            patch.source_stop = static_cast<uint8_t>(target - offset + n);
            patch.offset = static_cast<uint8_t>(offset);
            patch.bands = static_cast<uint8_t>(n);
            target += n;
            ++p;
        }
        // Once within two channels of the goal, or past it, the aim moves to the end of the range.
        // Without this the loop would stall there.
        if (desired - target <= 2) desired = usb;
        source_start = 1;
    }
    // A last patch under three channels is given up if another remains, and target steps back to
    // the end of that one.
    if (p >= 2 && s->patch[p - 1].bands < 3) {
        --p;
        target = s->patch[p - 1].target_start + s->patch[p - 1].bands;
    }
    if (p > sbrdec_max_patches) return -1;
    s->num_patches = static_cast<uint8_t>(p);
    int lowest = target, stop = 0;
    for (int i = 0; i < p; ++i) {
        lowest = std::min<int>(lowest, s->patch[i].source_start);
        stop = std::max<int>(stop, s->patch[i].source_stop);
    }
    s->lowest_source = static_cast<uint8_t>(lowest);
    s->source_stop = static_cast<uint8_t>(stop);
    // A rejected header can leave a noise band count above the table's five bands.
    const int borders = std::min(num_noise_bands, 5);
    // Only upper borders are stored, as the transposer just asks when a channel has passed one.
    for (int i = 0; i < borders; ++i) s->invf_borders[i] = noise_table[i + 1];
    std::copy(chirp_table, chirp_table + 5, s->chirp);
    return 0;
}

int sbrdec_lpp_create(sbrdec_hf_generator *generator, sbrdec_patch_settings *settings,
                      const sbrdec_header_data &header, int slot_count, int index) {
    generator->settings = settings;
    settings->slot_count = static_cast<uint8_t>(slot_count);
    // Only 16 time slots are supported; the return comes before the history is cleared.
    if (header.num_time_slots != 16) return 1;
    std::memset(generator->state_re, 0, sizeof(generator->state_re));
    std::memset(generator->state_im, 0, sizeof(generator->state_im));
    std::fill(generator->prev_bw, generator->prev_bw + 6, 0);
    // The patch layout is built once, through index 0; other indices only get their pointer and a
    // cleared history.
    if (index != 0) return 0;
    const sbrdec_freq_band_data &bands = *header.freq_band_data;
    return sbrdec_lpp_reset(settings, bands.low_subband, bands.master_table, bands.num_master,
                            bands.freq_band_table_noise, bands.num_noise_bands, bands.high_subband,
                            header.out_sample_rate);
}

// Covariances for a two-tap predictor over x[0] to x[n-1]. The caller must provide x[-2] and x[-1]
// before both arrays.
void sbrdec_lpp_autocorr(int32_t *out, const int32_t *re, const int32_t *im, int n) {
    // Multiplies the upper halves and drops 4 bits as headroom for the sums, which saturate if
    // that is not enough.
    auto p = [](int32_t a, int32_t b) { return (top(a) * top(b)) >> 4; };
    int32_t phi11 = 0, phi22 = 0, r01 = 0, r02 = 0, r12 = 0, i01 = 0, i02 = 0, i12 = 0;
    auto add = [](int32_t &acc, int64_t term) { acc = sat32(int64_t{acc} + term); };
    for (int k = -1; k <= n - 2; ++k) add(phi11, int64_t{p(re[k], re[k])} + p(im[k], im[k]));
    for (int k = -2; k <= n - 3; ++k) add(phi22, int64_t{p(re[k], re[k])} + p(im[k], im[k]));
    // x[k] * conj(x[k - lag]).
    auto cross = [&](int k, int lag, int32_t &real, int32_t &imag) {
        add(real, int64_t{p(re[k], re[k - lag])} + p(im[k], im[k - lag]));
        add(imag, sat32(int64_t{p(re[k - lag], im[k])} - p(re[k], im[k - lag])));
    };
    for (int k = 0; k <= n - 1; ++k) cross(k, 1, r01, i01);
    for (int k = -1; k <= n - 2; ++k) cross(k, 1, r12, i12);
    for (int k = 0; k <= n - 1; ++k) cross(k, 2, r02, i02);
    int32_t v[8] = {phi11, phi22, r01, r02, r12, i01, i02, i12};
    // One common shift, set by the largest value, normalises all eight sums. Separate shifts would
    // change their ratios, on which the coefficients depend.
    int shift = 31;
    for (int32_t x : v) shift = std::min(shift, ffr_norm32(x));
    for (int i = 0; i < 8; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(v[i]) << shift);
    const int32_t r = out[4], i = out[7];
    // The determinant phi11 * phi22 - |r12|^2 of the predictor's equations, zero for silent input.
    out[8] = sat32(int64_t{sat2(rmul(out[0], out[1]))} - sat32(int64_t{sat2(rmul(r, r))} + sat2(rmul(i, i))));
}

// Solves for the two complex taps and stores them at a quarter of their value in Q15, so
// magnitudes below 4 fit. alpha is written at the end only, so each early return leaves zeros,
// meaning a plain copy.
void sbrdec_lpp_coefficients(const int32_t *cov, int32_t *alpha) {
    const int32_t phi11 = cov[0], r01 = cov[2], r02 = cov[3], r12 = cov[4], i01 = cov[5], i02 = cov[6],
                  i12 = cov[7], det = cov[8];
    std::fill(alpha, alpha + 4, 0);
    int32_t a1re = 0, a1im = 0;
    // With a zero determinant the second tap stays 0 and a one-tap predictor is still tried.
    if (det != 0) {
        // Two products near 2^62 can add up to 2^63, beyond 64 bits, so they are combined in 128
        // bits and rounded once.
        const __int128 wide =
            static_cast<__int128>(r01) * r12 - static_cast<__int128>(i01) * i12 + (int64_t{1} << 31);
        const auto rmul2 = static_cast<int64_t>(wide >> 32);
        const int32_t nr = sat2(sat32(rmul2 - rmul(r02, phi11))) >> 2;
        const int32_t ni = sat32(int64_t{rmul(i01, r12) - rmul(i02, phi11)} + rmul(r01, i12)) >> 1;
        // A quarter-scale numerator as large as the determinant means a tap part of 4 or more,
        // which is refused.
        if (abs32(nr) >= abs32(det) || abs32(ni) >= abs32(det)) return;
        a1re = signed_quotient(nr, det);
        a1im = signed_quotient(ni, det);
    }
    if (phi11 <= 0) return;
    // The first tap follows from the second: -(r01 + a1 * conj(r12)) / phi11, with r01 shifted by
    // 2 to match the quarter scale.
    const int32_t nr0 = sat32(int64_t{r01 >> 2} + sat2(sat32(int64_t{m16(r12, a1re)} + m16(i12, a1im))));
    const int32_t ni0 = sat32(int64_t{i01 >> 2} + sat2(int64_t{m16(r12, a1im)} - m16(i12, a1re)));
    if (abs32(nr0) >= phi11 || abs32(ni0) >= phi11) return;
    const int32_t a0re = -signed_quotient(nr0, phi11);
    const int32_t a0im = -signed_quotient(ni0, phi11);
    const int64_t mag1 = sat32(int64_t{a1re} * a1re + int64_t{a1im} * a1im);
    const int64_t mag0 = sat32(int64_t{a0re} * a0re + int64_t{a0im} * a0im);
    // 2^30 is 1.0 for squared Q15 values, so either tap with a magnitude of 4 or more discards
    // both.
    if (mag1 >= (int64_t{1} << 30) || mag0 >= (int64_t{1} << 30)) return;
    alpha[0] = a0re;
    alpha[1] = a0im;
    alpha[2] = a1re;
    alpha[3] = a1im;
}

void sbrdec_lpp_transpose(sbrdec_hf_generator *generator, sbrdec_scale_factors *sf, sbrdec_qmf_slot *slots,
                          int time_step, int first_border, int last_border_offset, int num_invf_bands,
                          const int32_t *invf_mode, const int32_t *prev_invf_mode) {
    const sbrdec_patch_settings &s = *generator->settings;
    const int invf_bands = std::clamp(num_invf_bands, 0, 5);
    int32_t bw[6] = {0};
    for (int i = 0; i < invf_bands; ++i) {
        int32_t fresh;
        switch (invf_mode[i]) {
            case 0:
                // The previous mode softens the change: leaving mode 1 for 0 passes through the
                // lowest nonzero chirp, and entering mode 1 from 0 starts there as well.
                fresh = prev_invf_mode[i] == 1 ? s.chirp[1] : 0;
                break;
            case 1:
                fresh = prev_invf_mode[i] != 0 ? s.chirp[2] : s.chirp[1];
                break;
            case 2:
                fresh = s.chirp[3];
                break;
            default:
                fresh = s.chirp[4];
                break;
        }
        const int32_t old = generator->prev_bw[i];
        const bool falling = fresh < old;
        // Weights are 0.75 and 0.25 when falling, 0.90625 and 0.09375 when rising. From 0.75
        // towards 0 the factor goes 0.1875, 0.046875, then 0.0117, which is under the floor of
        // 1/64 and becomes 0.
        const int32_t w_new = falling ? 0x60000000 : 0x74000000;
        const int32_t w_old = falling ? 0x20000000 : 0x0C000000;
        int32_t b = sat32(int64_t{sat2(rmul(w_new, fresh))} + sat2(rmul(w_old, old)));
        if (b < 0x02000000) b = 0;
        if (b > 0x7F800000) b = 0x7F800000;
        bw[i] = b;
    }
    const int slot_count = s.slot_count;
    const int start = std::clamp(time_step * first_border, 0, series_length);
    const int stop = std::clamp(slot_count + time_step * last_border_offset, start, series_length);
    // Channels above the last patch are cleared, since no patch writes them and old content would
    // remain.
    if (s.num_patches > 0) {
        const sbrdec_patch &last = s.patch[s.num_patches - 1];
        const int end = last.target_start + last.bands;
        if (end <= 63) {
            for (int e = start; e < stop; ++e) {
                std::fill(slots[e].re + end, slots[e].re + 64, 0);
                std::fill(slots[e].im + end, slots[e].im + 64, 0);
            }
        }
    }
    // The overlap and the new slots carry separate scales. Both are brought to the smaller one by
    // right shifts, so one shift is zero: scales 5 and 3 give m = 3 and a shift of 2 for the
    // first.
    const int m = std::min(sf->low_band, sf->overlap_low_band);
    const int shift_ov = sf->overlap_low_band - m;
    const int shift_new = sf->low_band - m;
    // Each patch has its own cursor into the chirp bands. As lo rises, hi rises within a patch, so
    // the cursor only moves forward.
    int invf_index[sbrdec_max_patches] = {0};
    for (int lo = s.lowest_source; lo < s.source_stop && lo < 32; ++lo) {
        // x[-2], x[-1]: the saved filter states; x[0..]: the slots of the series.
        int32_t xr[series_length + 2], xi[series_length + 2];
        // The saved states continue into the overlap slots and so share their shift.
        for (int j = 0; j < 2; ++j) {
            xr[j] = asr_clamped(generator->state_re[j][lo], shift_ov);
            xi[j] = asr_clamped(generator->state_im[j][lo], shift_ov);
        }
        for (int e = 0; e < series_length; ++e) {
            const int shift = e < sbrdec_overlap_slots ? shift_ov : shift_new;
            xr[e + 2] = asr_clamped(slots[e].re[lo], shift);
            xi[e + 2] = asr_clamped(slots[e].im[lo], shift);
        }
        const int32_t *x_re = xr + 2, *x_im = xi + 2;
        int32_t cov[9], alpha[4];
        // The statistics cover the whole overlap and frame, not just the slots written, so
        // slot_count must not exceed sbrdec_frame_slots.
        sbrdec_lpp_autocorr(cov, x_re, x_im, slot_count + sbrdec_overlap_slots);
        sbrdec_lpp_coefficients(cov, alpha);
        for (int p = 0; p < s.num_patches; ++p) {
            const sbrdec_patch &patch = s.patch[p];
            if (lo < patch.source_start || lo >= patch.source_stop) continue;
            const int hi = lo + patch.offset;
            if (hi >= 64) continue;
            while (invf_index[p] < invf_bands - 1 && hi >= s.invf_borders[invf_index[p]]) ++invf_index[p];
            const int32_t bw16 = round16(bw[invf_index[p]]);
            const int32_t a0re = mul_q15_round(bw16, alpha[0]);
            const int32_t a0im = mul_q15_round(bw16, alpha[1]);
            // The second tap gets the squared chirp factor, which pulls the filter's zeros towards
            // the origin.
            const int32_t bw2 = mul_q15_round(bw16, bw16);
            const int32_t a1re = mul_q15_round(bw2, alpha[2]);
            const int32_t a1im = mul_q15_round(bw2, alpha[3]);
            for (int e = start; e < stop; ++e) {
                // Output is stored with two bits of headroom, matching the quarter-scale taps;
                // high_band is m - 2 for that reason.
                if (bw2 <= 0) {
                    slots[e].re[hi] = x_re[e] >> 2;
                    slots[e].im[hi] = x_im[e] >> 2;
                    continue;
                }
                const int64_t r2 = sat2(int64_t{m16(x_re[e - 2], a1re)} - m16(x_im[e - 2], a1im));
                const int64_t r1 = sat2(int64_t{m16(x_re[e - 1], a0re)} - m16(x_im[e - 1], a0im));
                const int64_t i2 = sat2(int64_t{m16(x_re[e - 2], a1im)} + m16(x_im[e - 2], a1re));
                const int64_t i1 = sat2(int64_t{m16(x_re[e - 1], a0im)} + m16(x_im[e - 1], a0re));
                slots[e].re[hi] = sat32(int64_t{x_re[e] >> 2} + sat32(r2 + r1));
                slots[e].im[hi] = sat32(int64_t{x_im[e] >> 2} + sat32(i2 + i1));
            }
        }
    }
    // All six entries are saved, so bands not in use this frame restart from 0.
    std::copy(bw, bw + 6, generator->prev_bw);
    sf->high_band = m - 2;
}

int sbrdec_reset_limiter_bands(uint8_t *table, uint8_t *count, const uint8_t *lo, int n,
                               const sbrdec_patch *patches, int num_patches, int limiter_bands) {
    static const int32_t bands_per_octave[4] = {8192, 9830, 16384, 24576};
    if (n < 1 || n > 48 || num_patches < 0 || num_patches > sbrdec_max_patches) return -1;
    const int kx = lo[0], usb = lo[n];
    // A single limiter band spans the whole range. Borders in the table are relative to kx.
    if (limiter_bands == 0) {
        table[0] = 0;
        table[1] = static_cast<uint8_t>(usb - kx);
        *count = 1;
        return 0;
    }
    uint8_t pb[sbrdec_max_patches + 2];
    for (int p = 0; p < num_patches; ++p) pb[p] = static_cast<uint8_t>(patches[p].guard_start - kx);
    pb[num_patches] = static_cast<uint8_t>(usb - kx);
    uint8_t w[64];
    int total = 0;
    // Low band borders and inner patch borders are pooled and sorted; coinciding ones leave
    // duplicates for the merge below.
    for (int i = 0; i <= n; ++i) w[total++] = static_cast<uint8_t>(lo[i] - kx);
    for (int p = 1; p < num_patches; ++p) w[total++] = pb[p];
    sbrdec_sort_bytes(w, total);
    auto is_patch_border = [&](uint8_t v) {
        for (int p = 0; p <= num_patches; ++p) {
            if (pb[p] == v) return true;
        }
        return false;
    };
    int m = total - 1;
    int k = 0;
    const int32_t factor = bands_per_octave[limiter_bands & 3];
    for (int i = 1; i < total; ++i) {
        // w[k] is the last border kept. Logarithms need absolute channels, so kx is added back.
        const int32_t r = ffr_log2_ratio(w[k] + kx, w[i] + kx);
        const int32_t g = mul_q15_sat(r, factor);
        if (g >= 0x1F5C28F) {
            k = i;
            continue;
        }
        // When two borders are too close, the one that is not a patch border goes, and two
        // distinct patch borders both stay. A dropped entry becomes usb, larger than any relative
        // border, so the final sort moves it behind the m + 1 kept ones.
        if (w[i] == w[k] || !is_patch_border(w[i])) {
            w[i] = static_cast<uint8_t>(usb);
            --m;
        } else if (!is_patch_border(w[k])) {
            w[k] = static_cast<uint8_t>(usb);
            --m;
            k = i;
        } else {
            k = i;
        }
    }
    sbrdec_sort_bytes(w, total);
    // The table has 13 entries, room for the borders of 12 bands.
    if (m < 1 || m > 12) return -1;
    std::copy(w, w + m + 1, table);
    *count = static_cast<uint8_t>(m);
    return 0;
}
