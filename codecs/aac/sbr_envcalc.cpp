// SBR envelope adjustment: estimated and reference energies, gains, noise floor and sinusoid
// levels, the gain limiter with its boost, gain smoothing, and the per-slot application, all on
// 16-bit mantissas with 8-bit exponents.

#include <algorithm>
#include <cstring>

#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"
#include "codecs/aac/sbr_decoder.h"

namespace {
// Mantissa and exponent pairs, read as m / 32768 * 2^e: the limiter factors are about 0.501, 1.0,
// 1.995 and 1e20. The last is so large that the limiter is in effect off and just the 2^33 cap in
// sbrdec_calc_envelope remains.
constexpr int32_t limiter_gain_m[4] = {0x4027, 0x4000, 0x7FB2, 0x56BC};
constexpr int8_t limiter_gain_e[4] = {0, 1, 1, 67};
// Share of the previous envelope's gain and noise in the first four slots of a new one, in Q15:
// about 0.667, 0.365, 0.147 and 0.032, so the old values fade out.
constexpr int32_t smoothing_weights[4] = {0x5555, 0x2EBE, 0x12D1, 0x0413};

// Q15 value of 1/n, rounded, so that averages need a multiplication and no division: n = 3 gives
// (32768 + 1) / 3 = 10923. Counts below 2 give 32767, the nearest Q15 value to 1.0, and counts
// above 48 are treated as 48.
int32_t reciprocal_count(int n) {
    if (n < 2) return 32767;
    const int m = std::min(n, 48);
    return (32768 + m / 2) / m;
}

// Q15 input, Q31 result. The saturation matters for x = -32768, where 2 * x * x is 2^31 and does
// not fit.
int32_t sq(int32_t x) {
    return sat32(int64_t{2} * x * x);
}
// A mantissa shifted right by s (rounded), or left by -s with saturation.
int32_t shift_m(int32_t m, int s) {
    const int32_t v = s >= 0 ? asr_clamped(deposit_high(m), s) : ffr_shl_sat32(deposit_high(m), -s);
    return round16(v);
}

// Stands for m / 32768 * 2^e, so 1.0 is written {0x4000, 1}. The mantissa is held in 32 bits, but
// the helpers narrow it to 16, so it must stay within the int16_t range.
struct Value {
    int32_t m;
    int8_t e;
};
Value add(Value a, Value b) {
    Value r;
    ffr_add_mant_exp(static_cast<int16_t>(a.m), a.e, static_cast<int16_t>(b.m), b.e, &r.m, &r.e);
    return r;
}
Value divide(Value a, Value b) {
    Value r;
    ffr_div_mant_exp(static_cast<int16_t>(a.m), a.e, static_cast<int16_t>(b.m), b.e, &r.m, &r.e);
    return r;
}
// The product is not renormalised, so its mantissa may drop below 0x4000; code that needs a
// normalised value has to shift it itself.
Value multiply(Value a, Value b) {
    return {mul_q15_round(a.m, b.m), static_cast<int8_t>(a.e + b.e)};
}
// The exponent passes through uint8_t because the root helper takes that type. The bit pattern
// survives both casts, so negative exponents keep their value.
Value square_root(Value a) {
    int32_t m = a.m;
    auto e = static_cast<uint8_t>(a.e);
    ffr_sqrt_mant_exp(&m, &e);
    return {m, static_cast<int8_t>(e)};
}
// Exponents decide first, which orders two positive values correctly just when both mantissas are
// normalised: {0x4000, 1} is 1.0 and beats {0x7000, 0}, which is 0.875.
bool greater(Value a, Value b) {
    return a.e > b.e || (a.e == b.e && a.m > b.m);
}
// Unpacks a level word: the upper ten bits are the mantissa, the lower six the exponent plus 16.
// 0x4017 gives 0x4000 with exponent 23 - 16 = 7, that is 0.5 * 128 = 64.
Value envelope_value(int32_t word) {
    return {static_cast<int16_t>(word & 0xFFC0), static_cast<int8_t>((word & 0x3F) - 16)};
}
// Same layout with an exponent bias of 38. A field of 39 with mantissa 0x4000 is exponent 1, a
// noise ratio of 1.0.
Value noise_value(int32_t word) {
    return {static_cast<int16_t>(word & 0xFFC0), static_cast<int8_t>((word & 0x3F) - 38)};
}
}  // namespace

