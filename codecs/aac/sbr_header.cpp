// SBR header and band tables. The geometric band progressions are found in 16-bit fixed point (a
// bisection for the per-band factor, Q15 products), and their rounding decides the tables.

#include "codecs/aac/sbr_header.h"

#include <cstring>

#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"

namespace {
// Turns SBR header fields into the frequency band tables. A header starts from these defaults in
// sbrdec_init_header, sbrdec_read_header overwrites its fields from the bitstream and reports
// whether the tables are stale, and sbrdec_reset_freq_tables then derives the master table and,
// from it, the high, low and noise tables. The results go into the band data the header points to,
// so that pointer has to be set before a reset. The start channel is looked up by output rate, the
// stop channel computed as a progression.
const sbrdec_header_data default_header = {0, 0, 0, 16, 2, 1024, 44100, 0, 1, 5,
                                           0, 0, 2, 1,  2, 2,    2,     1, 1, nullptr};

// start is indexed by the 4-bit start_freq and gives the first master channel; stop_min is the
// stop channel for stop_freq 0, and larger values add steps to it.
struct RateTables {
    int rate;
    uint8_t start[16];
    int stop_min;
};
const RateTables rate_tables[6] = {
    {16000, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, 48},
    {22050, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30}, 35},
    {24000, {11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 32}, 32},
    {32000, {10, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 32}, 32},
    {44100, {8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 23, 25, 28, 32}, 23},
    {48000, {7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 27, 31}, 21},
};

// Only an exact rate matches. The callers handle nullptr differently: one returns -1, the other
// substitutes 255 as the start channel.
const RateTables *rate_table(int rate) {
    for (const RateTables &t : rate_tables) {
        if (t.rate == rate) return &t;
    }
    return nullptr;
}

// x with start * x^n close to target (start > target), by bisection.
int16_t factor(int32_t start, int32_t target, int n) {
    int32_t x = 0x4000, step = 0x2000;
    bool up = true;
    // step halves only when the direction changes, so x may first walk several equal steps and
    // saturate. From 0x2000 it takes 14 halvings to reach 0, which ends the search; the round
    // limit bounds it in any case.
    for (int round = 0; round < 101 && step != 0; ++round) {
        int32_t p = start;
        for (int i = 0; i < n; ++i) p = mul_q15_round(p, x);
        if (p < target) {
            if (!up) step >>= 1;
            x = sat16(x + step);
            up = true;
        } else {
            if (up) step >>= 1;
            x = sat16(x - step);
            up = false;
        }
    }
    return static_cast<int16_t>(x);
}

// n band widths from klo up to khi in a geometric progression, ascending.
void widths(int khi, int klo, int n, uint8_t *width) {
    // Scaling by 512 puts channels into Q15 range; khi = 64 would give 32768, one too many for 16
    // bits, hence the saturation.
    const int16_t x = factor(sat16(khi * 512), klo * 512, n);
    int32_t v = khi * 256;
    int prev = khi;
    // v keeps the border with 8 fraction bits, so rounding to whole channels does not accumulate.
    // The walk goes down from khi, where bands are widest, and therefore fills width from the
    // back. Rounding can still leave a 2 before a 1, which the sort repairs.
    for (int j = 1; j <= n; ++j) {
        v = mul_q15_round(v, x);
        const int s = (v + 127) >> 8;
        width[n - j] = static_cast<uint8_t>(prev - s);
        prev = s;
    }
    sbrdec_sort_bytes(width, n);
}

// 2 * INT(bands * log2(b / a) / 2 + 0.5) on the table's logarithms, warped by 1/1.3 on request.
int band_count(int a, int b, int32_t bands_q15, bool warp) {
    int32_t t = mul_q15_round(ffr_log2_ratio(a, b), bands_q15);
    if (warp) t = mul_q15_round(t, 25200);
    // Adding 256 and clearing the low bit rounds t / 256 to the nearest even count: t = 700 gives
    // 3, then 2, while t = 800 gives 4.
    return ((t + 256) >> 8) & ~1;
}
}  // namespace

