/*
 * Prediction and residual kernels of H.264 block decoding, written as scalar code that keeps the
 * biases, saturation and 16-bit wrapping of packed lanes. Motion compensation or intra prediction
 * first fills the destination, then the transforms add their residual to it and clip to 8 bits.
 * The DC transforms run before that, writing their results back into the coefficient blocks. Most
 * kernels are reached through the table filled by armv6_h264_install(); the 8x4 and 4x8 transforms
 * are called by name. The kernels keep no state between calls, so buffers and strides carry
 * everything.
 */
#include "codecs/armv6/h264lib_kernels.h"

#include <algorithm>

#include "base/chen_wang.h"

namespace {
// Six-tap lanes carry 16 x 255 so that they stay non-negative.
constexpr int lane_bias = 4080;

uint8_t clip1(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// `s` is the first of the six samples, and the result lies between the third and fourth. The
// weights add up to 32. Sums range from -2550 to 10710, so with lane_bias added they stay between
// 1530 and 14790.
int six_tap(const uint8_t *s, int step) {
    return s[0] - 5 * s[step] + 20 * s[2 * step] + 20 * s[3 * step] - 5 * s[4 * step] + s[5 * step];
}

// A biased one-dimensional sum finished as the lanes do: less 4064 floored at 0, saturated to 13
// bits, shifted by 5: Clip1((b1 + 16) >> 5).
uint8_t finish_1d(int biased) {
    // 4064 is the bias 4080 less the rounding term 16. A flat area of 100 sums to 3200, is 7280
    // with the bias, then 3216, and 3216 >> 5 gives 100 again.
    return static_cast<uint8_t>(std::min(std::max(biased - 4064, 0), 8191) >> 5);
}

// A biased two-dimensional sum: less 130048 (32 x 4080 - 512), saturated to 18 bits, shifted by
// 10: Clip1((j1 + 512) >> 10).
uint8_t finish_2d(int biased) {
    // The vertical taps also add up to 32, so they multiply the bias of the rows by 32. For a flat
    // 100 the rows hold 7280, the column sum is 232960, less 130048 is 102912, and >> 10 gives
    // 100.
    return static_cast<uint8_t>(std::min(std::max(biased - 130048, 0), (1 << 18) - 1) >> 10);
}

// With `average` set, the destination must already hold the other prediction; halves round up, so
// 10 and 13 give 12.
void store(uint8_t *d, uint8_t v, bool average) {
    *d = average ? static_cast<uint8_t>((*d + v + 1) >> 1) : v;
}

// Here `src` points two samples to the left of the block, since the first tap is read at src + x.
// Nine samples per row are read. Source and destination must not overlap, as results are stored
// while later samples are still to be read.
void qpel4_h(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, bool average) {
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            store(dst + y * dst_stride + x, finish_1d(six_tap(src + y * src_stride + x, 1) + lane_bias),
                  average);
}

// Unlike the horizontal filter, `src` is the block position itself: the two rows above are reached
// by y - 2, and rows -2 to 6 are read.
void qpel4_v(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, bool average) {
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            store(dst + y * dst_stride + x,
                  finish_1d(six_tap(src + (y - 2) * src_stride + x, src_stride) + lane_bias), average);
}

// `src` points two samples left of and two rows above the block, and a 9x9 area is read from
// there.
void qpel4_hv(const uint8_t *src, int stride, uint8_t *dst, int dst_stride, bool average) {
    // Nine rows of biased horizontal sums.
    int rows[9][4];
    // The horizontal sums are kept unrounded; rounding happens once, in finish_2d(). Clipping to 8
    // bits between the passes would change the result.
    for (int r = 0; r < 9; r++)
        for (int x = 0; x < 4; x++) rows[r][x] = six_tap(src + r * stride + x, 1) + lane_bias;
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            int j = rows[y][x] - 5 * rows[y + 1][x] + 20 * rows[y + 2][x] + 20 * rows[y + 3][x] -
                    5 * rows[y + 4][x] + rows[y + 5][x];
            store(dst + y * dst_stride + x, finish_2d(j), average);
        }
    }
}

