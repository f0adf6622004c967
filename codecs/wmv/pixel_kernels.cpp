// Clip table, range and intensity mapping, edge filters, overlap smoothing and resampling.

#include "codecs/wmv/pixel_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "codecs/wmv/context.h"

namespace {
uint8_t clamp_byte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void map_plane(uint8_t *plane, size_t count, const uint8_t *table) {
    for (size_t i = 0; i < count; ++i) plane[i] = table[plane[i]];
}

// One position of the in-loop filters: p points at P1, step goes across the edge. Returns false
// when the position fails the segment test.
bool loop_position(uint8_t *p, int step, int threshold, bool segment) {
    // P[4] and P[5] lie on either side of the edge. a0 measures the step across it, a1 and a2 the
    // activity on each side, and the correction grows with the excess of a0 over the smaller of
    // these. With 100 before the edge, 110 after it and threshold 10, a0 is 34 >> 3 = 4 and d is
    // 2, so the pair becomes 102 and 108.
    int P[9];
    for (int i = 1; i <= 8; ++i) P[i] = p[(i - 1) * step];
    int diff = P[4] - P[5];
    int clip = std::abs(diff) >> 1;
    int raw0 = 2 * (P[3] - P[6]) - 5 * diff + 4;
    int a0 = raw0 >> 3;
    int a1 = (2 * (P[1] - P[4]) - 5 * (P[2] - P[3]) + 4) >> 3;
    int a2 = (2 * (P[5] - P[8]) - 5 * (P[6] - P[7]) + 4) >> 3;
    int a3 = std::min(std::abs(a1), std::abs(a2));
    if (segment) {
        if (clip == 0 || a0 == 0 || std::abs(a0) >= threshold || std::abs(a0) <= a3) return false;
        // Equal signs mean no correction, yet the result is true, so the rest of the segment is
        // still tried.
        if ((a0 < 0) == (diff < 0)) return true;
    } else {
        if (clip == 0 || (raw0 < 0) == (diff < 0) || std::abs(a0) >= threshold || std::abs(a0) <= a3)
            return true;
    }
    // The limit of half the difference keeps the two pixels from crossing. Both results stay
    // between the old values, so they need no clamping.
    int d = std::min((5 * (std::abs(a0) - a3)) >> 3, clip);
    if (d == 0) return true;
    if (P[4] < P[5]) d = -d;
    p[3 * step] = uint8_t(P[4] - d);
    p[4 * step] = uint8_t(P[5] + d);
    return true;
}

void loop_simple(uint8_t *first, int across, int along, int threshold, int length) {
    for (int i = 0; i < length; ++i) loop_position(first + i * along, across, threshold, false);
}

// The third position of each group of four decides for the group: if it fails, the other three are
// left alone. If it passes, they still apply their own tests. Positions beyond the last full group
// are not filtered.
void loop_segments(uint8_t *first, int across, int along, int threshold, int length) {
    for (int s = 0; s + 4 <= length; s += 4) {
        uint8_t *base = first + s * along;
        if (!loop_position(base + 2 * along, across, threshold, true)) continue;
        for (int i : {0, 1, 3}) loop_position(base + i * along, across, threshold, true);
    }
}

// p5 is the first pixel after the edge; five pixels before it and four after it are read as well.
// All ten are copied first, so the writes do not affect later terms.
void x8_position(uint8_t *p5, int step, int q) {
    int P[10];
    for (int i = 0; i < 10; ++i) P[i] = p5[(i - 5) * step];
    int ql = (q + 10) >> 3;
    auto flat = [&](int a, int b) { return std::abs(P[a] - P[b]) <= ql ? 1 : 0; };
    int n = flat(1, 2) + flat(2, 3) + flat(3, 4) + flat(4, 5);
    // The five outer pairs count only if one of the four pairs up to the edge is flat. The strong
    // filter needs six flat pairs of nine.
    if (n > 0) n += flat(0, 1) + flat(5, 6) + flat(6, 7) + flat(7, 8) + flat(8, 9);
    int lo = P[1], hi = P[1];
    for (int i = 2; i <= 8; ++i) {
        lo = std::min(lo, P[i]);
        hi = std::max(hi, P[i]);
    }
    if (n >= 6 && hi - lo < 2 * q) {
        // Replaces the four pixels P[3] to P[6] with blends anchored on P[2] and P[7]; the weights
        // of each add up to 8. A step from 100 to 108 at q = 10 becomes 101, 102, 106, 107.
        p5[-2 * step] = uint8_t((4 * P[2] + 3 * P[3] + P[7] + 4) >> 3);
        p5[-1 * step] = uint8_t((3 * P[4] + 3 * P[2] + 2 * P[7] + 4) >> 3);
        p5[0] = uint8_t((3 * P[5] + 2 * P[2] + 3 * P[7] + 4) >> 3);
        p5[step] = uint8_t((P[2] + 3 * P[6] + 4 * P[7] + 4) >> 3);
        return;
    }
    int a0 = (2 * (P[3] - P[6]) - 5 * (P[4] - P[5]) + 4) >> 3;
    if (std::abs(a0) >= q) return;
    int m = std::min(std::abs((2 * (P[1] - P[4]) - 5 * (P[2] - P[3]) + 4) >> 3),
                     std::abs((2 * (P[5] - P[8]) - 5 * (P[6] - P[7]) + 4) >> 3));
    if (m >= std::abs(a0)) return;
    int D = (P[4] - P[5]) / 2;
    int d;
    if (D > 0) {
        if (a0 >= 0) return;
        d = std::min((5 * (std::abs(a0) - m)) >> 3, D);
    } else if (D < 0) {
        if (a0 < 0) return;
        // The added 7 makes the shift of a negative value round towards zero, as the positive
        // branch does: an excess of 4 gives (-20 + 7) >> 3 = -2, against 20 >> 3 = 2.
        d = std::max((5 * (m - std::abs(a0)) + 7) >> 3, D);
    } else {
        return;
    }
    p5[-step] = uint8_t(P[4] - d);
    p5[0] = uint8_t(P[5] + d);
}

// Smooths four samples across an edge that lies between x1 and x2. The weights in each line add up
// to 8, so flat input is unchanged. With r = 1, the samples 0, 0, 8, 8 become 1, 2, 6, 7. Callers
// alternate r between 1 and 0 along the edge, which varies the rounding.
void overlap4(int x0, int x1, int x2, int x3, int r, int *y) {
    y[0] = (7 * x0 + x3 + 3 + r) >> 3;
    y[1] = (-x0 + 7 * x1 + x2 + x3 + 4 - r) >> 3;
    y[2] = (x0 + x1 + 7 * x2 - x3 + 3 + r) >> 3;
    y[3] = (x0 + 7 * x3 + 4 - r) >> 3;
}

// Reads sample i of a line with the ends mirrored.
int mirrored(const std::vector<int> &s, int i) {
    // Index -1 reads sample 0 and index n reads sample n - 1. One reflection is applied, so the
    // line must be at least as long as the overshoot; up2 reaches two samples out and needs n of 4
    // or more.
    int n = int(s.size());
    if (i < 0) i = -1 - i;
    if (i >= n) i = 2 * n - 1 - i;
    return s[size_t(i)];
}

void down2(uint8_t *dst, const uint8_t *src, int n, int step, int round) {
    // Called per row and column of a plane: the line buffer keeps its capacity between calls.
    thread_local std::vector<int> s;
    // The whole line is copied before any output is written, so dst and src may be the same line.
    s.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[size_t(i)] = src[i * step];
    for (int k = 0; k < n / 2; ++k) {
        int i = 2 * k;
        int v = 70 * (mirrored(s, i) + mirrored(s, i + 1)) + 5 * (mirrored(s, i - 1) + mirrored(s, i + 2)) -
                11 * (mirrored(s, i - 2) + mirrored(s, i + 3));
        // The weights add up to 128, hence the shift by 7. Results stay at the even positions and
        // the odd ones are cleared, which is the spacing up2 reads from.
        dst[i * step] = clamp_byte((v + round) >> 7);
        dst[(i + 1) * step] = 0;
    }
}

void up2(uint8_t *dst, const uint8_t *src, int n, int step, int round) {
    thread_local std::vector<int> x;
    x.resize(static_cast<size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) x[size_t(k)] = src[2 * k * step];
    for (int k = 0; k < n / 2; ++k) {
        // The weights add up to 32. The even output leans towards the previous stored sample and
        // the odd one towards the next, so the pair sits evenly around x[k].
        int even = 6 * mirrored(x, k - 1) + 28 * x[size_t(k)] - 3 * mirrored(x, k + 1) + mirrored(x, k + 2);
        int odd = mirrored(x, k - 2) - 3 * mirrored(x, k - 1) + 28 * x[size_t(k)] + 6 * mirrored(x, k + 1);
        dst[2 * k * step] = clamp_byte((even + round) >> 5);
        dst[(2 * k + 1) * step] = clamp_byte((odd + round) >> 5);
    }
}
}  // namespace