void sbrdec_init_header(sbrdec_header_data *header, int core_sample_rate, int frame_size,
                        sbrdec_freq_band_data *freq_band_data) {
    *header = default_header;
    header->frame_size = static_cast<uint16_t>(frame_size);
    header->freq_band_data = freq_band_data;
    header->out_sample_rate = static_cast<uint16_t>(2 * core_sample_rate);
    header->num_time_slots = static_cast<uint8_t>(frame_size >> (header->time_step + 4));
}

int sbrdec_read_header(sbrdec_header_data *header, aac_bits *bits, int element_id) {
    // Kept for the comparison at the end; it is not restored, so the new fields stay in place
    // whatever is returned.
    const sbrdec_header_data saved = *header;
    header->amp_res = static_cast<uint8_t>(aac_get_bits(bits, 1));
    header->start_freq = static_cast<uint8_t>(aac_get_bits(bits, 4));
    header->stop_freq = static_cast<uint8_t>(aac_get_bits(bits, 4));
    header->xover_band = static_cast<uint8_t>(aac_get_bits(bits, 3));
    aac_get_bits(bits, 2);  // bs_reserved
    // Both flags precede the optional groups in the bitstream, so they are read together before
    // either group. An absent group resets its fields to the defaults instead of keeping the
    // previous header's values.
    const bool extra1 = aac_get_bits(bits, 1) != 0;
    const bool extra2 = aac_get_bits(bits, 1) != 0;
    header->channel_mode = element_id == 1 ? 2 : 1;
    if (extra1) {
        header->freq_scale = static_cast<uint8_t>(aac_get_bits(bits, 2));
        header->alter_scale = static_cast<uint8_t>(aac_get_bits(bits, 1));
        header->noise_bands = static_cast<uint8_t>(aac_get_bits(bits, 2));
    } else {
        header->freq_scale = 2;
        header->alter_scale = 1;
        header->noise_bands = 2;
    }
    if (extra2) {
        header->limiter_bands = static_cast<uint8_t>(aac_get_bits(bits, 2));
        header->limiter_gains = static_cast<uint8_t>(aac_get_bits(bits, 2));
        header->interpol_freq = static_cast<uint8_t>(aac_get_bits(bits, 1));
        header->smoothing_mode = static_cast<uint8_t>(aac_get_bits(bits, 1));
    } else {
        header->limiter_bands = 2;
        header->limiter_gains = 2;
        header->interpol_freq = 1;
        header->smoothing_mode = 1;
    }
    // Until sync_state is 2 the tables do not stem from a received header, so a rebuild is
    // requested even for equal fields. Afterwards only the fields that shape the band tables
    // count; a change in amp_res or the limiter fields alone returns 0.
    if (header->sync_state != 2) return 1;
    return header->start_freq != saved.start_freq || header->stop_freq != saved.stop_freq ||
                   header->xover_band != saved.xover_band || header->freq_scale != saved.freq_scale ||
                   header->alter_scale != saved.alter_scale || header->noise_bands != saved.noise_bands
               ? 1
               : 0;
}

void sbrdec_sort_bytes(uint8_t *values, int count) {
    // Gaps run 1, 4, 13, 40 and so on. For 13 values h climbs to 40, then falls to 13, which is
    // skipped as too large, 4 and 1. Counts of 0 and 1 touch no element.
    int h = 1;
    do {
        h = 3 * h + 1;
    } while (h <= count);
    do {
        h = ffr_div_int(h, 3);
        if (h < count) {
            for (int i = h; i < count; ++i) {
                const uint8_t v = values[i];
                int j = i;
                while (j >= h && values[j - h] > v) {
                    values[j] = values[j - h];
                    j -= h;
                }
                values[j] = v;
            }
        }
    } while (h > 1);
}