// Bilinear interpolation at x and y eighths of a sample, each 0 to 7. The weights add up to 64: x
// = 4, y = 2 gives 24, 24, 8 and 8.
void chroma_mc(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int h, int x,
               int y, bool average) {
    const int A = (8 - x) * (8 - y), B = x * (8 - y), C = (8 - x) * y, D = x * y;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src + r * src_stride;
        for (int c = 0; c < width; c++) {
            // At a whole-sample position the formula would return s[c] anyway; the shortcut avoids
            // touching the extra column and row. With just one of x and y zero, both are still
            // read, though with weight 0 where unused.
            int v =
                x == 0 && y == 0
                    ? s[c]
                    : (A * s[c] + B * s[c + 1] + C * s[c + src_stride] + D * s[c + src_stride + 1] + 32) >> 6;
            store(dst + r * dst_stride + c, static_cast<uint8_t>(v), average);
        }
    }
}

// The H.264 4x4 core transform of four values.
void core4(int c0, int c1, int c2, int c3, int *out) {
    // The even inputs give a sum and a difference, the odd ones enter with weights 1 and 1/2, and
    // outputs 0/3 and 1/2 mirror each other. The shifts round down, so -3 >> 1 is -2, and they
    // must stay on the single inputs to remain bit-exact.
    int z0 = c0 + c2, z1 = c0 - c2, z2 = (c1 >> 1) - c3, z3 = c1 + (c3 >> 1);
    out[0] = z0 + z3;
    out[1] = z1 + z2;
    out[2] = z1 - z2;
    out[3] = z0 - z3;
}

// The same butterfly without the halves, so the weights are +-1. A lone p0 spreads unchanged to
// the four outputs.
void hadamard4(int p0, int p1, int p2, int p3, int *out) {
    int z0 = p0 + p2, z1 = p0 - p2, z2 = p1 - p3, z3 = p1 + p3;
    out[0] = z0 + z3;
    out[1] = z1 + z2;
    out[2] = z1 - z2;
    out[3] = z0 - z3;
}

// The low 16 bits, as a value stored from a lane.
int16_t lane(int64_t v) {
    // Wraps and does not saturate: 40000 becomes -25536.
    return static_cast<int16_t>(v);
}

// Chen-Wang eight-point passes with the kernels' shortcuts: a row or column whose values 1..7
// are all zero is its first value scaled, without the butterfly.
bool only_first(const int16_t *v, int step) {
    for (int k = 1; k < 8; k++)
        if (v[k * step]) return false;
    return true;
}

void idct8_rows(int16_t *row) {
    // The shortcut writes eight times the first value, wrapped to 16 bits. The general path wraps
    // its results too, whereas the column pass saturates them.
    if (only_first(row, 1)) {
        const int16_t dc = lane(row[0] * 8);
        for (int k = 0; k < 8; k++) row[k] = dc;
        return;
    }
    int32_t in[8], out[8];
    for (int k = 0; k < 8; k++) in[k] = row[k];
    chen_wang_row(in, out);
    for (int k = 0; k < 8; k++) row[k] = lane(out[k]);
}

// One column of eight values at the given row stride; out receives the eight results,
// saturated to 16 bits.
void idct8_cols(const int16_t *col, int step, int *out) {
    if (only_first(col, step)) {
        // Rounds to the nearest multiple of 1/64: 95 gives 1 and 96 gives 2.
        for (int k = 0; k < 8; k++) out[k] = (col[0] + 32) >> 6;
        return;
    }
    int32_t in[8];
    for (int k = 0; k < 8; k++) in[k] = col[k * step];
    chen_wang_col(in, out);
    for (int k = 0; k < 8; k++) out[k] = std::clamp(out[k], -32768, 32767);
}

