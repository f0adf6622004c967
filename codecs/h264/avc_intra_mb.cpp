// Intra macroblocks (I_NxN and Intra16x16): syntax, CAVLC residual, prediction and
// reconstruction into the current picture.

#include <algorithm>
#include <cstring>

#include "codecs/h264/avc_cavlc.h"
#include "codecs/h264/avc_decoder.h"
#include "codecs/h264/avc_intra.h"
#include "codecs/h264/avc_samples.h"
#include "codecs/h264/avc_transform.h"

namespace {

// coded_block_pattern of Intra_4x4 macroblocks by me(v) code (chroma format 4:2:0).
const int16_t cbp_intra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

// Position in 4x4 units of luma block blk (decoding order).
int blk_x(int blk) {
    // Bits 0 and 2 of the index make x, and blk_y takes bits 1 and 3 for y. Block 6 (binary 0110)
    // therefore lies at x 2, y 1.
    return ((blk >> 2) & 1) * 2 + (blk & 1);
}
int blk_y(int blk) {
    return ((blk >> 3) & 1) * 2 + ((blk >> 1) & 1);
}

// Working state of one intra macroblock. It must start zeroed: blocks without coded coefficients
// never write their `total` entry, yet later blocks read it as a neighbour count.
struct Mb {
    AvcDecContext *ctx;
    AvcPicture *pic;
    uint8_t *y, *cb, *cr;  // the macroblock's samples in the current picture
    // These flags steer the nC lookups, while the i-prefixed set below steers sample and mode
    // prediction. An inter neighbour can thus count for nC and still be barred from prediction.
    bool a, b, c, d;       // left, top, top-right, top-left macroblocks available
    bool ia, ib, ic, id;   // the same for intra prediction (constrained intra ignores inter ones)
    uint8_t total[24];     // TotalCoeff: 16 luma by decoding index, 4 Cb, 4 Cr
};

// A macroblock counts as available only if it already belongs to the current slice. The test on x
// is needed because y * mb_width + x would otherwise land in the adjacent row. Callers pass dy 0
// or -1, so the lower edge needs no test.
bool neighbour(const AvcDecContext *ctx, int dx, int dy) {
    int x = ctx->mb_x + dx, y = ctx->mb_y + dy;
    if (x < 0 || y < 0 || x >= ctx->mb_width) return false;
    return ctx->slice_numbers[y * ctx->mb_width + x] == ctx->slice_counter;
}

// nC of chroma block (x, y) of plane 1 or 2 in 2x2 units.
int chroma_nc(const AvcDecContext *ctx, const uint8_t *total, bool a, bool b, int plane, int x, int y) {
    // Cb counts start at 16 and Cr counts at 20, four each in raster order of the 2x2 blocks.
    int base = 16 + 4 * (plane - 1);
    int na = -1, nb = -1;
    if (x > 0) {
        na = total[base + y * 2 + x - 1];
    } else if (a) {
        // The left cache holds four luma rows, then two Cb rows, then two Cr rows. nz_top repeats
        // that layout in eight bytes per macroblock column.
        na = ctx->nz_left_cache[4 + 2 * (plane - 1) + y];
    }
    if (y > 0) {
        nb = total[base + (y - 1) * 2 + x];
    } else if (b) {
        nb = ctx->nz_top[8 * ctx->mb_x + 4 + 2 * (plane - 1) + x];
    }
    // Two neighbours give their average rounded up, so 3 and 4 give 4. A single neighbour is taken
    // as it is, and with none the result is 0.
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    return na >= 0 ? na : nb >= 0 ? nb : 0;
}

}  // namespace

// Predicts the coefficient count of luma block (x, y) from its left and upper blocks. Inside the
// macroblock the counts come from `total`, which works because decoding order finishes both of
// those blocks first. At the edges they come from what avcdec_store_neighbours saved, and -1 marks
// a missing neighbour.
int avcdec_luma_nc(const AvcDecContext *ctx, const uint8_t *total, bool a, bool b, int x, int y) {
    int na = -1, nb = -1;
    if (x > 0) {
        na = total[avcdec_blk_at(x - 1, y)];
    } else if (a) {
        na = ctx->nz_left_cache[y];
    }
    if (y > 0) {
        nb = total[avcdec_blk_at(x, y - 1)];
    } else if (b) {
        nb = ctx->nz_top[8 * ctx->mb_x + x];
    }
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    return na >= 0 ? na : nb >= 0 ? nb : 0;
}

