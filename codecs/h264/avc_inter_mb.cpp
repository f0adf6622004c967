// Inter macroblocks of P slices: partition syntax, motion-vector prediction, motion
// compensation with quarter-sample luma and eighth-sample chroma interpolation, and the residual.

#include <algorithm>
#include <cstring>

#include "codecs/h264/avc_cavlc.h"
#include "codecs/h264/avc_decoder.h"
#include "codecs/h264/avc_samples.h"
#include "codecs/h264/avc_transform.h"

namespace {

// coded_block_pattern of inter macroblocks by me(v) code (chroma format 4:2:0).
const int16_t cbp_inter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Rebuilds the inter macroblocks of a P slice, coded, skipped or lost. A coded one has its
// partitions and references parsed first; then each partition's vector is predicted from its
// neighbours, corrected by the coded difference and used at once to copy interpolated reference
// samples, after which the residual is added on top. Skipped and concealed macroblocks share a
// shorter path with no vector difference and no residual. The results go into pic_mv, which later
// macroblocks read as neighbours and the deblocking filter reads for its strengths. Parsing
// follows the bitstream, so reads cannot be reordered.
struct Mv {
    int x, y, ref;  // ref -1: intra or unavailable
    bool available;
};

// Working motion of one macroblock. An entry of cur means something only where decoded is true;
// pic_mv gets the motion once the macroblock is complete.
struct Inter {
    AvcDecContext *ctx;
    Mv cur[16];        // by raster 4x4 position (y * 4 + x) inside the macroblock
    bool decoded[16];  // raster positions whose motion is already known
    bool a, b, c, d;   // neighbour macroblocks available (same slice, decoded)
};

// The column test stops an address from wrapping into the next row. There is no lower bound test,
// so dy must be 0 or negative. Matching the running slice_counter means the macroblock belongs to
// this slice.
bool mb_available(const AvcDecContext *ctx, int dx, int dy) {
    int x = ctx->mb_x + dx, y = ctx->mb_y + dy;
    if (x < 0 || y < 0 || x >= ctx->mb_width) return false;
    return ctx->slice_numbers[y * ctx->mb_width + x] == ctx->slice_counter;
}

// Same layout as the deblocking filter reads: 16 blocks in decoding order with x, y, 0 and
// reference. The spare row and column shift every macroblock by one.
const int16_t *pic_mv_of(const AvcDecContext *ctx, int mb_x, int mb_y) {
    return reinterpret_cast<const int16_t *>(ctx->pic_mv +
                                             128 * ((mb_y + 1) * (ctx->mb_width + 1) + mb_x + 1));
}

// Motion of the 4x4 block at (x, y) in 4x4 units relative to the current macroblock.
Mv neighbour_mv(const Inter &s, int x, int y) {
    const AvcDecContext *ctx = s.ctx;
    if (x >= 0 && x < 4 && y >= 0) {
        // A block inside this macroblock that comes later in decoding order, or lies below it, has
        // no motion yet and counts as unavailable.
        if (y >= 4 || !s.decoded[y * 4 + x]) return {0, 0, -1, false};
        return s.cur[y * 4 + x];
    }
    bool avail;
    int mx = ctx->mb_x, my = ctx->mb_y;
    if (x < 0 && y < 0) {
        avail = s.d, mx--, my--;
    } else if (x < 0) {
        avail = s.a, mx--;
    } else if (x >= 4) {
        // The macroblock to the right is decoded later, so only the row above can supply a block
        // beyond column 3.
        if (y >= 0) return {0, 0, -1, false};
        avail = s.c, mx++, my--;
    } else {
        avail = s.b, my--;
    }
    if (!avail) return {0, 0, -1, false};
    // The offset wraps into the neighbour's own blocks: x = -1 becomes column 3 and x = 4 becomes
    // column 0.
    const int16_t *e = pic_mv_of(ctx, mx, my) + 4 * avcdec_blk_at((x + 4) & 3, (y + 4) & 3);
    return {e[0], e[1], e[3], true};
}

// The middle value: for 3, 9, 5 it is max(3, min(9, 5)) = 5.
int median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Predicted motion of a partition at (x, y), w x h in 4x4 units; shape 1 16x8, 2 8x16, else 0.
void predict(const Inter &s, int x, int y, int w, int ref, int shape, int part, int *px, int *py) {
    Mv A = neighbour_mv(s, x - 1, y), B = neighbour_mv(s, x, y - 1), C = neighbour_mv(s, x + w, y - 1);
    // Above-right is often missing or not yet decoded; the above-left block then takes its place,
    // before any reference is compared.
    if (!C.available) C = neighbour_mv(s, x - 1, y - 1);
    // Directional prediction of two-partition macroblocks, when the neighbour uses the same picture.
    const Mv *direct = nullptr;
    // The upper half of a 16x8 pair looks above and the lower half left; for 8x16 the left half
    // looks left and the right half above-right.
    if (shape == 1) direct = part == 0 ? &B : &A;
    if (shape == 2) direct = part == 0 ? &A : &C;
    // An unavailable or intra neighbour has ref -1 and so can't match, as ref is at least 0 here.
    if (direct && direct->ref == ref) {
        *px = direct->x;
        *py = direct->y;
        return;
    }
    // With only the left neighbour known, copying it makes the median below return its vector
    // instead of pulling it towards zero.
    if (!B.available && !C.available && A.available) B = C = A;
    int matches = (A.ref == ref) + (B.ref == ref) + (C.ref == ref);
    // A single neighbour with the same reference is taken as it is. With none, two or three
    // matches the median of all three decides, where missing ones count as (0, 0).
    if (matches == 1) {
        const Mv &m = A.ref == ref ? A : B.ref == ref ? B : C;
        *px = m.x;
        *py = m.y;
        return;
    }
    *px = median(A.x, B.x, C.x);
    *py = median(A.y, B.y, C.y);
}

// Sample of a plane with the picture's edge repeated outside it.
struct Plane {
    // Points into memory owned elsewhere.
    const uint8_t *p;
    int w, h, stride;
    int at(int x, int y) const { return p[std::clamp(y, 0, h - 1) * stride + std::clamp(x, 0, w - 1)]; }
};

// The weights add up to 32, so one pass is scaled back by (v + 16) >> 5, and two nested passes by
// (v + 512) >> 10. A flat area of 100 gives 3200 and returns to 100.
int tap(int a, int b, int c, int d, int e, int f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Computes one sample straight from the formulas. G is the whole sample, b the half sample to its
// right, h the one below it, s is b one row down and m is h one column right.
int luma_sample(const Plane &r, int xi, int yi, int xf, int yf) {
    auto G = [&](int dx, int dy) { return r.at(xi + dx, yi + dy); };
    auto b1_at = [&](int dy) { return tap(G(-2, dy), G(-1, dy), G(0, dy), G(1, dy), G(2, dy), G(3, dy)); };
    auto h1_at = [&](int dx) { return tap(G(dx, -2), G(dx, -1), G(dx, 0), G(dx, 1), G(dx, 2), G(dx, 3)); };
    auto half = [](int v) { return avcdec_clip1((v + 16) >> 5); };
    if (xf == 0 && yf == 0) return G(0, 0);
    int b = half(b1_at(0)), h = half(h1_at(0));
    int s = half(b1_at(1)), m = half(h1_at(1));
    auto jv = [&]() {
        // The centre half sample filters the unrounded horizontal sums vertically; rounding them
        // first would change the result.
        int j1 = tap(b1_at(-2), b1_at(-1), b1_at(0), b1_at(1), b1_at(2), b1_at(3));
        return avcdec_clip1((j1 + 512) >> 10);
    };
    // The index is yf * 4 + xf: xf 3 with yf 2 is case 11, the mean of the centre value and m.
    // Quarter positions are rounded means of the two nearest values of that kind.
    switch (yf * 4 + xf) {
        case 1:
            return (G(0, 0) + b + 1) >> 1;
        case 2:
            return b;
        case 3:
            return (b + G(1, 0) + 1) >> 1;
        case 4:
            return (G(0, 0) + h + 1) >> 1;
        case 5:
            return (b + h + 1) >> 1;
        case 6:
            return (b + jv() + 1) >> 1;
        case 7:
            return (b + m + 1) >> 1;
        case 8:
            return h;
        case 9:
            return (h + jv() + 1) >> 1;
        case 10:
            return jv();
        case 11:
            return (jv() + m + 1) >> 1;
        case 12:
            return (h + G(0, 1) + 1) >> 1;
        case 13:
            return (h + s + 1) >> 1;
        case 14:
            return (jv() + s + 1) >> 1;
        default:
            return (m + s + 1) >> 1;
    }
}

// Bilinear weights that add up to 64. With xf 2, yf 0 and samples 100 and 120 the result is (4800
// + 1920 + 32) >> 6 = 105.
int chroma_sample(const Plane &c, int xi, int yi, int xf, int yf) {
    return ((8 - xf) * (8 - yf) * c.at(xi, yi) + xf * (8 - yf) * c.at(xi + 1, yi) +
            (8 - xf) * yf * c.at(xi, yi + 1) + xf * yf * c.at(xi + 1, yi + 1) + 32) >>
           6;
}

// Prediction of one partition into the current picture. The reference samples a partition reads
// (six-tap reach included) are fetched once, edges repeated, into a small window; the half-sample
// sums are then formed once per position rather than once per predicted sample.
void compensate(AvcDecContext *ctx, const AvcPicture *ref, int x4, int y4, int w4, int h4, int mvx, int mvy) {
    AvcPicture *cur = avcdec_current(ctx);
    Plane luma{ctx->frame_store + ref->y_origin, ref->width, ref->height, ref->y_stride};
    // The masks and the shifts below split a negative vector consistently: -5 is whole part -2 and
    // fraction 3, that is -1.25.
    const int W = 4 * w4, H = 4 * h4, xf = mvx & 3, yf = mvy & 3;
    int x0 = 16 * ctx->mb_x + 4 * x4, y0 = 16 * ctx->mb_y + 4 * y4;
    uint8_t *dst = ctx->frame_store + cur->y_origin + y0 * cur->y_stride + x0;
    // win[r][c] is the sample at (x - 2 + c, y - 2 + r) for the block's first sample (x, y).
    uint8_t win[21][21];
    const int ix = x0 + (mvx >> 2), iy = y0 + (mvy >> 2);
    // The six-tap filter reaches two samples before the block and three after it, hence W + 5.
    // Rows are copied whole only if that entire area lies inside the picture.
    if (ix >= 2 && iy >= 2 && ix + W + 3 <= luma.w && iy + H + 3 <= luma.h) {
        for (int r = 0; r < H + 5; r++)
            std::memcpy(win[r], luma.p + (iy - 2 + r) * luma.stride + ix - 2, static_cast<size_t>(W + 5));
    } else {
        for (int r = 0; r < H + 5; r++) {
            for (int c = 0; c < W + 5; c++) win[r][c] = static_cast<uint8_t>(luma.at(ix - 2 + c, iy - 2 + r));
        }
    }
    // Unrounded horizontal sums (rows -2 .. H + 2, as far as the position needs them) and vertical
    // sums (columns 0 .. W).
    int b1[21][16], h1[16][17];
    // True for exactly the positions whose cases call j: 6, 9, 10, 11 and 14.
    const bool need_j = xf == 2 ? yf != 0 : yf == 2 && xf != 0;
    // The centre value needs every window row. Otherwise rows start at 2, the block's first row,
    // and run far enough for the row below that case 13 and its like use. With xf 0 no horizontal
    // sum is formed.
    const int b1_from = need_j ? 0 : 2, b1_to = xf == 0 ? 0 : need_j ? H + 5 : H + 4;
    for (int r = b1_from; r < b1_to; r++) {
        for (int x = 0; x < W; x++) {
            // g starts two samples left of the target, so g[2] is the whole sample at x.
            const uint8_t *g = &win[r][x];
            b1[r][x] = tap(g[0], g[1], g[2], g[3], g[4], g[5]);
        }
    }
    for (int y = 0; y < (yf ? H : 0); y++) {
        // One column beyond the block, because xf 3 uses the vertical half sample to the right.
        for (int x = 0; x <= W; x++)
            h1[y][x] = tap(win[y][x + 2], win[y + 1][x + 2], win[y + 2][x + 2], win[y + 3][x + 2],
                           win[y + 4][x + 2], win[y + 5][x + 2]);
    }
    auto half = [](int v) { return avcdec_clip1((v + 16) >> 5); };
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int G = win[y + 2][x + 2];
            // Sums that were not formed are uninitialised, so b and h are taken only when their
            // fraction is nonzero.
            int b = xf ? half(b1[y + 2][x]) : 0, h = yf ? half(h1[y][x]) : 0;
            auto j = [&] {
                // Window rows y to y + 5 are picture rows y - 2 to y + 3 relative to the block.
                return avcdec_clip1(
                    (tap(b1[y][x], b1[y + 1][x], b1[y + 2][x], b1[y + 3][x], b1[y + 4][x], b1[y + 5][x]) +
                     512) >>
                    10);
            };
            int v;
            // The cases must agree with those of luma_sample, which computes the same positions
            // one sample at a time.
            switch (yf * 4 + xf) {
                case 0:
                    v = G;
                    break;
                case 1:
                    v = (G + b + 1) >> 1;
                    break;
                case 2:
                    v = b;
                    break;
                case 3:
                    v = (b + win[y + 2][x + 3] + 1) >> 1;
                    break;
                case 4:
                    v = (G + h + 1) >> 1;
                    break;
                case 5:
                    v = (b + h + 1) >> 1;
                    break;
                case 6:
                    v = (b + j() + 1) >> 1;
                    break;
                case 7:
                    v = (b + half(h1[y][x + 1]) + 1) >> 1;
                    break;
                case 8:
                    v = h;
                    break;
                case 9:
                    v = (h + j() + 1) >> 1;
                    break;
                case 10:
                    v = j();
                    break;
                case 11:
                    v = (j() + half(h1[y][x + 1]) + 1) >> 1;
                    break;
                case 12:
                    v = (h + win[y + 3][x + 2] + 1) >> 1;
                    break;
                case 13:
                    v = (h + half(b1[y + 3][x]) + 1) >> 1;
                    break;
                case 14:
                    v = (j() + half(b1[y + 3][x]) + 1) >> 1;
                    break;
                default:
                    v = (half(h1[y][x + 1]) + half(b1[y + 3][x]) + 1) >> 1;
                    break;
            }
            dst[y * cur->y_stride + x] = static_cast<uint8_t>(v);
        }
    }
    // Chroma has half the resolution, so the same vector counts in eighths: 13 is 3 1/4 luma
    // samples but 1 5/8 chroma samples.
    const int cx0 = x0 / 2, cy0 = y0 / 2, cxf = mvx & 7, cyf = mvy & 7, CW = 2 * w4, CH = 2 * h4;
    const int wa = (8 - cxf) * (8 - cyf), wb = cxf * (8 - cyf), wc = (8 - cxf) * cyf, wd = cxf * cyf;
    for (int k = 0; k < 2; k++) {
        Plane c{ctx->frame_store + (k ? ref->cr_origin : ref->cb_origin), ref->width / 2, ref->height / 2,
                ref->chroma_stride};
        // The largest chroma block is 8x8, plus one column and one row for the right and lower
        // neighbours of the bilinear filter.
        uint8_t cwin[9][9];
        for (int r = 0; r <= CH; r++) {
            for (int q = 0; q <= CW; q++)
                cwin[r][q] = static_cast<uint8_t>(c.at(cx0 + (mvx >> 3) + q, cy0 + (mvy >> 3) + r));
        }
        uint8_t *cd =
            ctx->frame_store + (k ? cur->cr_origin : cur->cb_origin) + cy0 * cur->chroma_stride + cx0;
        for (int y = 0; y < CH; y++) {
            for (int x = 0; x < CW; x++) {
                int v = (wa * cwin[y][x] + wb * cwin[y][x + 1] + wc * cwin[y + 1][x] +
                         wd * cwin[y + 1][x + 1] + 32) >>
                        6;
                cd[y * cur->chroma_stride + x] = static_cast<uint8_t>(v);
            }
        }
    }
}