// Four-point passes of the 8x4 and 4x8 transforms.
void idct4_rows(int16_t *row) {
    // 64-bit sums: stream coefficients at the ends of their range overflow 32 bits here.
    int64_t a0 = row[0], a1 = row[1], a2 = row[2], a3 = row[3];
    // 23170 is close to 32768 / sqrt(2), and 30274 and 12540 to 32768 times the cosine and sine of
    // pi/8. The 1024 is half of the final divisor 2^11 and reaches the four results through c0 and
    // c2.
    int64_t c0 = (a0 + a2) * 23170 + 1024, c2 = (a0 - a2) * 23170 + 1024;
    int64_t c1 = 30274 * a1 + 12540 * a3, c3 = 12540 * a1 - 30274 * a3;
    row[0] = lane((c0 + c1) >> 11);
    row[1] = lane((c2 + c3) >> 11);
    row[2] = lane((c2 - c3) >> 11);
    row[3] = lane((c0 - c1) >> 11);
}

// The same butterfly with factors an eighth as large and a shift of 17. 32-bit sums suffice:
// 16-bit inputs reach about 365 million at most.
void idct4_cols_add(const int16_t *col, int step, uint8_t *dst, int stride) {
    int a0 = col[0], a1 = col[step], a2 = col[2 * step], a3 = col[3 * step];
    int c0 = (a0 + a2) * 2896 + 65536, c2 = (a0 - a2) * 2896 + 65536;
    int c1 = 3784 * a1 + 1567 * a3, c3 = 1567 * a1 - 3784 * a3;
    const int r[4] = {(c0 + c1) >> 17, (c2 + c3) >> 17, (c2 - c3) >> 17, (c0 - c1) >> 17};
    for (int k = 0; k < 4; k++) dst[k * stride] = clip1(dst[k * stride] + r[k]);
}

// Neighbours of a 4x4 block: p(x, -1) for x = -1..7 (4..7 from top_right), p(-1, y) for y = 0..3.
struct Edge4 {
    // `src` is the block's own top-left sample, so its neighbours are read from the picture being
    // written. top_right is a separate pointer, which lets the four samples beyond the row above
    // come from elsewhere. It is read by the down-left and vertical-left modes alone.
    const uint8_t *src, *top_right;
    int stride;
    int top(int x) const { return x < 4 ? src[x - stride] : top_right[x - 4]; }
    int left(int y) const { return y < 0 ? src[-1 - stride] : src[y * stride - 1]; }
};

// Calls value(x, y) for the sixteen positions before storing anything, so no prediction sees a
// sample written by the same call.
template <typename F>
void fill4(uint8_t *src, int stride, F value) {
    uint8_t block[4][4];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) block[y][x] = static_cast<uint8_t>(value(x, y));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) src[y * stride + x] = block[y][x];
}

// Rounded 1-2-1 filter: 10, 20, 40 gives 92 >> 2 = 23.
int avg3(int a, int b, int c) {
    return (a + 2 * b + c + 2) >> 2;
}
int avg2(int a, int b) {
    return (a + b + 1) >> 1;
}

void fill_square(uint8_t *src, int stride, int size, int value) {
    for (int y = 0; y < size; y++)
        std::fill(src + y * stride, src + y * stride + size, static_cast<uint8_t>(value));
}

// Plane prediction of a size x size block (8 or 16) with H and V from the mirrored differences
// of the row above and the column to the left; each row adds c to the row's values and clips
// each sample on its own.
void plane(uint8_t *src, int stride, int size, int scale, int shift) {
    const int half = size / 2;
    // x = -1 and y = -1 are both the above-left sample.
    auto top = [&](int x) { return src[x - stride]; };
    // Row -1 needs its own case: y * stride - 1 happens to give the same address, but the corner
    // is spelled out to match top(-1).
    auto left = [&](int y) { return y < 0 ? src[-1 - stride] : src[y * stride - 1]; };
    int H = 0, V = 0;
    // Pairs lie symmetrically around half - 1, with weights growing outwards. In the last round
    // the index half - 2 - k is -1, so the above-left sample must be valid.
    for (int k = 0; k < half; k++) {
        H += (k + 1) * (top(half + k) - top(half - 2 - k));
        V += (k + 1) * (left(half + k) - left(half - 2 - k));
    }
    // b and c are slopes in 1/32 of a sample. If the row above rises by 1 per sample, H is 408 for
    // size 16 and 60 for size 8; 5 * 408 and 34 * 60 are both 2040, and (2040 + 32) >> 6 gives 32,
    // a slope of 1.
    int b = (scale * H + (1 << (shift - 1))) >> shift, c = (scale * V + (1 << (shift - 1))) >> shift;
    int a = 16 * (left(size - 1) + top(size - 1));
    int row[16];
    // Value of the first row in 1/32 units, with the 16 for rounding included. The values stay
    // unclipped ints, so a sample that leaves the 8-bit range does not disturb the rows below it.
    for (int x = 0; x < size; x++) row[x] = a + b * (x - (half - 1)) - c * (half - 1) + 16;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) src[y * stride + x] = clip1(row[x] >> 5);
        for (int x = 0; x < size; x++) row[x] += c;
    }
}
}  // namespace

