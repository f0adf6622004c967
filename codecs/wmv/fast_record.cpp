// The fast macroblock record's stream-level set-up and the test that selects the fast path.

#include <algorithm>
#include <new>

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"

// Sets up the fast macroblock path and chooses, picture by picture, whether it runs. The record
// takes its strides, block counts and scans from the context, so those must be set before
// attaching, and the record attached again when they change. The motion vector planes live apart
// in ctx->fast, which is replaced only when too small. The selector then installs the picture
// decoders for version 6.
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
    // In the row pass layout coefficient k lies in column k / 8, row k % 8. Column 0 therefore
    // adds no bit, and a row with nothing else stays DC only; k = 19 gives 1 << 3 = 8.
    for (int k = 0; k < 64; ++k) rec->row_bit[k] = uint8_t(k < 8 ? 0 : 1 << (k % 8));
    wmvdec_install_qpel_tables(rec, false);
}

bool wmvdec_fast_path_applies(const wmvdec_ctx *ctx) {
    return ctx->version == 6 && ctx->rtm_flag && ctx->mv_pred_legacy <= 0 && ctx->wmv9_transforms &&
           ctx->mb_width > 1;
}

wmvdec_fast_state *wmvdec_fast_state_for(wmvdec_ctx *ctx) {
    // Sized for the largest geometry, so that resolution changes keep it.
    const size_t mbs =
        std::max(size_t(ctx->mb_width) * size_t(ctx->mb_height),
                 size_t(ctx->multires_geometry[0].mb_width) * size_t(ctx->multires_geometry[0].mb_height));
    wmvdec_fast_state *fs = ctx->fast;
    if (fs && fs->mb_capacity >= mbs) return fs;
    // Growing drops the old vectors and starts from zeros, while a state that is large enough is
    // returned uncleared.
    delete fs;
    ctx->fast = fs = new (std::nothrow) wmvdec_fast_state;
    if (!fs) return nullptr;
    try {
        fs->mv_plane4.assign(4 * mbs, 0);
        fs->mv_plane1.assign(mbs, 0);
        fs->colocated_mv_fast.assign(mbs, 0);
    } catch (const std::bad_alloc &) {
        delete fs;
        ctx->fast = nullptr;
        return nullptr;
    }
    fs->mb_capacity = mbs;
    return fs;
}

void wmvdec_free_fast_state(wmvdec_ctx *ctx) {
    delete ctx->fast;
    ctx->fast = nullptr;
}

void wmvdec_select_inter_decoders(wmvdec_ctx *ctx) {
    if (ctx->version != 6) return;
    const bool fast = !ctx->force_ordinary_path && wmvdec_fast_path_applies(ctx);
    // Other picture types leave the flag alone, so a later B picture still sees which path the
    // last type 1 picture took.
    if (ctx->ptype_coded == 1) ctx->colocated_fast = fast ? 1 : 0;
    ctx->decode_p_picture = fast ? wmvdec_decode_p_picture_v9_fast : wmvdec_decode_p_picture_v9_rows;
    ctx->decode_b_picture = fast && (ctx->anchor_is_intra || ctx->colocated_fast)
                                ? wmvdec_decode_b_picture_fast
                                : wmvdec_decode_b_picture_v9;
}