// The frequency tables hang off the header and not off the channel state, so index 0 alone builds
// them and passes on that result; other indexes return 0 once their own state is set.
int sbrdec_create_envcalc(sbrdec_envcalc_state *state, sbrdec_header_data *header, int index) {
    std::fill(state->sine_flags_prev, state->sine_flags_prev + 3, 0u);
    state->sine_index = 0;
    state->prev_tran_env = -1;
    sbrdec_reset_envcalc(state);
    if (index != 0) return 0;
    return sbrdec_reset_freq_tables(header);
}

// Setting start_up makes the next envelope seed the smoothing memory with its own gains and noise,
// so stale filt_buffer values are overwritten before they are mixed in. The noise memory is
// cleared here as well because sbrdec_calc_envelope reads it for its scaling before that seeding.
// The sinusoid flags are left alone.
void sbrdec_reset_envcalc(sbrdec_envcalc_state *state) {
    state->noise_index = 0;
    state->filt_noise_e = 0;
    std::fill(state->filt_noise_m, state->filt_noise_m + 48, 0);
    state->start_up = 1;
}

// Sums re² + im² over the slots of one band, normalises the sum and multiplies it by factor, which
// callers set to 1 / slot count for a mean. Squaring doubles the effect of pre_shift, so the
// exponent drops by n + 2 * pre_shift: base 6, n = 5 and pre_shift 2 give -3. A silent band
// returns mantissa 0 and exponent 0.
void sbrdec_band_energy(const sbrdec_qmf_slot *slots, int first_slot, int slot_stop, int band, int pre_shift,
                        int32_t *mantissa, int8_t *exponent, int32_t factor, int exponent_base) {
    int32_t acc = 0;
    for (int l = first_slot; l < slot_stop; ++l) {
        const int32_t v = round16(ffr_shl_sat32(slots[l].re[band], pre_shift));
        const int32_t w = round16(ffr_shl_sat32(slots[l].im[band], pre_shift));
        acc = sat32(int64_t{acc} + sq(v));
        acc = sat32(int64_t{acc} + sq(w));
    }
    *mantissa = 0;
    *exponent = 0;
    if (acc == 0) return;
    const int n = ffr_norm32(acc);
    const int32_t a = round16(static_cast<int32_t>(static_cast<uint32_t>(acc) << n));
    if (a == 0) return;
    *mantissa = mul_q15_round(a, factor);
    *exponent = static_cast<int8_t>(exponent_base - (n + 2 * pre_shift));
}