void armv6_h264_qpel4_h_lowpass_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride) {
    qpel4_h(src, src_stride, dst, dst_stride, false);
}
void armv6_h264_qpel4_v_lowpass_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride) {
    qpel4_v(src, src_stride, dst, dst_stride, false);
}
void armv6_h264_qpel4_hv_lowpass_put(const uint8_t *src, int stride, uint8_t *dst, int dst_stride) {
    qpel4_hv(src, stride, dst, dst_stride, false);
}
void armv6_h264_qpel4_h_lowpass_avg(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride) {
    qpel4_h(src, src_stride, dst, dst_stride, true);
}
void armv6_h264_qpel4_v_lowpass_avg(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride) {
    qpel4_v(src, src_stride, dst, dst_stride, true);
}
void armv6_h264_qpel4_hv_lowpass_avg(const uint8_t *src, int stride, uint8_t *dst, int dst_stride) {
    qpel4_hv(src, stride, dst, dst_stride, true);
}

void armv6_h264_chroma_mc2_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                               int y) {
    chroma_mc(src, src_stride, dst, dst_stride, 2, h, x, y, false);
}
void armv6_h264_chroma_mc4_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                               int y) {
    chroma_mc(src, src_stride, dst, dst_stride, 4, h, x, y, false);
}
void armv6_h264_chroma_mc8_put(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int h, int x,
                               int y) {
    chroma_mc(src, src_stride, dst, dst_stride, 8, h, x, y, false);
}
// One entry serves the different widths, so `width` stands before `h`, unlike in the put
// functions. The destination must hold the first prediction.
void armv6_h264_chroma_mc_avg(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width,
                              int h, int x, int y) {
    chroma_mc(src, src_stride, dst, dst_stride, width, h, x, y, true);
}

// Inverse 2x2 transform of the DC values of four consecutive 16-coefficient blocks, written back
// in place; the other coefficients are untouched. A lone first DC of 10 with qmul 256 puts 20 in
// each block. The shift by 7 has no rounding term. The 64-bit sums keep the product with qmul from
// overflowing.
void armv6_h264_chroma_dc_dequant_idct(int16_t *block, int, int qmul) {
    int64_t a = block[0], b = block[16], c = block[32], d = block[48];
    int64_t e = a - b, a2 = a + b, f = c - d, c2 = c + d;
    block[0] = lane(((a2 + c2) * qmul) >> 7);
    block[16] = lane(((e + f) * qmul) >> 7);
    block[32] = lane(((a2 - c2) * qmul) >> 7);
    block[48] = lane(((e - f) * qmul) >> 7);
}

void armv6_h264_luma_dc_dequant_idct(int16_t *block, int, int qmul) {
    // Offsets of the DC values in block decoding order, where each 8x8 quarter holds four
    // consecutive blocks. Column 2 of row 1 is at 64 + 32 = 96, the start of block 6.
    static const int x_offset[4] = {0, 16, 64, 80}, y_offset[4] = {0, 32, 128, 160};
    int p[4][4], t[4][4];
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) p[j][i] = block[x_offset[i] + y_offset[j]];
    for (int j = 0; j < 4; j++) hadamard4(p[j][0], p[j][1], p[j][2], p[j][3], t[j]);
    for (int i = 0; i < 4; i++) {
        int out[4];
        hadamard4(t[0][i], t[1][i], t[2][i], t[3][i], out);
        // Results return to the offsets they came from, rounded this time: a lone DC of 10 with
        // qmul 256 gives 10 in the sixteen places.
        for (int j = 0; j < 4; j++)
            block[x_offset[i] + y_offset[j]] = lane((out[j] * static_cast<int64_t>(qmul) + 128) >> 8);
    }
}