// The returned pointer is to the middle of the table, so it takes indices from -5120 to 5119: -3
// gives 0 and 300 gives 255. The once flag lets several threads ask for it at the same time.
const uint8_t *wmvdec_build_clip_table() {
    static uint8_t storage[10240];
    static std::once_flag built;
    std::call_once(built, [] {
        for (int i = -5120; i < 5120; ++i) storage[i + 5120] = clamp_byte(i);
    });
    return storage + 5120;
}

// Brings the reference planes to the range of the current picture, in place and over the full
// stride. Reducing maps 200 to 164 and expanding maps it back to 200, while 201 also returns as
// 200 because the low bit is lost. Recording the new state at the end makes a repeated call do
// nothing.
void wmvdec_range_adjust_reference(wmvdec_ctx *ctx) {
    if (ctx->rangeredfrm_ref == ctx->rangeredfrm) return;
    uint8_t table[256];
    for (int x = 0; x < 256; ++x)
        table[x] = ctx->rangeredfrm ? uint8_t((x >> 1) + 64) : clamp_byte(2 * x - 128);
    map_plane(ctx->ref_y, size_t(ctx->y_stride) * ctx->y_plane_rows, table);
    map_plane(ctx->ref_u, size_t(ctx->uv_stride) * ctx->uv_plane_rows, table);
    map_plane(ctx->ref_v, size_t(ctx->uv_stride) * ctx->uv_plane_rows, table);
    ctx->rangeredfrm_ref = ctx->rangeredfrm;
}