// Clears decoded, so no block of the macroblock counts as known, and looks up the four neighbours.
// mb_x, mb_y and slice_counter must already be those of the current macroblock.
Inter start(AvcDecContext *ctx) {
    Inter s{};
    s.ctx = ctx;
    s.a = mb_available(ctx, -1, 0);
    s.b = mb_available(ctx, 0, -1);
    s.c = mb_available(ctx, 1, -1);
    s.d = mb_available(ctx, -1, -1);
    return s;
}

}  // namespace

// Goes through luma_sample rather than the windowed path of compensate; for the same position both
// give the same value.
int avcdec_luma_prediction_sample(const uint8_t *plane, int width, int height, int stride, int x, int y,
                                  int xf, int yf) {
    return luma_sample(Plane{plane, width, height, stride}, x, y, xf, yf);
}

int avcdec_chroma_prediction_sample(const uint8_t *plane, int width, int height, int stride, int x, int y,
                                    int xf, int yf) {
    return chroma_sample(Plane{plane, width, height, stride}, x, y, xf, yf);
}

// A return of -1 comes before pic_mv, the neighbour state and the filter record are written,
// though predicted samples may already be in the picture.
int avcdec_decode_inter_mb(AvcDecContext *ctx, uint32_t mb_type) {
    AvcBitReader *br = &ctx->reader;
    Inter s = start(ctx);
    const int active = ctx->slice.num_ref_idx_l0_active_minus1;
    auto read_ref = [&](int *ref) {
        // With a single active reference the stream carries no index, so 0 is assumed without
        // reading.
        uint32_t v = active > 0 ? avcdec_read_te(br, active) : 0;
        // The range is tested first because v then indexes the list; an entry of -1 means no
        // picture and is refused.
        if (v > static_cast<uint32_t>(active) || ctx->slice_ref_list[v] < 0) return false;
        *ref = static_cast<int>(v);
        return true;
    };
    // Partitions: x, y, w, h in 4x4 units, with their reference.
    struct Part {
        // Shape and index only steer the directional choice in predict; sub-partitions pass 0 and
        // get the median rule. 16 entries suffice for four quarters of four 4x4 blocks.
        int x, y, w, h, ref, shape, index;
    } parts[16];
    int count = 0;
    if (mb_type <= 2) {
        int n = mb_type == 0 ? 1 : 2;
        int refs_of[2] = {0, 0};
        // All reference indices precede the first vector difference in the stream, so they are
        // read in a loop of their own.
        for (int i = 0; i < n; i++) {
            if (!read_ref(&refs_of[i])) return -1;
        }
        for (int i = 0; i < n; i++) {
            if (mb_type == 0) parts[count++] = {0, 0, 4, 4, refs_of[0], 0, 0};
            if (mb_type == 1) parts[count++] = {0, 2 * i, 4, 2, refs_of[i], 1, i};
            if (mb_type == 2) parts[count++] = {2 * i, 0, 2, 4, refs_of[i], 2, i};
        }
    } else {
        uint32_t sub[4];
        // The four sub-types come together ahead of the references.
        for (uint32_t &t : sub) {
            t = avcdec_read_ue(br);
            if (t > 3) return -1;
        }
        int refs_of[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; i++) {
            // For mb_type 4 no indices are coded and all four quarters keep reference 0.
            if (mb_type == 3 && !read_ref(&refs_of[i])) return -1;
        }
        for (int i = 0; i < 4; i++) {
            int bx = 2 * (i & 1), by = 2 * (i >> 1);
            // Sub-types 0 to 3 split an 8x8 quarter into one 8x8, two 8x4, two 4x8 or four 4x4
            // parts. The quarter starts at (bx, by), which is (2, 2) for i = 3.
            switch (sub[i]) {
                case 0:
                    parts[count++] = {bx, by, 2, 2, refs_of[i], 0, 0};
                    break;
                case 1:
                    for (int k = 0; k < 2; k++) parts[count++] = {bx, by + k, 2, 1, refs_of[i], 0, 0};
                    break;
                case 2:
                    for (int k = 0; k < 2; k++) parts[count++] = {bx + k, by, 1, 2, refs_of[i], 0, 0};
                    break;
                default:
                    for (int k = 0; k < 4; k++)
                        parts[count++] = {bx + (k & 1), by + (k >> 1), 1, 1, refs_of[i], 0, 0};
                    break;
            }
        }
    }
    for (int i = 0; i < count; i++) {
        const Part &p = parts[i];
        // The horizontal difference is coded first, and the two declarators are evaluated in that
        // order.
        int32_t dx = avcdec_read_se(br), dy = avcdec_read_se(br);
        int px, py;
        predict(s, p.x, p.y, p.w, p.ref, p.shape, p.index, &px, &py);
        // Vectors are 16-bit sums, however far a damaged mvd points; the prediction repeats the
        // reference's edges wherever they lead.
        int mvx = static_cast<int16_t>(static_cast<uint32_t>(px) + static_cast<uint32_t>(dx));
        int mvy = static_cast<int16_t>(static_cast<uint32_t>(py) + static_cast<uint32_t>(dy));
        // Must be filled in before the next partition is handled, since predict reads these blocks
        // as its neighbours.
        for (int y = p.y; y < p.y + p.h; y++) {
            for (int x = p.x; x < p.x + p.w; x++) {
                s.cur[y * 4 + x] = {mvx, mvy, p.ref, true};
                s.decoded[y * 4 + x] = true;
            }
        }
        compensate(ctx, &ctx->pictures[ctx->slice_ref_list[p.ref]], p.x, p.y, p.w, p.h, mvx, mvy);
    }
    uint32_t code = avcdec_read_ue(br);
    if (code > 47) return -1;
    // The low four bits flag the luma quarters, the rest is the chroma level: code 12 gives 47,
    // all four quarters and chroma 2.
    int cbp_luma = cbp_inter[code] & 15, cbp_chroma = cbp_inter[code] >> 4;
    // The quantiser change is present only if some residual is coded; otherwise reading it would
    // eat bits of the next macroblock.
    if (cbp_luma || cbp_chroma) avcdec_update_qp(ctx, avcdec_read_se(br));
    // Blocks without coded residual must count as 0, because later blocks derive nC from these
    // entries.
    uint8_t total[24] = {};
    AvcPicture *cur = avcdec_current(ctx);
    uint8_t *y0 = ctx->frame_store + cur->y_origin + ctx->luma_offset;
    // An invalid luma block ends the macroblock's residual, not the slice: the macroblock keeps
    // its prediction and the residual added so far.
    bool residual_valid = true;
    for (int blk = 0; blk < 16; blk++) {
        // blk >> 2 is the 8x8 quarter, so one clear bit skips four blocks.
        if (!(cbp_luma & (1 << (blk >> 2)))) continue;
        // Turns decoding order into a position: block 6 gives x = 2, y = 1.
        int x = ((blk >> 2) & 1) * 2 + (blk & 1), y = ((blk >> 3) & 1) * 2 + ((blk >> 1) & 1);
        int16_t levels[16], raster[16], res[16];
        int n = 0;
        residual_valid =
            avcdec_read_residual_block(br, avcdec_luma_nc(ctx, total, s.a, s.b, x, y), 16, levels, &n) >= 0;
        // Stored before the validity test so that the neighbours' nC counts an invalid block too.
        total[blk] = static_cast<uint8_t>(n);
        if (!residual_valid) break;
        if (!n) continue;
        avcdec_dequant4x4(levels, 16, 0, ctx->qp, raster);
        avcdec_idct4x4(raster, res, 4);
        // Adds onto the samples compensate has written, so every partition must be predicted
        // before this loop.
        avcdec_add_residual(y0 + 4 * y * cur->y_stride + 4 * x, cur->y_stride, res);
    }
    // After an invalid luma block the reader's position no longer marks the start of the chroma
    // data.
    if (residual_valid) avcdec_decode_chroma_residual(ctx, cbp_chroma, s.a, s.b, total);
    auto *mv = reinterpret_cast<int16_t *>(ctx->pic_mv +
                                           128 * ((ctx->mb_y + 1) * (ctx->mb_width + 1) + ctx->mb_x + 1));
    for (int k = 0; k < 16; k++) {
        // cur is in raster order while pic_mv is in decoding order, hence the same conversion as
        // for the residual.
        int x = ((k >> 2) & 1) * 2 + (k & 1), y = ((k >> 3) & 1) * 2 + ((k >> 1) & 1);
        const Mv &m = s.cur[y * 4 + x];
        mv[4 * k] = static_cast<int16_t>(m.x);
        mv[4 * k + 1] = static_cast<int16_t>(m.y);
        mv[4 * k + 2] = 0;
        mv[4 * k + 3] = static_cast<int16_t>(m.ref);
    }
    avcdec_store_neighbours(ctx, total, nullptr);
    // Comes after avcdec_update_qp, so the filter sees the quantiser this macroblock ends with.
    avcdec_set_filter_info(ctx, 0, ctx->qp);
    return 0;
}

