#pragma once
// WMV9 P and B pictures through the ordinary macroblock path: the motion-vector operations, the
// per-picture motion and intra-prediction state, and the block loops shared by both picture types.

#include <cstdint>
#include <vector>

struct wmvdec_ctx;
struct wmvdec_vlc_table;

// The horizontal component that marks an intra block or macroblock.
constexpr int WMVDEC_INTRA_MV = 0x4000;

// One MVDATA differential: quarter-sample components (raw escape values stay unsigned) and flags.
struct wmvdec_mv_diff {
    int dx = 0, dy = 0;
    bool more = false, intra = false;
    int hybrid = 0;  // 1 take the left neighbour, 2 the upper one, 0 predict
};

// Motion and intra-prediction state of the version 6 inter pictures, sized for one geometry.
struct wmvdec_v9_state {
    int mb_width = 0, mb_height = 0;
    // P pictures: one vector per 8x8 luma block (2 mb_width a row) and one chroma vector per
    // macroblock. B pictures: forward and backward vectors per macroblock.
    std::vector<int16_t> mv_x, mv_y, chroma_mv_x, chroma_mv_y;
    std::vector<int16_t> fwd_x, fwd_y, bwd_x, bwd_y;
    // Per macroblock: the vector kept for the B pictures that follow an anchor, and whether the
    // anchor's macroblock was inter coded.
    std::vector<int16_t> colocated_x, colocated_y;
    std::vector<uint8_t> colocated_inter;
    // Per 8x8 block (luma grid, then U and V per macroblock): intra samples of the picture kept
    // for overlap smoothing, and which blocks are intra.
    std::vector<uint8_t> intra_luma, intra_chroma;
    wmvdec_mv_diff mv_diff[4];
    // The expanded copy of a reduced-range picture handed out for display.
    std::vector<uint8_t> expanded_y, expanded_u, expanded_v;
};

wmvdec_v9_state *wmvdec_v9_state_for(wmvdec_ctx *ctx);
void wmvdec_free_v9_state(wmvdec_ctx *ctx);
// Points the output at an expanded copy when the planes to be shown hold a reduced-range picture;
// the planes themselves stay as they are, since later pictures predict from them.
void wmvdec_expand_range_for_output(wmvdec_ctx *ctx);

int wmvdec_median3(int a, int b, int c);
int wmvdec_median4(int a, int b, int c, int d);
// One MVDATA element (kind 8: the 1MV and four-MV callers) into record.
void wmvdec_decode_mvdata(wmvdec_ctx *ctx, const wmvdec_vlc_table *table, int kind, wmvdec_mv_diff *record);
// Luma predictor on a w x h grid of vector arrays xs/ys; type 1 a 1MV macroblock (block grid), 0 one
// block of a four-MV macroblock, 2 a B-picture macroblock (macroblock grid). 1 when intra (0, 0).
int wmvdec_predict_mv(const wmvdec_ctx *ctx, int col, int row, int type, int w, int h, const int16_t *xs,
                      const int16_t *ys, int *px, int *py, bool first_row);
int wmvdec_hybrid_needed(wmvdec_ctx *ctx, int col, int row, int type, int *px, int *py);
int wmvdec_predict_block_mv(wmvdec_ctx *ctx, int col, int row, const wmvdec_mv_diff &record, int copy_even);
int wmvdec_derive_chroma_mv(wmvdec_ctx *ctx, int col, int row, bool one_mv);
void wmvdec_luma_to_chroma_mv(const wmvdec_ctx *ctx, int *x, int *y);
void wmvdec_scale_direct_mv(const wmvdec_ctx *ctx, int x, int y, bool half_pel, int col, int row, int *fx,
                            int *fy, int *bx, int *by);
int wmvdec_clip_mv(const wmvdec_ctx *ctx, int *x, int *y, int col, int row);
int32_t wmvdec_rescale_by_quant(int32_t x, int q);
