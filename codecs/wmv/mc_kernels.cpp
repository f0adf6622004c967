// Motion-compensation kernels, computed sample by sample from their definitions.

#include "codecs/wmv/mc_kernels.h"

#include <cstring>

#include "codecs/wmv/context.h"

namespace {
// Predicts blocks from a reference plane in plain integer arithmetic, sample by sample, and writes
// them as bytes or adds residuals to them. One family works from quarter-sample fractions through
// an int array and ends in picture bytes or in the packed 20-lane layout, which a later store or
// add call turns into bytes. The other is a table of template instances that predict and add the
// residual in one call. The 8x8 quarter-sample kernels are called through context pointers, so
// wmvdec_install_8x8_kernels must run before a fractional vector is predicted. Filters read beyond
// the block, so the reference needs valid samples around it.
int clip(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Indexed by the quarter-sample fraction; row 3 is row 1 reversed. Rows 1 and 3 sum to 64 and row
// 2 to 16, hence the shifts by 6 and by 4 below.
const int bicubic_taps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};

// The bicubic prediction of an n x n block into out (n a row).
void bicubic(const uint8_t *src, int stride, int fx, int fy, int rnd, int n, int *out) {
    const int *tx = bicubic_taps[fx], *ty = bicubic_taps[fy];
    // Takes the row first and the column second, the opposite order to Source::s.
    auto s = [&](int y, int x) { return int(src[y * stride + x]); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int v;
            if (fx == 0 && fy == 0) {
                v = s(y, x);
            } else if (fx == 0) {
                // Vertical rounding is half minus one plus rnd, while the horizontal branch uses
                // half minus rnd. With rnd 0 and the 16-sum taps that is 7 here and 8 there; with
                // rnd 1 they swap, so the two branches cannot share one offset.
                int shift = fy == 2 ? 4 : 6, round = fy == 2 ? 7 + rnd : 31 + rnd;
                v = clip((ty[0] * s(y - 1, x) + ty[1] * s(y, x) + ty[2] * s(y + 1, x) + ty[3] * s(y + 2, x) +
                          round) >>
                         shift);
            } else if (fy == 0) {
                int shift = fx == 2 ? 4 : 6, round = fx == 2 ? 8 - rnd : 32 - rnd;
                v = clip((tx[0] * s(y, x - 1) + tx[1] * s(y, x) + tx[2] * s(y, x + 1) + tx[3] * s(y, x + 2) +
                          round) >>
                         shift);
            } else {
                // The vertical pass drops s1 bits and the horizontal pass 7, together the gain of
                // both tap sets: 16 * 16 is 8 bits (s1 = 1), 16 * 64 is 10 (s1 = 3) and 64 * 64 is
                // 12 (s1 = 5).
                int s1 = fx == 2 && fy == 2 ? 1 : (fx == 2 || fy == 2 ? 3 : 5);
                int r1 = (1 << (s1 - 1)) - 1 + rnd;
                int first[4];
                for (int k = 0; k < 4; ++k) {
                    int c = x - 1 + k;
                    int sum = ty[0] * s(y - 1, c) + ty[1] * s(y, c) + ty[2] * s(y + 1, c) +
                              ty[3] * s(y + 2, c) + r1;
                    // Vertical results for columns x - 1 to x + 2 stay unclamped, since clamping
                    // before the horizontal pass would change the result. The largest is (18 * 255
                    // + 1) >> 1 = 2295, so 16 bits hold the value unchanged.
                    first[k] = int16_t(uint16_t(uint32_t(sum >> s1) & 0xFFFF));
                }
                v = clip(
                    (tx[0] * first[0] + tx[1] * first[1] + tx[2] * first[2] + tx[3] * first[3] + 64 - rnd) >>
                    7);
            }
            out[y * n + x] = v;
        }
    }
}

// The four weights sum to 16, so the result stays within 0..255. The column to the right and the
// row below are read even when their weight is 0, so they must be readable.
void bilinear(const uint8_t *src, int stride, int fx, int fy, int rnd, int n, int *out) {
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const uint8_t *p = src + y * stride + x;
            // With fx 1, fy 0 and samples 10 and 20 the weighted sum is 12 * 10 + 4 * 20 = 200;
            // adding 8 gives 13, and with rnd 1 adding 7 gives 12.
            out[y * n + x] = ((4 - fx) * (4 - fy) * p[0] + fx * (4 - fy) * p[1] + (4 - fx) * fy * p[stride] +
                              fx * fy * p[stride + 1] + 8 - rnd) >>
                             4;
        }
}

