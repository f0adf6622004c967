// SBR envelope and noise-floor decoding: delta decoding across frequency and time, consistency
// checks and concealment, requantisation into packed levels, and the unmapping of coupled pairs.

#include <algorithm>
#include <cstring>

#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"
#include "codecs/aac/sbr_decoder.h"

namespace {
// A packed level word, sign-extended from 16 bits.
int32_t pack(int32_t m, int32_t x) {
    // Adding 0x20 rounds the mantissa to its upper ten bits before the lower six are replaced by
    // the exponent field. The caller adds the bias: 16 for envelopes, 38 for noise.
    return static_cast<int16_t>((sat16(m + 0x20) & 0xFFC0) + (sat16(x) & 0x3F));
}
int32_t envelope_level(int32_t v, int amp_res) {
    const int a = 1 - amp_res;
    const int32_t field = ((v >> a) + 23) & 0x3F;
    const int32_t mantissa = a == 1 && (v & 1) ? 0x5A80 : 0x4000;
    return mantissa | field;
}
// Packs the ratio 2^(6 - q) with exponent bias 38: q = 6 gives field 39, exponent 1 and the value
// 1.0.
int32_t noise_level(int32_t q) {
    return 0x4000 + ((45 - q) & 0x3F);
}

// Replaces the frame's content with one high-resolution envelope that starts where the last frame
// stopped. What it writes are time deltas, not levels, so the caller must still run the delta
// decoder on them.
void conceal(const sbrdec_header_data &header, sbrdec_frame_data *frame, const sbrdec_prev_frame_data &prev) {
    const sbrdec_freq_band_data &bands = *header.freq_band_data;
    const int n_hi = bands.num_sfb[1];
    const int slots = header.num_time_slots;
    const int start = prev.stop_pos - slots;
    frame->amp_res = prev.prev_amp_res;
    frame->coupling = prev.prev_coupling;
    std::copy(prev.prev_invf_mode, prev.prev_invf_mode + 5, frame->invf_mode);
    sbrdec_frame_info &info = frame->frame_info;
    info.num_envelopes = 1;
    info.borders[0] = static_cast<uint8_t>(start);
    info.borders[1] = static_cast<uint8_t>(slots);
    info.freq_res[0] = 1;
    info.tran_env = -1;
    info.num_noise_envelopes = 1;
    info.noise_borders[0] = static_cast<uint8_t>(start);
    info.noise_borders[1] = static_cast<uint8_t>(slots);
    frame->num_scale_factors = n_hi;
    frame->domain_vec[0] = 1;
    // Bands drift one step per frame towards the target: 0 for levels, and for a balance channel
    // 12, its centre. With finer steps both numbers double.
    int target = frame->coupling == 2 ? 12 : 0;
    int step = 1;
    if (header.amp_res == 0) {
        target *= 2;
        step *= 2;
    }
    for (int b = 0; b < n_hi; ++b) frame->env_values[b] = prev.nrg_prev[b] > target ? -step : step;
    // Zero deltas in the time direction repeat the last noise floor when decode_noise runs.
    frame->domain_vec_noise[0] = 1;
    std::fill(frame->noise_values, frame->noise_values + bands.num_noise_bands, 0);
    std::fill(frame->add_harmonics, frame->add_harmonics + 48, 0);
}

void requantise_envelope(sbrdec_frame_data *frame) {
    const int count = std::clamp<int32_t>(frame->num_scale_factors, 0, 240);
    for (int i = 0; i < count; ++i)
        frame->env_values[i] = envelope_level(frame->env_values[i], frame->amp_res);
}

// Turns deltas into packed levels, or conceals the frame. The start border is first compared with
// the end of the previous frame. The two error flags live in the header, so a failure in one
// channel also steers the decoding of the other.
void decode_envelope(sbrdec_header_data *header, sbrdec_frame_data *frame, sbrdec_prev_frame_data *prev,
                     const sbrdec_prev_frame_data *other) {
    const sbrdec_freq_band_data &bands = *header->freq_band_data;
    const int n_hi = bands.num_sfb[1];
    const int slots = header->num_time_slots;
    sbrdec_frame_info &info = frame->frame_info;
    if (!header->frame_error && !header->prev_frame_error && info.borders[0] != prev->stop_pos - slots) {
        // Time deltas build on the previous frame, so a gap makes this frame unusable. Frequency
        // deltas stand on their own, and the frame can be kept with its start adjusted.
        if (frame->domain_vec[0] == 1) {
            header->frame_error = 1;
        } else {
            header->prev_frame_error = 1;
        }
    }
    if (header->frame_error) {
        conceal(*header, frame, *prev);
        sbrdec_delta_decode_envelope(*header, frame, prev);
        requantise_envelope(frame);
        return;
    }
    if (header->prev_frame_error) {
        // Start that joins up with the previous frame: stop position 18 with 16 slots gives 2. If
        // that lies at or beyond the end of the first envelope, the transmitted start is kept.
        int estimate = prev->stop_pos - slots;
        const int ref_len = info.borders[1] - info.borders[0];
        int new_len = info.borders[1] - estimate;
        if (new_len <= 0) {
            new_len = ref_len;
            estimate = info.borders[0];
        }
        const int32_t d = ffr_log2_ratio(new_len, ref_len);
        const int32_t delta = sat32(int64_t{asr_clamped(static_cast<int32_t>(static_cast<uint32_t>(d) << 16),
                                                        13 - frame->amp_res)} +
                                    0x8000) >>
                              16;
        info.borders[0] = static_cast<uint8_t>(estimate);
        info.noise_borders[0] = static_cast<uint8_t>(estimate);
        if (frame->coupling != 2) {
            const int n = bands.num_sfb[info.freq_res[0] ? 1 : 0];
            for (int b = 0; b < n; ++b) frame->env_values[b] = sat16(int64_t{frame->env_values[b]} + delta);
        }
        // The stored levels change meaning when the coupling mode changes, so they are converted
        // before time deltas use them. A former balance channel takes the other channel's levels,
        // a new level channel takes the rounded mean of both, and a new balance channel starts at
        // the centre, 12.
        if (prev->prev_coupling != frame->coupling) {
            for (int b = 0; b < n_hi; ++b) {
                if (prev->prev_coupling == 2) {
                    prev->nrg_prev[b] = other->nrg_prev[b];
                } else if (frame->coupling == 1) {
                    prev->nrg_prev[b] = sat16(int64_t{prev->nrg_prev[b]} + other->nrg_prev[b] + 1) >> 1;
                } else if (frame->coupling == 2) {
                    prev->nrg_prev[b] = 12;
                }
            }
        }
    }
    int32_t saved[48];
    // The delta decoder overwrites nrg_prev in place. The copy lets concealment start from the
    // levels held before a frame that fails the check.
    std::memcpy(saved, prev->nrg_prev, sizeof(saved));
    sbrdec_delta_decode_envelope(*header, frame, prev);
    const int maximum = frame->amp_res == 1 ? 35 : 70;
    bool error = false;
    const int count = std::clamp<int32_t>(frame->num_scale_factors, 0, 240);
    for (int i = 0; i < count; ++i) {
        // A level above the maximum marks the frame as corrupt, while a negative one is just
        // raised to 0.
        if (frame->env_values[i] > maximum) error = true;
        if (frame->env_values[i] < 0) frame->env_values[i] = 0;
    }
    for (int b = 0; b < n_hi; ++b) prev->nrg_prev[b] = std::clamp(prev->nrg_prev[b], 0, maximum);
    if (error) {
        header->frame_error = 1;
        std::memcpy(prev->nrg_prev, saved, sizeof(saved));
        // Recurses at most once: frame_error is now set, so the second call takes the concealment
        // branch and returns.
        decode_envelope(header, frame, prev, other);
        return;
    }
    requantise_envelope(frame);
}

// Sums the deltas of one or two noise rows stored nq apart. The second row's time deltas refer to
// the first row, before clamping. For a coupled pair the values stay plain integers, because
// unmap_coupled needs them in that form.
void decode_noise(const sbrdec_header_data &header, sbrdec_frame_data *frame, sbrdec_prev_frame_data *prev) {
    const int nq = std::min<int>(header.freq_band_data->num_noise_bands, 5);
    const int envelopes = std::clamp<int>(frame->frame_info.num_noise_envelopes, 1, 2);
    int32_t *q = frame->noise_values;
    if (frame->domain_vec_noise[0] == 0) {
        for (int i = 1; i < nq; ++i) q[i] = sat16(int64_t{q[i]} + q[i - 1]);
    } else {
        for (int i = 0; i < nq; ++i) q[i] = sat16(int64_t{q[i]} + prev->noise_prev[i]);
    }
    if (envelopes > 1) {
        if (frame->domain_vec_noise[1] == 0) {
            for (int i = 1; i < nq; ++i) q[nq + i] = sat16(int64_t{q[nq + i]} + q[nq + i - 1]);
        } else {
            for (int i = 0; i < nq; ++i) q[nq + i] = sat16(int64_t{q[nq + i]} + q[i]);
        }
    }
    for (int i = 0; i < envelopes * nq; ++i) q[i] = std::clamp(q[i], 0, 35);
    // The last row is saved after clamping but before packing, since the next frame adds integer
    // deltas to it.
    std::copy(q + (envelopes - 1) * nq, q + envelopes * nq, prev->noise_prev);
    if (frame->coupling == 0) {
        for (int i = 0; i < envelopes * nq; ++i) q[i] = noise_level(q[i]);
    }
}

// Splits a shared level L and a balance ratio r into right = 2L / (1 + r) and left = r * right.
// Envelopes must be packed and noise values still unpacked when this runs, and each pair is read
// before either side is overwritten.
void unmap_coupled(const sbrdec_header_data &header, sbrdec_frame_data *left, sbrdec_frame_data *right) {
    const int count = std::clamp<int32_t>(left->num_scale_factors, 0, 240);
    for (int i = 0; i < count; ++i) {
        const int32_t l = left->env_values[i], r = right->env_values[i];
        const auto rm = static_cast<int16_t>(r & 0xFFC0);
        // Bias 34 instead of 16 turns the balance level into a ratio around 1: level 12 at amp_res
        // 1 has field 35, so exponent 1 and ratio 1.0. Bias 15 on the left word supplies the
        // factor 2. At ratio 1 both channels receive L.
        const auto re = static_cast<int8_t>((r & 0x3F) - 34);
        int32_t pm, nm;
        int8_t pe, ne;
        ffr_add_mant_exp(rm, re, 0x4000, 1, &pm, &pe);
        ffr_div_mant_exp(static_cast<int16_t>(l & 0xFFC0), static_cast<int8_t>((l & 0x3F) - 15),
                         static_cast<int16_t>(pm), pe, &nm, &ne);
        const int32_t lm = sat32(int64_t{2} * rm * static_cast<int16_t>(nm) + 0x8000) >> 16;
        right->env_values[i] = pack(nm, ne + 16);
        left->env_values[i] = pack(lm, static_cast<int8_t>(re + ne) + 16);
    }
    const int nq = std::min<int>(header.freq_band_data->num_noise_bands, 5);
    const int noise = std::clamp<int>(left->frame_info.num_noise_envelopes, 1, 2) * nq;
    for (int i = 0; i < noise; ++i) {
        const int32_t ql = left->noise_values[i], qr = right->noise_values[i];
        // Balance 12 means a ratio of 2^0. The numerator is 2^(7 - ql), twice the plain noise
        // ratio, so ql = 6 and qr = 12 give 2 / (1 + 1) = 1.0 for both channels.
        const auto re = static_cast<int8_t>(qr - 12);
        int32_t pm, nm;
        int8_t pe, ne;
        ffr_add_mant_exp(0x4000, static_cast<int8_t>(re + 1), 0x4000, 1, &pm, &pe);
        ffr_div_mant_exp(0x4000, static_cast<int8_t>(8 - ql), static_cast<int16_t>(pm), pe, &nm, &ne);
        right->noise_values[i] = pack(nm, ne + 38);
        left->noise_values[i] = pack(nm, static_cast<int8_t>(re + ne) + 38);
    }
}
}  // namespace