// Gives the subbands of a group one common mean energy. Results are packed from index 0 in table
// order, not indexed by k, so the caller's index k - low fits as long as the table starts at the
// low subband. Groups with no width write nothing, and output stops at 48 entries.
void sbrdec_calc_band_energies(const sbrdec_qmf_slot *slots, int count, const uint8_t *borders,
                               int first_slot, int slot_stop, int block_exponent, int32_t *mantissas,
                               int8_t *exponents) {
    const int32_t r = reciprocal_count(slot_stop - first_slot);
    int out = 0;
    for (int j = 0; j < count; ++j) {
        const int lo = borders[j], hi = borders[j + 1];
        if (hi <= lo) continue;
        // Using three bits less than the headroom keeps components below 1/8 and their squares
        // below 1/64, so 32 slots of re² + im² can be added before the sum saturates.
        const auto s = static_cast<int8_t>(sbrdec_qmf_headroom(slots, lo, hi, first_slot, slot_stop) - 3);
        int32_t acc = 0;
        for (int k = lo; k < hi; ++k) {
            int32_t e = 0;
            for (int t = first_slot; t < slot_stop; ++t) {
                e = sat32(int64_t{e} + sq(round16(ffr_shl_sat32(slots[t].re[k], s))));
                e = sat32(int64_t{e} + sq(round16(ffr_shl_sat32(slots[t].im[k], s))));
            }
            // The shift by 4 leaves room to add up 16 subbands; the + 4 in the exponent below
            // makes up for it.
            acc = sat32(int64_t{acc} + (e >> 4));
        }
        const int n = ffr_norm32(acc);
        const int32_t a = round16(ffr_shl_sat32(acc, n));
        int32_t m = 0;
        int8_t x = 0;
        if (a != 0) {
            // The mean is taken in two Q15 multiplications, first over the slots and then over the
            // width of the group.
            const int32_t averaged = mul_q15_round(a, r);
            m = mul_q15_round(averaged, reciprocal_count(hi - lo));
            x = static_cast<int8_t>(2 * block_exponent + 4 - 2 * s - n);
        }
        for (int k = lo; k < hi && out < 48; ++k, ++out) {
            mantissas[out] = m;
            exponents[out] = x;
        }
    }
}

// Counterpart of sbrdec_calc_band_energies for one value per subband. Scaling is chosen per
// subband, so a weak one next to a loud one keeps its precision; the exponents returned absorb the
// difference.
void sbrdec_calc_subband_energies(const sbrdec_qmf_slot *slots, int first_band, int band_stop, int first_slot,
                                  int slot_stop, int block_exponent, int32_t *mantissas, int8_t *exponents) {
    if (first_band >= band_stop) return;
    const int32_t r = reciprocal_count(slot_stop - first_slot);
    const auto b = static_cast<int8_t>(2 * block_exponent);
    for (int k = first_band; k < band_stop; ++k) {
        const auto s = static_cast<int8_t>(sbrdec_qmf_headroom(slots, k, k + 1, first_slot, slot_stop) - 3);
        sbrdec_band_energy(slots, first_slot, slot_stop, k, s, mantissas + (k - first_band),
                           exponents + (k - first_band), r, b);
    }
}

