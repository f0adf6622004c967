// The packed bicubic and bilinear prediction kernels of the fast macroblock path: two samples in
// the two 16-bit lanes of a 32-bit word, with an overflow status that sends a block to the exact
// kernel. All lane arithmetic is on uint32_t, where wrap-around between lanes is defined.

#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/mc_kernels.h"

namespace {
// Predicts 8x8 or 16x16 blocks at quarter-sample positions into rows of 20 16-bit entries, where
// words 0 to 4 hold the even columns and words 5 to 9 the odd ones. A motion entry is split into a
// whole-sample address and two fractions, and the fractions pick a kernel as 4 * fx + fy. The
// bicubic kernels are built from one vertical and one horizontal four-tap filter and return
// non-zero when a lane leaves its range, in which case the exact kernel predicts the block again.
// The tables and rounding constants must be installed in the record before any prediction.
const int8_t taps_by_fraction[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};

uint32_t word_at(const uint16_t *row, int w) {
    return uint32_t(row[2 * w]) | (uint32_t(row[2 * w + 1]) << 16);
}
void set_word(uint16_t *row, int w, uint32_t v) {
    row[2 * w] = uint16_t(v);
    row[2 * w + 1] = uint16_t(v >> 16);
}
// One multiply scales both lanes. A negative partial sum in the low lane borrows from the high
// one, but the borrow cancels once later taps bring the lane back to zero or more. Only a lane
// that ends negative spoils its neighbour, and its own bit 15 then shows in the status.
uint32_t mac(uint32_t sum, int tap, uint32_t w) {
    return sum + uint32_t(int32_t(tap)) * w;
}

// f must be 1 to 3: the record keeps no row for fraction 0.
const int8_t *taps_of(const wmvdec_fast_mb_ctx *rec, int f) {
    return rec->bicubic_taps + 4 * (f - 1);
}

// Starting one row above src puts tap 1 on the output row itself. The quarter taps sum to 64, so a
// result of 256 is 256 << 6 = 16384, bit 14 of its lane, and 0xc000c000 catches both that and a
// negative sum. The half taps sum to 16, which gives 256 << 4 = 4096 and 0xf000f000.
uint32_t qpel_v(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fy, int big,
                int shift, uint32_t round, uint32_t overflow) {
    uint32_t status = wmvdec_mc_filter_v4(src - stride, stride, dst, shift, round, taps_of(rec, fy), 2 << big,
                                          rec->packed_masks[5], big);
    return status & overflow;
}
uint32_t qpel_v_quarter(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int,
                        int fy, int big) {
    return qpel_v(src, stride, dst, rec, fy, big, 6, rec->rnd_const[0], rec->packed_masks[3]);
}
uint32_t qpel_v_half(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int,
                     int fy, int big) {
    return qpel_v(src, stride, dst, rec, fy, big, 4, rec->rnd_const[2], rec->packed_masks[4]);
}
uint32_t qpel_h(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fx, int big,
                int shift, uint32_t round, uint32_t overflow) {
    // Unpacking from one column to the left gives tap 0 its sample; the filter then runs in place
    // on dst.
    wmvdec_mc_unpack_block(src - 1, stride, dst, big);
    return wmvdec_mc_filter_h4(dst, shift, round, taps_of(rec, fx), big) & overflow;
}
uint32_t qpel_h_quarter(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fx,
                        int, int big) {
    return qpel_h(src, stride, dst, rec, fx, big, 6, rec->rnd_const[4], rec->packed_masks[3]);
}
uint32_t qpel_h_half(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fx,
                     int, int big) {
    return qpel_h(src, stride, dst, rec, fx, big, 4, rec->rnd_const[6], rec->packed_masks[4]);
}
// The vertical pass makes one extra group of four columns, because the horizontal pass reads
// beyond the right edge of the block. The two shifts add up to the combined tap gain: 64 * 64 =
// 2^12 is 5 + 7, 64 * 16 = 2^10 is 3 + 7 and 16 * 16 = 2^8 is 1 + 7. In the second pass 256 << 7 =
// 32768 is bit 15 of a lane, the same bit that a negative sum sets.
uint32_t qpel_hv(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fx, int fy,
                 int big, int shift, uint32_t round, uint32_t mask) {
    uint32_t first = wmvdec_mc_filter_v4(src - stride - 1, stride, dst, shift, round, taps_of(rec, fy),
                                         (2 << big) + 1, mask, big);
    uint32_t second = wmvdec_mc_filter_h4(dst, 7, rec->rnd_const[5], taps_of(rec, fx), big);
    return (first | second) & rec->sign_mask;
}
uint32_t qpel_hv_quarter(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fx,
                         int fy, int big) {
    return qpel_hv(src, stride, dst, rec, fx, fy, big, 5, rec->rnd_const[1], rec->packed_masks[0]);
}
// Also serves (1/2, 1/4) and (1/2, 3/4): the first-pass shift depends only on how many fractions are 2.
uint32_t qpel_hv_quarter_half(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec,
                              int fx, int fy, int big) {
    return qpel_hv(src, stride, dst, rec, fx, fy, big, 3, rec->rnd_const[3], rec->packed_masks[2]);
}
uint32_t qpel_hv_half(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *rec, int fx,
                      int fy, int big) {
    return qpel_hv(src, stride, dst, rec, fx, fy, big, 1, rec->rnd, rec->packed_masks[1]);
}
uint32_t block_copy(const uint8_t *src, int stride, uint16_t *dst, const wmvdec_fast_mb_ctx *, int, int,
                    int big) {
    return wmvdec_mc_block_copy(src, stride, dst, big);
}

const wmvdec_qpel_fn qpel_table[16] = {
    block_copy,     qpel_v_quarter,       qpel_v_half,          qpel_v_quarter,
    qpel_h_quarter, qpel_hv_quarter,      qpel_hv_quarter_half, qpel_hv_quarter,
    qpel_h_half,    qpel_hv_quarter_half, qpel_hv_half,         qpel_hv_quarter_half,
    qpel_h_quarter, qpel_hv_quarter,      qpel_hv_quarter_half, qpel_hv_quarter,
};
}  // namespace

