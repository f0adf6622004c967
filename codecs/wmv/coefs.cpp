// Block coefficient decoding.

#include "codecs/wmv/coefs.h"

#include "codecs/wmv/context.h"

namespace {
// The rounding term pushes away from zero on both sides: step 10 and round 5 turn 3 into 35 and -3
// into -35. Zero stays zero, which lets wmvdec_decode_intra_ac run this over the whole first row
// and column.
int32_t dequant(int level, int step, int round) {
    if (level == 0) return 0;
    return level > 0 ? level * step + round : level * step - round;
}
}  // namespace

void wmvdec_read_escape3_sizes(wmvdec_ctx *ctx) {
    if (ctx->pquant < 8 || (ctx->ptype != 0 && ctx->dquantfrm)) {
        // A value of 1 to 7 is the size itself; 0 leads to 8 plus an extension, up to 11 in
        // version 6 and up to 9 otherwise.
        int v = int(wmvdec_bits_read(ctx->bits, 3));
        if (v != 0)
            ctx->escape3_level_bits = v;
        else
            ctx->escape3_level_bits = 8 + int(wmvdec_bits_read(ctx->bits, ctx->version == 6 ? 2 : 1));
    } else {
        // The size is the number of zeros plus 2: 1 gives 2 and 000001 gives 7. Six zeros mean 8,
        // and no closing 1 is read after them.
        int zeros = 0;
        while (zeros < 6 && wmvdec_bit(ctx) == 0) ++zeros;
        ctx->escape3_level_bits = zeros == 6 ? 8 : zeros + 2;
    }
    ctx->escape3_run_bits = 3 + int(wmvdec_bits_read(ctx->bits, 2));
}

// Reads one coefficient in one of four forms: a plain symbol or, after the escape symbol, 1 for a
// larger level, 01 for a longer run and 00 for raw fields. The outputs are meaningful when 0 is
// returned.
int wmvdec_read_run_level(wmvdec_ctx *ctx, const wmvdec_ac_table *t, int *run, int *level, int *last) {
    wmvdec_bit_reader *reader = ctx->bits;
    int s = wmvdec_vlc_decode(reader, t->vlc);
    if (reader->error) return WMVDEC_CORE_OVERRUN;
    if (s != t->escape_index) {
        // A symbol above the escape must not reach the run and level arrays as an index.
        if (s > t->escape_index) return WMVDEC_CORE_OVERRUN;
        *run = t->run_of[s];
        *level = t->level_of[s];
        *last = s > t->last_start;
        if (wmvdec_bit(ctx)) *level = -*level;
    } else if (wmvdec_bit(ctx)) {
        // The level grows by the delta for this run, so run and last must be known first. A second
        // escape is refused.
        int s2 = wmvdec_vlc_decode(reader, t->vlc);
        if (s2 >= t->escape_index) return WMVDEC_CORE_OVERRUN;
        *run = t->run_of[s2];
        *last = s2 > t->last_start;
        *level = t->level_of[s2] +
                 (*last ? wmvdec_escape_delta(t->delta_level_last, t->delta_level_last_count, *run)
                        : wmvdec_escape_delta(t->delta_level_not_last, t->delta_level_not_last_count, *run));
        if (wmvdec_bit(ctx)) *level = -*level;
    } else if (wmvdec_bit(ctx)) {
        // Here the roles are swapped: the level selects the delta and the run grows by it plus 1,
        // so a table run of 2 with delta 3 becomes 6.
        int s2 = wmvdec_vlc_decode(reader, t->vlc);
        if (s2 >= t->escape_index) return WMVDEC_CORE_OVERRUN;
        *level = t->level_of[s2];
        *last = s2 > t->last_start;
        *run = t->run_of[s2] + 1 +
               (*last ? wmvdec_escape_delta(t->delta_run_last, t->delta_run_last_count, *level)
                      : wmvdec_escape_delta(t->delta_run_not_last, t->delta_run_not_last_count, *level));
        if (wmvdec_bit(ctx)) *level = -*level;
    } else {
        *last = wmvdec_bit(ctx);
        // The field sizes are sent once, after the last flag of the first raw escape, and hold
        // until escape3_pending is set again. Reading them at another point would misplace all
        // later bits.
        if (ctx->escape3_pending) {
            wmvdec_read_escape3_sizes(ctx);
            ctx->escape3_pending = 0;
        }
        *run = int(wmvdec_bits_read(reader, ctx->escape3_run_bits));
        int negative = wmvdec_bit(ctx);
        *level = int(wmvdec_bits_read(reader, ctx->escape3_level_bits));
        if (negative) *level = -*level;
    }
    return reader->error ? WMVDEC_CORE_OVERRUN : 0;
}

