// I pictures and the intra macroblock layer of versions 4 and 5: coded-block prediction, DC
// prediction from the neighbouring blocks, AC prediction and the DCT-family reconstruction.

#include <cstdlib>
#include <cstring>

#include "codecs/wmv/block_copy.h"
#include "codecs/wmv/coefs.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/transforms.h"

namespace {
// An inter macroblock of a P picture predicts nothing for its intra neighbours.
bool intra_mb_at(const wmvdec_ctx *ctx, int col, int row) {
    // The coordinates are tested before the index is formed. Right and bottom limits need no test,
    // because callers look only left, up or at a macroblock inside the picture.
    return col >= 0 && row >= 0 && (ctx->mb_infos[row * ctx->mb_width + col].flags2 & 0x40) == 0;
}

// The record of the neighbour of block b in direction (dx, dy) (left -1,0; top 0,-1; top-left
// -1,-1), or the fallback record when it lies outside the picture or in an inter macroblock.
int16_t *neighbour_record(wmvdec_ctx *ctx, int col, int row, int b, int dx, int dy) {
    // A macroblock has one block per chroma plane, so the neighbour is the same block number in
    // the next macroblock.
    if (b >= 4) {
        int c = col + dx, r = row + dy;
        if (!intra_mb_at(ctx, c, r)) return ctx->fallback_records[1];
        return wmvdec_pred_record(ctx, c, r, b);
    }
    // Luma works on the grid of 8x8 blocks. For col 3, row 2, block 0 and direction left, bx is 5
    // and by is 4, which is block 1 of macroblock (2, 2).
    int bx = 2 * col + (b & 1) + dx, by = 2 * row + (b >> 1) + dy;
    if (bx < 0 || by < 0 || !intra_mb_at(ctx, bx >> 1, by >> 1)) return ctx->fallback_records[0];
    return wmvdec_pred_record(ctx, bx >> 1, by >> 1, (bx & 1) + 2 * (by & 1));
}

}  // namespace

// Reads the coded-block symbol, the AC prediction flag and perhaps a table index. The coded-block
// pattern is predicted from the left, top and top-left macroblocks, so macroblocks must be read in
// raster order.
int wmvdec_read_intra_mb_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, int col, int row) {
    wmvdec_bit_reader *reader = ctx->bits;
    int s = wmvdec_vlc_decode(reader, ctx->vlc[WMVDEC_VLC_INTRA_CBP]);
    if (s > 63 || reader->error) return WMVDEC_CORE_OVERRUN;
    mb->acpred = uint8_t(wmvdec_bits_read(reader, 1));
    if (reader->error) return WMVDEC_CORE_OVERRUN;
    // Clearing the inter mark lets later neighbours, and the later blocks of this macroblock,
    // predict from it.
    mb->flags2 &= uint8_t(~0x40);
    mb->flags &= uint8_t(~WMVDEC_MB_SKIPPED);
    const wmvdec_mb_info *left = col > 0 ? mb - 1 : ctx->mb_outside;
    const wmvdec_mb_info *top = row > 0 ? mb - ctx->mb_width : ctx->mb_outside;
    const wmvdec_mb_info *top_left = col > 0 && row > 0 ? mb - ctx->mb_width - 1 : ctx->mb_outside;
    // If the diagonal equals the top, the left value is the guess, otherwise the top is. Left 1,
    // top 0, diagonal 0 predicts 1. The symbol's bit is XORed in, so a set bit means the guess was
    // wrong.
    auto predict = [](int l, int t, int d) { return d == t ? l : t; };
    int cbp = 0;
    // Block b lies in bit 5 - b of both the symbol and the pattern. The inter code of WMV9 uses
    // bit b instead, so the two layouts must not be mixed.
    int f0 =
        predict(wmvdec_block_coded(left, 1), wmvdec_block_coded(top, 2), wmvdec_block_coded(top_left, 3)) ^
        ((s >> 5) & 1);
    cbp |= f0 << 5;
    int f1 = predict(f0, wmvdec_block_coded(top, 3), wmvdec_block_coded(top, 2)) ^ ((s >> 4) & 1);
    cbp |= f1 << 4;
    int f2 = predict(wmvdec_block_coded(left, 3), f0, wmvdec_block_coded(left, 1)) ^ ((s >> 3) & 1);
    cbp |= f2 << 3;
    int f3 = predict(f2, f1, f0) ^ ((s >> 2) & 1);
    cbp |= f3 << 2;
    // The two chroma bits are coded directly, without prediction.
    cbp |= s & 3;
    mb->cbp = uint8_t(cbp);
    int rl_index = 0;
    // The index is present only when some block is coded; otherwise 0 is stored in the low two
    // bits of flags2.
    if (ctx->per_mb_rl_picture && cbp != 0) rl_index = wmvdec_bits_decode012(ctx->bits);
    mb->flags2 = uint8_t((mb->flags2 & ~3) | rl_index);
    return reader->error ? WMVDEC_CORE_OVERRUN : 0;
}

