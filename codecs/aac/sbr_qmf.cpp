// QMF analysis and synthesis of the SBR decoder: polyphase windowing on 16 x 16-bit products, then
// a DCT-IV and a DST-IV with a fold (and, in the analysis, a phase rotation).

#include "codecs/aac/sbr_qmf.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "codecs/aac/ffr_dct.h"
#include "codecs/aac/ffr_transcendent.h"
#include "codecs/aac/fixed.h"

namespace {
struct RotationTables {
    int32_t cos_normal[32], sin_normal[32], cos_32[32], sin_32[32];
};

// Tables are built on the first call and only read afterwards. A thread that arrives during the
// build waits in call_once, so none sees half-filled arrays. Entries are Q15, and the largest
// rounds to 32766, so each still fits 16 bits.
const RotationTables &rotations() {
    static std::once_flag once;
    static std::unique_ptr<RotationTables> tables;
    std::call_once(once, [] {
        tables = std::make_unique<RotationTables>();
        constexpr double pi = 3.14159265358979323846;
        for (int k = 0; k < 32; ++k) {
            tables->cos_normal[k] =
                static_cast<int32_t>(std::lround(32768.0 * std::cos(3 * pi * (2 * k + 1) / 256.0)));
            tables->sin_normal[k] =
                static_cast<int32_t>(std::lround(32768.0 * std::sin(3 * pi * (2 * k + 1) / 256.0)));
            tables->cos_32[k] =
                static_cast<int32_t>(std::lround(32768.0 * std::cos(pi * (2 * k + 1) / 64.0)));
            tables->sin_32[k] =
                static_cast<int32_t>(std::lround(32768.0 * std::sin(pi * (2 * k + 1) / 64.0)));
        }
    });
    return *tables;
}

// Doubled 16 x 16-bit product of the low halves (not saturated).
inline int64_t product2(int32_t a, int32_t b) {
    // The product is 64-bit because -32768 times -32768, doubled, is 2^31, one more than
    // INT32_MAX.
    return int64_t{2} * static_cast<int16_t>(a) * static_cast<int16_t>(b);
}
// A group is five taps spaced 128 apart, spanning the 640-tap prototype. Callers pass groups 0 to
// 64 and entries 0 to 4, so the highest index is 64 + 512 = 576.
inline int32_t window_entry(int group, int entry) {
    return sbr_qmf_window[group + 128 * entry];
}
}  // namespace

// Clearing the whole bank also empties the delay lines, so calling this in mid-stream drops the
// history that the next slots would be filtered with.
void sbrdec_create_analysis_bank(sbrdec_analysis_bank *bank, int slots, int lsb, int usb, bool mode32) {
    *bank = sbrdec_analysis_bank{};
    bank->slots = slots;
    bank->lsb = lsb;
    bank->usb = usb;
    bank->mode32 = mode32;
}

void sbrdec_create_synthesis_bank(sbrdec_synthesis_bank *bank, int slots, int lsb, int usb, bool mode32) {
    *bank = sbrdec_synthesis_bank{};
    bank->slots = slots;
    bank->lsb = lsb;
    bank->channels = mode32 ? 32 : 64;
    // The 32-band mode ignores the caller's usb, so the slot transform zeroes no band there.
    bank->usb = mode32 ? 32 : usb;
}

void sbrdec_qmf_analysis_slot(const int32_t *u, int32_t *re, int32_t *im, const sbrdec_analysis_bank &bank) {
    for (int n = 0; n < 32; ++n) {
        // Halving both inputs first keeps the sum and the difference inside 32 bits, so these
        // wrapping helpers never actually wrap.
        re[n] = wrap_sub(u[n] >> 1, u[63 - n] >> 1);
        im[n] = wrap_add(u[n] >> 1, u[63 - n] >> 1);
    }
    ffr_dct4(re, 32);
    ffr_dst4(im, 32);
    const RotationTables &r = rotations();
    const int32_t *c = bank.mode32 ? r.cos_32 : r.cos_normal;
    const int32_t *s = bank.mode32 ? r.sin_32 : r.sin_normal;
    // Multiplies re + i*im by c - i*s, a clockwise turn. Bands from lsb up keep the plain
    // transform output, and entries 32 to 63 of the slot are not written.
    for (int k = 0; k < bank.lsb && k < 32; ++k) {
        const int32_t a = re[k], b = im[k];
        re[k] = sat32(int64_t{2} * mul16(a, c[k]) + sat32(int64_t{2} * mul16(b, s[k])));
        im[k] = sat32(int64_t{2} * mul16(b, c[k]) - sat32(int64_t{2} * mul16(a, s[k])));
    }
}

