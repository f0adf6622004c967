// The fast macroblock record's stream-level set-up and the test that selects the fast path.

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"

void wmvdec_fast_record_attach(wmvdec_fast_mb_ctx *rec, wmvdec_ctx *ctx) {
    rec->dec = ctx;
    rec->blocks_per_row = 2 * ctx->mb_width;
    rec->block_rows = 2 * ctx->mb_height;
    const int32_t offsets[6] = {0, 1, rec->blocks_per_row, rec->blocks_per_row + 1, 0, 0};
    for (int i = 0; i < 6; ++i) rec->block_mv_offset[i] = offsets[i];
    rec->block_stride[0] = ctx->y_stride;
    rec->block_stride[1] = ctx->uv_stride;
    rec->scan_by_kind[0] = ctx->scan_8x8;
    rec->scan_by_kind[1] = ctx->scan_8x4_wide;
    rec->scan_by_kind[2] = ctx->scan_4x8;
    rec->scan_by_kind[4] = ctx->scan_4x4_wide;
    for (int k = 0; k < 64; ++k) rec->row_bit[k] = uint8_t(k < 8 ? 0 : 1 << (k % 8));
    wmvdec_install_qpel_tables(rec, false);
}

bool wmvdec_fast_path_applies(const wmvdec_ctx *ctx) {
    return ctx->version == 6 && ctx->rtm_flag && ctx->mv_pred_legacy <= 0 && ctx->wmv9_transforms &&
           ctx->mb_width > 1;
}
