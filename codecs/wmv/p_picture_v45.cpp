// P pictures of versions 4 and 5 (WMV7 and WMV8): the macroblock header, motion vectors on 8-bit
// half-sample pairs, skipped and intra macroblocks, and the inter macroblocks with their
// half-sample prediction and residual.

#include <cstdlib>
#include <cstring>

#include "codecs/wmv/coefs.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/mc_kernels.h"
#include "codecs/wmv/transforms.h"

namespace {
// Decodes a P picture macroblock by macroblock in raster order: header, then vector, then an intra
// decode, a prediction with residual, or a plain copy from the reference. The header leaves its
// choices in the flags of the macroblock record, and the later steps read their bits according to
// them, so the order of reads is fixed. Vectors stay in ctx->mv_pairs as predictors for later
// neighbours, in half samples. The first nonzero status ends the picture at once.
bool is_inter(const wmvdec_mb_info *mb) {
    return (mb->flags2 & 0x40) != 0;
}
// Orders the first two values and clamps c between them: -3, 8, 2 gives 2.
int median3(int a, int b, int c) {
    int lo = a < b ? a : b, hi = a < b ? b : a;
    if (c >= hi) return hi;
    return lo > c ? lo : c;
}
// Halves the magnitude, with odd values giving odd results and so a half-sample position: 3 gives
// 1, 5 gives 3 and -5 gives -3.
int chroma_component(int v) {
    int m = std::abs(v);
    int c = (m >> 1) | (m & 1);
    return v < 0 ? -c : c;
}

// Coefficients of one block of an inter macroblock at the picture quantiser. 0 or 4.
int decode_coefs(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan, int last_position,
                 int16_t *coefs, uint32_t *row_mask) {
    return wmvdec_decode_inter_coefs(ctx, table, scan, last_position, ctx->quant_step, ctx->quant_round,
                                     coefs, row_mask);
}

// Decodes the residual of one coded block into the pair-layout residual. 0 or 4.
int decode_inter_block(wmvdec_ctx *ctx, const wmvdec_ac_table *table, int kind, int16_t *residual) {
    int16_t coefs[64];
    uint32_t mask = 0;
    if (kind == 0) {
        int status = decode_coefs(ctx, table, ctx->scan_8x8, 63, coefs, &mask);
        if (status != 0) return status;
        wmvdec_idct_pair_8x8(residual, coefs, 8, mask);
        return 0;
    }
    // 0: only the second half (bottom or right) is coded; 10: both; 11: only the first.
    int pattern = wmvdec_bit(ctx) == 0 ? 1 : (wmvdec_bit(ctx) ? 2 : 3);
    // A half that is not coded is never written by the transforms, so it has to be zero
    // beforehand.
    std::memset(residual, 0, 128 * sizeof(int16_t));
    for (int half = 0; half < 2; ++half) {
        // Bit 1 of the pattern stands for the first half and bit 0 for the second; the codes 0, 10
        // and 11 give 1, 3 and 2.
        if (!(pattern & (half == 0 ? 2 : 1))) continue;
        int status = decode_coefs(ctx, table, kind == 1 ? ctx->scan_8x4 : ctx->scan_4x8, 31, coefs, &mask);
        if (status != 0) return status;
        // Both halves pass the same residual pointer, so the top bit of the mask tells the
        // transform which one to write.
        uint32_t select = half ? 0x80000000u : 0;
        if (kind == 1)
            wmvdec_idct_pair_8x4(residual, 8, coefs, mask | select);
        else
            wmvdec_idct_pair_4x8(residual, 0, coefs, mask | select);
    }
    return 0;
}

int read_inter_mb_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, int hybrid_bit_present) {
    wmvdec_bit_reader *reader = ctx->bits;
    mb->quant_index = 2 * ctx->pquant - 1;
    // The paths below set these two flags but do not clear them, so values from the previous
    // picture must go first.
    mb->flags &= uint8_t(~(WMVDEC_MB_NO_RESIDUAL | WMVDEC_MB_TT_BLOCK_LEVEL));
    if (ctx->skip_coded) {
        // Version 4 reads the skip bit here; otherwise the flag must already be in place. The bit
        // is merged unshifted, which relies on WMVDEC_MB_SKIPPED being bit 0.
        if (ctx->version == 4) {
            int skipped = wmvdec_bit(ctx);
            if (reader->error) return WMVDEC_CORE_OVERRUN;
            mb->flags = uint8_t((mb->flags & ~WMVDEC_MB_SKIPPED) | skipped);
        }
        // A skipped macroblock counts as inter and has no further header bits.
        if (mb->flags & WMVDEC_MB_SKIPPED) {
            mb->cbp = 0;
            mb->flags2 |= 0x40;
            return 0;
        }
    } else {
        mb->flags &= uint8_t(~WMVDEC_MB_SKIPPED);
    }
    // Bit 6 of the symbol marks inter and the low six bits are the coded block pattern: 67 is
    // inter with pattern 3.
    int s = wmvdec_vlc_decode(reader, *ctx->cbp_vlc);
    if (s > 127 || reader->error) return WMVDEC_CORE_OVERRUN;
    int cbp;
    if ((s & 64) == 0) {
        mb->flags2 &= uint8_t(~0x40);
        mb->acpred = uint8_t(wmvdec_bit(ctx));
        if (ctx->small_picture_rl) {
            // The codes 0, 10, 110 and 111 give 0 to 3. The low bit of the result selects the
            // direction for luma block 0 and the high bit the one for chroma.
            int code = wmvdec_bit(ctx) == 0 ? 0 : (wmvdec_bit(ctx) == 0 ? 1 : (wmvdec_bit(ctx) == 0 ? 2 : 3));
            static const uint8_t luma0[4] = {0, 1, 0, 1}, chroma[4] = {0, 0, 1, 1};
            mb->dc_dir[0] = luma0[code];
            mb->dc_dir[1] = 0;
            mb->dc_dir[2] = 1;
            mb->dc_dir[4] = mb->dc_dir[5] = chroma[code];
        }
        if (reader->error) return WMVDEC_CORE_OVERRUN;
        cbp = s & 63;
    } else {
        cbp = s ^ 64;
        // decode_mv still runs for such a macroblock; if its vector turns out zero, the picture
        // loop treats it as skipped.
        if (cbp == 0) mb->flags |= WMVDEC_MB_NO_RESIDUAL;
        mb->flags2 |= 0x40;
        // The choice sits in bits 4 and 5 for decode_mv: 0 takes the left vector, 1 the one above,
        // and 2, used when no bit is present, the median.
        int choice = hybrid_bit_present ? wmvdec_bit(ctx) : 2;
        mb->flags2 = uint8_t((mb->flags2 & ~0x30) | (choice << 4));
    }
    // The table index is coded only when some block has coefficients; otherwise 0 is stored and no
    // bit is consumed.
    int rl_index = ctx->per_mb_rl_picture && cbp != 0 ? wmvdec_bits_decode012(ctx->bits) : 0;
    mb->flags2 = uint8_t((mb->flags2 & ~3) | rl_index);
    mb->cbp = uint8_t(cbp);
    if (ctx->vstransform && ctx->ttmb_per_mb && is_inter(mb) && !(mb->flags & WMVDEC_MB_NO_RESIDUAL)) {
        // A 1 defers the transform type to each coded block. Otherwise 0, 10 and 11 give types 0,
        // 1 and 2 for the whole macroblock, kept in the top three bits of flags.
        if (wmvdec_bit(ctx)) {
            mb->flags |= WMVDEC_MB_TT_BLOCK_LEVEL;
        } else {
            int tt = wmvdec_bit(ctx) == 0 ? 0 : (wmvdec_bit(ctx) == 0 ? 1 : 2);
            mb->flags = uint8_t((mb->flags & 0x1F) | (tt << 5));
        }
    }
    // The reader's error state is tested once here for the reads above that had no test of their
    // own.
    return reader->error ? WMVDEC_CORE_OVERRUN : 0;
}