// Places `count` levels from scan position `start` on. Blocks with a separate DC pass 15 and 1,
// which leaves raster[0] at 0 for the caller to fill afterwards.
void avcdec_dequant4x4(const int16_t *levels, int count, int start, int qp, int16_t *raster) {
    std::memset(raster, 0, 32);
    // Six QP steps double the scale: QP 28 gives m = 4 and p = 4, so the table value is multiplied
    // by 16.
    int m = qp % 6, p = qp / 6;
    for (int k = 0; k < count; k++) {
        if (!levels[k]) continue;
        int pos = avcdec_zigzag4x4[start + k];
        raster[pos] = static_cast<int16_t>((levels[k] * avcdec_norm_adjust(m, pos)) * (1 << p));
    }
}

// Adds onto whatever `dst` holds, so the prediction must already be in the picture.
void avcdec_add_residual(uint8_t *dst, int stride, const int16_t *res) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) dst[r * stride + c] = avcdec_clip1(dst[r * stride + c] + res[r * 4 + c]);
    }
}

namespace {

int avail_bits(bool top, bool left, bool top_left, bool top_right) {
    return (top ? avc_avail_top : 0) | (left ? avc_avail_left : 0) | (top_left ? avc_avail_top_left : 0) |
           (top_right ? avc_avail_top_right : 0);
}

}  // namespace

// Adds the chroma residual to both planes and fills total[16..23]. cbp_chroma 0 means no
// coefficients, 1 only DC, 2 DC and AC. Prediction must be in place and qp_c up to date before the
// call.
void avcdec_decode_chroma_residual(AvcDecContext *ctx, int cbp_chroma, bool a, bool b, uint8_t *total) {
    AvcBitReader *br = &ctx->reader;
    AvcPicture *pic = avcdec_current(ctx);
    int qpc = ctx->qp_c;
    int16_t dc[2][4] = {};
    // An invalid block adds nothing (an AC block loses its DC too), and the next block is read
    // from where it ended.
    if (cbp_chroma) {
        // Both DC blocks come before any AC block in the stream, so this loop has to finish for Cb
        // and Cr before the AC loop starts.
        for (int p = 0; p < 2; p++) {
            int16_t levels[4];
            if (avcdec_read_residual_block(br, -1, 4, levels) < 0) continue;
            std::memcpy(dc[p], levels, sizeof levels);
            avcdec_chroma_dc_dequant(dc[p], qpc);
        }
    }
    for (int p = 0; p < 2; p++) {
        uint8_t *plane = ctx->frame_store + (p ? pic->cr_origin : pic->cb_origin) + ctx->chroma_offset;
        for (int k = 0; k < 4; k++) {
            int16_t raster[16], res[16];
            int x = k & 1, y = k >> 1;
            if (cbp_chroma == 2) {
                int16_t levels[15];
                int n = 0;
                bool valid = avcdec_read_residual_block(br, chroma_nc(ctx, total, a, b, p + 1, x, y), 15,
                                                        levels, &n) >= 0;
                // Stored before the validity test, so a dropped block still leaves its count for
                // the nC of the blocks after it.
                total[16 + 4 * p + k] = static_cast<uint8_t>(n);
                if (!valid) continue;
                avcdec_dequant4x4(levels, 15, 1, qpc, raster);
            } else {
                std::memset(raster, 0, sizeof raster);
            }
            // The DC is already scaled and must go in after avcdec_dequant4x4, which clears the
            // whole raster.
            raster[0] = dc[p][k];
            // Without AC, a zero DC means a zero residual, so the transform can be skipped.
            if (cbp_chroma == 2 || raster[0]) {
                avcdec_idct4x4(raster, res, 4);
                avcdec_add_residual(plane + 4 * y * pic->chroma_stride + 4 * x, pic->chroma_stride, res);
            }
        }
    }
}

void avcdec_update_qp(AvcDecContext *ctx, int32_t delta) {
    // mb_qp_delta wraps QP around 0..51; a delta beyond the standard's -26..25 wraps as well.
    int32_t qp = (ctx->qp + delta) % 52;
    // C++ remainders keep the sign of the dividend, hence the correction: QP 2 with delta -5 gives
    // -3 and then 49, while QP 50 with delta 5 gives 3.
    ctx->qp = qp < 0 ? qp + 52 : qp;
    // Chroma QP equals the index below 30 and comes from the table for 30 to 51. With QP 40 and
    // chroma_qp_index 12 the index is 40, and high[10] gives 36.
    int32_t index = std::clamp(ctx->qp + ctx->chroma_qp_index - 12, 0, 51);
    static const uint8_t high[] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    ctx->qp_c = index < 30 ? index : high[index - 30];
}

