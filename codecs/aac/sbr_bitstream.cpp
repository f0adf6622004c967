// SBR channel element syntax.

#include "codecs/aac/sbr_bitstream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"
#include "codecs/aac/huffman.h"
#include "codecs/aac/tables.h"

namespace {
// Indexed by the 2-bit exponent in `sbrdec_read_grid`: entry 2 splits the 16 slots into four
// envelopes at 0, 4, 8, 12 and 16, with noise borders at 0, 8 and 16. Each entry sets its
// envelopes to high resolution, so the grid reader only has to clear `freq_res` for the low case.
constexpr sbrdec_frame_info fixfix_templates[3] = {
    {0, 1, {0, 16, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, -1, 1, {0, 16, 0}},
    {0, 2, {0, 8, 16, 0, 0, 0}, {1, 1, 0, 0, 0}, -1, 2, {0, 8, 16}},
    {0, 4, {0, 4, 8, 12, 16, 0}, {1, 1, 1, 1, 0}, -1, 2, {0, 8, 16}},
};

int sbr_bits(aac_bits *bits, int n) {
    return static_cast<int>(aac_get_bits(bits, n));
}

struct SbrTrees {
    AacHuffmanTree tree[sbr_book_count];
    int lav[sbr_book_count];
};

// Built on first use and shared by all callers. `call_once` makes concurrent first calls wait for
// one build, and the trees are only read afterwards, so lookups need no lock.
const SbrTrees &trees() {
    static std::once_flag once;
    static std::unique_ptr<SbrTrees> t;
    std::call_once(once, [] {
        t = std::make_unique<SbrTrees>();
        for (int b = 0; b < sbr_book_count; ++b) {
            aac_huffman_tree_build(&t->tree[b], sbr_huffman_books[b].codes, sbr_huffman_books[b].count);
            t->lav[b] = sbr_huffman_books[b].lav;
        }
    });
    return *t;
}

// The pointer's width: the significant bits of the envelope count.
int pointer_bits(int envelopes) {
    // Four envelopes give 3 bits, which can hold up to 7, so each caller must still reject a
    // pointer above the envelope count.
    return 31 - ffr_norm32(envelopes);
}

// One bit per envelope. `last_first` fills from the end, for the class whose borders are also sent
// backwards from the frame's end.
void read_freq_res(aac_bits *bits, sbrdec_frame_info *info, int count, bool last_first) {
    for (int i = 0; i < count; ++i) {
        const int e = last_first ? count - 1 - i : i;
        info->freq_res[e] = static_cast<uint8_t>(sbr_bits(bits, 1));
    }
}

// Gatekeeper for everything read after the grid: the later loops and band lookups rely on these
// counts and borders. `l` and `q` are bounded first because they index the border arrays just
// below.
bool frame_info_valid(const sbrdec_frame_info &f, const sbrdec_header_data &header) {
    const int l = f.num_envelopes, q = f.num_noise_envelopes;
    if (l < 1 || l > 5 || q > 2) return false;
    if (header.num_time_slots != 16) return false;
    if (f.borders[0] >= f.borders[l] || f.borders[0] > 3 || f.borders[l] < 16 || f.borders[l] > 19)
        return false;
    // Strict ordering also catches borders that wrapped in the 8-bit subtraction. With an end of
    // 16 and three steps of 8, the borders run 8, 0, 248, and 248 before 0 fails here.
    for (int e = 0; e < l; ++e)
        if (f.borders[e] >= f.borders[e + 1]) return false;
    if (f.tran_env > l) return false;
    if (l == 1 && q == 2) return false;
    if (f.noise_borders[q] != f.borders[l] || f.noise_borders[0] != f.borders[0]) return false;
    // A noise border has to coincide with the start of some envelope, so a noise envelope never
    // begins inside one.
    for (int i = 0; i < q; ++i) {
        if (f.noise_borders[i] >= f.noise_borders[i + 1]) return false;
        bool found = false;
        for (int e = 0; e < l; ++e) found = found || f.noise_borders[i] == f.borders[e];
        if (!found) return false;
    }
    return true;
}

// Needs the counts from the grid. A 0 means the envelope starts from an absolute value and goes on
// with deltas across the bands; a 1 means all its values come from the time-delta book.
void read_dtdf(aac_bits *bits, sbrdec_frame_data *frame) {
    for (int e = 0; e < frame->frame_info.num_envelopes; ++e)
        frame->domain_vec[e] = static_cast<uint8_t>(sbr_bits(bits, 1));
    for (int q = 0; q < frame->frame_info.num_noise_envelopes; ++q)
        frame->domain_vec_noise[q] = static_cast<uint8_t>(sbr_bits(bits, 1));
}

void read_invf(aac_bits *bits, const sbrdec_header_data &header, sbrdec_frame_data *frame) {
    for (int i = 0; i < header.freq_band_data->num_invf_bands && i < 5; ++i)
        frame->invf_mode[i] = sbr_bits(bits, 2);
}

// A clear leading flag means no band has an added sinusoid, and the whole array is zeroed so that
// nothing from an earlier frame survives. The flags follow the high-resolution band count.
void read_sinusoids(aac_bits *bits, const sbrdec_header_data &header, sbrdec_frame_data *frame) {
    if (!sbr_bits(bits, 1)) {
        std::memset(frame->add_harmonics, 0, sizeof(frame->add_harmonics));
        return;
    }
    for (int i = 0; i < header.freq_band_data->num_sfb[1] && i < 48; ++i)
        frame->add_harmonics[i] = static_cast<uint8_t>(sbr_bits(bits, 1));
}
}  // namespace

// The tree yields an unsigned index; taking off the book's `lav` makes it a signed delta, so with
// a `lav` of 12 index 10 is -2. A failed lookup returns 0, which a caller cannot tell from a real
// zero delta.
int sbrdec_decode_huffman(int book, aac_bits *bits) {
    const int index = aac_huff_index(bits, trees().tree[book]);
    return index < 0 ? 0 : index - trees().lav[book];
}

// Returns 0 only for counts or pointers out of range. The borders themselves are not checked here,
// so `frame_info_valid` must run before the grid is used.
int sbrdec_read_grid(aac_bits *bits, const sbrdec_header_data &header, sbrdec_frame_data *frame) {
    sbrdec_frame_info &f = frame->frame_info;
    const int n = header.num_time_slots;
    f.frame_class = static_cast<uint8_t>(sbr_bits(bits, 2));
    int l = 0, p = 0;
    switch (f.frame_class) {
        case sbr_fixfix: {
            const int exponent = sbr_bits(bits, 2);
            const int res = sbr_bits(bits, 1);
            const int count = 1 << exponent;
            // Exponent 3 would mean 8 envelopes; it has to be refused before the three-entry
            // template table is indexed.
            if (count > 5) return 0;
            if (n == 16) f = fixfix_templates[exponent];
            if (res == 0) std::memset(f.freq_res, 0, sizeof(f.freq_res));
            f.num_envelopes = static_cast<uint8_t>(count);
            f.num_noise_envelopes = count == 1 ? 1 : 2;
            return 1;
        }
        // Start fixed at 0, later borders sent backwards from a movable end. With 16 slots,
        // `var_bord_1` 2, three envelopes and step codes 1 and 0, the borders are 0, 12, 14, 18.
        case sbr_fixvar: {
            const int var_bord_1 = sbr_bits(bits, 2);
            l = sbr_bits(bits, 2) + 1;
            f.borders[0] = 0;
            f.borders[l] = static_cast<uint8_t>(var_bord_1 + n);
            for (int i = 0; i < l - 1; ++i)
                f.borders[l - 1 - i] = static_cast<uint8_t>(f.borders[l - i] - (2 * sbr_bits(bits, 2) + 2));
            p = sbr_bits(bits, pointer_bits(l));
            if (p > l) return 0;
            // The pointer counts back from the end: with three envelopes, 2 gives envelope 2,
            // whose start becomes the noise split. Pointer 1 gives `l`, the end border, which
            // cannot split anything, so 0 and 1 both use the last envelope's start.
            f.tran_env = static_cast<int8_t>(p == 0 ? -1 : l + 1 - p);
            read_freq_res(bits, &f, l, true);
            f.noise_borders[1] = p <= 1 ? f.borders[l - 1] : f.borders[f.tran_env];
            break;
        }
        // The mirror case: a movable start, steps of 2 to 8 slots forward, and an end fixed at the
        // slot count. Start 1 with step codes 0 and 2 gives 1, 3, 9, 16. The pointer counts from
        // the front here.
        case sbr_varfix: {
            f.borders[0] = static_cast<uint8_t>(sbr_bits(bits, 2));
            l = sbr_bits(bits, 2) + 1;
            for (int i = 0; i < l - 1; ++i)
                f.borders[i + 1] = static_cast<uint8_t>(f.borders[i] + 2 * sbr_bits(bits, 2) + 2);
            f.borders[l] = static_cast<uint8_t>(n);
            p = sbr_bits(bits, pointer_bits(l));
            if (p > l) return 0;
            f.tran_env = static_cast<int8_t>(p <= 1 ? -1 : p - 1);
            read_freq_res(bits, &f, l, false);
            f.noise_borders[1] = p == 0 ? f.borders[1] : p == 1 ? f.borders[l - 1] : f.borders[p - 1];
            break;
        }
        default: {
            const int var_bord_0 = sbr_bits(bits, 2);
            const int var_bord_1 = sbr_bits(bits, 2);
            const int rel_0 = sbr_bits(bits, 2);
            const int rel_1 = sbr_bits(bits, 2);
            // The sum can reach 7, so it is limited before it indexes the borders. Leading steps
            // fill entries 1 to `rel_0` and trailing steps the rest down to `rel_0` + 1, so no
            // entry is missed or written twice. Whether the two runs cross is left to
            // `frame_info_valid`.
            l = rel_0 + rel_1 + 1;
            if (l > 5) return 0;
            f.borders[0] = static_cast<uint8_t>(var_bord_0);
            for (int i = 0; i < rel_0; ++i)
                f.borders[i + 1] = static_cast<uint8_t>(f.borders[i] + 2 * sbr_bits(bits, 2) + 2);
            f.borders[l] = static_cast<uint8_t>(var_bord_1 + n);
            for (int i = 0; i < rel_1; ++i)
                f.borders[l - 1 - i] = static_cast<uint8_t>(f.borders[l - i] - (2 * sbr_bits(bits, 2) + 2));
            p = sbr_bits(bits, pointer_bits(l));
            if (p > l) return 0;
            f.tran_env = static_cast<int8_t>(p == 0 ? -1 : l + 1 - p);
            read_freq_res(bits, &f, l, false);
            f.noise_borders[0] = static_cast<uint8_t>(var_bord_0);
            if (l == 1) {
                f.num_envelopes = 1;
                f.noise_borders[1] = static_cast<uint8_t>(var_bord_1 + n);
                f.num_noise_envelopes = 1;
            } else {
                f.noise_borders[1] = p <= 1 ? f.borders[l - 1] : f.borders[f.tran_env];
                f.noise_borders[2] = static_cast<uint8_t>(var_bord_1 + n);
                f.num_envelopes = static_cast<uint8_t>(l);
                f.num_noise_envelopes = 2;
            }
            return 1;
        }
    }
    f.num_envelopes = static_cast<uint8_t>(l);
    f.num_noise_envelopes = l == 1 ? 1 : 2;
    f.noise_borders[0] = f.borders[0];
    // With one envelope this overwrites the split stored in entry 1 above, leaving a single noise
    // envelope over the whole frame.
    f.noise_borders[f.num_noise_envelopes] = f.borders[l];
    return 1;
}

// Stores values as transmitted, absolute starts and deltas alike, packed envelope after envelope
// without gaps. `coupling`, the grid and `domain_vec` must already be set, since they choose the
// books and the band counts.
int sbrdec_read_envelope(const sbrdec_header_data &header, sbrdec_frame_data *frame, aac_bits *bits) {
    const sbrdec_frame_info &f = frame->frame_info;
    const sbrdec_freq_band_data &fb = *header.freq_band_data;
    const bool balance = frame->coupling == 2;
    frame->num_scale_factors = 0;
    // A fixfix frame with one envelope uses resolution 0 whatever the header says. This also
    // changes the books and the width of the start value.
    const int amp_res = f.frame_class == sbr_fixfix && f.num_envelopes == 1 ? 0 : header.amp_res;
    frame->amp_res = amp_res;
    const int start_bits = (amp_res == 0 ? 7 : 6) - (balance ? 1 : 0);
    int total = 0;
    for (int e = 0; e < f.num_envelopes && e < 5; ++e) total += fb.num_sfb[f.freq_res[e] ? 1 : 0];
    // Checked before any value is stored; on failure the count stays at 0.
    if (total > 240) return 0;
    frame->num_scale_factors = total;
    const int t_book = balance ? (amp_res ? sbr_t_env_bal_3_0 : sbr_t_env_bal_1_5)
                               : (amp_res ? sbr_t_env_3_0 : sbr_t_env_1_5);
    // Relies on each frequency book directly following its time book in the enumeration, so
    // reordering the books would break this.
    const int f_book = t_book + 1;
    // Balance values are sent at half scale: a coded 5 is stored as 10, and deltas are doubled in
    // the same way.
    const int scale = balance ? 2 : 1;
    int at = 0;
    for (int e = 0; e < f.num_envelopes && e < 5; ++e) {
        const int bands = fb.num_sfb[f.freq_res[e] ? 1 : 0];
        for (int b = 0; b < bands; ++b) {
            int value;
            if (frame->domain_vec[e] == 0) {
                value = b == 0 ? sbr_bits(bits, start_bits) : sbrdec_decode_huffman(f_book, bits);
            } else {
                value = sbrdec_decode_huffman(t_book, bits);
            }
            frame->env_values[at++] = sat16(value * scale);
        }
    }
    return 1;
}

// Same scheme as the envelopes, with a 5-bit start value. At least one band is read even when the
// table says none, and at most 10 values are stored.
void sbrdec_read_noise(const sbrdec_header_data &header, sbrdec_frame_data *frame, aac_bits *bits) {
    const bool balance = frame->coupling == 2;
    const int q = std::max<int>(1, header.freq_band_data->num_noise_bands);
    const int t_book = balance ? sbr_t_noise_bal_3_0 : sbr_t_noise_3_0;
    // Frequency deltas of the noise reuse the envelope books; only the time deltas have books of
    // their own.
    const int f_book = balance ? sbr_f_env_bal_3_0 : sbr_f_env_3_0;
    const int scale = balance ? 2 : 1;
    for (int n = 0; n < frame->frame_info.num_noise_envelopes && n < 2; ++n) {
        for (int b = 0; b < q && n * q + b < 10; ++b) {
            int value;
            if (frame->domain_vec_noise[n] == 0) {
                value = b == 0 ? sbr_bits(bits, 5) : sbrdec_decode_huffman(f_book, bits);
            } else {
                value = sbrdec_decode_huffman(t_book, bits);
            }
            frame->noise_values[n * q + b] = sat16(value * scale);
        }
    }
}

// Skips the extension so the reader ends up behind it. A size of 15 is an escape: 15 plus a
// further 20 is 35 bytes, or 280 bits, of which 2 are the id and 278 go as 34 bytes and 6 bits.
// The byte loop stops early once the data runs out.
int sbrdec_read_extended_data(aac_bits *bits) {
    if (!sbr_bits(bits, 1)) return 1;
    int count = sbr_bits(bits, 4);
    if (count == 15) count += sbr_bits(bits, 8);
    if (8 * count > 7) {
        sbr_bits(bits, 2);  // bs_extension_id: no extension is decoded
        const int rest = 8 * count - 2;
        for (int i = 0; i < rest / 8 && !bits->end_of_data; ++i) sbr_bits(bits, 8);
        sbr_bits(bits, rest % 8);
    }
    return 1;
}

int sbrdec_read_single_element(sbrdec_header_data *header, sbrdec_frame_data *frame, aac_bits *bits) {
    frame->coupling = 0;
    if (sbr_bits(bits, 1)) sbr_bits(bits, 4);
    if (!sbrdec_read_grid(bits, *header, frame)) return 0;
    if (!frame_info_valid(frame->frame_info, *header)) return 0;
    read_dtdf(bits, frame);
    // A frame starting with an absolute value does not depend on the previous one, so decoding can
    // recover here. A time-delta start leaves the flag as it was.
    if (frame->domain_vec[0] == 0) header->frame_error = 0;
    read_invf(bits, *header, frame);
    if (!sbrdec_read_envelope(*header, frame, bits)) return 0;
    sbrdec_read_noise(*header, frame, bits);
    read_sinusoids(bits, *header, frame);
    return sbrdec_read_extended_data(bits) ? 1 : 0;
}

// `channel_mode` must be 2; otherwise `sync_state` is set to 1 and the element is dropped. Any
// return of 0 can leave both frames partly overwritten.
int sbrdec_read_pair_element(sbrdec_header_data *header, sbrdec_frame_data *left, sbrdec_frame_data *right,
                             aac_bits *bits) {
    if (sbr_bits(bits, 1)) {
        sbr_bits(bits, 4);
        sbr_bits(bits, 4);
    }
    if (header->channel_mode != 2) {
        header->sync_state = 1;
        return 0;
    }
    const bool coupled = sbr_bits(bits, 1) != 0;
    left->coupling = coupled ? 1 : 0;
    // Only 2 selects the balance books and scaling, so the left channel of a coupled pair is read
    // like a single channel.
    right->coupling = coupled ? 2 : 0;
    if (!sbrdec_read_grid(bits, *header, left) || !frame_info_valid(left->frame_info, *header)) return 0;
    if (coupled) {
        right->frame_info = left->frame_info;
    } else if (!sbrdec_read_grid(bits, *header, right) || !frame_info_valid(right->frame_info, *header)) {
        return 0;
    }
    read_dtdf(bits, left);
    read_dtdf(bits, right);
    // Both channels must start from absolute values, as one flag covers the pair.
    if (left->domain_vec[0] == 0 && right->domain_vec[0] == 0) header->frame_error = 0;
    read_invf(bits, *header, left);
    // The order differs by mode: coupled data sends envelope and noise for one channel and then
    // the other, uncoupled data sends both envelopes before both noises. Swapping calls would
    // misread everything that follows.
    if (coupled) {
        std::memcpy(right->invf_mode, left->invf_mode, sizeof(left->invf_mode));
        if (!sbrdec_read_envelope(*header, left, bits)) return 0;
        sbrdec_read_noise(*header, left, bits);
        if (!sbrdec_read_envelope(*header, right, bits)) return 0;
        sbrdec_read_noise(*header, right, bits);
    } else {
        read_invf(bits, *header, right);
        if (!sbrdec_read_envelope(*header, left, bits)) return 0;
        if (!sbrdec_read_envelope(*header, right, bits)) return 0;
        sbrdec_read_noise(*header, left, bits);
        sbrdec_read_noise(*header, right, bits);
    }
    read_sinusoids(bits, *header, left);
    read_sinusoids(bits, *header, right);
    return sbrdec_read_extended_data(bits) ? 1 : 0;
}

// Leaves the reader just past the 10-bit checksum, so the payload can then be parsed from its
// start. `count` is cut to the bits left, and having none fails the check.
int sbrdec_check_crc(aac_bits *bits, int count) {
    const int transmitted = sbr_bits(bits, 10);
    const aac_bits saved = *bits;
    const int64_t available = aac_bits_left(bits);
    if (available <= 0) return 0;
    const int n = static_cast<int>(std::min<int64_t>(count, available));
    uint32_t crc = 0;
    // Shifts bits in from the most significant end, starting from zero. Feedback comes from bit 9
    // alone, so the bits kept above it do no harm and are masked off in the comparison. A first 1
    // bit gives 0x233.
    auto feed = [&crc](uint32_t value, int width) {
        for (int b = width - 1; b >= 0; --b) {
            const uint32_t feedback = ((value >> b) & 1) ^ ((crc >> 9) & 1);
            crc = (crc << 1) & 0xFFFF;
            if (feedback) crc ^= 0x233;
        }
    };
    // Whole 16-bit words first, then the remainder: 100 bits are six words and 4 bits.
    for (int w = 0; w < n / 16; ++w) feed(aac_get_bits(bits, 16), 16);
    feed(aac_get_bits(bits, n % 16), n % 16);
    *bits = saved;
    return (crc & 0x3FF) == static_cast<uint32_t>(transmitted) ? 1 : 0;
}
