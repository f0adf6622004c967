// Bit-planes of the WMV3 picture layer: one flag per macroblock, coded raw, in pairs, in tiles
// of six, by rows or columns, or as differences, into bit 0 of each macroblock record's flags.

#include "codecs/wmv/context.h"

namespace {
// Six-bit values with exactly two bits set, in increasing order.
const uint8_t two_bit_values[15] = {3, 5, 6, 9, 10, 12, 17, 18, 20, 24, 33, 34, 36, 40, 48};

int get(const wmvdec_ctx *ctx, int row, int col) {
    return ctx->mb_infos[row * ctx->mb_width + col].flags & 1;
}
// Replaces bit 0 alone; bits 1 to 7 of the flags survive a plane decode.
void put(wmvdec_ctx *ctx, int row, int col, int v) {
    wmvdec_mb_info &mb = ctx->mb_infos[row * ctx->mb_width + col];
    mb.flags = uint8_t((mb.flags & ~1) | (v & 1));
}
void decode_norm2(wmvdec_ctx *ctx) {
    int n = ctx->mb_count;
    int i = 0;
    wmvdec_mb_info *mbs = ctx->mb_infos;
    auto set = [&](int index, int v) { mbs[index].flags = uint8_t((mbs[index].flags & ~1) | v); };
    // An odd count codes the first macroblock alone, so the rest forms whole pairs; these run in
    // raster order and may span the end of a row.
    if (n & 1) set(i++, wmvdec_bit(ctx));
    for (; i + 1 < n; i += 2) {
        int a = 0, b = 0;
        if (wmvdec_bit(ctx)) {
            if (wmvdec_bit(ctx)) {
                a = b = 1;
            } else {
                // The bits 100 give the pair 1, 0 and the bits 101 give 0, 1.
                a = wmvdec_bit(ctx) ? 0 : 1;
                b = 1 - a;
            }
        }
        set(i, a);
        set(i + 1, b);
    }
}

// Serves both the whole-plane mode and the columns that Norm-6 tiles leave over. A column whose
// first bit is 0 costs that one bit and is all zeros.
void column_skip(wmvdec_ctx *ctx, int first_col, int last_col, int first_row) {
    for (int c = first_col; c < last_col; ++c) {
        int coded = wmvdec_bit(ctx);
        for (int r = first_row; r < ctx->mb_height; ++r) put(ctx, r, c, coded ? wmvdec_bit(ctx) : 0);
    }
}

void row_skip(wmvdec_ctx *ctx, int first_row, int last_row, int first_col) {
    for (int r = first_row; r < last_row; ++r) {
        int coded = wmvdec_bit(ctx);
        for (int c = first_col; c < ctx->mb_width; ++c) put(ctx, r, c, coded ? wmvdec_bit(ctx) : 0);
    }
}

int decode_norm6(wmvdec_ctx *ctx) {
    int w = ctx->mb_width, h = ctx->mb_height;
    // With w = 20 and h = 17 the tiles are 3 by 2, col0 is 2 and row0 is 1: 48 tiles cover rows 1
    // to 16 of columns 2 to 19, columns 0 and 1 follow at full height, and row 0 comes last, from
    // column 2 on.
    bool tall = h % 3 == 0 && w % 3 != 0;  // tiles 2 wide and 3 high
    int tile_w = tall ? 2 : 3, tile_h = tall ? 3 : 2;
    int col0 = w % tile_w;
    int row0 = tall ? 0 : h % 2;
    for (int r = row0; r + tile_h <= h; r += tile_h) {
        for (int c = col0; c + tile_w <= w; c += tile_w) {
            int value = 0;
            if (wmvdec_read_tile_code(ctx->bits, &value) != 0) return 1;
            // Bit 0 is the tile's top left flag and the rest go row by row: bit 4 lands at row 1,
            // column 1 of a wide tile and at row 2, column 0 of a tall one.
            for (int k = 0; k < 6; ++k) put(ctx, r + k / tile_w, c + k % tile_w, (value >> k) & 1);
        }
    }
    column_skip(ctx, 0, col0, 0);
    // Tall tiles leave no rows over, because h is then a multiple of 3.
    if (!tall && row0 == 1) row_skip(ctx, 0, 1, col0);
    return 0;
}
}  // namespace