void wmvdec_intensity_tables(int lumscale, int lumshift, uint8_t luma[256], uint8_t chroma[256]) {
    // lumscale 32 gives 64, a gain of one. lumscale 0 selects inversion: the luma result is 255 -
    // i - 2 * lumshift before clamping, as 16320 is 255 * 64.
    int scale = lumscale ? lumscale + 32 : -64;
    int offset = lumscale ? lumshift * 64 : 16320 - 128 * lumshift;
    for (int i = 0; i < 256; ++i) {
        luma[i] = clamp_byte((scale * i + offset + 32) >> 6);
        // Chroma is scaled around 128 and takes no shift; 8192 is 128 * 64 and restores the
        // centre.
        chroma[i] = clamp_byte((scale * (i - 128) + 8192 + 32) >> 6);
    }
}

void wmvdec_intensity_compensate(wmvdec_ctx *ctx) {
    // An intra picture does not reset intensity_comp, so the flag may stem from an earlier P
    // picture; the type test keeps it from being applied again.
    if (ctx->ptype_coded == 0 || !ctx->intensity_comp) return;
    // Turns the six-bit value into a signed one, 60 into -4. The planes are mapped in place and
    // nothing records it, so this must run once per picture.
    if (ctx->lumshift > 31) ctx->lumshift -= 64;
    uint8_t luma[256], chroma[256];
    wmvdec_intensity_tables(ctx->lumscale, ctx->lumshift, luma, chroma);
    map_plane(ctx->ref_y, size_t(ctx->y_stride) * ctx->y_plane_rows, luma);
    map_plane(ctx->ref_u, size_t(ctx->uv_stride) * ctx->uv_plane_rows, chroma);
    map_plane(ctx->ref_v, size_t(ctx->uv_stride) * ctx->uv_plane_rows, chroma);
}