namespace {

// A P_Skip macroblock with the neighbours of s, predicted from store ref (none when negative).
void skip_mb(AvcDecContext *ctx, const Inter &s, int32_t ref) {
    Mv A = neighbour_mv(s, -1, 0), B = neighbour_mv(s, 0, -1);
    int mvx = 0, mvy = 0;
    // The vector is zero when the left or upper macroblock is missing, or when either one rests on
    // reference 0. An intra neighbour has ref -1 and does not trigger this.
    bool zero = !A.available || !B.available || (A.ref == 0 && A.x == 0 && A.y == 0) ||
                (B.ref == 0 && B.x == 0 && B.y == 0);
    if (!zero) predict(s, 0, 0, 4, 0, 0, 0, &mvx, &mvy);
    // Here ref is a store index, not a position in the slice's list. When it is negative the
    // samples stay as they are, but the motion is still recorded.
    if (ref >= 0) compensate(ctx, &ctx->pictures[ref], 0, 0, 4, 4, mvx, mvy);
    auto *mv = reinterpret_cast<int16_t *>(ctx->pic_mv +
                                           128 * ((ctx->mb_y + 1) * (ctx->mb_width + 1) + ctx->mb_x + 1));
    for (int k = 0; k < 16; k++) {
        mv[4 * k] = static_cast<int16_t>(mvx);
        mv[4 * k + 1] = static_cast<int16_t>(mvy);
        mv[4 * k + 2] = 0;
        // Skipped macroblocks always refer to list entry 0, and later predictions compare against
        // that index.
        mv[4 * k + 3] = 0;
    }
}

}  // namespace

