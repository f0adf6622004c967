// Mono output of an SBR channel pair: the two channels' decoded frame data merged onto one time
// grid, and the two core channels averaged.

#include <algorithm>

#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/sbr_decoder.h"

namespace {
// Half the sum of two packed levels, packed.
int32_t average(int32_t a, int32_t b) {
    int32_t m;
    int8_t e;
    ffr_add_mant_exp(static_cast<int16_t>(a), static_cast<int8_t>(a & 63), static_cast<int16_t>(b),
                     static_cast<int8_t>(b & 63), &m, &e);
    // A packed level holds its exponent in the low 6 bits and the mantissa above; taking 1 off the
    // exponent halves the sum.
    return static_cast<int16_t>((m & 0xFFC0) | ((e - 1) & 0x3F));
}

void remove_at(int *list, int *size, int at) {
    std::copy(list + at + 1, list + *size, list + at);
    --*size;
}
}  // namespace

// Merges d1 into d0 and leaves d1 unchanged. A common envelope grid is built first, then noise
// borders are fitted to it, and finally levels are averaged band by band on the new grid.
void sbrdec_merge_pair_to_mono(const sbrdec_freq_band_data &bands, sbrdec_frame_data *d0,
                               const sbrdec_frame_data *d1) {
    const sbrdec_frame_info &f0 = d0->frame_info;
    const sbrdec_frame_info &f1 = d1->frame_info;
    const int nq = std::min<int>(bands.num_noise_bands, 5);
    // The higher inverse filtering mode wins, and a harmonic in either channel is kept.
    for (int i = 0; i < nq; ++i) d0->invf_mode[i] = std::max(d0->invf_mode[i], d1->invf_mode[i]);
    for (int k = 0; k < bands.num_sfb[1] && k < 48; ++k)
        d0->add_harmonics[k] = d0->add_harmonics[k] || d1->add_harmonics[k] ? 1 : 0;

    const int ne0 = std::clamp<int>(f0.num_envelopes, 1, 5), ne1 = std::clamp<int>(f1.num_envelopes, 1, 5);
    int list[16];
    int size = 0;
    list[size++] = std::max(f0.borders[0], f1.borders[0]);
    const int end = std::max(f0.borders[ne0], f1.borders[ne1]);
    int i0 = 1, i1 = 1;
    while (i0 <= ne0 && f0.borders[i0] <= list[0]) ++i0;
    while (i1 <= ne1 && f1.borders[i1] <= list[0]) ++i1;
    // Merges both border lists in ascending order until one runs out. Borders 0, 4, 16 and 0, 5,
    // 16 give 0, 4, 5, 16, 16 with the end appended; the spacing passes reduce this to 0, 4, 16.
    while (i0 <= ne0 && i1 <= ne1 && size < 14) {
        if (f0.borders[i0] < f1.borders[i1]) {
            list[size++] = f0.borders[i0++];
        } else {
            list[size++] = f1.borders[i1++];
        }
    }
    list[size++] = end;
    for (int i = 1; i < size - 1;) {
        if (list[i] - list[i - 1] < 2) {
            remove_at(list, &size, i);
        } else {
            ++i;
        }
    }
    int n = size - 1;
    // The end border must survive, so the one before it is removed.
    if (n >= 2 && list[n] - list[n - 1] < 2) {
        remove_at(list, &size, n - 1);
        --n;
    }
    // At most five envelopes fit. The latest one shorter than 4 loses its left border and joins
    // its predecessor: 0, 2, 4, 6, 8, 12, 16 loses the 6.
    while (n > 5) {
        int at = n;
        for (int i = n; i >= 1; --i) {
            if (list[i] - list[i - 1] < 4) {
                at = i;
                break;
            }
        }
        remove_at(list, &size, at - 1);
        --n;
    }

    sbrdec_frame_info merged{};
    merged.frame_class = f0.frame_class;
    merged.num_envelopes = static_cast<uint8_t>(n);
    for (int i = 0; i <= n; ++i) merged.borders[i] = static_cast<uint8_t>(list[i]);
    // -1 means no transient envelope; with two, the smaller index is taken.
    merged.tran_env = f1.tran_env == -1   ? f0.tran_env
                      : f0.tran_env == -1 ? f1.tran_env
                                          : std::min(f0.tran_env, f1.tran_env);
    const int nn0 = std::clamp<int>(f0.num_noise_envelopes, 1, 2),
              nn1 = std::clamp<int>(f1.num_noise_envelopes, 1, 2);
    const int noise_count = std::max(nn0, nn1);
    merged.num_noise_envelopes = static_cast<uint8_t>(noise_count);
    merged.noise_borders[0] = static_cast<uint8_t>(list[0]);
    merged.noise_borders[noise_count] = static_cast<uint8_t>(list[n]);
    if (noise_count == 2) {
        int middle = nn0 == 2 && nn1 == 2 ? std::min(f0.noise_borders[1], f1.noise_borders[1])
                     : nn1 == 2           ? f1.noise_borders[1]
                                          : f0.noise_borders[1];
        // The inner noise border must lie on an envelope border, so the first inner one at or
        // after middle is used, else the end: 0, 4, 10, 16 with middle 8 gives 10.
        int placed = n < 2 ? list[1] : list[n];
        for (int i = 1; i < n; ++i) {
            if (list[i] >= middle) {
                placed = list[i];
                break;
            }
        }
        merged.noise_borders[1] = static_cast<uint8_t>(placed);
    }

    int32_t values[240];
    int total = 0;
    int index[2] = {0, 0}, offset[2] = {0, 0};
    const sbrdec_frame_data *d[2] = {d0, d1};
    const int ne[2] = {ne0, ne1};
    const uint8_t *table[2] = {bands.freq_band_table_lo, bands.freq_band_table_hi};
    for (int e = 0; e < n; ++e) {
        for (int c = 0; c < 2; ++c) {
            const sbrdec_frame_info &f = d[c]->frame_info;
            // Once the merged envelope ends after the channel's current one, the channel moves on.
            // The offset grows by the size of the envelope being left, so it is updated before the
            // index.
            if (list[e + 1] > f.borders[index[c] + 1] && index[c] < ne[c] - 1) {
                offset[c] += bands.num_sfb[f.freq_res[index[c]] ? 1 : 0];
                ++index[c];
            }
        }
        const int res = f0.freq_res[index[0]] || f1.freq_res[index[1]] ? 1 : 0;
        merged.freq_res[e] = static_cast<uint8_t>(res);
        int band[2] = {0, 0};
        for (int k = 0; k < bands.num_sfb[res]; ++k) {
            const int upper = table[res][k + 1];
            for (int c = 0; c < 2; ++c) {
                const int own = d[c]->frame_info.freq_res[index[c]] ? 1 : 0;
                // The merged resolution is high if either channel's is, so a channel's own bands
                // are never finer and one step suffices. A low band's level is reused for each
                // high band inside it.
                if (table[own][band[c] + 1] < upper) ++band[c];
            }
            const int a = offset[0] + band[0], b = offset[1] + band[1];
            if (total >= 240 || a >= 240 || b >= 240) break;
            values[total++] = average(d0->env_values[a], d1->env_values[b]);
        }
    }

    // Room for two noise envelopes of five bands, the bounds set above.
    int32_t noise[10];
    int noise_index[2] = {0, 0}, noise_offset[2] = {0, 0};
    const int nn[2] = {nn0, nn1};
    for (int q = 0; q < noise_count; ++q) {
        const int u = merged.noise_borders[q];
        for (int c = 0; c < 2; ++c) {
            // A channel with a single noise envelope supplies it to both merged ones.
            if (u > d[c]->frame_info.noise_borders[noise_index[c]] && noise_index[c] < nn[c] - 1) {
                ++noise_index[c];
                noise_offset[c] += nq;
            }
        }
        for (int i = 0; i < nq; ++i)
            noise[q * nq + i] =
                average(d0->noise_values[noise_offset[0] + i], d1->noise_values[noise_offset[1] + i]);
    }

    // Stored last, because f0 refers to this very record and the loops above still read d0's old
    // levels.
    d0->frame_info = merged;
    std::copy(values, values + total, d0->env_values);
    std::copy(noise, noise + noise_count * nq, d0->noise_values);
    d0->num_scale_factors = total;
}