void armv6_h264_idct4_add(uint8_t *dst, const int16_t *block, int stride) {
    int16_t t[16];
    for (int r = 0; r < 4; r++) {
        int out[4];
        const int16_t *c = block + 4 * r;
        // Adding 32 to the first coefficient rounds the whole block, because that value reaches
        // every output of both passes with weight 1. With 64 as the sole coefficient the first row
        // becomes 96, and 96 >> 6 adds 1 to each sample.
        core4(c[0] + (r == 0 ? 32 : 0), c[1], c[2], c[3], out);
        for (int k = 0; k < 4; k++) t[4 * r + k] = lane(out[k]);
    }
    for (int col = 0; col < 4; col++) {
        int out[4];
        core4(t[col], t[4 + col], t[8 + col], t[12 + col], out);
        for (int k = 0; k < 4; k++)
            dst[k * stride + col] = clip1(dst[k * stride + col] + (lane(out[k]) >> 6));
    }
}

// Residual of 8 columns by 4 rows, with coefficients stored 8 per row. The row pass overwrites
// `block`, which is not cleared afterwards. A lone DC of 64 gives 512 after the rows and adds 11
// to each sample.
void armv6_idct84_add(uint8_t *dst, int stride, int16_t *block) {
    for (int r = 0; r < 4; r++) idct8_rows(block + 8 * r);
    for (int col = 0; col < 8; col++) idct4_cols_add(block + col, 8, dst + col, stride);
}

// The counterpart of 4 columns by 8 rows, with coefficients packed 4 per row. Its passes split the
// scale differently, but the level agrees: a lone DC of 64 gives 724 after the rows, and (724 +
// 32) >> 6 is again 11.
void armv6_idct48_add(uint8_t *dst, int stride, int16_t *block) {
    for (int r = 0; r < 8; r++) idct4_rows(block + 4 * r);
    for (int col = 0; col < 4; col++) {
        int out[8];
        idct8_cols(block + col, 4, out);
        for (int k = 0; k < 8; k++) dst[k * stride + col] = clip1(dst[k * stride + col] + out[k]);
    }
}