// The MV of an inter macroblock: predictor, differential, and the mixed-sample bit.
int decode_mv(wmvdec_ctx *ctx, int8_t *mv, const int8_t *left, const int8_t *above, const int8_t *above_right,
              const wmvdec_mb_info *mb, bool top_missing, int *mspel_mb_bit) {
    int px, py;
    int choice = (mb->flags2 >> 4) & 3;
    // In the first row of a slice both vectors from above are zero placeholders, and a median with
    // them would pull the prediction toward zero.
    if (top_missing || choice == 0) {
        px = left[0];
        py = left[1];
    } else if (choice == 2) {
        px = median3(left[0], above[0], above_right[0]);
        py = median3(left[1], above[1], above_right[1]);
    } else {
        px = above[0];
        py = above[1];
    }
    int t = ctx->mv_table_index & 1;
    int s = wmvdec_vlc_decode(ctx->bits, ctx->vlc[WMVDEC_VLC_MV78_0 + t]);
    int x, y;
    // Symbols from 1099 up are the escape, with both components as raw 6-bit values.
    if (s >= 1099) {
        x = int(wmvdec_bits_read(ctx->bits, 6));
        y = int(wmvdec_bits_read(ctx->bits, 6));
    } else {
        x = ctx->mv78_x[t][s];
        y = ctx->mv78_y[t][s];
    }
    // Raw and tabled components carry an offset of 32, so a raw 0 to 63 means -32 to 31.
    x += px - 32;
    y += py - 32;
    // Wraps by the 64-step span. With a maximum of 31, a sum of 40 becomes -24.
    if (x > ctx->mv_wrap_max) x -= 64;
    if (x < ctx->mv_wrap_min) x += 64;
    if (y > ctx->mv_wrap_max) y -= 64;
    if (y < ctx->mv_wrap_min) y += 64;
    mv[0] = int8_t(x);
    mv[1] = int8_t(y);
    *mspel_mb_bit = 0;
    // The bit exists only if a component is odd, that is, when the vector has a half-sample part.
    if (ctx->mspel_picture && ((x | y) & 1)) *mspel_mb_bit = wmvdec_bit(ctx);
    return ctx->bits->error ? WMVDEC_CORE_OVERRUN : 0;
}