// src addresses the row of tap 0, so three more rows than the output has are read. The status
// gathers the sums before the shift, and the caller picks the bits that count as overflow.
uint32_t wmvdec_mc_filter_v4(const uint8_t *src, int src_stride, uint16_t *dst, int shift, uint32_t round,
                             const int8_t *taps, int groups, uint32_t mask, int big) {
    const int rows = 8 << big;
    uint32_t status = 0;
    // Row by row, column pairs two apart: (0, 2), (1, 3), (4, 6), (5, 7), ...
    for (int y = 0; y < rows; ++y)
        for (int g = 0; g < groups; ++g)
            for (int odd = 0; odd < 2; ++odd) {
                const int c = 4 * g + odd;
                // Column 7, for example, is in group 1 and odd, so it lands in the high lane of
                // word 6, entry 13 of the row.
                const int w = odd ? 5 + g : g;
                const uint8_t *s = src + y * src_stride + c;
                uint32_t sum = round;
                sum = mac(sum, taps[0], wmvdec_load_pair(s));
                sum = mac(sum, taps[1], wmvdec_load_pair(s + src_stride));
                sum = mac(sum, taps[2], wmvdec_load_pair(s + 2 * src_stride));
                sum = mac(sum, taps[3], wmvdec_load_pair(s + 3 * src_stride));
                status |= sum;
                // The shift drags low bits of the high lane into the top of the low lane. With a
                // shift of 5 they land in bits 11 to 15, which the mask 0xffff07ff clears.
                set_word(dst + 20 * y, w, (sum >> shift) & mask);
            }
    return status;
}

