#pragma once
// Block coefficient decoding: run/level/last codes with their three escape modes, the intra DC
// differential, and the picture's escape-3 field sizes.

#include <cstdint>

struct wmvdec_ctx;
struct wmvdec_ac_table;
struct wmvdec_vlc_table;
struct wmvdec_quant_rec;

// Entry index of an escape delta table (a level or run adjustment): the tables end where the
// table files end, and entries past them are 0.
inline int wmvdec_escape_delta(const uint8_t *table, int count, int index) {
    return index >= 0 && index < count ? table[index] : 0;
}

// Sets the escape-3 level and run field sizes of the picture.
void wmvdec_read_escape3_sizes(wmvdec_ctx *ctx);
// One run/level/last code (the level signed). 0, or 4 on a bitstream error or an escape inside
// an escape.
int wmvdec_read_run_level(wmvdec_ctx *ctx, const wmvdec_ac_table *table, int *run, int *level, int *last);
// The DC differential; *status 0 or 4.
int wmvdec_decode_intra_dc(wmvdec_ctx *ctx, int *status, const wmvdec_vlc_table *table, int escape,
                           int dc_step);
// AC of an intra block of versions 4 and 5 into coef_block, the first row and column through the
// predictor record (entries 1..7 and 9..15, holding the prediction). 0 or 4.
int wmvdec_decode_intra_ac(wmvdec_ctx *ctx, const wmvdec_ac_table *table, int coded, int16_t *record,
                           const uint8_t *scan);
// Run/level codes of an inter block or sub-block into 16-bit coefficients at scan[position],
// dequantised as level x step +- offset; positions up to last_position. With row_mask, bit r is
// set for every row r that holds a coefficient outside its first column. 0 or 4.
int wmvdec_decode_inter_coefs(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan,
                              int last_position, int step, int offset, int16_t *coefs, uint32_t *row_mask);

// The decode_inter_block slot's members: one inter block or sub-block (kind 0 8x8, 1 8x4, 2 4x8,
// 4 4x4) into the context's coefficients. With the WMV9 transforms: 16-bit coefficients in
// coef_work16, in the layout the scans give (column by column). With the DCT set: 32-bit
// coefficients in coef_block, a row after the other, levels +1 and -1 taken from the quantiser
// record. 0 or 4.
int wmvdec_decode_inter_block_sub(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan,
                                  int kind, const wmvdec_quant_rec &quant);
int wmvdec_decode_inter_block_8x8(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan,
                                  int kind, const wmvdec_quant_rec &quant);