// The block sum over 8, rounded, is divided by dc_step: a flat block of 128 with step 8 gives 1024
// / 8 = 128. A zero step yields 0.
int32_t wmvdec_block_dc_estimate(const uint8_t *pixels, int stride, int dc_step) {
    uint32_t sum = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) sum += pixels[r * stride + c];
    return dc_step ? int32_t((sum + 4) >> 3) / dc_step : 0;
}

void wmvdec_loop_filter_h_simple(uint8_t *p, int stride, int threshold, int length) {
    loop_simple(p - 4 * stride, stride, 1, threshold, length);
}

// Here p lies five pixels before the edge, unlike the horizontal variants, where p is the first
// pixel after it.
void wmvdec_loop_filter_v_simple(uint8_t *p, int stride, int threshold, int length) {
    loop_simple(p + 1, 1, stride, threshold, length);
}

void wmvdec_loop_filter_h(uint8_t *p, int stride, int threshold, int length) {
    loop_segments(p - 4 * stride, stride, 1, threshold, length);
}

void wmvdec_loop_filter_v(uint8_t *p, int stride, int threshold, int length) {
    loop_segments(p + 1, 1, stride, threshold, length);
}

// All horizontal edges are filtered before the vertical ones, which then read the filtered pixels;
// swapping the loops would change the output. The picture border is not an edge, so both start at
// 8.
void wmvdec_loop_filter_plane(uint8_t *plane, int stride, int width, int height, int threshold) {
    for (int y = 8; y < height; y += 8) wmvdec_loop_filter_h(plane + y * stride, stride, threshold, width);
    for (int x = 8; x < width; x += 8) wmvdec_loop_filter_v(plane + x - 5, stride, threshold, height);
}

void wmvdec_loop_filter_picture(wmvdec_ctx *ctx, uint8_t *y, uint8_t *u, uint8_t *v) {
    wmvdec_loop_filter_plane(y, ctx->y_stride, 16 * ctx->mb_width, 16 * ctx->mb_height, ctx->pquant);
    wmvdec_loop_filter_plane(u, ctx->uv_stride, 8 * ctx->mb_width, 8 * ctx->mb_height, ctx->pquant);
    wmvdec_loop_filter_plane(v, ctx->uv_stride, 8 * ctx->mb_width, 8 * ctx->mb_height, ctx->pquant);
}

int wmvdec_overlap_filter_v(int16_t *samples, int pitch) {
    int y[4] = {};
    for (int row = 0; row < 8; ++row) {
        int16_t *s = samples + row * pitch;
        overlap4(s[-2], s[-1], s[0], s[1], (row & 1) ? 0 : 1, y);
        s[-2] = int16_t(y[0]);
        s[-1] = int16_t(y[1]);
        s[0] = int16_t(y[2]);
        s[1] = int16_t(y[3]);
    }
    return y[3];
}

