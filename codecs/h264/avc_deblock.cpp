// The in-loop deblocking filter of the H.264 decoder, luma plane only: boundary strengths from
// the macroblock records, then the standard's normal and strong filters edge by edge.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "codecs/h264/avc_decoder.h"
#include "codecs/h264/avc_samples.h"

namespace {

// Smooths block edges of a finished picture in place. While macroblocks decode,
// avcdec_set_filter_info stores one record each with quantisers, offsets and switched-off edges.
// Once the picture is complete, avcdec_deblock_picture joins those records with the stored motion
// and coefficient counts into a strength per 4x4 edge, then runs the line filters. The strength
// picks the filter: 0 none, 1 to 3 a correction limited by tc0_table, 4 the averaging filters.
// Records, motion and counts must therefore stay untouched between decoding a macroblock and the
// picture pass.
const uint8_t alpha_table[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                 0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                 15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
// Both threshold tables are zero below index 16. The filters compare with >=, so a zero threshold
// rejects every line and low quantisers get no filtering.
const uint8_t beta_table[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                                2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                                11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Row is the clamped index_a, column is bs - 1: row 40 with bs 2 gives 5. Strength 4 has no
// column, so callers pass 0 for it.
const uint8_t tc0_table[52][3] = {
    {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},    {0, 0, 1},    {0, 0, 1},   {0, 0, 1},  {0, 1, 1},  {0, 1, 1},   {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},    {1, 1, 1},    {1, 1, 2},   {1, 1, 2},  {1, 1, 2},  {1, 1, 2},   {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},    {2, 2, 4},    {2, 3, 4},   {2, 3, 4},  {3, 3, 5},  {3, 4, 6},   {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},    {4, 6, 9},    {5, 7, 10},  {6, 8, 11}, {6, 8, 13}, {7, 10, 14}, {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

// Records lie in raster order without a border, so addr must be a macroblock inside the picture.
AvcMbFilterInfo &info(AvcDecContext *ctx, int32_t addr) {
    return reinterpret_cast<AvcMbFilterInfo *>(ctx->filter_info_first)[addr];
}

// 24 counts per macroblock, luma first. The grid has one spare row above and one spare column at
// the left: with mb_width 20, macroblock (0, 0) is entry 22.
const uint8_t *totals(AvcDecContext *ctx, int mb_x, int mb_y) {
    return ctx->pic_total_coeff + 24 * ((mb_y + 1) * (ctx->mb_width + 1) + mb_x + 1);
}

// 128 bytes per macroblock: 16 blocks in decoding order, each four int16 values, x, y, 0 and the
// reference. The grid is the one totals uses.
const int16_t *motion(AvcDecContext *ctx, int mb_x, int mb_y) {
    return reinterpret_cast<const int16_t *>(ctx->pic_mv +
                                             128 * ((mb_y + 1) * (ctx->mb_width + 1) + mb_x + 1));
}

// One line across an edge: p[-k * step] is p(k-1), p[k * step] is q(k).
void filter_line(uint8_t *q, int step, int bs, int alpha, int beta, int tc0) {
    // All eight samples are copied before any write, so every formula below works on the values
    // from before this line was filtered.
    int p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
    int q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
    // A step of alpha or more, or a side that is itself rough, counts as picture content and
    // stays.
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
    bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
    if (bs < 4) {
        // Each smooth side widens the limit by one. With p at 60, q at 68 and tc0 1, tc is 3 and
        // delta is (32 - 8 + 4) >> 3 = 3, giving p0 63 and q0 65.
        int tc = tc0 + ap + aq;
        int delta = std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
        q[-step] = avcdec_clip1(p0 + delta);
        q[0] = avcdec_clip1(q0 - delta);
        // The second sample moves by at most tc0, so 60 becomes 61 in the same example. The target
        // lies between valid samples, which is why no clip to 0..255 is needed.
        if (ap)
            q[-2 * step] =
                static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
        if (aq)
            q[step] =
                static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
        return;
    }
    // The long filter also needs a small step across the edge: alpha 40 demands a difference below
    // 12.
    bool strong = std::abs(p0 - q0) < (alpha >> 2) + 2;
    // Each side chooses for itself, so one may change three samples while the other changes only
    // the one next to the edge.
    if (ap && strong) {
        q[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && strong) {
        q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Strength of the edge between block b (at x, y of the current macroblock) and its neighbour.
int strength(AvcDecContext *ctx, int mb_x, int mb_y, int x, int y, bool vertical) {
    const AvcMbFilterInfo &cur = info(ctx, mb_y * ctx->mb_width + mb_x);
    bool mb_edge = vertical ? x == 0 : y == 0;
    int nmb_x = mb_x, nmb_y = mb_y, nx = x, ny = y;
    // Stepping left or up from block 0 lands in block 3 of the neighbouring macroblock.
    if (vertical) {
        nx = x - 1;
        if (nx < 0) nx = 3, nmb_x--;
    } else {
        ny = y - 1;
        if (ny < 0) ny = 3, nmb_y--;
    }
    if (nmb_x < 0 || nmb_y < 0) return 0;
    const AvcMbFilterInfo &other = info(ctx, nmb_y * ctx->mb_width + nmb_x);
    // Intra on either side outranks the tests below: 4 on the macroblock's border, 3 inside it.
    // The tests run from strongest to weakest, so their order decides the result.
    if (cur.kind == 2 || other.kind == 2) return mb_edge ? 4 : 3;
    // Only luma counts are looked up, as avcdec_blk_at yields a luma block index; chroma
    // coefficients do not raise the strength.
    if (totals(ctx, mb_x, mb_y)[avcdec_blk_at(x, y)] || totals(ctx, nmb_x, nmb_y)[avcdec_blk_at(nx, ny)])
        return 2;
    const int16_t *a = motion(ctx, mb_x, mb_y) + 4 * avcdec_blk_at(x, y);
    const int16_t *b = motion(ctx, nmb_x, nmb_y) + 4 * avcdec_blk_at(nx, ny);
    if (a[3] != b[3]) return 1;
    // Vectors are in quarter samples, so 4 is one whole luma sample of difference.
    if (std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4) return 1;
    return 0;
}

// One chroma line across an edge: only p0 and q0 change.
void filter_chroma_line(uint8_t *q, int step, int bs, int alpha, int beta, int tc0) {
    int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
    if (bs < 4) {
        // Chroma has no test of the second samples, so the limit is a fixed tc0 + 1 and p1 and q1
        // are only read.
        int tc = tc0 + 1;
        int delta = std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
        q[-step] = avcdec_clip1(p0 + delta);
        q[0] = avcdec_clip1(q0 - delta);
    } else {
        // With p at 60 and q at 68 this gives 62 and 66.
        q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Maps a luma quantiser plus offset to the chroma quantiser. Below 30 it is unchanged; above, it
// grows more slowly: 30 gives 29 and 51 gives 39.
int chroma_qp_of(int index) {
    static const uint8_t high[] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    // The clamp also bounds the table access, since the 22 entries cover exactly 30 to 51.
    index = std::clamp(index, 0, 51);
    return index < 30 ? index : high[index - 30];
}

// The chroma edges of one macroblock with the strengths of the luma blocks they face.
void deblock_chroma(AvcDecContext *ctx, const AvcPicture *pic, int mx, int my, const AvcMbFilterInfo &f) {
    const int W = ctx->mb_width, cs = pic->chroma_stride;
    // At the picture's border the macroblock's own value fills in; the strengths there are 0, so
    // it has no effect.
    int qpc_left = mx > 0 ? info(ctx, my * W + mx - 1).qp_c : f.qp_c;
    int qpc_top = my > 0 ? info(ctx, (my - 1) * W + mx).qp_c : f.qp_c;
    for (int32_t origin : {pic->cb_origin, pic->cr_origin}) {
        uint8_t *mb = ctx->frame_store + origin + 8 * my * cs + 8 * mx;
        for (int dir = 0; dir < 2; dir++) {
            // Chroma is 8x8, so only luma block columns or rows 0 and 2 have a matching transform
            // edge, at chroma sample 2 * e, that is 0 and 4.
            for (int e = 0; e <= 2; e += 2) {
                int qpav = e == 0 ? ((dir == 0 ? qpc_left : qpc_top) + f.qp_c + 1) >> 1 : f.qp_c;
                int index_a = std::clamp(qpav + f.offset_a, 0, 51),
                    index_b = std::clamp(qpav + f.offset_b, 0, 51);
                int alpha = alpha_table[index_a], beta = beta_table[index_b];
                for (int k = 0; k < 8; k++) {
                    int b = dir == 0 ? avcdec_blk_at(e, k / 2) : avcdec_blk_at(k / 2, e);
                    int bs = dir == 0 ? f.bs_left[b] : f.bs_top[b];
                    if (bs == 0) continue;
                    int tc0 = bs < 4 ? tc0_table[index_a][bs - 1] : 0;
                    if (dir == 0) {
                        filter_chroma_line(mb + k * cs + 2 * e, 1, bs, alpha, beta, tc0);
                    } else {
                        filter_chroma_line(mb + 2 * e * cs + k, cs, bs, alpha, beta, tc0);
                    }
                }
            }
        }
    }
}

}  // namespace

bool avcdec_chroma_deblocking = false;

// Must run while the macroblock's slice is still current: it copies the slice's settings, which
// the next slice header overwrites, and compares slice_numbers with the running slice_counter.
void avcdec_set_filter_info(AvcDecContext *ctx, int intra, int qp) {
    AvcMbFilterInfo &f = info(ctx, ctx->mb_addr);
    f = AvcMbFilterInfo{};
    f.kind = static_cast<uint8_t>(intra ? 2 : 0);
    int idc = ctx->slice.disable_deblocking_filter_idc;
    // Only the low bit switches the filter off, so 1 disables it while 0 and 2 keep it on.
    f.filter_off = static_cast<uint8_t>(idc & 1);
    auto same_slice = [ctx](int32_t addr) { return ctx->slice_numbers[addr] == ctx->slice_counter; };
    // The mb_x test comes first so that the left address is looked up only when it exists. With
    // idc 2 an edge shared with another slice is dropped as well.
    f.left_off = static_cast<uint8_t>(ctx->mb_x == 0 || (idc == 2 && !same_slice(ctx->mb_addr - 1)));
    f.top_off =
        static_cast<uint8_t>(ctx->mb_y == 0 || (idc == 2 && !same_slice(ctx->mb_addr - ctx->mb_width)));
    f.qp = static_cast<uint8_t>(qp);
    // The stored index is biased by 12, so 12 means no shift: qp 35 then gives chroma 33.
    f.qp_c = static_cast<uint8_t>(chroma_qp_of(qp + ctx->chroma_qp_index - 12));
    f.offset_a = static_cast<int8_t>(2 * ctx->slice.slice_alpha_c0_offset_div2);
    f.offset_b = static_cast<int8_t>(2 * ctx->slice.slice_beta_offset_div2);
}

void avcdec_deblock_picture(AvcDecContext *ctx) {
    AvcPicture *pic = avcdec_current(ctx);
    if (!pic) return;
    const int W = ctx->mb_width, H = ctx->mb_height, ys = pic->y_stride;
    // Pass 1: every strength before any sample changes.
    for (int my = 0; my < H; my++) {
        for (int mx = 0; mx < W; mx++) {
            AvcMbFilterInfo &f = info(ctx, my * W + mx);
            std::memset(f.bs_left, 0, sizeof f.bs_left);
            std::memset(f.bs_top, 0, sizeof f.bs_top);
            if (f.filter_off || ctx->slice_numbers[my * W + mx] == -1) continue;
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    int b = avcdec_blk_at(x, y);
                    // The off flags concern the macroblock's outer edge only; inner edges still
                    // get a strength. Skipped entries stay 0 from the memset.
                    if (!(x == 0 && f.left_off))
                        f.bs_left[b] = static_cast<uint8_t>(strength(ctx, mx, my, x, y, true));
                    if (!(y == 0 && f.top_off))
                        f.bs_top[b] = static_cast<uint8_t>(strength(ctx, mx, my, x, y, false));
                }
            }
        }
    }
    // Pass 2: vertical edges, then horizontal edges, macroblock by macroblock.
    uint8_t *plane = ctx->frame_store + pic->y_origin;
    // Address order matters: each macroblock filters samples its left and upper neighbours have
    // already changed, and a different order would give different pictures.
    for (int my = 0; my < H; my++) {
        for (int mx = 0; mx < W; mx++) {
            const AvcMbFilterInfo &f = info(ctx, my * W + mx);
            if (f.filter_off || ctx->slice_numbers[my * W + mx] == -1) continue;
            int qp_left = mx > 0 ? info(ctx, my * W + mx - 1).qp : f.qp;
            int qp_top = my > 0 ? info(ctx, (my - 1) * W + mx).qp : f.qp;
            uint8_t *mb = plane + 16 * my * ys + 16 * mx;
            // Vertical edges come first, since the horizontal ones work on their output.
            for (int dir = 0; dir < 2; dir++) {
                for (int e = 0; e < 4; e++) {
                    // An outer edge uses the rounded mean of both quantisers: 30 and 33 give 32.
                    int qpav = e == 0 ? ((dir == 0 ? qp_left : qp_top) + f.qp + 1) >> 1 : f.qp;
                    int index_a = std::clamp(qpav + f.offset_a, 0, 51),
                        index_b = std::clamp(qpav + f.offset_b, 0, 51);
                    int alpha = alpha_table[index_a], beta = beta_table[index_b];
                    for (int s = 0; s < 4; s++) {
                        int b = dir == 0 ? avcdec_blk_at(e, s) : avcdec_blk_at(s, e);
                        int bs = dir == 0 ? f.bs_left[b] : f.bs_top[b];
                        if (bs == 0) continue;
                        int tc0 = bs < 4 ? tc0_table[index_a][bs - 1] : 0;
                        for (int k = 0; k < 4; k++) {
                            if (dir == 0) {
                                // A vertical edge is crossed sample by sample (step 1), a
                                // horizontal one row by row (step ys).
                                filter_line(mb + (4 * s + k) * ys + 4 * e, 1, bs, alpha, beta, tc0);
                            } else {
                                filter_line(mb + 4 * e * ys + 4 * s + k, ys, bs, alpha, beta, tc0);
                            }
                        }
                    }
                }
            }
            if (avcdec_chroma_deblocking) deblock_chroma(ctx, pic, mx, my, f);
        }
    }
}