int wmvdec_read_tile_code(wmvdec_bit_reader *reader, int *value) {
    bool complement = false;
    for (;;) {
        int v;
        if (wmvdec_bits_read(reader, 1) == 1) {
            v = 0;
        } else {
            // Values 2 to 7 set one flag, 0 selects a two-flag pattern by four more bits, and 1
            // leads to the three-flag patterns or the complement.
            int i = int(wmvdec_bits_read(reader, 3));
            if (i >= 2) {
                v = 1 << (i - 2);
            } else if (i == 0) {
                int j = int(wmvdec_bits_read(reader, 4));
                v = j == 15 ? 0 : two_bit_values[j];
            } else if (wmvdec_bits_read(reader, 1) == 0) {
                v = int(wmvdec_bits_read(reader, 5));
                // Five bits suffice for three set flags out of six: two set bits imply the sixth,
                // so 00011 becomes 35, while three set bits stand as read.
                int set_bits = __builtin_popcount(unsigned(v));
                if (set_bits == 2)
                    v |= 32;
                else if (set_bits != 3)
                    return 1;
            } else {
                if (complement) return 1;
                complement = true;
                continue;
            }
        }
        *value = complement ? v ^ 63 : v;
        return 0;
    }
}

int wmvdec_decode_bitplane(wmvdec_ctx *ctx, int plane) {
    int invert = wmvdec_bit(ctx);
    int mode;
    if (wmvdec_bit(ctx)) {
        mode = wmvdec_bit(ctx) ? 3 : 1;  // 11 Norm-6, 10 Norm-2
    } else if (wmvdec_bit(ctx)) {
        mode = wmvdec_bit(ctx) ? 6 : 5;  // 011 column-skip, 010 row-skip
    } else if (wmvdec_bit(ctx)) {
        mode = 2;  // 001 Diff-2
    } else {
        mode = wmvdec_bit(ctx) ? 4 : 0;  // 0001 Diff-6, 0000 raw
    }
    int w = ctx->mb_width, h = ctx->mb_height;
    switch (mode) {
        case 1:
        case 2:
            decode_norm2(ctx);
            break;
        case 3:
            if (decode_norm6(ctx) != 0) return 1;
            break;
        case 4:
            decode_norm6(ctx);
            break;
        case 5:
            row_skip(ctx, 0, h, 0);
            break;
        case 6:
            column_skip(ctx, 0, w, 0);
            break;
        default:
            break;
    }
    // Each flag is coded as a difference from its already restored neighbours, hence the raster
    // order. When left and above differ, invert is the predictor: 1 and 0 with invert 0 predict 0.
    // In these modes invert does not flip the plane as well.
    if (mode == 2 || mode == 4) {
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                int predictor;
                if (r == 0)
                    predictor = c == 0 ? invert : get(ctx, r, c - 1);
                else if (c == 0)
                    predictor = get(ctx, r - 1, c);
                else
                    predictor = get(ctx, r, c - 1) == get(ctx, r - 1, c) ? get(ctx, r, c - 1) : invert;
                put(ctx, r, c, get(ctx, r, c) ^ predictor);
            }
        }
    } else if (invert) {
        for (int i = 0; i < ctx->mb_count; ++i) ctx->mb_infos[i].flags ^= 1;
    }
    // Planes other than 0 and 3 share word 1, so a later one's mode replaces the earlier one's.
    int word = plane == 0 ? 0 : (plane == 3 ? 2 : 1);
    ctx->bitplane_mode[word] = mode;
    return 0;
}