// Works across the edge between two blocks and leaves their samples unchanged. With both intra it
// writes picture rows -2 to 5; rows 6 and 7 of the lower block wait for the next call, where that
// block is the upper one.
void wmvdec_overlap_filter_h(const int16_t *upper, const int16_t *lower, int pitch, uint8_t *picture,
                             int picture_stride, int upper_intra, int lower_intra) {
    auto put = [&](int row, int col, int value) {
        picture[row * picture_stride + col] = clamp_byte(value + 128);
    };
    if (upper_intra && lower_intra) {
        for (int c = 0; c < 8; ++c) {
            int y[4];
            overlap4(upper[6 * pitch + c], upper[7 * pitch + c], lower[c], lower[pitch + c], (c & 1) ? 0 : 1,
                     y);
            for (int k = 0; k < 4; ++k) put(k - 2, c, y[k]);
        }
        for (int r = 2; r <= 5; ++r)
            for (int c = 0; c < 8; ++c) put(r, c, lower[r * pitch + c]);
    } else if (upper_intra) {
        for (int r = 6; r <= 7; ++r)
            for (int c = 0; c < 8; ++c) put(r - 8, c, upper[r * pitch + c]);
    } else if (lower_intra) {
        for (int r = 0; r <= 5; ++r)
            for (int c = 0; c < 8; ++c) put(r, c, lower[r * pitch + c]);
    }
}

// Smooths vertical edges first, then horizontal ones on that result, and finally writes the
// pixels. A null intra map treats all blocks as intra. Blocks that are not intra are neither
// smoothed nor written. Width and height must be multiples of 8, as whole blocks are processed.
void wmvdec_overlap_smooth_plane(int16_t *samples, int pitch, int width, int height, uint8_t *picture,
                                 int picture_stride, const uint8_t *intra) {
    const size_t blocks_w = size_t(width / 8);
    auto is_intra = [&](int x, int y) {
        return !intra || intra[size_t(y / 8) * blocks_w + size_t(x / 8)] != 0;
    };
    for (int by = 0; by < height; by += 8)
        for (int x = 8; x < width; x += 8)
            if (is_intra(x - 8, by) && is_intra(x, by))
                wmvdec_overlap_filter_v(samples + by * pitch + x, pitch);
    for (int y = 8; y < height; y += 8)
        for (int bx = 0; bx < width; bx += 8) {
            if (!is_intra(bx, y - 8) || !is_intra(bx, y)) continue;
            for (int x = bx; x < bx + 8; ++x) {
                int16_t *s = samples + y * pitch + x;
                int out[4];
                overlap4(s[-2 * pitch], s[-pitch], s[0], s[pitch], (x & 1) ? 0 : 1, out);
                s[-2 * pitch] = int16_t(out[0]);
                s[-pitch] = int16_t(out[1]);
                s[0] = int16_t(out[2]);
                s[pitch] = int16_t(out[3]);
            }
        }
    for (int by = 0; by < height; by += 8)
        for (int bx = 0; bx < width; bx += 8) {
            if (!is_intra(bx, by)) continue;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    picture[y * picture_stride + x] = clamp_byte(samples[y * pitch + x] + 128);
        }
}

void wmvdec_x8_deblock_h(uint8_t *dst, int stride, int q) {
    for (int c = 0; c < 8; ++c) x8_position(dst + c, stride, q);
}

void wmvdec_x8_deblock_v(uint8_t *dst, int stride, int q) {
    for (int r = 0; r < 8; ++r) x8_position(dst + r * stride, 1, q);
}

// The roundings differ by direction: an exact half goes down here with 63 and up in the horizontal
// pass with 64.
void wmvdec_resample_down_v(uint8_t *dst, const uint8_t *src, int, int n, int stride) {
    down2(dst, src, n, stride, 63);
}

void wmvdec_resample_down_h(uint8_t *dst, const uint8_t *src, int, int n) {
    down2(dst, src, n, 1, 64);
}

// The opposite of the reduction: a half goes up vertically with 16 and down horizontally with 15.
void wmvdec_resample_up_v(uint8_t *dst, const uint8_t *src, int, int n, int stride) {
    up2(dst, src, n, stride, 16);
}

void wmvdec_resample_up_h(uint8_t *dst, const uint8_t *src, int, int n) {
    up2(dst, src, n, 1, 15);
}