sbrdec_prev_frame_data *sbrdec_init_prev_frame_data(sbrdec_prev_frame_data *record, int num_time_slots) {
    *record = sbrdec_prev_frame_data{};
    // Makes the expected start of the first frame 0, so a stream that begins there passes the
    // border check in decode_envelope.
    record->stop_pos = static_cast<uint8_t>(num_time_slots);
    return record;
}

// Replaces deltas by running sums in env_values and mirrors each level into nrg_prev. That copy is
// kept at high resolution, so time deltas still work when neighbouring envelopes differ in
// resolution. Decoding stops before an envelope that would pass 240 values.
void sbrdec_delta_decode_envelope(const sbrdec_header_data &header, sbrdec_frame_data *frame,
                                  sbrdec_prev_frame_data *prev) {
    const sbrdec_freq_band_data &bands = *header.freq_band_data;
    // Tells how low-resolution bands spread over high ones. With 7 low and 12 high bands it is 2:
    // the first two cover one high band each, the other five two each. With 4 and 9 it is -1: the
    // first covers three, the rest two.
    const int offset = 2 * bands.num_sfb[0] - bands.num_sfb[1];
    int32_t *nrg = prev->nrg_prev;
    // First high-resolution band under band b, matching the ranges written by store. For 7 and 12
    // bands, b = 6 gives 12 - 2 = 10.
    auto index_of = [offset](int r, int b) {
        if (r == 1) return b;
        if (offset >= 0) return b < offset ? b : 2 * b - offset;
        return b < -offset ? 3 * b : 2 * b - offset;
    };
    // The high-resolution bands a value of resolution r covers: its first one and their count.
    auto store = [&](int r, int b, int32_t v) {
        int first = b, n = 1;
        if (r == 0) {
            if (offset >= 0) {
                if (b >= offset) first = 2 * b - offset, n = 2;
            } else {
                first = b < -offset ? 3 * b : 2 * b - offset;
                n = b < -offset ? 3 : 2;
            }
        }
        for (int i = first; i < first + n && i < 48; ++i) nrg[i] = v;
    };
    int32_t *value = frame->env_values;
    int used = 0;
    const int envelopes = std::min<int>(frame->frame_info.num_envelopes, 5);
    for (int e = 0; e < envelopes; ++e) {
        const int r = frame->frame_info.freq_res[e] ? 1 : 0;
        const int n = bands.num_sfb[r];
        if (used + n > 240) return;
        for (int b = 0; b < n; ++b) {
            if (frame->domain_vec[e] == 0) {
                // The first band of a frequency-coded envelope is absolute and stays as it is.
                if (b > 0) value[b] = sat16(int64_t{value[b]} + value[b - 1]);
            } else {
                const int g = index_of(r, b);
                if (g < 48) value[b] = sat16(int64_t{value[b]} + nrg[g]);
            }
            store(r, b, value[b]);
        }
        value += n;
        used += n;
    }
}

// Decodes the left channel, then the right if there is one, and finally separates a coupled pair.
// That separation has to come last because it needs both channels' results.
void sbrdec_decode_env_noise(sbrdec_header_data *header, sbrdec_frame_data *left,
                             sbrdec_prev_frame_data *left_prev, sbrdec_frame_data *right,
                             sbrdec_prev_frame_data *right_prev) {
    decode_envelope(header, left, left_prev, right_prev);
    decode_noise(*header, left, left_prev);
    if (!right) return;
    const bool left_error = header->frame_error != 0;
    decode_envelope(header, right, right_prev, left_prev);
    decode_noise(*header, right, right_prev);
    // An error found while decoding the right channel comes too late for the left, so the left is
    // run again and now takes the concealment path, keeping the pair consistent. In the opposite
    // case the flag is already set when the right channel starts.
    if (!left_error && header->frame_error) decode_envelope(header, left, left_prev, right_prev);
    if (left->coupling != 0) unmap_coupled(*header, left, right);
}