// Applies gain to one slot in place and adds either a sinusoid or noise. Gains and noise mix with
// their smoothed history by weight, which requires both histories to share the exponents of gain_e
// and noise_e; sbrdec_calc_envelope aligns them first. The sinusoid phase moves one step per call
// and the noise position one step per band, and both carry over to the next call through the
// pointers.
void sbrdec_adjust_hf_slot(int32_t weight, int no_noise, uint8_t *sine_index, int bands, int32_t *re,
                           int32_t *im, const int32_t *gain_m, const int8_t *gain_e, const int32_t *sine_m,
                           const int8_t *sine_e, int32_t *noise_index, int noise_e, int low_subband,
                           int slot_scale, const int32_t *noise_m, const int32_t *filt_buffer_m,
                           const int32_t *filt_noise_m) {
    const int p = *sine_index;
    *sine_index = static_cast<uint8_t>((p + 1) & 3);
    int parity = low_subband & 1;
    int n = *noise_index;
    for (int i = 0; i < bands; ++i) {
        int32_t g = gain_m[i], q = noise_m[i];
        if (weight > 0) {
            // Q15 cross-fade. At weight 0x5555 about two thirds comes from the history; weight 0
            // skips this and takes the new values exactly.
            g = sat32(2 * (int64_t{gain_m[i]} * (32767 - weight) + int64_t{filt_buffer_m[i]} * weight)) >> 16;
            q = sat32(2 * (int64_t{noise_m[i]} * (32767 - weight) + int64_t{filt_noise_m[i]} * weight)) >> 16;
        }
        const auto g16 = static_cast<int16_t>(g);
        int32_t r = sat32(int64_t{2} * ((int64_t{re[i]} * g16) >> 16));
        int32_t m = sat32(int64_t{2} * ((int64_t{im[i]} * g16) >> 16));
        // Moves the product from the input exponent to the output exponent: slot_scale is output
        // minus input, so a gain exponent of 3 with slot_scale 5 shifts right by 2.
        r = ffr_shl_sat32(r, gain_e[i] - slot_scale);
        m = ffr_shl_sat32(m, gain_e[i] - slot_scale);
        // Advances for bands without noise too, so the position depends on the number of bands
        // processed and not on which of them had sinusoids. The mask wraps it at 512 entries.
        n = (n + 1) & 511;
        if (sine_m[i] != 0) {
            // Brings the sinusoid to the exponent of the output samples and keeps just the upper
            // 16 bits.
            const int32_t s = static_cast<int32_t>(
                static_cast<uint32_t>(ffr_shl_sat32(deposit_high(sine_m[i]), sine_e[i] - noise_e)) & 0xFFFF0000u);
            // The four phases step through +re, +im, -re, -im in even subbands and +re, -im, -re,
            // +im in odd ones. Parity starts from low_subband and flips per band, so it follows
            // the absolute subband number.
            if (p == 0) {
                r = sat32(int64_t{r} + s);
            } else if (p == 2) {
                r = sat32(int64_t{r} - s);
            } else if (((p >> 1) ^ parity) == 0) {
                m = sat32(int64_t{m} + s);
            } else {
                m = sat32(int64_t{m} - s);
            }
        } else if (!no_noise) {
            const auto q16 = static_cast<int16_t>(q);
            r = sat32(int64_t{r} + sat32(int64_t{2} * sbr_noise_table[n][0] * q16));
            m = sat32(int64_t{m} + sat32(int64_t{2} * sbr_noise_table[n][1] * q16));
        }
        re[i] = r;
        im[i] = m;
        parity ^= 1;
    }
    *noise_index = n;
}