int decode_inter_mb(wmvdec_ctx *ctx, wmvdec_mb_info *mb, uint8_t *y, uint8_t *u, uint8_t *v, int x2, int y2,
                    int cx2, int cy2, int mspel_mb_bit) {
    // With block-level types the 0 is a placeholder, replaced in the loop for each coded block.
    int kind =
        (mb->flags & WMVDEC_MB_TT_BLOCK_LEVEL) ? 0 : (ctx->ttmb_per_mb ? (mb->flags >> 5) & 7 : ctx->ttfrm);
    if (kind > 2) kind = 0;
    const wmvdec_ac_table *table =
        ctx->inter_ac_tables[ctx->per_mb_rl_picture ? (mb->flags2 & 3) : ctx->ac_table_index[0]];
    // Bits 0 and 1 are set for whole-sample x and y, bit 2 is the macroblock's mixed-sample bit
    // and bit 3 the picture's. An odd x2 with an even y2 gives 2 when the other two are zero.
    int luma_index =
        ((x2 & 1) ? 0 : 1) | ((y2 & 1) ? 0 : 2) | (mspel_mb_bit << 2) | (ctx->mspel_picture << 3);
    int chroma_index = ((cx2 & 1) ? 0 : 1) | ((cy2 & 1) ? 0 : 2);
    // Stride and rounding share one word, so the bits of mc_round must not overlap those of the
    // stride.
    uint32_t luma_word = uint32_t(ctx->y_stride) | uint32_t(ctx->mc_round);
    uint32_t chroma_word = uint32_t(ctx->uv_stride) | uint32_t(ctx->mc_round);
    // The shift floors negative positions, which agrees with the half-sample bit: -3 is sample -2
    // plus a half. The padding keeps slightly negative positions inside the plane.
    const uint8_t *ref = ctx->ref_y + (ctx->luma_pad + (y2 >> 1)) * ctx->y_stride + ctx->luma_pad + (x2 >> 1);
    int16_t residual[128];
    for (int b = 0; b < 6; ++b) {
        uint8_t *dst;
        const uint8_t *src;
        uint32_t word;
        int index;
        if (b < 4) {
            int dy = (b >> 1) * 8, dx = (b & 1) * 8;
            dst = y + dy * ctx->y_stride + dx;
            src = ref + dy * ctx->y_stride + dx;
            word = luma_word;
            index = luma_index;
        } else {
            const uint8_t *plane = b == 4 ? ctx->ref_u : ctx->ref_v;
            src = plane + (ctx->chroma_pad + (cy2 >> 1)) * ctx->uv_stride + ctx->chroma_pad + (cx2 >> 1);
            dst = b == 4 ? u : v;
            word = chroma_word;
            index = chroma_index;
        }
        // Stays null for an uncoded block, which leaves the kernel with prediction alone.
        const int16_t *res = nullptr;
        if (wmvdec_block_coded(mb, b)) {
            int block_kind = kind;
            // The codes 0, 10 and 11 give 8x8, 8x4 and 4x8. The bits come directly before the
            // block's coefficients.
            if (mb->flags & WMVDEC_MB_TT_BLOCK_LEVEL)
                block_kind = wmvdec_bit(ctx) == 0 ? 0 : (wmvdec_bit(ctx) ? 2 : 1);
            int status = decode_inter_block(ctx, table, block_kind, residual);
            if (status != 0) return status;
            res = residual;
        }
        wmvdec_mc_kernel_table[index](dst, src, word, res);
    }
    return 0;
}
}  // namespace