void sbrdec_qmf_analysis(const int16_t *pcm, sbrdec_qmf_slot *slots, sbrdec_analysis_bank *bank) {
    for (int l = 0; l < bank->slots; ++l) {
        int32_t u[64] = {0};
        // Word 9 is the newest sample of each delay line. It must be loaded before the windowing
        // below, which reads it as d[2 * j + 1] for j = 4.
        for (int k = 0; k < 32; ++k) bank->state[k][9] = pcm[32 * l + k];
        for (int r = 0; r < 32; ++r) {
            int32_t *d = bank->state[r];
            int32_t even = 0, odd = 0;
            for (int j = 0; j < 5; ++j) {
                // Even words take one window group forwards and odd words take another backwards.
                // For r = 0 the even taps are 2, 130, 258, 386, 514 and the odd ones 574, 446,
                // 318, 190, 62.
                even = sat32(int64_t{even} + product2(window_entry(2 * r + 2, j), d[2 * j]));
                odd = sat32(int64_t{odd} + product2(window_entry(62 - 2 * r, 4 - j), d[2 * j + 1]));
            }
            u[63 - r] = even;
            u[31 - r] = odd;
            // Ageing the line by one word frees word 9 for the next slot. The lines persist
            // between calls, so consecutive frames join without a gap.
            std::memmove(d, d + 1, 9 * sizeof(int32_t));
        }
        sbrdec_qmf_analysis_slot(u, slots[l].re, slots[l].im, *bank);
    }
}

void sbrdec_qmf_synthesis_slot(int32_t *re, int32_t *im, int low_shift, int high_shift, int output_shift,
                               const sbrdec_synthesis_bank &bank) {
    const int n = bank.channels;
    for (int k = 0; k < n; ++k) {
        if (k < bank.lsb) {
            // Negation is done in 64 bits because -INT32_MIN does not fit 32 bits; it saturates
            // instead.
            re[k] = sat32(-int64_t{ffr_shl_sat32(re[k], low_shift)});
            im[k] = sat32(-int64_t{ffr_shl_sat32(im[k], low_shift)});
        } else if (k < bank.usb) {
            re[k] = sat32(-int64_t{ffr_shl_sat32(re[k], high_shift)});
            im[k] = sat32(-int64_t{ffr_shl_sat32(im[k], high_shift)});
        } else {
            re[k] = 0;
            im[k] = 0;
        }
    }
    ffr_dct4(re, n);
    ffr_dst4(im, n);
    const int s = output_shift - 1;
    auto finish = [s](int32_t v) { return round16(ffr_shl_sat32(v, s)); };
    for (int k = 0; k < n / 2; ++k) {
        // All four values are read first because the imaginary results land mirrored: the sum from
        // band k goes to n - 1 - k and the reverse.
        const int32_t a = re[k], b = im[k], a2 = re[n - 1 - k], b2 = im[n - 1 - k];
        const int32_t p = sat32(int64_t{a} - b) >> 1;
        const int32_t q = sat32(-int64_t{sat32(int64_t{a} + b)}) >> 1;
        const int32_t p2 = sat32(int64_t{a2} - b2) >> 1;
        const int32_t q2 = sat32(-int64_t{sat32(int64_t{a2} + b2)}) >> 1;
        re[k] = finish(p);
        im[n - 1 - k] = finish(q);
        re[n - 1 - k] = finish(p2);
        im[k] = finish(q2);
    }
}

void sbrdec_qmf_synthesis(sbrdec_qmf_slot *slots, int overlap, int overlap_low_shift, int low_shift,
                          int high_shift, int output_shift, int16_t *pcm, sbrdec_synthesis_bank *bank) {
    const int n = bank->channels;
    for (int l = 0; l < bank->slots; ++l) {
        int32_t *re = slots[l].re;
        int32_t *im = slots[l].im;
        // The transform overwrites the slot, so the caller's QMF values are gone afterwards.
        sbrdec_qmf_synthesis_slot(re, im, l < overlap ? overlap_low_shift : low_shift, high_shift,
                                  output_shift, *bank);
        int16_t *out = pcm + n * l;
        for (int t = 0; t < n; ++t) {
            const int m = n - 1 - t;
            // With 32 channels the group step doubles, so every second prototype tap is used.
            const int group_a = n == 64 ? t + 1 : 2 * t + 2;
            const int group_b = n == 64 ? 63 - t : 62 - 2 * t;
            int32_t *a = bank->state[t];
            int32_t *b = bank->state[t] + 9;
            // Line A is read before this slot's im enters it, while line B is read after re has
            // entered. Swapping either order would shift that half of the filter by one slot.
            int32_t acc = sat32(product2(a[0], window_entry(group_a, 0)));
            for (int j = 1; j < 5; ++j)
                acc = sat32(int64_t{acc} + sat32(product2(a[2 * j], window_entry(group_a, j))));
            std::memmove(a, a + 1, 8 * sizeof(int32_t));
            a[8] = im[m];
            std::memmove(b, b + 1, 8 * sizeof(int32_t));
            b[8] = re[m];
            for (int j = 0; j < 5; ++j)
                acc = sat32(int64_t{acc} + sat32(product2(b[2 * j], window_entry(group_b, 4 - j))));
            // Doubling saturates before the top 16 bits are kept, so an accumulator of 2^30 gives
            // 32767 rather than wrapping to -32768.
            out[m] = static_cast<int16_t>(sat32(int64_t{2} * acc) >> 16);
        }
    }
}