// Keeps what later macroblocks read of this one: its right column goes to the left caches, its
// bottom row to the per-column top arrays. Null `modes` stores mode 2 (DC) for every block, which
// is what inter macroblocks pass. It must run before the position moves on, as the slots depend on
// mb_x and mb_y.
void avcdec_store_neighbours(AvcDecContext *ctx, const uint8_t *total, const int8_t *modes) {
    auto mode = [modes](int blk) { return static_cast<int16_t>(modes ? modes[blk] : 2); };
    for (int y = 0; y < 4; y++) {
        ctx->nz_left_cache[y] = total[avcdec_blk_at(3, y)];
        ctx->intra_modes_left[y] = mode(avcdec_blk_at(3, y));
    }
    for (int k = 0; k < 2; k++) {
        // The right column of a 2x2 plane is its entries 1 and 3, the bottom row saved further
        // down its entries 2 and 3.
        ctx->nz_left_cache[4 + k] = total[16 + 2 * k + 1];
        ctx->nz_left_cache[6 + k] = total[20 + 2 * k + 1];
    }
    for (int x = 0; x < 4; x++) {
        ctx->nz_top[8 * ctx->mb_x + x] = total[avcdec_blk_at(x, 3)];
        reinterpret_cast<int16_t *>(ctx->intra_modes_top)[4 * ctx->mb_x + x] = mode(avcdec_blk_at(x, 3));
    }
    for (int k = 0; k < 2; k++) {
        ctx->nz_top[8 * ctx->mb_x + 4 + k] = total[16 + 2 + k];
        ctx->nz_top[8 * ctx->mb_x + 6 + k] = total[20 + 2 + k];
    }
    // The array has one extra row above and one extra column to the left, so neighbours outside
    // the picture still have a slot. With mb_width 20, macroblock (0, 0) uses slot 22.
    std::memcpy(ctx->pic_total_coeff + 24 * ((ctx->mb_y + 1) * (ctx->mb_width + 1) + ctx->mb_x + 1), total,
                24);
}

void avcdec_set_intra_motion(AvcDecContext *ctx) {
    // Each 4x4 block takes four 16-bit values, which makes 128 bytes per macroblock. The slots
    // follow the same bordered layout as pic_total_coeff.
    auto *mv = reinterpret_cast<int16_t *>(ctx->pic_mv +
                                           128 * ((ctx->mb_y + 1) * (ctx->mb_width + 1) + ctx->mb_x + 1));
    for (int k = 0; k < 16; k++) {
        mv[4 * k] = mv[4 * k + 1] = mv[4 * k + 2] = 0;
        mv[4 * k + 3] = -1;
    }
}