void armv6_h264_pred4x4_vertical(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    fill4(src, stride, [&](int x, int) { return e.top(x); });
}
void armv6_h264_pred4x4_horizontal(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    fill4(src, stride, [&](int, int y) { return e.left(y); });
}
void armv6_h264_pred4x4_dc(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    // Starts at half of the divisor 8 for rounding. The four samples above and the four to the
    // left are read unconditionally, so they must exist.
    int sum = 4;
    for (int k = 0; k < 4; k++) sum += e.top(k) + e.left(k);
    fill4(src, stride, [&](int, int) { return sum >> 3; });
}
void armv6_h264_pred4x4_down_left(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    fill4(src, stride, [&](int x, int y) {
        // The last corner would need top(8), which does not exist; top(7) takes its place and so
        // counts three times.
        return x == 3 && y == 3 ? (e.top(6) + 3 * e.top(7) + 2) >> 2
                                : avg3(e.top(x + y), e.top(x + y + 1), e.top(x + y + 2));
    });
}
void armv6_h264_pred4x4_down_right(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    // p(-1, -1) is both top(-1) and left(-1).
    auto top = [&](int x) { return x < 0 ? e.left(-1) : e.top(x); };
    fill4(src, stride, [&](int x, int y) {
        // The value depends on x - y alone. Next to the main diagonal the index reaches -1, the
        // corner sample; at x = 3, y = 0 the samples are top(1) to top(3).
        if (x > y) return avg3(top(x - y - 2), top(x - y - 1), top(x - y));
        if (x < y) return avg3(e.left(y - x - 2), e.left(y - x - 1), e.left(y - x));
        return avg3(e.top(0), e.left(-1), e.left(0));
    });
}
void armv6_h264_pred4x4_vertical_right(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    auto top = [&](int x) { return x < 0 ? e.left(-1) : e.top(x); };
    fill4(src, stride, [&](int x, int y) {
        // z sorts the positions: even values from 0 lie between two samples, odd ones on a sample,
        // and negative ones take from the left column. At x = 1, y = 2, z and k are 0 and the
        // result averages the corner with top(0). No index falls below -1.
        int z = 2 * x - y, k = x - (y >> 1);
        if (z >= 0 && (z & 1) == 0) return avg2(top(k - 1), top(k));
        if (z >= 0) return avg3(top(k - 2), top(k - 1), top(k));
        if (z == -1) return avg3(e.left(0), e.left(-1), e.top(0));
        // Reached at x = 0 for y = 2 and y = 3; the first of them still uses the corner through
        // left(-1).
        return avg3(e.left(y - 1), e.left(y - 2), e.left(y - 3));
    });
}
void armv6_h264_pred4x4_horizontal_down(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    auto top = [&](int x) { return x < 0 ? e.left(-1) : e.top(x); };
    fill4(src, stride, [&](int x, int y) {
        // The vertical-right scheme with x and y exchanged, so the left column takes the main part
        // and the row above fills positions 2 and 3 of the first row.
        int z = 2 * y - x, k = y - (x >> 1);
        if (z >= 0 && (z & 1) == 0) return avg2(e.left(k - 1), e.left(k));
        if (z >= 0) return avg3(e.left(k - 2), e.left(k - 1), e.left(k));
        if (z == -1) return avg3(e.left(0), e.left(-1), e.top(0));
        return avg3(top(x - 1), top(x - 2), top(x - 3));
    });
}
void armv6_h264_pred4x4_vertical_left(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    fill4(src, stride, [&](int x, int y) {
        // Each pair of rows moves one sample further right. The highest index is 3 + 1 + 2 = 6, so
        // three samples of top_right are used.
        int k = x + (y >> 1);
        return (y & 1) == 0 ? avg2(e.top(k), e.top(k + 1)) : avg3(e.top(k), e.top(k + 1), e.top(k + 2));
    });
}
void armv6_h264_pred4x4_horizontal_up(uint8_t *src, const uint8_t *top_right, int stride) {
    Edge4 e{src, top_right, stride};
    fill4(src, stride, [&](int x, int y) {
        int z = x + 2 * y, k = y + (x >> 1);
        // The direction runs off the lower end of the left column. Past z = 5 its last sample is
        // repeated, and at z = 5 that sample stands in for the absent left(4).
        if (z > 5) return e.left(3);
        if (z == 5) return (e.left(2) + 3 * e.left(3) + 2) >> 2;
        if ((z & 1) == 0) return avg2(e.left(k), e.left(k + 1));
        return avg3(e.left(k), e.left(k + 1), e.left(k + 2));
    });
}

void armv6_h264_pred16x16_dc(uint8_t *src, int stride) {
    // 16 is half of the divisor 32, the number of neighbours. Both edges are read unconditionally.
    int sum = 16;
    for (int k = 0; k < 16; k++) sum += src[k - stride] + src[k * stride - 1];
    fill_square(src, stride, 16, sum >> 5);
}
void armv6_h264_pred16x16_horizontal(uint8_t *src, int stride) {
    for (int y = 0; y < 16; y++) std::fill(src + y * stride, src + y * stride + 16, src[y * stride - 1]);
}
void armv6_h264_pred16x16_vertical(uint8_t *src, int stride) {
    for (int y = 0; y < 16; y++) std::copy(src - stride, src - stride + 16, src + y * stride);
}
void armv6_h264_pred16x16_plane(uint8_t *src, int stride) {
    plane(src, stride, 16, 5, 6);
}