int sbrdec_stop_channel(int out_sample_rate, int stop_freq) {
    const RateTables *rates = rate_table(out_sample_rate);
    if (!rates || stop_freq < 0 || stop_freq > 13) return -1;
    // 13 channel steps from stopMin up to 64 in a geometric progression, smallest first.
    const int16_t x = factor(32767, rates->stop_min * 512, 13);
    int32_t v = 0x4000;
    int s[14];
    s[0] = 64;
    for (int k = 1; k <= 13; ++k) {
        v = mul_q15_round(v, x);
        s[k] = (v + 127) >> 8;
    }
    uint8_t d[13];
    // Sorting puts the small steps first. At 16000 the borders fall from 64 to 48 in ten steps of
    // 1 and three of 2, so stop_freq 5 gives 53 and stop_freq 13 gives 64.
    for (int i = 0; i < 13; ++i) d[12 - i] = static_cast<uint8_t>(s[i] - s[i + 1]);
    sbrdec_sort_bytes(d, 13);
    int k2 = rates->stop_min;
    for (int i = 1; i <= stop_freq; ++i) k2 += d[i - 1];
    return k2;
}

int sbrdec_build_master_table(uint8_t *master, uint8_t *num_master, const sbrdec_header_data &header) {
    const int fs = header.out_sample_rate;
    const RateTables *rates = rate_table(fs);
    // With 255 for an unknown rate, k2 can never exceed k0 and the range check below rejects the
    // header.
    const int k0 = rates ? rates->start[header.start_freq & 15] : 255;
    int k2;
    if (header.stop_freq == 14) {
        k2 = (2 * k0) & 255;
    } else if (header.stop_freq == 15) {
        k2 = (3 * k0) & 255;
    } else {
        k2 = sbrdec_stop_channel(fs, header.stop_freq);
        if (k2 < 0) return -1;
    }
    if (k2 >= 64) k2 = 64;
    // The span must not be empty, nor wider than 48 channels, with tighter limits at the higher
    // rates.
    if (k2 - k0 > 48 || k2 <= k0) return -1;
    if (fs == 44100 && k2 - k0 > 35) return -1;
    if (fs >= 48000 && k2 - k0 > 32) return -1;

    if (header.freq_scale == 0) {
        const int dk = header.alter_scale ? 2 : 1;
        const int n = (header.alter_scale ? ((k2 - k0) >> 1) + 1 : k2 - k0) & ~1;
        if (n == 0) return -1;
        uint8_t width[64];
        for (int i = 0; i < n; ++i) width[i] = static_cast<uint8_t>(dk);
        // An even band count rarely fits the span exactly. A span of 22 with dk 2 gives 12 bands
        // covering 24, so the first two shrink to 1; a span of 21 gives 10 bands covering 20, so
        // the last grows to 3.
        int diff = (k2 - k0) - n * dk;
        for (int i = 0; diff < 0; ++i, ++diff) --width[i];
        for (int i = n - 1; diff > 0; --i, --diff) ++width[i];
        master[0] = static_cast<uint8_t>(k0);
        for (int i = 0; i < n; ++i) master[i + 1] = static_cast<uint8_t>(master[i] + width[i]);
        *num_master = static_cast<uint8_t>(n);
        return 0;
    }
    // Entry 0 is not reached, as freq_scale 0 returned above. A larger freq_scale means fewer,
    // wider bands.
    static const int32_t bands_q15[4] = {0, 0x6000, 0x5000, 0x4000};
    const int32_t bands = bands_q15[header.freq_scale & 3];
    uint8_t w0[64], w1[64];
    // A wide range is split at twice k0, and each part gets its own progression. For k0 = 10 this
    // starts at k2 = 23.
    if (1000 * k2 > 2245 * k0) {
        const int k1 = (2 * k0) & 255;
        const int n0 = band_count(k0, k1, bands, false);
        const int n1 = band_count(k1, k2, bands, header.alter_scale != 0);
        if (n0 == 0 || n1 == 0 || n0 + n1 > 48) return -1;
        widths(k1, k0, n0, w0);
        // The widths are sorted, so testing the first one finds any empty band.
        if (w0[0] == 0) return -1;
        master[0] = static_cast<uint8_t>(k0);
        for (int i = 0; i < n0; ++i) master[i + 1] = static_cast<uint8_t>(master[i] + w0[i]);
        widths(k2, k1, n1, w1);
        // The upper part should not begin narrower than the lower part ends. Width moves from its
        // widest band to its narrowest, at most half their difference, so the sum and the end
        // border stay put: 1, 2, 5 after a 3 becomes 3, 2, 3, sorted to 2, 3, 3.
        if (w1[0] < w0[n0 - 1]) {
            int change = w0[n0 - 1] - w1[0];
            const int half = (w1[n1 - 1] - w1[0]) / 2;
            if (half < change) change = half;
            w1[0] = static_cast<uint8_t>(w1[0] + change);
            w1[n1 - 1] = static_cast<uint8_t>(w1[n1 - 1] - change);
            sbrdec_sort_bytes(w1, n1);
        }
        master[n0] = static_cast<uint8_t>(k1);
        for (int i = 1; i <= n1; ++i) master[n0 + i] = static_cast<uint8_t>(master[n0 + i - 1] + w1[i - 1]);
        *num_master = static_cast<uint8_t>(n0 + n1);
        return 0;
    }
    const int n = band_count(k0, k2, bands, false);
    if (n == 0 || n > 48) return -1;
    widths(k2, k0, n, w0);
    if (w0[0] == 0) return -1;
    master[0] = static_cast<uint8_t>(k0);
    for (int i = 0; i < n; ++i) master[i + 1] = static_cast<uint8_t>(master[i] + w0[i]);
    *num_master = static_cast<uint8_t>(n);
    return 0;
}

