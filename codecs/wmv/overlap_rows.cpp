// Row-delayed overlap smoothing: every intra sample reaches the picture exactly once, after both of
// its edges are done, in the same result as smoothing all vertical edges and then all horizontal
// ones over the whole picture.

#include "codecs/wmv/overlap_rows.h"

#include <cstddef>
#include <utility>

#include "codecs/wmv/context.h"
#include "codecs/wmv/pixel_kernels.h"

namespace {
// Smooths the edges between intra blocks while holding back the samples whose lower edge is still
// to come. The block layer writes through intra_block_dst, then wmvdec_overlap_smooth_row filters
// that row, passes the picture position to the horizontal filter and swaps the buffers so that the
// lower blocks wait for the next row. Calls have to follow row order and end with one at
// row_count, which flushes the last row. The caller sets mv_x and chroma_mv_x, as the init leaves
// them alone.
void point_destinations(wmvdec_overlap_rows *rows) {
    rows->intra_block_dst[0] = rows->intra_block_dst[1] = rows->luma_top;
    rows->intra_block_dst[2] = rows->intra_block_dst[3] = rows->luma_cur_bottom;
    rows->intra_block_dst[4] = rows->u_cur;
    rows->intra_block_dst[5] = rows->v_cur;
}
}  // namespace

void wmvdec_overlap_rows_init(wmvdec_overlap_rows *rows, int mb_width) {
    // Eight rows of samples: 16 per macroblock for luma, 8 for chroma. A width of 20 gives 2560
    // and 1280.
    const size_t luma = size_t(128) * size_t(mb_width), chroma = size_t(64) * size_t(mb_width);
    rows->mb_width = mb_width;
    // The assignment may move the storage, so every pointer into it is derived again below.
    rows->storage.assign(3 * luma + 4 * chroma, 0);
    int16_t *p = rows->storage.data();
    rows->luma_top = p;
    rows->luma_prev_bottom = p + luma;
    rows->luma_cur_bottom = p + 2 * luma;
    p += 3 * luma;
    rows->u_cur = p;
    rows->u_prev = p + chroma;
    rows->v_cur = p + 2 * chroma;
    rows->v_prev = p + 3 * chroma;
    point_destinations(rows);
}

void wmvdec_overlap_smooth_row(const wmvdec_ctx *ctx, wmvdec_overlap_rows *rows, int row, uint8_t *y,
                               uint8_t *u, uint8_t *v, int row_count, int first_row) {
    const int w = rows->mb_width, blocks = 2 * w;
    const int luma_pitch = 16 * w, chroma_pitch = 8 * w;
    // The final call has no current row and the first has no previous one; the intra tests rely on
    // this to stay inside the marks. The previous row's marks must still be intact.
    const bool current = row<row_count, previous = row> first_row;
    auto luma_intra = [&](int block_row, int k) {
        return rows->mv_x[size_t(block_row) * size_t(blocks) + size_t(k)] == WMVDEC_INTRA_MV;
    };
    auto chroma_intra = [&](int mb_row, int k) {
        return rows->chroma_mv_x[size_t(mb_row) * size_t(w) + size_t(k)] == WMVDEC_INTRA_MV;
    };

    if (current) {
        // Starts at 1 because the picture's left border is no edge between blocks. These edges
        // come first, as the horizontal filter below takes their results as input.
        for (int k = 1; k < blocks; ++k) {
            if (luma_intra(2 * row, k - 1) && luma_intra(2 * row, k))
                wmvdec_overlap_filter_v(rows->luma_top + 8 * k, luma_pitch);
            if (luma_intra(2 * row + 1, k - 1) && luma_intra(2 * row + 1, k))
                wmvdec_overlap_filter_v(rows->luma_cur_bottom + 8 * k, luma_pitch);
        }
        for (int k = 1; k < w; ++k)
            if (chroma_intra(row, k - 1) && chroma_intra(row, k)) {
                wmvdec_overlap_filter_v(rows->u_cur + 8 * k, chroma_pitch);
                wmvdec_overlap_filter_v(rows->v_cur + 8 * k, chroma_pitch);
            }
    }

    for (int k = 0; k < blocks; ++k) {
        const bool p = previous && luma_intra(2 * row - 1, k);
        const bool t = current && luma_intra(2 * row, k);
        const bool b = current && luma_intra(2 * row + 1, k);
        // One intra side is enough for the call, because its samples still have to reach the
        // picture; the flags tell the filter which sides count. In the final call t and b are
        // false, so the second call is not made below the picture.
        if (t || p)
            wmvdec_overlap_filter_h(rows->luma_prev_bottom + 8 * k, rows->luma_top + 8 * k, luma_pitch,
                                    y + 8 * k, ctx->y_stride, p, t);
        if (t || b)
            wmvdec_overlap_filter_h(rows->luma_top + 8 * k, rows->luma_cur_bottom + 8 * k, luma_pitch,
                                    y + 8 * ctx->y_stride + 8 * k, ctx->y_stride, t, b);
    }
    // A macroblock has one chroma block per plane, hence one horizontal edge per row.
    for (int k = 0; k < w; ++k) {
        const bool p = previous && chroma_intra(row - 1, k);
        const bool c = current && chroma_intra(row, k);
        if (p || c) {
            wmvdec_overlap_filter_h(rows->u_prev + 8 * k, rows->u_cur + 8 * k, chroma_pitch, u + 8 * k,
                                    ctx->uv_stride, p, c);
            wmvdec_overlap_filter_h(rows->v_prev + 8 * k, rows->v_cur + 8 * k, chroma_pitch, v + 8 * k,
                                    ctx->uv_stride, p, c);
        }
    }

    // luma_top is not swapped, since both of its edges are finished within this call. The
    // destinations hold copies of the pointers, so without the refresh the next row would
    // overwrite the blocks still waiting.
    std::swap(rows->luma_cur_bottom, rows->luma_prev_bottom);
    std::swap(rows->u_cur, rows->u_prev);
    std::swap(rows->v_cur, rows->v_prev);
    point_destinations(rows);
}