// Works in place, so groups must run from left to right: group j still needs the unfiltered words
// j + 1 and 6 + j. The last group therefore needs one valid group to the right of the block.
uint32_t wmvdec_mc_filter_h4(uint16_t *block, int shift, uint32_t round, const int8_t *taps, int big) {
    const int rows = 8 << big, groups = 2 << big;
    uint32_t status = 0;
    for (int y = 0; y < rows; ++y) {
        uint16_t *row = block + 20 * y;
        for (int j = 0; j < groups; ++j) {
            uint32_t a = word_at(row, j), b = word_at(row, j + 1), c = word_at(row, 5 + j),
                     d = word_at(row, 6 + j);
            // These pair the columns across word borders: with a = (0, 2) and b = (4, 6), a1 is
            // (2, 4), and likewise c1 is (3, 5). The even outputs then take columns 0 to 3 and 2
            // to 5, the odd ones 1 to 4 and 3 to 6.
            uint32_t a1 = (a >> 16) | (b << 16), c1 = (c >> 16) | (d << 16);
            uint32_t even = mac(mac(mac(mac(round, taps[0], a), taps[1], c), taps[2], a1), taps[3], c1);
            uint32_t odd = mac(mac(mac(mac(round, taps[0], c), taps[1], a1), taps[2], c1), taps[3], b);
            status |= even | odd;
            set_word(row, j, (even >> shift) & 0x00ff00ffu);
            set_word(row, 5 + j, (odd >> shift) & 0x00ff00ffu);
        }
    }
    return status;
}

void wmvdec_mc_unpack_block(const uint8_t *src, int src_stride, uint16_t *dst, int big) {
    // One group more than the block width, for the samples that the horizontal filter takes from
    // the right.
    const int rows = 8 << big, words = big ? 5 : 3;
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * src_stride;
        for (int j = 0; j < words; ++j) {
            set_word(dst + 20 * y, j, wmvdec_load_pair(s + 4 * j));
            set_word(dst + 20 * y, 5 + j, wmvdec_load_pair(s + 4 * j + 1));
        }
    }
}

void wmvdec_install_qpel_tables(wmvdec_fast_mb_ctx *rec, bool for_b) {
    for (int f = 1; f < 4; ++f)
        for (int k = 0; k < 4; ++k) rec->bicubic_taps[4 * (f - 1) + k] = taps_by_fraction[f][k];
    // Entries 0 to 2 clean the low lane after first-pass shifts of 5, 1 and 3, entries 3 and 4 are
    // the overflow tests for shifts of 6 and 4, and entry 5 keeps the final 8-bit samples.
    const uint32_t masks[6] = {0xffff07ffu, 0xffff7fffu, 0xffff1fffu, 0xc000c000u, 0xf000f000u, 0x00ff00ffu};
    for (int i = 0; i < 6; ++i) rec->packed_masks[i] = masks[i];
    for (int i = 0; i < 16; ++i) {
        rec->bicubic_kernels[i] = qpel_table[i];
        rec->bilinear_kernels[i] = wmvdec_mc_fast_bilinear_xy;
    }
    // Indices 2, 8 and 10 are the pure half-sample positions. With for_b set they stay on the
    // general bilinear kernel.
    if (!for_b) {
        rec->bilinear_kernels[2] = wmvdec_mc_fast_bilinear_v;
        rec->bilinear_kernels[8] = wmvdec_mc_fast_bilinear;
        rec->bilinear_kernels[10] = wmvdec_mc_fast_bilinear_hv;
    }
    rec->mc_fullpel = block_copy;
    rec->store_pred = wmvdec_store_packed_pred;
    rec->add_residual = wmvdec_add_packed_residual;
    wmvdec_fast_set_rounding(rec, 0);
}

void wmvdec_fast_set_rounding(wmvdec_fast_mb_ctx *rec, int rounding_control) {
    const uint32_t r = uint32_t(rounding_control & 1);
    const uint32_t values[7] = {31 + r, 15 + r, 7 + r, 3 + r, 32 - r, 64 - r, 8 - r};
    rec->rnd = r * 0x10001u;
    for (int i = 0; i < 7; ++i) rec->rnd_const[i] = values[i] * 0x10001u;
}

