#pragma once
// Row-delayed overlap smoothing of version 6 P pictures. Intra blocks are reconstructed without the
// +128 level shift into 16-bit block-row buffers; after each macroblock row the walker smooths the
// edges between intra blocks (vertical edges of the row first, then the horizontal edges it can
// finish) and writes finished samples to the picture as clip(sample + 128), one row behind.

#include <cstdint>
#include <vector>

struct wmvdec_ctx;

struct wmvdec_overlap_rows {
    std::vector<int16_t> storage;
    int32_t mb_width = 0;
    // Luma: the current row's upper and lower block rows and the previous row's lower block row,
    // 8 rows of 16 x mb_width samples each; chroma: current and previous, 8 x mb_width a row.
    int16_t *luma_top = nullptr, *luma_prev_bottom = nullptr, *luma_cur_bottom = nullptr;
    int16_t *u_cur = nullptr, *u_prev = nullptr, *v_cur = nullptr, *v_prev = nullptr;
    // Where the block layer writes the next row's intra blocks: luma blocks 0, 1, 2, 3, U, V.
    int16_t *intra_block_dst[6] = {};
    // The picture's intra marks: the horizontal MV component of every luma block (2 x mb_width a
    // block row) and of every macroblock's chroma (mb_width a row); 0x4000 marks intra.
    const int16_t *mv_x = nullptr;
    const int16_t *chroma_mv_x = nullptr;
};

constexpr int16_t WMVDEC_INTRA_MV = 0x4000;

// Sizes the buffers for a picture mb_width macroblocks wide and points intra_block_dst at them.
void wmvdec_overlap_rows_init(wmvdec_overlap_rows *rows, int mb_width);
// Called after macroblock row `row` has been reconstructed, and once more with row = row_count;
// y, u, v address the row's top-left pixels (for the final call, the pixel row below the picture).
void wmvdec_overlap_smooth_row(const wmvdec_ctx *ctx, wmvdec_overlap_rows *rows, int row, uint8_t *y,
                               uint8_t *u, uint8_t *v, int row_count, int first_row);