// Rows are 20 lanes apart for both block sizes. An 8-wide row fills lanes 0..3 and 10..13, a
// 16-wide one 0..7 and 10..17; the other lanes keep their old contents.
void put_packed(uint16_t *dst, const int *values, int n) {
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) dst[y * 20 + wmvdec_packed_lane(x)] = uint16_t(values[y * n + x]);
}

int residual_at(const int16_t *residual, int r, int c) {
    // Even columns in the first 64 bytes, odd ones 64 bytes further; 4 a row.
    return residual[(c & 1) * 32 + r * 4 + (c >> 1)];
}

// Version 4 and 5 per-sample definitions: the exact routines behind the packed kernels.
int four_tap(int a, int b, int c, int d) {
    // Overshoot is possible on both sides: 0, 255, 255, 0 gives (4590 + 8) >> 4 = 287, clamped to
    // 255, and 255, 0, 0, 255 goes negative and becomes 0.
    return clip((9 * (b + c) - a - d + 8) >> 4);
}

struct Source {
    const uint8_t *p;
    int stride;
    int s(int x, int y) const { return p[y * stride + x]; }
    int H(int x, int y) const { return four_tap(s(x - 1, y), s(x, y), s(x + 1, y), s(x + 2, y)); }
    int V(int x, int y) const { return four_tap(s(x, y - 1), s(x, y), s(x, y + 1), s(x, y + 2)); }
    // Filters the clamped and rounded horizontal values of four rows vertically. Because of that
    // intermediate clamp the order of the two passes matters.
    int C(int x, int y) const { return four_tap(H(x, y - 1), H(x, y), H(x, y + 1), H(x, y + 2)); }
};

template <int Entry>
void mc_add(uint8_t *dst, const uint8_t *src, uint32_t stride_word, const int16_t *residual) {
    int stride = int(stride_word & 0xFFFF);
    int R = (stride_word >> 16) & 1;
    Source s{src, stride};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int p;
            // Entry is a template constant, so each instance keeps one case. Entries 3 and 11 have
            // no case of their own and take the default, the plain copy.
            switch (Entry) {
                case 0:
                    p = (s.s(x, y) + s.s(x + 1, y) + s.s(x, y + 1) + s.s(x + 1, y + 1) + 1 + R) >> 2;
                    break;
                case 1:
                    p = (s.s(x, y) + s.s(x, y + 1) + R) >> 1;
                    break;
                case 2:
                    p = (s.s(x, y) + s.s(x + 1, y) + R) >> 1;
                    break;
                case 8:
                    p = s.C(x, y);
                    break;
                case 9:
                    p = s.V(x, y);
                    break;
                case 10:
                    p = s.H(x, y);
                    break;
                case 12:
                    p = (s.V(x + 1, y) + s.C(x, y) + 1) >> 1;
                    break;
                case 13:
                    p = (s.V(x, y) + s.C(x, y) + 1) >> 1;
                    break;
                case 14:
                    p = (s.H(x, y) + s.s(x + 1, y) + 1) >> 1;
                    break;
                case 15:
                    p = (s.H(x, y) + s.s(x, y) + 1) >> 1;
                    break;
                default:
                    p = s.s(x, y);
                    break;
            }
            // Without a residual no clamp is needed, as averages and clamped filter values already
            // lie in 0..255.
            if (residual) {
                const int16_t *even = residual, *odd = residual + 64;
                // Here the odd columns start 64 elements on and rows are 8 elements apart, unlike
                // residual_at with 32 and 4. Column 5 of row 2 is element 64 + 16 + 2 = 82.
                int res = (x & 1) ? odd[8 * y + x / 2] : even[8 * y + x / 2];
                p = clip(p + res);
            }
            dst[y * stride + x] = uint8_t(p);
        }
}
}  // namespace

// Slots 4 to 7 repeat 0 to 3, so bit 2 of the index makes no difference unless bit 3 is set.
const wmvdec_mc_add_fn wmvdec_mc_exact_kernel_table[16] = {
    mc_add<0>, mc_add<1>, mc_add<2>,  mc_add<3>,  mc_add<0>,  mc_add<1>,  mc_add<2>,  mc_add<3>,
    mc_add<8>, mc_add<9>, mc_add<10>, mc_add<11>, mc_add<12>, mc_add<13>, mc_add<14>, mc_add<15>,
};