int wmvdec_decode_intra_block(wmvdec_ctx *ctx, const wmvdec_ac_table *table, wmvdec_mb_info *mb, uint8_t *dst,
                              int stride, int b, int16_t *record, const int16_t *neighbour, int from_top) {
    int32_t *coef = ctx->coef_block;
    // Starts at 1 because the caller has already put the scaled DC in coef[0].
    for (int i = 1; i < 64; ++i) coef[i] = 0;
    const uint8_t *scan;
    if (!mb->acpred) {
        for (int i = 1; i < 8; ++i) record[i] = record[8 + i] = 0;
        scan = ctx->scan_intra_normal;
    } else if (from_top != ctx->coef_transposed) {
        // Storing coefficients transposed swaps the meaning of rows and columns, so the copy and
        // the scan depend on from_top and coef_transposed together.
        wmvdec_copy_pred_block(record, neighbour);
        scan = ctx->scan_intra_horiz;
    } else {
        wmvdec_copy_pred_block2(record, neighbour);
        scan = ctx->scan_intra_vert;
    }
    int status = wmvdec_decode_intra_ac(ctx, table, wmvdec_block_coded(mb, b), record, scan);
    if (status != 0) return status;
    if (ctx->version != 6 || !ctx->overlap_active) {
        ctx->inverse_transform_8x8_wide(dst, stride, coef);
        return 0;
    }
    // Overlapped pictures keep the samples until the edges are smoothed.
    int16_t narrow[64], out[64];
    wmvdec_narrow_coefs16(narrow, coef);
    ctx->inverse_transform_intra_8x8(out, narrow, 8, 0xff);
    // The samples go to a buffer as large as the plane, and dst is not written on this path. Block
    // 3 of the macroblock at column 2, row 1 starts at x = 40, y = 24.
    int16_t *samples = b < 4 ? ctx->overlap_y : (b == 4 ? ctx->overlap_u : ctx->overlap_v);
    int pitch = b < 4 ? 16 * ctx->mb_width : 8 * ctx->mb_width;
    int x = b < 4 ? 16 * ctx->overlap_col + 8 * (b & 1) : 8 * ctx->overlap_col;
    int y = b < 4 ? 16 * ctx->overlap_row + 8 * (b >> 1) : 8 * ctx->overlap_row;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) samples[(y + r) * pitch + x + c] = out[r * 8 + c];
    return 0;
}

// Decodes the six blocks in order, since luma blocks 1 to 3 predict from earlier blocks of the
// same macroblock. With coded_dir the prediction direction comes from the header or the block
// number; otherwise it comes from comparing DC values.
int wmvdec_decode_intra_mb(wmvdec_ctx *ctx, wmvdec_mb_info *mb, uint8_t *y, uint8_t *u, uint8_t *v, int col,
                           int row, bool coded_dir) {
    // A value of -1 selects the picture-level table indices. Chroma takes its AC table from the
    // inter set even though the block is intra.
    int rl = ctx->per_mb_rl_picture ? (mb->flags2 & 3) : -1;
    const wmvdec_ac_table *luma_table = ctx->intra_ac_tables[rl >= 0 ? rl : ctx->ac_table_index[3]];
    const wmvdec_ac_table *chroma_table = ctx->inter_ac_tables[rl >= 0 ? rl : ctx->ac_table_index[0]];
    const wmvdec_vlc_table *dc_luma = &ctx->vlc[ctx->transdctab ? WMVDEC_VLC_DC_LUMA1 : WMVDEC_VLC_DC_LUMA0];
    const wmvdec_vlc_table *dc_chroma =
        &ctx->vlc[ctx->transdctab ? WMVDEC_VLC_DC_CHROMA1 : WMVDEC_VLC_DC_CHROMA0];
    for (int b = 0; b < 6; ++b) {
        bool luma = b < 4;
        int scale = luma ? ctx->dc_scale_luma : ctx->dc_scale_chroma;
        int status = 0;
        int diff = wmvdec_decode_intra_dc(ctx, &status, luma ? dc_luma : dc_chroma, 119, scale);
        if (status != 0) return status;
        uint8_t *dst;
        int stride;
        if (luma) {
            dst = y + (b >> 1) * 8 * ctx->y_stride + (b & 1) * 8;
            stride = ctx->y_stride;
        } else {
            dst = b == 4 ? u : v;
            stride = ctx->uv_stride;
        }
        int16_t *left, *top;
        int from_top;
        // Block 3 has its three neighbours inside this macroblock, so it uses the DC comparison
        // even when directions are coded.
        if (coded_dir && b != 3) {
            // The direction is coded (blocks 0, 4, 5) or fixed (1 left, 2 top); an inter
            // neighbour's DC is estimated from its reconstructed pixels.
            from_top = b == 1 ? 0 : b == 2 ? 1 : mb->dc_dir[b];
            int dx = from_top ? 0 : -1, dy = from_top ? -1 : 0;
            int bx = b < 4 ? 2 * col + (b & 1) + dx : col + dx,
                by = b < 4 ? 2 * row + (b >> 1) + dy : row + dy;
            int16_t *chosen;
            if (bx < 0 || by < 0) {
                chosen = ctx->fallback_records[luma ? 0 : 1];
            } else {
                int nc = b < 4 ? bx >> 1 : bx, nr = b < 4 ? by >> 1 : by;
                // For an inter neighbour the estimate is written into that neighbour's own record,
                // and a later block that looks there finds it until it is estimated again.
                chosen = wmvdec_pred_record(ctx, nc, nr, b < 4 ? (bx & 1) + 2 * (by & 1) : b);
                if (!intra_mb_at(ctx, nc, nr))
                    chosen[0] = int16_t(
                        wmvdec_block_dc_estimate(from_top ? dst - 8 * stride : dst - 8, stride, scale));
            }
            left = top = chosen;
        } else {
            left = neighbour_record(ctx, col, row, b, -1, 0);
            top = neighbour_record(ctx, col, row, b, 0, -1);
            int16_t *top_left = neighbour_record(ctx, col, row, b, -1, -1);
            int A = left[0], C = top[0], B = top_left[0];
            // Here A is left, B top-left and C top. A small step from B to A means little vertical
            // change along the left side, so the top is used. With A = 10, B = 10, C = 14 the test
            // is 0 < 4 and the prediction is 14. A tie takes the left.
            from_top = std::abs(B - A) < std::abs(B - C) ? 1 : 0;
        }
        int16_t *record = wmvdec_pred_record(ctx, col, row, b);
        // Prediction works in quantised units: the record keeps the unscaled sum and only the
        // coefficient is multiplied. A predictor of 14 with difference -2 and scale 8 stores 12
        // and reconstructs 96.
        int dc = (from_top ? top[0] : left[0]) + diff;
        record[0] = int16_t(dc);
        ctx->coef_block[0] = dc * scale;
        status = wmvdec_decode_intra_block(ctx, luma ? luma_table : chroma_table, mb, dst, stride, b, record,
                                           from_top ? top : left, from_top);
        if (status != 0) return status;
    }
    return 0;
}

