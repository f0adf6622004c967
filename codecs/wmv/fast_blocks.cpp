// Inter block coefficients of the fast macroblock path, placed and dequantised straight into the
// packed coefficient block, and the block operations that transform them.

#include <algorithm>
#include <cstdlib>

#include "codecs/wmv/coefs.h"
#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/fast_transforms.h"

int wmvdec_decode_block_coefs(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, int kind,
                              const wmvdec_quant_rec *quant) {
    // The whole block, whatever the kind: the 8-high layout spreads an 8x4 block over every column.
    std::fill(rec->coef_packed, rec->coef_packed + 32, 0u);
    const uint8_t *scan = rec->scan_by_kind[kind];
    const int limit = rec->coef_count[kind];
    uint32_t mask = 0;
    int p = 0;
    for (;;) {
        int run = 0, level = 0, last = 0;
        int status = wmvdec_read_run_level(rec->dec, set, &run, &level, &last);
        if (status != 0) return status;
        p += run;
        if (p >= limit) return WMVDEC_CORE_OVERRUN;
        const int q = scan[p];
        mask |= rec->row_bit[q];
        const int32_t magnitude = std::abs(level) * quant->step + quant->offset;
        const uint32_t v = uint32_t(level < 0 ? -magnitude : magnitude);
        // An odd position is the high half; an even one adds into the whole word, so that a
        // negative value borrows from the high half and the word stays a packed pair.
        rec->coef_packed[q >> 1] += (q & 1) ? v << 16 : v;
        ++p;
        if (last) break;
    }
    rec->row_mask = mask;
    return 0;
}

namespace {
using rows_fn = void (*)(const uint32_t *, uint32_t *, int, uint32_t);
using cols_fn = void (*)(const uint32_t *, int16_t *, int);

int decode_and_transform(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                         int kind, rows_fn rows, int row_pairs, cols_fn cols, int col_pairs, int16_t *out) {
    int status = wmvdec_decode_block_coefs(rec, set, kind, quant);
    if (status != 0) return status;
    uint32_t scratch[32];
    rows(rec->coef_packed, scratch, row_pairs, rec->row_mask);
    cols(scratch, out, col_pairs);
    return 0;
}
}  // namespace

int wmvdec_fast_block_8x8(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set,
                          const wmvdec_quant_rec *quant) {
    return decode_and_transform(rec, set, quant, 0, wmvdec_fast_rows8, 4, wmvdec_fast_cols8, 4,
                                rec->block_residual);
}

int wmvdec_fast_block_8x4(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                          int sub) {
    return decode_and_transform(rec, set, quant, 1, wmvdec_fast_rows8, 2, wmvdec_fast_cols4, 4,
                                rec->subblock_buf + 16 * (sub & 1));
}

int wmvdec_fast_block_4x8(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                          int sub) {
    return decode_and_transform(rec, set, quant, 2, wmvdec_fast_rows4, 4, wmvdec_fast_cols8, 2,
                                rec->subblock_buf + 2 * (sub & 1));
}

int wmvdec_fast_block_4x4(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                          int quadrant) {
    return decode_and_transform(rec, set, quant, 4, wmvdec_fast_rows4, 2, wmvdec_fast_cols4, 2,
                                rec->subblock_buf + 2 * ((quadrant & 1) | ((quadrant & 2) << 2)));
}
