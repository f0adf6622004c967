#pragma once
// WMV9 P and B pictures through the ordinary macroblock path: the motion-vector operations, the
// per-picture motion and intra-prediction state, and the block loops shared by both picture types.

#include <cstddef>
#include <cstdint>
#include <vector>

struct wmvdec_ctx;
struct wmvdec_bit_reader;
struct wmvdec_plane_set;
struct wmvdec_vlc_table;
struct wmvdec_ac_table;
struct wmvdec_mb_info;
struct wmvdec_quant_rec;

// Transform kind and sub-block pattern by TTMB symbol (the first eight; 8..15 repeat them with
// macroblock-level signalling) and by TTBLK symbol.
extern const uint8_t wmvdec_tt_kind[8];
extern const uint8_t wmvdec_tt_pattern[8];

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
    size_t mb_capacity = 0;  // macroblocks the arrays hold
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
    // The expanded copy of a reduced-range picture and the display-size copy of a reduced-resolution
    // one, handed out for display.
    std::vector<uint8_t> expanded_y, expanded_u, expanded_v, output_y, output_u, output_v;
    // A copy of a plane set taken before the set was changed in place for prediction while it is
    // still to be shown (an anchor held back for B pictures, then intensity compensated).
    const wmvdec_plane_set *kept_set = nullptr;
    int32_t kept_range_reduced = 0;
    std::vector<uint8_t> kept_y, kept_u, kept_v;
};

wmvdec_v9_state *wmvdec_v9_state_for(wmvdec_ctx *ctx);
void wmvdec_free_v9_state(wmvdec_ctx *ctx);

// A vector component moved so that position + v lies within [low, high].
int wmvdec_pull_back(int v, int position, int low, int high);
int wmvdec_median3(int a, int b, int c);
int wmvdec_median4(int a, int b, int c, int d);
// The MVDATA table of a picture: per index i (x = i mod 6, y = i div 6), bits 0-3 the horizontal
// field length, 4-7 x, 8-11 the vertical field length, 12-15 y; half-sample pictures read one bit
// less at size index 5.
void wmvdec_build_mvdata_table(int16_t *table, int halfpel);
// One MVDATA (or BLKMVDATA) element through a picture's MVDATA table: the differential (the escape's
// raw fields unsigned), whether coefficients follow and whether the block is intra.
void wmvdec_read_mvdata(wmvdec_bit_reader *reader, const wmvdec_vlc_table &vlc, const int16_t *table,
                        int halfpel, int bits_x, int bits_y, wmvdec_mv_diff *d);
// One MVDATA element of the picture in the context into record.
void wmvdec_decode_mvdata(wmvdec_ctx *ctx, wmvdec_mv_diff *record);
// Luma predictor on a w x h grid of vector arrays xs/ys; type 1 a 1MV macroblock (block grid), 0 one
// block of a four-MV macroblock, 2 a B-picture macroblock (macroblock grid). 1 when intra (0, 0).
int wmvdec_predict_mv(const wmvdec_ctx *ctx, int col, int row, int type, int w, int h, const int16_t *xs,
                      const int16_t *ys, int *px, int *py, bool first_row);
int wmvdec_hybrid_needed(wmvdec_ctx *ctx, int col, int row, int type, int *px, int *py);
int wmvdec_predict_block_mv(wmvdec_ctx *ctx, int col, int row, const wmvdec_mv_diff &record, int copy_even);
int wmvdec_derive_chroma_mv(wmvdec_ctx *ctx, int col, int row, bool one_mv);
void wmvdec_luma_to_chroma_mv(const wmvdec_ctx *ctx, int *x, int *y);
// The chroma vector of a luma vector, pulled back so that the macroblock's chroma block at (col,
// row) starts within 8 samples of the picture.
void wmvdec_chroma_mv_in_margin(const wmvdec_ctx *ctx, int *x, int *y, int col, int row);
void wmvdec_scale_direct_mv(const wmvdec_ctx *ctx, int x, int y, bool half_pel, int col, int row, int *fx,
                            int *fy, int *bx, int *by);
int wmvdec_clip_mv(const wmvdec_ctx *ctx, int *x, int *y, int col, int row);
int32_t wmvdec_rescale_by_quant(int32_t x, int q);

// The per-picture tables of a version 6 inter picture, and where its intra blocks find whether a
// neighbour is intra.
struct wmvdec_v9_picture {
    wmvdec_ctx *ctx = nullptr;
    wmvdec_v9_state *st = nullptr;
    bool b_picture = false;
    const wmvdec_ac_table *intra_table = nullptr, *inter_table = nullptr;
    const wmvdec_vlc_table *dc_luma = nullptr, *dc_chroma = nullptr;
    int kind = 1;  // 1 bicubic luma prediction, 0 bilinear
    // The fast path's packed MV planes, when set, stand for the state's vectors: one word per 8x8
    // luma block (P) and one per macroblock (the chroma of P, the forward vector of B).
    const uint32_t *packed_blocks = nullptr, *packed_mbs = nullptr;
};
// What a macroblock header says beyond the macroblock record.
struct wmvdec_v9_mb_header {
    bool skipped = false;
    bool no_residual = false;
    bool four_mv = false;
    bool tt_block_level = false;
    int mb_tt = 0;
    int subblk_pattern = 0;
    int rl_index = 0;
    int b_mv_type = 0;  // 1 direct, 2 interpolated, 3 backward, 4 forward
};
// TTMB into the header; 0, or 4 for a symbol out of range.
int wmvdec_v9_read_ttmb(wmvdec_ctx *ctx, wmvdec_v9_mb_header *h);
// What follows a P macroblock's vectors, shared by both macroblock paths: for one vector, from its
// MVDATA's intra and more-coming signals; for four, from the coded pattern built from the blocks.
int wmvdec_v9_p_1mv_residual_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, wmvdec_v9_mb_header *h, bool intra,
                                    bool more);
int wmvdec_v9_p_4mv_residual_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, wmvdec_v9_mb_header *h, int cbp,
                                    int intra_blocks, int intra_mask, bool ac_possible);
// A B macroblock's header, its MV differentials left in the state's mv_diff[0] and [1]; 0, or 1
// on a bitstream error, a bad quantiser or an intra MV in an interpolated macroblock.
int wmvdec_v9_b_mb_header(const wmvdec_v9_picture &pic, wmvdec_mb_info *mb, wmvdec_v9_mb_header *h);

wmvdec_v9_picture wmvdec_v9_picture_setup(wmvdec_ctx *ctx, wmvdec_v9_state *st, bool b_picture);
// The dequantisation record of a macroblock quantiser index.
const wmvdec_quant_rec &wmvdec_v9_quant(const wmvdec_ctx *ctx, int quant_index);
// Intra block b of the macroblock at (col, row): DC and AC with prediction from intra neighbours;
// the residual (without the 128 of the prediction) in out, 8 a row. 0, or 1 on a bitstream error.
int wmvdec_v9_intra_block(const wmvdec_v9_picture &pic, wmvdec_mb_info *mb, int rl_index, int col, int row,
                          int b, int coded, int16_t *out);