int sbrdec_reset_freq_tables(sbrdec_header_data *header) {
    sbrdec_freq_band_data *fb = header->freq_band_data;
    if (!fb) return -1;
    if (sbrdec_build_master_table(fb->master_table, &fb->num_master, *header) != 0) return -1;
    if (header->xover_band > fb->num_master) return -1;
    const int n_hi = fb->num_master - header->xover_band;
    for (int i = 0; i <= n_hi; ++i) fb->freq_band_table_hi[i] = fb->master_table[header->xover_band + i];
    int n_lo;
    // Low bands pair up high bands. With an odd count the first high band stands alone: five high
    // bands give the borders 0, 1, 3 and 5 of the high table.
    if (n_hi % 2 == 0) {
        n_lo = n_hi / 2;
        for (int i = 0; i <= n_lo; ++i) fb->freq_band_table_lo[i] = fb->freq_band_table_hi[2 * i];
    } else {
        n_lo = (n_hi + 1) / 2;
        fb->freq_band_table_lo[0] = fb->freq_band_table_hi[0];
        for (int i = 1; i <= n_lo; ++i) fb->freq_band_table_lo[i] = fb->freq_band_table_hi[2 * i - 1];
    }
    fb->num_sfb[0] = static_cast<uint8_t>(n_lo);
    fb->num_sfb[1] = static_cast<uint8_t>(n_hi);
    if (n_lo < 1 || n_lo > 24) return -1;
    const int kx = fb->freq_band_table_lo[0];
    const int k2 = fb->freq_band_table_lo[n_lo];
    if (kx > 32 || kx >= k2) return -1;
    int nq = 1;
    if (header->noise_bands != 0) {
        // Rounded to nearest, with at least one band: a product of 1700 gives 2212 >> 10 = 2.
        nq = (header->noise_bands * (ffr_log2_ratio(kx, k2) >> 2) + 512) >> 10;
        if (nq == 0) nq = 1;
    }
    fb->num_noise_bands = static_cast<uint8_t>(nq);
    fb->num_invf_bands = static_cast<uint8_t>(nq);
    if (nq > 5) return -1;
    int index = 0, remaining = n_lo;
    fb->freq_band_table_noise[0] = fb->freq_band_table_lo[0];
    // Spreads the low bands over the noise bands, the remainder going to the later ones: 7 low
    // bands over 3 give 2, 2 and 3.
    for (int k = 0; remaining > 0 && k < nq; ++k) {
        const int d = ffr_div_int(remaining, nq - k);
        remaining -= d;
        index += d;
        fb->freq_band_table_noise[k + 1] = fb->freq_band_table_lo[index];
    }
    // Written only on success, so after a failure these two keep their old values although the
    // tables may have changed.
    fb->low_subband = static_cast<uint8_t>(kx);
    fb->high_subband = static_cast<uint8_t>(k2);
    return 0;
}