// Decodes the macroblocks in raster order, then runs the picture-wide filters. The first error
// ends the picture at once, before any filter runs.
int wmvdec_decode_i_picture(wmvdec_ctx *ctx) {
    if (ctx->overlap_active && wmvdec_alloc_overlap_samples(ctx)) return WMVDEC_CORE_MEMORY;
    wmvdec_set_quantizer(ctx, ctx->pquant);
    for (int k = 0; k < 2; ++k) {
        // Neighbours outside the picture, or inter ones, read these records: zero AC, and a
        // default DC in slots 0 and 8, with separate defaults for luma and chroma.
        std::memset(ctx->fallback_records[k], 0, sizeof ctx->fallback_records[k]);
        ctx->fallback_records[k][0] = ctx->fallback_records[k][8] = ctx->dc_pred_default[2 * k];
    }
    for (int row = 0; row < ctx->mb_height; ++row) {
        uint8_t *y = ctx->cur_y + ctx->y_origin + size_t(row) * ctx->y_mb_row_step;
        uint8_t *u = ctx->cur_u + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        uint8_t *v = ctx->cur_v + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        if (ctx->syncmarker && ctx->ptype_coded != 2 && wmvdec_skip_start_marker(ctx, row) != 0)
            return WMVDEC_CORE_BITSTREAM;
        for (int col = 0; col < ctx->mb_width; ++col) {
            // The block decoder has no position parameters and finds its place in the overlap
            // buffers through these two fields.
            ctx->overlap_col = col;
            ctx->overlap_row = row;
            wmvdec_mb_info *mb = &ctx->mb_infos[row * ctx->mb_width + col];
            int status = wmvdec_read_intra_mb_header(ctx, mb, col, row);
            if (status == 0)
                status =
                    wmvdec_decode_intra_mb(ctx, mb, y + 16 * col, u + 8 * col, v + 8 * col, col, row, false);
            if (status != 0) return status;
        }
    }
    uint8_t *y = ctx->cur_y + ctx->y_origin, *u = ctx->cur_u + ctx->uv_origin,
            *v = ctx->cur_v + ctx->uv_origin;
    // Smoothing waits for the whole picture because an edge needs the samples on both sides. It
    // also writes the planes, so it has to run before the loop filter reads them.
    if (ctx->version == 6 && ctx->overlap_active) {
        int w = 16 * ctx->mb_width, h = 16 * ctx->mb_height;
        wmvdec_overlap_smooth_plane(ctx->overlap_y, w, w, h, y, ctx->y_stride);
        wmvdec_overlap_smooth_plane(ctx->overlap_u, w / 2, w / 2, h / 2, u, ctx->uv_stride);
        wmvdec_overlap_smooth_plane(ctx->overlap_v, w / 2, w / 2, h / 2, v, ctx->uv_stride);
    }
    // Versions 4 and 5 are not deblocked.
    if (ctx->version == 6 && ctx->loop_filter) wmvdec_loop_filter_picture(ctx, y, u, v);
    if (!ctx->loop_filter) std::memset(ctx->mb_unchanged, 0, size_t(ctx->mb_count));
    return 0;
}