// The whole block is predicted into out before dst is touched. bicubic already clamps, so
// narrowing to bytes loses nothing.
void wmvdec_mc_bicubic_8x8(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int xfrac,
                           int yfrac, int rnd) {
    int out[64];
    bicubic(src, src_stride, xfrac & 3, yfrac & 3, rnd & 1, 8, out);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * dst_stride + x] = uint8_t(out[y * 8 + x]);
}

void wmvdec_mc_bilinear_8x8(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int xfrac,
                            int yfrac, int rnd) {
    int out[64];
    bilinear(src, src_stride, xfrac & 3, yfrac & 3, rnd & 1, 8, out);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * dst_stride + x] = uint8_t(clip(out[y * 8 + x]));
}

// The prediction shares the stride of dst, and the residual is in plain raster order, 8 a row, not
// in the split even and odd layout.
void wmvdec_add_residual_8x8(uint8_t *dst, const uint8_t *pred, const int16_t *residual, int stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * stride + x] = uint8_t(clip(pred[y * stride + x] + residual[y * 8 + x]));
}

// Halves round up: 10 and 11 give 11.
void wmvdec_average_blocks(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, uint8_t *dst,
                           int dst_stride, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dst[y * dst_stride + x] = uint8_t((a[y * a_stride + x] + b[y * b_stride + x] + 1) >> 1);
}

void wmvdec_install_8x8_kernels(wmvdec_ctx *ctx) {
    ctx->mc_bicubic_8x8 = wmvdec_mc_bicubic_8x8;
    ctx->mc_bilinear_8x8 = wmvdec_mc_bilinear_8x8;
}

void wmvdec_mc_subpel_block(const wmvdec_ctx *ctx, const uint8_t *ref, int ref_stride, uint8_t *dst,
                            int dst_stride, int mv_x, int mv_y, int kind) {
    // The arithmetic shift rounds down and the mask keeps a non-negative remainder, so negative
    // vectors work too: -3 becomes whole offset -1 and fraction 1, which is -3/4.
    const uint8_t *src = ref + (mv_y >> 2) * ref_stride + (mv_x >> 2);
    int fx = mv_x & 3, fy = mv_y & 3;
    if (fx == 0 && fy == 0) {
        // Whole-sample vectors bypass the kernels, so no samples outside the 8x8 source are read.
        // memcpy requires that source and destination do not overlap.
        for (int r = 0; r < 8; ++r) std::memcpy(dst + r * dst_stride, src + r * ref_stride, 8);
        return;
    }
    (kind == 1 ? ctx->mc_bicubic_8x8 : ctx->mc_bilinear_8x8)(src, ref_stride, dst, dst_stride, fx, fy,
                                                             ctx->rounding_control);
}

void wmvdec_mc_subpel_mb(const wmvdec_ctx *ctx, const uint8_t *ref, int ref_stride, uint8_t *dst,
                         int dst_stride, int mv_x, int mv_y, int kind, int) {
    // Row and column offsets of the four 8x8 blocks, clockwise from the top left; all use the same
    // vector.
    const int offsets[4][2] = {{0, 0}, {0, 8}, {8, 8}, {8, 0}};
    for (const auto &o : offsets)
        wmvdec_mc_subpel_block(ctx, ref + o[0] * ref_stride + o[1], ref_stride,
                               dst + o[0] * dst_stride + o[1], dst_stride, mv_x, mv_y, kind);
}

void wmvdec_mc_bicubic_block(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                             int big) {
    int n = 8 << (big & 1);
    // Sized for the larger block, 16 * 16; an 8x8 block uses the first 64 entries.
    int out[256];
    bicubic(src, src_stride, fx & 3, fy & 3, rnd & 1, n, out);
    put_packed(dst, out, n);
}

void wmvdec_mc_fast_bilinear_xy(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                                int big) {
    int n = 8 << (big & 1);
    int out[256];
    bilinear(src, src_stride, fx & 3, fy & 3, rnd & 1, n, out);
    put_packed(dst, out, n);
}

uint32_t wmvdec_mc_block_copy(const uint8_t *src, int src_stride, uint16_t *dst, int big) {
    int n = 8 << (big & 1);
    int out[256];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) out[y * n + x] = src[y * src_stride + x];
    // Whole-sample blocks go through the same packed layout, so the store and add calls need not
    // know how the prediction was made.
    put_packed(dst, out, n);
    return 0;
}