void armv6_h264_pred8x8_dc(uint8_t *src, int stride) {
    auto top = [&](int from) {
        return src[from - stride] + src[from + 1 - stride] + src[from + 2 - stride] + src[from + 3 - stride];
    };
    auto left = [&](int from) {
        return src[from * stride - 1] + src[(from + 1) * stride - 1] + src[(from + 2) * stride - 1] +
               src[(from + 3) * stride - 1];
    };
    // The quarters on the main diagonal average both edges. The upper right uses just the row
    // above it and the lower left just the column beside it, with four samples and a shift of 2.
    // They are computed before the block is overwritten.
    const int quarter[4] = {(top(0) + left(0) + 4) >> 3, (top(4) + 2) >> 2, (left(4) + 2) >> 2,
                            (top(4) + left(4) + 4) >> 3};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) src[y * stride + x] = static_cast<uint8_t>(quarter[(y / 4) * 2 + x / 4]);
}
void armv6_h264_pred8x8_horizontal(uint8_t *src, int stride) {
    for (int y = 0; y < 8; y++) std::fill(src + y * stride, src + y * stride + 8, src[y * stride - 1]);
}
void armv6_h264_pred8x8_vertical(uint8_t *src, int stride) {
    for (int y = 0; y < 8; y++) std::copy(src - stride, src - stride + 8, src + y * stride);
}
void armv6_h264_pred8x8_plane(uint8_t *src, int stride) {
    plane(src, stride, 8, 34, 6);
}

// Fills the table; it has to run before a kernel is called through `k`. The positions are a
// contract with the callers: chroma_put goes from width 8 down to 4 and 2.
void armv6_h264_install(H264LibKernels *k) {
    k->qpel4_h_put = armv6_h264_qpel4_h_lowpass_put;
    k->qpel4_v_put = armv6_h264_qpel4_v_lowpass_put;
    k->qpel4_hv_put = armv6_h264_qpel4_hv_lowpass_put;
    k->qpel4_h_avg = armv6_h264_qpel4_h_lowpass_avg;
    k->qpel4_v_avg = armv6_h264_qpel4_v_lowpass_avg;
    k->qpel4_hv_avg = armv6_h264_qpel4_hv_lowpass_avg;
    k->chroma_put[0] = armv6_h264_chroma_mc8_put;
    k->chroma_put[1] = armv6_h264_chroma_mc4_put;
    k->chroma_put[2] = armv6_h264_chroma_mc2_put;
    k->chroma_avg = armv6_h264_chroma_mc_avg;
    k->chroma_dc_dequant_idct = armv6_h264_chroma_dc_dequant_idct;
    k->luma_dc_dequant_idct = armv6_h264_luma_dc_dequant_idct;
    k->idct4_add = armv6_h264_idct4_add;
    // The order is the mode number by which an entry is picked, so entries must not be rearranged.
    const H264Pred4x4 pred4x4[9] = {armv6_h264_pred4x4_vertical,
                                    armv6_h264_pred4x4_horizontal,
                                    armv6_h264_pred4x4_dc,
                                    armv6_h264_pred4x4_down_left,
                                    armv6_h264_pred4x4_down_right,
                                    armv6_h264_pred4x4_vertical_right,
                                    armv6_h264_pred4x4_horizontal_down,
                                    armv6_h264_pred4x4_vertical_left,
                                    armv6_h264_pred4x4_horizontal_up};
    std::copy(pred4x4, pred4x4 + 9, k->pred4x4);
    k->pred16x16[0] = armv6_h264_pred16x16_vertical;
    k->pred16x16[1] = armv6_h264_pred16x16_horizontal;
    k->pred16x16[2] = armv6_h264_pred16x16_dc;
    k->pred16x16[3] = armv6_h264_pred16x16_plane;
    // The 8x8 modes start with DC, while the 16x16 modes have it at index 2; a mode number cannot
    // be carried from one array to the other.
    k->pred8x8[0] = armv6_h264_pred8x8_dc;
    k->pred8x8[1] = armv6_h264_pred8x8_horizontal;
    k->pred8x8[2] = armv6_h264_pred8x8_vertical;
    k->pred8x8[3] = armv6_h264_pred8x8_plane;
}