// Writes samples and motion only; coefficient counts and the filter record are not touched here.
void avcdec_decode_pskip_mb(AvcDecContext *ctx) {
    skip_mb(ctx, start(ctx), ctx->slice_ref_list[0]);
}

void avcdec_decode_skip_mb(AvcDecContext *ctx) {
    // Has to come first, as the neighbour flags below depend on mb_x and mb_y.
    avcdec_set_mb_position(ctx, ctx->mb_addr);
    // Concealment runs in address order once the picture's slices are in: every neighbour
    // before the macroblock inside the picture is decoded or concealed already, and lends its
    // motion to the prediction.
    Inter s{};
    s.ctx = ctx;
    // Availability follows from the position alone, without the slice comparison that start makes.
    s.a = ctx->mb_x > 0;
    s.b = ctx->mb_y > 0;
    s.c = ctx->mb_y > 0 && ctx->mb_x + 1 < ctx->mb_width;
    s.d = ctx->mb_y > 0 && ctx->mb_x > 0;
    // Uses the picture's own list, since a lost macroblock has no slice list; with no reference at
    // all, nothing is copied.
    skip_mb(ctx, s, ctx->short_count + ctx->long_count > 0 ? ctx->ref_list[0] : -1);
    // Clears what an earlier macroblock at this place may have left, which would otherwise raise
    // the deblocking strength to 2.
    std::memset(ctx->pic_total_coeff + 24 * ((ctx->mb_y + 1) * (ctx->mb_width + 1) + ctx->mb_x + 1), 0, 24);
}