int wmvdec_decode_intra_dc(wmvdec_ctx *ctx, int *status, const wmvdec_vlc_table *table, int escape,
                           int dc_step) {
    wmvdec_bit_reader *reader = ctx->bits;
    int s = wmvdec_vlc_decode(reader, *table);
    *status = 0;
    if (reader->error) {
        *status = WMVDEC_CORE_OVERRUN;
        return 0;
    }
    int d;
    if (s == escape) {
        // The escape carries the magnitude itself, in more bits for a small step under these
        // rules: 9 for step 4, 10 for step 2 and 11 for step 1.
        int n = ctx->wmv9_dc_rules && dc_step < 5 ? 11 - dc_step / 2 : 8;
        d = int(wmvdec_bits_read(reader, n));
    } else if (s == 0) {
        return 0;
    } else {
        d = s;
        if (ctx->wmv9_dc_rules) {
            // Small steps refine the symbol with extra bits so that the ranges join up: symbol 3
            // means 5 or 6 with step 4, and 9 to 12 with step 2.
            if (dc_step == 4) d = 2 * d - 1 + wmvdec_bit(ctx);
            if (dc_step == 2) d = 4 * d - 3 + int(wmvdec_bits_read(reader, 2));
        }
    }
    if (wmvdec_bit(ctx)) d = -d;
    if (reader->error) *status = WMVDEC_CORE_OVERRUN;
    return d;
}

int wmvdec_decode_intra_ac(wmvdec_ctx *ctx, const wmvdec_ac_table *t, int coded, int16_t *record,
                           const uint8_t *scan) {
    int32_t *coef = ctx->coef_block;
    int step = ctx->quant_step, round = ctx->quant_round;
    if (coded) {
        // Position 0 is the DC, which this function does not write to the coefficient block.
        int p = 1;
        for (;;) {
            int run = 0, level = 0, last = 0;
            int status = wmvdec_read_run_level(ctx, t, &run, &level, &last);
            if (status != 0) return status;
            p += run;
            if (p > 63) return WMVDEC_CORE_OVERRUN;
            // Levels of the first row and column are added to the prediction in record before
            // dequantization, so the record keeps plain levels. Position 24 is row 3 of the first
            // column and goes to record[11].
            int position = scan[p];
            if (position < 8)
                record[position] = int16_t(record[position] + level);
            else if ((position & 7) == 0)
                record[8 + (position >> 3)] = int16_t(record[8 + (position >> 3)] + level);
            else
                coef[position] = dequant(level, step, round);
            if (last) break;
            ++p;
        }
    }
    // This runs for uncoded blocks too: their first row and column come from the prediction alone.
    for (int k = 1; k < 8; ++k) {
        coef[k] = dequant(record[k], step, round);
        coef[8 * k] = dequant(record[8 + k], step, round);
    }
    return 0;
}

namespace {
// The run/level loop of inter blocks: store(q, level) places each level at scan position q.
// Bit r of the row mask is set for every row r holding a coefficient outside its first column.
template <typename Store>
int decode_inter_levels(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan, int last_position,
                        uint32_t *row_mask, Store store) {
    uint32_t mask = 0;
    int p = 0;
    for (;;) {
        int run = 0, level = 0, last = 0;
        int status = wmvdec_read_run_level(ctx, table, &run, &level, &last);
        if (status != 0) return status;
        p += run;
        if (p > last_position) return WMVDEC_CORE_OVERRUN;
        int q = scan[p];
        store(q, level);
        // Position 10 sets bit 1; position 8 lies in the first column and sets nothing.
        if (q % 8 != 0) mask |= 1u << (q / 8);
        ++p;
        if (last) break;
    }
    if (ctx->bits->error) return WMVDEC_CORE_OVERRUN;
    if (row_mask) *row_mask = mask;
    return 0;
}

int last_position_of(int kind) {
    return kind == 0 ? 63 : kind == 4 ? 15 : 31;
}
}  // namespace

int wmvdec_decode_inter_coefs(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan,
                              int last_position, int step, int offset, int16_t *coefs, uint32_t *row_mask) {
    // All 64 are cleared whatever the last position, since the loop stores just the coded ones.
    for (int i = 0; i < 64; ++i) coefs[i] = 0;
    return decode_inter_levels(ctx, table, scan, last_position, row_mask, [&](int q, int level) {
        coefs[q] =
            int16_t(uint16_t(uint32_t(level > 0 ? level * step + offset : level * step - offset) & 0xFFFF));
    });
}

int wmvdec_decode_inter_block_sub(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan,
                                  int kind, const wmvdec_quant_rec &quant) {
    // The result is 16-bit, in coef_work16, where the 8x8 version fills the 32-bit coef_block;
    // values that overflow wrap.
    return wmvdec_decode_inter_coefs(ctx, table, scan, last_position_of(kind), quant.step, quant.offset,
                                     ctx->coef_work16, &ctx->row_mask);
}

int wmvdec_decode_inter_block_8x8(wmvdec_ctx *ctx, const wmvdec_ac_table *table, const uint8_t *scan,
                                  int kind, const wmvdec_quant_rec &quant) {
    int32_t *coefs = ctx->coef_block;
    for (int i = 0; i < 64; ++i) coefs[i] = 0;
    return decode_inter_levels(ctx, table, scan, last_position_of(kind), &ctx->row_mask,
                               [&](int q, int level) {
                                   // Levels 1 and -1 take their value straight from quant, without
                                   // multiplying.
                                   coefs[q] = level == 1    ? quant.level1
                                              : level == -1 ? quant.level_m1
                                              : level > 1   ? level * quant.step + quant.offset
                                                            : level * quant.step - quant.offset;
                               });
}