// Decodes one macroblock with mb_type 0 (I_NxN) or 1 to 24 (Intra16x16); callers handle I_PCM
// themselves. Syntax comes first, then luma, then chroma, and only at the end are the neighbour
// data stored. On -1 that storing is skipped, though predicted samples may already be in the
// picture.
int avcdec_decode_intra_mb(AvcDecContext *ctx, uint32_t mb_type) {
    AvcBitReader *br = &ctx->reader;
    Mb m{};
    m.ctx = ctx;
    m.pic = avcdec_current(ctx);
    m.y = ctx->frame_store + m.pic->y_origin + ctx->luma_offset;
    m.cb = ctx->frame_store + m.pic->cb_origin + ctx->chroma_offset;
    m.cr = ctx->frame_store + m.pic->cr_origin + ctx->chroma_offset;
    m.a = neighbour(ctx, -1, 0);
    m.b = neighbour(ctx, 0, -1);
    m.c = neighbour(ctx, 1, -1);
    m.d = neighbour(ctx, -1, -1);
    auto intra = [ctx](bool avail, int dx, int dy) {
        // With constrained intra prediction, an available neighbour must also have kind 2 in its
        // filter record.
        if (!avail || !ctx->constrained_intra_pred_flag) return avail;
        int32_t addr = (ctx->mb_y + dy) * ctx->mb_width + ctx->mb_x + dx;
        return reinterpret_cast<const AvcMbFilterInfo *>(ctx->filter_info_first)[addr].kind == 2;
    };
    m.ia = intra(m.a, -1, 0);
    m.ib = intra(m.b, 0, -1);
    m.ic = intra(m.c, 1, -1);
    m.id = intra(m.d, -1, -1);
    const int ys = m.pic->y_stride, cs = m.pic->chroma_stride;
    bool i4x4 = mb_type == 0;
    int8_t modes[16];
    int pred16 = 0, cbp_luma, cbp_chroma;
    if (i4x4) {
        for (int blk = 0; blk < 16; blk++) {
            int x = blk_x(blk), y = blk_y(blk);
            int ma = -1, mb = -1;
            if (x > 0) {
                ma = modes[avcdec_blk_at(x - 1, y)];
            } else if (m.ia) {
                ma = ctx->intra_modes_left[y];
            }
            if (y > 0) {
                mb = modes[avcdec_blk_at(x, y - 1)];
            } else if (m.ib) {
                mb = reinterpret_cast<int16_t *>(ctx->intra_modes_top)[4 * ctx->mb_x + x];
            }
            // If either neighbour is missing, the predicted mode is DC (2), not the mode of the
            // one that exists.
            int pred = ma < 0 || mb < 0 ? 2 : std::min(ma, mb);
            if (avcdec_read_bits(br, 1)) {
                modes[blk] = static_cast<int8_t>(pred);
            } else {
                int rem = static_cast<int>(avcdec_read_bits(br, 3));
                // The three-bit code skips the predicted mode, as that has its own flag. With pred
                // 3, rem 2 stays 2 and rem 3 becomes 4, so eight codes reach the other eight of
                // nine modes.
                modes[blk] = static_cast<int8_t>(rem < pred ? rem : rem + 1);
            }
        }
    } else {
        // mb_type packs three values. Type 18 gives prediction mode 17 % 4 = 1, chroma pattern 17
        // / 4 % 3 = 1 and, being at least 13, luma pattern 15.
        pred16 = static_cast<int>((mb_type - 1) % 4);
        cbp_chroma = static_cast<int>((mb_type - 1) / 4 % 3);
        cbp_luma = mb_type >= 13 ? 15 : 0;
        std::fill(modes, modes + 16, int8_t{2});
    }
    uint32_t chroma_mode = avcdec_read_ue(br);
    if (chroma_mode > 3) return -1;
    if (i4x4) {
        uint32_t code = avcdec_read_ue(br);
        if (code > 47) return -1;
        // The low four bits are luma, the rest chroma: 47 splits into 15 and 2.
        cbp_luma = cbp_intra[code] & 15;
        cbp_chroma = cbp_intra[code] >> 4;
    }
    // I_NxN carries a QP delta only when something is coded, whereas Intra16x16 carries one every
    // time. Reading it in the wrong case would shift all later syntax.
    if (!i4x4 || cbp_luma || cbp_chroma) avcdec_update_qp(ctx, avcdec_read_se(br));
    const int qp = ctx->qp;

    if (i4x4) {
        // Prediction and residual alternate block by block, because each block predicts from the
        // reconstructed samples of the ones before it.
        for (int blk = 0; blk < 16; blk++) {
            int x = blk_x(blk), y = blk_y(blk);
            uint8_t *dst = m.y + 4 * y * ys + 4 * x;
            bool top = y > 0 || m.ib, left = x > 0 || m.ia;
            bool top_left = x > 0 && y > 0 ? true : x > 0 ? m.ib : y > 0 ? m.ia : m.id;
            // Blocks 3 and 11 have an above-right block that is decoded later; for 7, 13 and 15 it
            // lies in the macroblock to the right. Block 5 sits in the top right corner and needs
            // the above-right macroblock.
            bool top_right = (blk == 3 || blk == 7 || blk == 11 || blk == 13 || blk == 15) ? false
                             : blk == 5                                                    ? m.ic
                             : (blk == 0 || blk == 1 || blk == 4)                          ? m.ib
                                                                                           : true;
            uint8_t pred[16];
            avcdec_pred_luma4x4(dst - 1, dst - ys, dst - ys - 1, pred, ys, 4, modes[blk],
                                avail_bits(top, left, top_left, top_right));
            for (int r = 0; r < 4; r++) std::memcpy(dst + r * ys, pred + 4 * r, 4);
            // One pattern bit covers an 8x8 quarter, so blocks 4 to 7 share bit 1.
            if (cbp_luma & (1 << (blk >> 2))) {
                int16_t levels[16], raster[16], res[16];
                int n = avcdec_read_residual_block(br, avcdec_luma_nc(m.ctx, m.total, m.a, m.b, x, y), 16,
                                                   levels);
                if (n < 0) return -1;
                m.total[blk] = static_cast<uint8_t>(n);
                if (n) {
                    avcdec_dequant4x4(levels, 16, 0, qp, raster);
                    avcdec_idct4x4(raster, res, 4);
                    avcdec_add_residual(dst, ys, res);
                }
            }
        }
    } else {
        uint8_t pred[256];
        avcdec_pred_luma16x16(m.y - 1, m.y - ys, m.y - ys - 1, pred, ys, 16, pred16,
                              avail_bits(m.ib, m.ia, m.id, false));
        for (int r = 0; r < 16; r++) std::memcpy(m.y + r * ys, pred + 16 * r, 16);
        // An invalid DC block leaves every DC 0, an invalid AC block its whole block 0 (its DC
        // too); the blocks after it are read on.
        int16_t dc_levels[16], dc[16] = {};
        // The DC block borrows the nC of block 0, and its own count is not entered in `total`.
        if (avcdec_read_residual_block(br, avcdec_luma_nc(m.ctx, m.total, m.a, m.b, 0, 0), 16, dc_levels) >=
            0) {
            // Moves the levels from scan order to raster order, so that each block can fetch its
            // DC at y * 4 + x.
            for (int k = 0; k < 16; k++) dc[avcdec_zigzag4x4[k]] = dc_levels[k];
            avcdec_luma_dc_dequant(dc, qp);
        }
        for (int blk = 0; blk < 16; blk++) {
            int x = blk_x(blk), y = blk_y(blk);
            int16_t raster[16], res[16];
            // For Intra16x16 the luma pattern is 0 or 15, so no test per quarter is needed.
            if (cbp_luma) {
                int16_t levels[15];
                int n = 0;
                bool valid = avcdec_read_residual_block(br, avcdec_luma_nc(m.ctx, m.total, m.a, m.b, x, y),
                                                        15, levels, &n) >= 0;
                m.total[blk] = static_cast<uint8_t>(n);
                if (!valid) continue;
                avcdec_dequant4x4(levels, 15, 1, qp, raster);
            } else {
                std::memset(raster, 0, sizeof raster);
            }
            raster[0] = dc[y * 4 + x];
            avcdec_idct4x4(raster, res, 4);
            avcdec_add_residual(m.y + 4 * y * ys + 4 * x, ys, res);
        }
    }

    uint8_t pred[64];
    for (uint8_t *plane : {m.cb, m.cr}) {
        avcdec_pred_chroma8x8(plane - 1, plane - cs, plane - cs - 1, pred, cs, 8,
                              static_cast<int>(chroma_mode), avail_bits(m.ib, m.ia, m.id, false));
        for (int r = 0; r < 8; r++) std::memcpy(plane + r * cs, pred + 8 * r, 8);
    }
    // Runs after both planes are predicted, since it adds to the picture, and before the counts
    // are stored, since it fills their chroma part.
    avcdec_decode_chroma_residual(ctx, cbp_chroma, m.a, m.b, m.total);
    avcdec_store_neighbours(ctx, m.total, modes);
    avcdec_set_intra_motion(ctx);
    avcdec_set_filter_info(ctx, 1, ctx->qp);
    return 0;
}

// Stands in for the storing steps of avcdec_decode_intra_mb after I_PCM samples. Every block
// counts as 16 coefficients for later nC lookups, its modes as DC, and the filter gets QP 0.
// ctx->qp stays untouched, so the next QP delta builds on the value from before.
void avcdec_set_pcm_neighbours(AvcDecContext *ctx) {
    avcdec_set_filter_info(ctx, 1, 0);
    avcdec_set_intra_motion(ctx);
    for (int y = 0; y < 4; y++) ctx->intra_modes_left[y] = 2;
    std::memset(ctx->nz_left_cache, 16, 8);
    std::memset(ctx->nz_top + 8 * ctx->mb_x, 16, 8);
    for (int x = 0; x < 4; x++) reinterpret_cast<int16_t *>(ctx->intra_modes_top)[4 * ctx->mb_x + x] = 2;
    std::memset(ctx->pic_total_coeff + 24 * ((ctx->mb_y + 1) * (ctx->mb_width + 1) + ctx->mb_x + 1), 16, 24);
}