void wmvdec_fast_mc_bicubic(const wmvdec_fast_mb_ctx *rec, const uint8_t *src, int src_stride, uint16_t *dst,
                            int fx, int fy, int big) {
    // The kernel has already written dst when the status is known, so the exact kernel starts
    // again from the unchanged source. The low byte of rnd is the plain rounding bit.
    if (rec->bicubic_kernels[4 * fx + fy](src, src_stride, dst, rec, fx, fy, big) != 0)
        wmvdec_mc_bicubic_block(src, src_stride, dst, fx, fy, int(rec->rnd & 0xff), big);
}

void wmvdec_fast_predict(const wmvdec_fast_mb_ctx *rec, const uint8_t *src, int stride, uint16_t *dst, int fx,
                         int fy, bool luma, int big) {
    if (rec->mc_mode[luma ? 0 : 1] == 1)
        wmvdec_fast_mc_bicubic(rec, src, stride, dst, fx, fy, big);
    else if (fx == 0 && fy == 0)
        rec->mc_fullpel(src, stride, dst, rec, 0, 0, big);
    else
        rec->bilinear_kernels[4 * fx + fy](src, stride, dst, fx, fy, int(rec->rnd & 0xff), big);
}

void wmvdec_mc_block_fast(wmvdec_fast_mb_ctx *rec, int block, int whole_mb) {
    const bool luma = block < 4;
    const wmvdec_mb_motion_entry &e = rec->motion[block];
    const int stride = rec->block_stride[luma ? 0 : 1];
    // The shift rounds down and the mask keeps a non-negative fraction, so negative vectors work
    // too: -3 becomes sample -1 plus 3 & -3 = 1 quarter, which is -0.75.
    const uint8_t *src = rec->ref_block[block] + (luma ? rec->row_luma_offset : rec->row_chroma_offset) +
                         (e.y >> 2) * stride + (e.x >> 2);
    wmvdec_fast_predict(rec, src, stride, rec->pred_buf, e.x & 3, e.y & 3, luma, whole_mb ? 1 : 0);
}

namespace {
// The fixed-weight half-sample kernels: out = (w * (sum of the two or four samples) + 8 - rnd) >> 4.
template <int Dx, int Dy>
void bilinear_half(const uint8_t *src, int stride, uint16_t *dst, int rnd, int big) {
    // The rounding bit decides ties: samples 10 and 11 give (168 + 8) >> 4 = 11 without it and
    // (168 + 7) >> 4 = 10 with it. An average cannot exceed 255, so these kernels need no overflow
    // status.
    const int n = 8 << big, r = 8 - (rnd & 1);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const uint8_t *p = src + y * stride + x;
            int v;
            if (Dx && Dy)
                v = (4 * (p[0] + p[1] + p[stride] + p[stride + 1]) + r) >> 4;
            else if (Dx)
                v = (8 * (p[0] + p[1]) + r) >> 4;
            else
                v = (8 * (p[0] + p[stride]) + r) >> 4;
            dst[20 * y + wmvdec_packed_lane(x)] = uint16_t(v);
        }
}
}  // namespace

void wmvdec_mc_fast_bilinear(const uint8_t *src, int src_stride, uint16_t *dst, int, int, int rnd, int big) {
    bilinear_half<1, 0>(src, src_stride, dst, rnd, big);
}
void wmvdec_mc_fast_bilinear_v(const uint8_t *src, int src_stride, uint16_t *dst, int, int, int rnd,
                               int big) {
    bilinear_half<0, 1>(src, src_stride, dst, rnd, big);
}
void wmvdec_mc_fast_bilinear_hv(const uint8_t *src, int src_stride, uint16_t *dst, int, int, int rnd,
                                int big) {
    bilinear_half<1, 1>(src, src_stride, dst, rnd, big);
}