int wmvdec_decode_p_picture(wmvdec_ctx *ctx) {
    wmvdec_set_quantizer(ctx, ctx->pquant);
    for (int k = 0; k < 2; ++k) {
        // Clears the fallback records except for entries 0 and 8, which take the default DC value.
        std::memset(ctx->fallback_records[k], 0, sizeof ctx->fallback_records[k]);
        ctx->fallback_records[k][0] = ctx->fallback_records[k][8] = ctx->dc_pred_default[2 * k];
    }
    if (ctx->version == 4) ctx->cbp_vlc = &ctx->vlc[WMVDEC_VLC_P_MB3];
    const int8_t zero[2] = {0, 0};
    int w = ctx->mb_width;
    for (int row = 0; row < ctx->mb_height; ++row) {
        // No vector is predicted across the top of a slice; slice_rows must not be zero.
        bool top_ok = row % ctx->slice_rows != 0;
        uint8_t *y = ctx->cur_y + ctx->y_origin + size_t(row) * ctx->y_mb_row_step;
        uint8_t *u = ctx->cur_u + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        uint8_t *v = ctx->cur_v + ctx->uv_origin + size_t(row) * ctx->uv_mb_row_step;
        for (int col = 0; col < w; ++col) {
            int index = row * w + col;
            wmvdec_mb_info *mb = &ctx->mb_infos[index];
            int8_t *m = ctx->mv_pairs + 2 * index;
            const int8_t *left = col > 0 ? m - 2 : zero;
            const int8_t *above = top_ok ? m - 2 * w : zero;
            const int8_t *above_right = top_ok && col < w - 1 ? m - 2 * w + 2 : zero;
            // The choice bit is present when left and above differ by more than 7 in either
            // component: 10 against 2 differs by 8 and qualifies. The test has to match the stream
            // exactly, or all later reads shift by a bit.
            int hybrid = ctx->top_left_mv && col > 0 && top_ok && !ctx->mspel_picture &&
                         (std::abs(left[0] - above[0]) > 7 || std::abs(left[1] - above[1]) > 7);
            int status = read_inter_mb_header(ctx, mb, hybrid);
            if (status != 0) return status;
            uint8_t *my = y + 16 * col, *mu = u + 8 * col, *mv = v + 8 * col;
            bool skipped = mb->flags & WMVDEC_MB_SKIPPED;
            if (!skipped && !is_inter(mb)) {
                ctx->mb_unchanged[index] = 0;
                // Later neighbours predict from an intra macroblock as if it had a zero vector.
                m[0] = m[1] = 0;
                status = wmvdec_decode_intra_mb(ctx, mb, my, mu, mv, col, row, ctx->small_picture_rl != 0);
                if (status != 0) return status;
                continue;
            }
            // Inter macroblocks offer no AC prediction to intra neighbours.
            std::memset(ctx->pred_records + size_t(index) * 6 * 16, 0, 6 * 16 * sizeof(int16_t));
            if (!skipped) {
                ctx->mb_unchanged[index] = 0;
                int mspel_mb_bit = 0;
                status = decode_mv(ctx, m, left, above, above_right, mb, !top_ok, &mspel_mb_bit);
                if (status != 0) return status;
                bool zero_mv = m[0] == 0 && m[1] == 0;
                mb->flags = uint8_t(zero_mv ? mb->flags | WMVDEC_MB_ZERO_MV : mb->flags & ~WMVDEC_MB_ZERO_MV);
                // A zero vector without residual is a plain copy, so it takes the skipped path and
                // is marked like a coded skip.
                if (zero_mv && (mb->flags & WMVDEC_MB_NO_RESIDUAL)) {
                    mb->flags |= WMVDEC_MB_SKIPPED;
                    skipped = true;
                } else {
                    // Positions are in half samples of each plane, so a macroblock step is 32 for
                    // luma and 16 for chroma.
                    status = decode_inter_mb(ctx, mb, my, mu, mv, 32 * col + m[0], 32 * row + m[1],
                                             16 * col + chroma_component(m[0]),
                                             16 * row + chroma_component(m[1]), mspel_mb_bit);
                    if (status != 0) return status;
                }
            }
            if (skipped) {
                m[0] = m[1] = 0;
                // The copy is left out when this macroblock was also unchanged the last time,
                // which counts on the current plane already holding the same samples. With the
                // loop filter on, the copy is always made.
                if (ctx->loop_filter || !ctx->mb_unchanged[index]) {
                    size_t luma = size_t(ctx->y_origin) + size_t(row) * ctx->y_mb_row_step + 16 * size_t(col);
                    size_t chroma =
                        size_t(ctx->uv_origin) + size_t(row) * ctx->uv_mb_row_step + 8 * size_t(col);
                    ctx->copy_mb(my, mu, mv, ctx->ref_y + luma, ctx->ref_u + chroma, ctx->ref_v + chroma,
                                 ctx->y_stride, ctx->uv_stride);
                }
                // The mark outlives this call and steers the test above for a later picture, so
                // the coded paths have to reset it.
                ctx->mb_unchanged[index] = 1;
            }
        }
    }
    return 0;
}