void wmvdec_store_packed_pred(uint8_t *dst, const uint16_t *pred, int dst_stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * dst_stride + x] = uint8_t(pred[y * 20 + wmvdec_packed_lane(x)]);
}

void wmvdec_add_packed_residual(uint8_t *dst, const uint16_t *pred, const int16_t *residual, int dst_stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * dst_stride + x] =
                uint8_t(clip(int(pred[y * 20 + wmvdec_packed_lane(x)]) + residual_at(residual, y, x)));
}

void wmvdec_store_packed_pred_bi(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b, int offset,
                                 int dst_stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // offset counts pairs of lanes and selects an 8x8 part of a larger packed block. In a
            // 16x16 block the right half starts at lane 4, offset 2, and the lower half at lane 8
            // * 20 = 160, offset 80.
            int lane = 2 * offset + y * 20 + wmvdec_packed_lane(x);
            dst[y * dst_stride + x] = uint8_t((pred_a[lane] + pred_b[lane] + 1) >> 1);
        }
}

void wmvdec_add_packed_residual_bi_clip(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b,
                                        const int16_t *residual, int dst_stride, int offset) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int lane = 2 * offset + y * 20 + wmvdec_packed_lane(x);
            int avg = (pred_a[lane] + pred_b[lane] + 1) >> 1;
            dst[y * dst_stride + x] = uint8_t(clip(avg + residual_at(residual, y, x)));
        }
}

uint32_t wmvdec_add_packed_residual_bi_fast(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b,
                                            const int16_t *residual, int dst_stride, int offset) {
    // Two samples a word; one OR of every sum shows whether some lane left 0..255.
    auto word = [](const uint16_t *p, int lane) { return uint32_t(p[lane]) | (uint32_t(p[lane + 1]) << 16); };
    auto res_word = [&](int index) {
        return uint32_t(uint16_t(residual[index])) | (uint32_t(uint16_t(residual[index + 1])) << 16);
    };
    uint32_t check = 0;
    for (int y = 0; y < 8; ++y) {
        uint32_t out[4];
        // Word positions within a row of ten: 0 and 1 hold columns 0, 2 and 4, 6; 5 and 6 hold
        // columns 1, 3 and 5, 7.
        const int words[4] = {0, 1, 5, 6};
        for (int k = 0; k < 4; ++k) {
            int lane = 2 * offset + y * 20 + 2 * words[k];
            // The shift moves the lowest bit of the upper lane's sum into bit 15 of the lower
            // lane; the mask removes it.
            uint32_t avg = ((word(pred_a, lane) + word(pred_b, lane) + 0x00010001u) >> 1) & ~0x8000u;
            // Even residual words come first (columns 0, 2 and 4, 6), odd ones 64 bytes further.
            uint32_t r = res_word((k >= 2 ? 32 : 0) + 4 * y + 2 * (k & 1));
            // A negative low residual carries 65536 too much into the upper lane, and subtracting
            // 2 * 0x8000 takes it back. Average 100 and residual -3 give 100 + 65533 - 65536 = 97
            // with the upper lane intact.
            uint32_t v = avg + r - 2 * (r & 0x8000u);
            check |= v;
            out[k] = v;
        }
        for (int k = 0; k < 2; ++k) {
            // Even columns fill bytes 0 and 2 and odd ones bytes 1 and 3, which restores picture
            // order for four samples.
            uint32_t bytes = out[k] | (out[k + 2] << 8);
            for (int b = 0; b < 4; ++b) dst[y * dst_stride + 4 * k + b] = uint8_t(bytes >> (8 * b));
        }
    }
    return check & 0xff00ff00u;
}

void wmvdec_add_packed_residual_bi(uint8_t *dst, const uint16_t *pred_a, const uint16_t *pred_b,
                                   const int16_t *residual, int dst_stride, int offset) {
    // The fast pass has already written dst when it reports an overflow, so the second pass
    // overwrites the block from the same inputs; dst must not overlap them.
    if (wmvdec_add_packed_residual_bi_fast(dst, pred_a, pred_b, residual, dst_stride, offset) != 0)
        wmvdec_add_packed_residual_bi_clip(dst, pred_a, pred_b, residual, dst_stride, offset);
}