// Works through the envelopes in time order: measure the energy present, derive energy gains,
// noise and sinusoid levels from the decoded references, limit and boost them, take square roots
// to get amplitudes, then apply them slot by slot through fn.adjust_hf. Smoothing memory, sinusoid
// flags and phase carry over between frames in state. The references in frame must already be
// packed level words, with coupled pairs separated. On return the slots of the current frame share
// one exponent, recorded in sf, and the overlap slots have their own.
void sbrdec_calc_envelope(sbrdec_scale_factors *sf, sbrdec_envcalc_state *state,
                          const sbrdec_header_data &header, const sbrdec_frame_data &frame,
                          sbrdec_qmf_slot *slots, const sbrdec_function_table &fn) {
    const sbrdec_freq_band_data &bands = *header.freq_band_data;
    const sbrdec_frame_info &info = frame.frame_info;
    const int low = bands.low_subband;
    const int n = std::clamp(bands.high_subband - low, 0, 48);
    const uint8_t *hi_table = bands.freq_band_table_hi;
    const int n_hi = std::min<int>(bands.num_sfb[1], 48);
    const int nq = std::min<int>(bands.num_noise_bands, 5);
    const int slots_per_frame = header.num_time_slots;
    const int columns = slots_per_frame * header.time_step;
    const int max_entry = columns + sbrdec_overlap_slots;
    const int envelopes = std::min<int>(info.num_envelopes, 5);

    // Where sinusoids start: 5 for none, else the envelope from which they sound.
    int8_t sine_start[48];
    // Envelope indexes stay below 5, so the value 5 fails the "sine_start <= i" tests below.
    std::fill(sine_start, sine_start + 48, 5);
    {
        int bit = 0, word = 0;
        uint32_t flags = 0;
        // Flags are packed from the top band downwards, 16 to a word. With 20 bands, band 19 is
        // bit 0 of word 0, band 4 is bit 15, and band 3 is bit 0 of word 1. The previous frame's
        // word is read bit by bit and replaced after its last bit, so the order of these steps
        // matters.
        for (int j = n_hi - 1; j >= 0; --j) {
            if (frame.add_harmonics[j]) {
                flags |= 1u << bit;
                // The sinusoid sits in the middle subband of its band, relative to the lowest one:
                // borders 32 and 36 with a base of 20 give (68 - 40) / 2 = 14. One that already
                // sounded in the last frame continues from envelope 0; a new one waits for
                // tran_env, and a tran_env of -1 also means from the start.
                const int c = (hi_table[j] + hi_table[j + 1] - 2 * hi_table[0]) >> 1;
                if (c >= 0 && c < 48)
                    sine_start[c] =
                        (state->sine_flags_prev[word] >> bit) & 1 ? 0 : static_cast<int8_t>(info.tran_env);
            }
            if (++bit == 16 || j == 0) {
                state->sine_flags_prev[word] = flags;
                flags = 0;
                bit = 0;
                ++word;
            }
        }
    }

    // Starting at 1 keeps the normalisation away from zero. The result is the smallest exponent
    // that still holds the noise history without overflow.
    int32_t most = 1;
    for (int c = 0; c < n; ++c) most = std::max(most, state->filt_noise_m[c]);
    int frame_e = state->filt_noise_e - ffr_norm32(deposit_high(most));
    int overlap_e = 0;
    {
        const int32_t *value = frame.env_values;
        for (int i = 0; i < envelopes; ++i) {
            const int count = bands.num_sfb[info.freq_res[i] ? 1 : 0];
            int x = -16;
            for (int b = 0; b < count && value + b < frame.env_values + 240; ++b)
                x = std::max(x, (value[b] & 0x3F) - 16);
            value += count;
            // The reference exponents belong to energies, so half of the largest, rounded up,
            // suits amplitudes, and 6 more leaves headroom: x = 7 gives 4 + 6 = 10. An envelope
            // that crosses the frame end counts towards both exponents.
            const int env_e = ((x + 1) >> 1) + 6;
            if (info.borders[i] < slots_per_frame) frame_e = std::max(frame_e, env_e);
            if (info.borders[i + 1] > slots_per_frame) overlap_e = std::max(overlap_e, env_e);
        }
    }
    const int hb_in_e = 15 - sf->high_band;

    int32_t est_m[48] = {0}, gain_m[48], noise_m[48], sine_m[48];
    int8_t est_e[48] = {0}, gain_e[48], noise_e_band[48], sine_e[48];
    Value ref[48];
    const int32_t *env = frame.env_values;
    const int32_t *noise_row = frame.noise_values;
    int noise_counter = 0;
    for (int i = 0; i < envelopes; ++i) {
        // Borders count time slots, while the QMF buffer has time_step columns per slot: border 16
        // with a step of 2 is column 32. Clamping stop to at least start turns a reversed pair
        // into an empty range.
        const int start = std::min(static_cast<uint8_t>(header.time_step * info.borders[i]) + 0, max_entry);
        const int stop =
            std::clamp(static_cast<uint8_t>(header.time_step * info.borders[i + 1]) + 0, start, max_entry);
        const int r = info.freq_res[i] ? 1 : 0;
        // Switches to the second noise row when an envelope starts at the second noise border. The
        // counter allows this once per frame.
        if (noise_counter < 1 && info.borders[i] == info.noise_borders[noise_counter + 1]) {
            noise_row += nq;
            ++noise_counter;
        }
        int no_noise = 0, smooth_length = (1 - header.smoothing_mode) * 4;
        // Transient envelopes get neither noise nor smoothing, so the attack stays sharp.
        // prev_tran_env covers a transient that fell on the end of the last frame.
        if (i == info.tran_env || i == state->prev_tran_env) {
            no_noise = 1;
            smooth_length = 0;
        }
        const uint8_t *table = r ? bands.freq_band_table_hi : bands.freq_band_table_lo;
        const int groups = bands.num_sfb[r];
        if (header.interpol_freq) {
            fn.calc_subband_energies(slots, low, low + n, start, stop, hb_in_e, est_m, est_e);
        } else {
            fn.calc_band_energies(slots, groups, table, start, stop, hb_in_e, est_m, est_e);
        }
        const Value one{0x4000, 1};
        // Current noise band. It just moves upwards because k rises through the groups, and it
        // restarts with each envelope.
        int q = 0;
        for (int j = 0; j < groups; ++j, ++env) {
            if (env >= frame.env_values + 240) break;
            const Value reference = envelope_value(*env);
            const int lo = table[j], hi = table[j + 1];
            // One sounding sinusoid changes the gain formula for its whole group, but the sinusoid
            // level itself goes to a single subband.
            bool sine_present = false;
            for (int k = lo; k < hi; ++k) {
                if (k - low >= 0 && k - low < 48 && sine_start[k - low] <= i) sine_present = true;
            }
            for (int k = lo; k < hi; ++k) {
                const int c = k - low;
                if (c < 0 || c >= 48) continue;
                while (q < nq - 1 && k >= bands.freq_band_table_noise[q + 1]) ++q;
                const Value noise = noise_value(noise_row[q]);
                ref[c] = reference;
                sine_m[c] = 0;
                sine_e[c] = 0;
                // With reference R, noise ratio Q and estimate E, noise is RQ / (1 + Q) and the
                // normal gain R / ((1 + Q)(E + 1)). For R = 64, Q = 0.5 and E = 31 that is 21.3
                // and 1.33. With a sinusoid in the group the gain falls to RQ / ((1 + Q)(E + 1)) =
                // 0.67 and the sinusoid gets R / (1 + Q) = 42.7. The added 1 keeps the divisor
                // from reaching zero in a silent band.
                const Value e = add({est_m[c], est_e[c]}, one);
                const Value b = add(one, noise);
                const Value a = multiply(reference, noise);
                const Value noise_level = divide(a, b);
                Value gain;
                if (sine_present) {
                    gain = divide(a, multiply(b, e));
                    if (sine_start[c] <= i) {
                        const Value sine = divide(reference, b);
                        sine_m[c] = sine.m;
                        sine_e[c] = sine.e;
                    }
                } else if (no_noise) {
                    gain = divide(reference, e);
                } else {
                    gain = divide(reference, multiply(b, e));
                }
                gain_m[c] = gain.m;
                gain_e[c] = gain.e;
                noise_m[c] = noise_level.m;
                noise_e_band[c] = noise_level.e;
            }
        }

        for (int m = 0; m < bands.num_limiter_bands && m < 12; ++m) {
            const int c0 = bands.limiter_band_table[m],
                      c1 = std::min<int>(bands.limiter_band_table[m + 1], n);
            // The tiny start value of 2^-31 keeps the division below defined when the band is
            // empty or silent.
            Value sum_ref{1, -16}, sum_est{1, -16};
            for (int c = c0; c < c1; ++c) {
                sum_ref = add(sum_ref, ref[c]);
                sum_est = add(sum_est, {est_m[c], est_e[c]});
            }
            Value max_gain = multiply(divide(sum_ref, sum_est), {limiter_gain_m[header.limiter_gains & 3],
                                                                 limiter_gain_e[header.limiter_gains & 3]});
            if (max_gain.m == 0) {
                max_gain.e = -16;
            } else {
                // Normalising is needed because greater() looks at exponents first. Limits with an
                // exponent above 33 are then cut to 0.5 * 2^34 = 2^33.
                const int s = ffr_norm32(deposit_high(max_gain.m));
                max_gain.e = static_cast<int8_t>(max_gain.e - s);
                max_gain.m = static_cast<int16_t>(max_gain.m << s);
                if (max_gain.e > 33) max_gain = {0x4000, 34};
            }
            for (int c = c0; c < c1; ++c) {
                const Value gain{gain_m[c], gain_e[c]};
                if (!greater(gain, max_gain)) continue;
                // Noise shrinks by the same ratio as the gain, so a limited band does not become
                // noisier: a gain of 8 limited to 2 takes noise of 16 down to 4.
                const Value f = divide(max_gain, gain);
                const Value limited = multiply({noise_m[c], noise_e_band[c]}, f);
                noise_m[c] = limited.m;
                noise_e_band[c] = limited.e;
                gain_m[c] = max_gain.m;
                gain_e[c] = max_gain.e;
            }
            // Energy the band will really have after limiting. The choice between sinusoid, noise
            // and nothing mirrors sbrdec_adjust_hf_slot and has to change along with it.
            Value acc{0, 0};
            for (int c = c0; c < c1; ++c) {
                acc = add(acc, multiply({gain_m[c], gain_e[c]}, {est_m[c], est_e[c]}));
                if (sine_m[c] != 0) {
                    acc = add(acc, {sine_m[c], sine_e[c]});
                } else if (!no_noise) {
                    acc = add(acc, {noise_m[c], noise_e_band[c]});
                }
            }
            // Nothing to compare against: the largest boost.
            Value boost{0x5061, 2};
            // The boost restores energy lost to limiting, up to 0.628 * 4 = 2.51, which is 4 dB.
            // It may also be below 1.
            if (acc.m != 0) {
                boost = divide(sum_ref, acc);
                if (boost.e > 2 || (boost.e == 2 && boost.m > 0x5061)) boost = {0x5061, 2};
            }
            for (int c = c0; c < c1; ++c) {
                const Value g = multiply({gain_m[c], gain_e[c]}, boost);
                const Value s = multiply({sine_m[c], sine_e[c]}, boost);
                const Value z = multiply({noise_m[c], noise_e_band[c]}, boost);
                gain_m[c] = g.m, gain_e[c] = g.e;
                sine_m[c] = s.m, sine_e[c] = s.e;
                noise_m[c] = z.m, noise_e_band[c] = z.e;
            }
        }

        int noise_e = start < columns ? frame_e : overlap_e;
        // Up to here the levels were energies; the roots turn them into amplitudes. Gains and
        // sinusoids keep an exponent per subband, while noise is moved to one exponent for all
        // subbands.
        for (int c = 0; c < n; ++c) {
            const Value s = square_root({sine_m[c], sine_e[c]});
            const Value g = square_root({gain_m[c], gain_e[c]});
            const Value z = square_root({noise_m[c], noise_e_band[c]});
            sine_m[c] = s.m, sine_e[c] = s.e;
            gain_m[c] = g.m, gain_e[c] = g.e;
            noise_m[c] = shift_m(z.m, static_cast<int8_t>(noise_e - z.e - 4));
        }
        if (state->start_up) {
            state->filt_noise_e = static_cast<int8_t>(noise_e);
            for (int c = 0; c < n; ++c) {
                state->filt_buffer_e[c] = gain_e[c];
                state->filt_noise_m[c] = noise_m[c];
                state->filt_buffer_m[c] = gain_m[c];
            }
            state->start_up = 0;
        }
        // Gives each gain and its history the same exponent, since the cross-fade mixes bare
        // mantissas. If the history has the larger exponent it is shifted left as far as its
        // headroom h allows, and the gain is shifted right by the rest. Gain exponent 3 against 8
        // with h = 2: the history moves left by 2, the gain right by 3, and both end at 6.
        for (int c = 0; c < n; ++c) {
            const auto d = static_cast<int8_t>(gain_e[c] - state->filt_buffer_e[c]);
            if (d > 0) {
                state->filt_buffer_m[c] = shift_m(state->filt_buffer_m[c], d);
                state->filt_buffer_e[c] = gain_e[c];
            } else if (d < 0) {
                const int h = state->filt_buffer_m[c] == 0
                                  ? 16
                                  : std::min(16, ffr_norm32(deposit_high(state->filt_buffer_m[c])));
                if (h >= -d) {
                    state->filt_buffer_m[c] = shift_m(state->filt_buffer_m[c], d);
                    state->filt_buffer_e[c] = static_cast<int8_t>(state->filt_buffer_e[c] + d);
                } else {
                    state->filt_buffer_m[c] = shift_m(state->filt_buffer_m[c], -h);
                    state->filt_buffer_e[c] = static_cast<int8_t>(state->filt_buffer_e[c] - h);
                    gain_m[c] = shift_m(gain_m[c], -d - h);
                    gain_e[c] = static_cast<int8_t>(gain_e[c] + (-d - h));
                }
            }
        }
        for (int j = start; j < stop; ++j) {
            const int slot_scale = (j < columns ? frame_e : overlap_e) - hb_in_e;
            // An envelope that runs past the frame end changes output exponent in the middle, so
            // its noise is converted once at that column.
            if (j == columns && start < columns && overlap_e != noise_e) {
                for (int c = 0; c < n; ++c) noise_m[c] = shift_m(noise_m[c], overlap_e - noise_e);
                noise_e = overlap_e;
            }
            // The noise history has to follow the same change, or the cross-fade would mix two
            // scales.
            if (noise_e != state->filt_noise_e) {
                const auto d = static_cast<int8_t>(noise_e - state->filt_noise_e);
                for (int c = 0; c < n; ++c) state->filt_noise_m[c] = shift_m(state->filt_noise_m[c], d);
                state->filt_noise_e = static_cast<int8_t>(noise_e);
            }
            const int s = j - start;
            const int32_t weight = s < smooth_length ? smoothing_weights[s] : 0;
            fn.adjust_hf(weight, no_noise, &state->sine_index, n, slots[j].re + low, slots[j].im + low,
                         gain_m, gain_e, sine_m, sine_e, &state->noise_index, static_cast<int8_t>(noise_e),
                         low, slot_scale, noise_m, state->filt_buffer_m, state->filt_noise_m);
        }
        // The finished envelope becomes the history of the next one. The gain exponents were
        // already made equal above, so mantissas are enough.
        for (int c = 0; c < n; ++c) {
            state->filt_buffer_m[c] = gain_m[c];
            state->filt_noise_m[c] = noise_m[c];
        }
    }

    // Columns before the first envelope were adjusted during the previous frame and still carry
    // its overlap exponent.
    const int first = std::min(static_cast<uint8_t>(header.time_step * info.borders[0]) + 0, columns);
    const int prev_overlap_e = 15 - sf->overlap_high_band;
    const int usb = low + n;
    const int h1 = fn.qmf_headroom(slots, low, usb, 0, first);
    const int h2 = fn.qmf_headroom(slots, low, usb, first, columns);
    // The larger of the two exponents left after using up the headroom fits both parts. Exponents
    // 10 and 9 with headroom 3 and 4 leave 7 and 5, so the output uses 7 and the parts are shifted
    // by 3 and 2.
    const auto output_e =
        static_cast<int8_t>(prev_overlap_e - h1 > frame_e - h2 ? prev_overlap_e - h1 : frame_e - h2);
    fn.qmf_rescale(slots, low, usb, 0, first, prev_overlap_e - output_e);
    fn.qmf_rescale(slots, low, usb, first, columns, frame_e - output_e);
    sf->high_band = 15 - output_e;
    sf->overlap_high_band = 15 - overlap_e;
    // A transient exactly at the frame end belongs to the first envelope of the next frame, which
    // then runs without noise and smoothing.
    state->prev_tran_env = info.tran_env == info.num_envelopes ? 0 : -1;
}
