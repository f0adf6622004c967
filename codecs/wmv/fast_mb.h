#pragma once
// The fast macroblock record of version 6: the per-picture constants and kernel tables that the
// fast P and B macroblock layers work from, and the packed prediction kernels it installs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/wmv/overlap_rows.h"

struct wmvdec_ctx;
struct wmvdec_ac_table;
struct wmvdec_quant_rec;
struct wmvdec_fast_mb_ctx;

// A bicubic table kernel: the prediction of an (8 << big)-square block into the packed layout
// (rows of 20 16-bit lanes). 0 when dst holds the exact prediction; otherwise some lane left the
// range of the packed arithmetic and the caller must redo the block with wmvdec_mc_bicubic_block.
using wmvdec_qpel_fn = uint32_t (*)(const uint8_t *src, int src_stride, uint16_t *dst,
                                    const wmvdec_fast_mb_ctx *rec, int fx, int fy, int big);
using wmvdec_bilinear_fn = void (*)(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy,
                                    int rnd, int big);
using wmvdec_store_pred_fn = void (*)(uint8_t *dst, const uint16_t *pred, int dst_stride);
using wmvdec_add_residual_fn = void (*)(uint8_t *dst, const uint16_t *pred, const int16_t *residual,
                                        int dst_stride);

struct wmvdec_vlc_table;

// The current macroblock's motion of one block: the differential, then the final MV.
struct wmvdec_mb_motion_entry {
    int16_t x = 0, y = 0;
    uint8_t more = 0;  // coefficients follow (MVDATA)
    uint8_t intra = 0;
    uint8_t hybrid = 0;  // 0 none, 1 left, 2 above
};

// Motion vectors of the fast path: horizontal component in the low 16 bits, vertical in the high
// 16 bits, quarter samples; 0x4000 in the horizontal half marks an intra block.
inline uint32_t wmvdec_mv_word(int x, int y) {
    return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16);
}
inline int wmvdec_mv_x(uint32_t w) {
    return int16_t(uint16_t(w));
}
inline int wmvdec_mv_y(uint32_t w) {
    return int16_t(uint16_t(w >> 16));
}
constexpr uint32_t WMVDEC_MV_INTRA = uint16_t(WMVDEC_INTRA_MV);
inline bool wmvdec_mv_is_intra(uint32_t w) {
    return (w & 0xFFFF) == WMVDEC_MV_INTRA;
}

struct wmvdec_fast_mb_ctx {
    wmvdec_ctx *dec = nullptr;
    // Motion: the MV planes (per 8x8 luma block, blocks_per_row a block row; per macroblock), the
    // co-located MVs left for B pictures, and the current macroblock's six blocks.
    uint32_t *mv_plane4 = nullptr, *mv_plane1 = nullptr, *colocated_mv_fast = nullptr;
    wmvdec_mb_motion_entry motion[6];
    int32_t blocks_per_row = 0, block_rows = 0;
    int32_t block_mv_offset[6] = {};
    int32_t mb_block_index = 0, mb_index = 0, mb_col2 = 0, mb_row2 = 0;
    int32_t halfpel = 0, max_b_frames = 0, fastuvmc = 0;
    int32_t mv_range_x = 0, mv_range_y = 0, mv_mask_x = 0, mv_mask_y = 0, mv_bits_x = 0, mv_bits_y = 0;
    const wmvdec_vlc_table *mv_vlc = nullptr;
    int16_t mvdata_table[36] = {};
    uint32_t pred_mv = 0;
    // Offsets of the diagonal candidate from the block above, by block (4: a one-MV macroblock), for
    // the first, middle and last macroblock of a row.
    int8_t cand_c_table[3][5] = {{1, 1, 1, -1, 2}, {-1, 1, 1, -1, 2}, {-1, -1, 1, -1, -1}};
    const int8_t *cand_c_row = cand_c_table[0];
    uint8_t chroma_round[4] = {0, 0, 0, 1};
    // Prediction: reference origins of luma blocks 0..3, U and V; strides of luma and chroma blocks;
    // the current macroblock's offsets from its row's origin; luma filter (1 bicubic, 0 bilinear)
    // and chroma filter (always bilinear); the packed prediction buffer of 16 rows.
    const uint8_t *ref_block[6] = {};
    int32_t block_stride[2] = {};
    int32_t row_luma_offset = 0, row_chroma_offset = 0;
    int32_t mc_mode[2] = {1, 0};
    uint16_t pred_buf[16 * 20] = {};
    // Block decoding: the packed coefficient block (column c, rows 2p and 2p + 1 at word 4c + p),
    // the 8x8 residual and the sub-block residual, both in the split layout.
    uint32_t coef_packed[32] = {};
    int16_t block_residual[64] = {};
    int16_t subblock_buf[64] = {};
    // Scans by transform kind 0 (8x8), 1 (8x4), 2 (4x8), 4 (4x4), as positions of the packed block.
    const uint8_t *scan_by_kind[5] = {};
    uint8_t coef_count[5] = {64, 32, 32, 0, 16};
    // For packed position k (8 x column + row): 0 in column 0, else 1 << row.
    uint8_t row_bit[64] = {};
    // Rows of the last decoded block that hold a coefficient outside the first column.
    uint32_t row_mask = 0;
    uint32_t sign_mask = 0x80008000u;
    // Taps of the quarter, half and three-quarter positions, four each.
    int8_t bicubic_taps[12] = {};
    uint32_t rnd = 0;  // rounding control in both lanes
    // Lane pairs 31 + rnd, 15 + rnd, 7 + rnd, 3 + rnd, 32 - rnd, 64 - rnd, 8 - rnd.
    uint32_t rnd_const[7] = {};
    // First-pass output masks for shifts 5, 1, 3; overflow masks for shifts 6 and 4; the output
    // mask of a final pass.
    uint32_t packed_masks[6] = {};
    wmvdec_qpel_fn bicubic_kernels[16] = {};
    wmvdec_bilinear_fn bilinear_kernels[16] = {};
    wmvdec_qpel_fn mc_fullpel = nullptr;
    wmvdec_store_pred_fn store_pred = nullptr;
    wmvdec_add_residual_fn add_residual = nullptr;
};

// Points a record at its decoder and fills what depends only on the stream: geometry, strides, the
// scans in force, the block tables and the kernels.
void wmvdec_fast_record_attach(wmvdec_fast_mb_ctx *rec, wmvdec_ctx *ctx);
// The fast macroblock path serves a version 6 picture whose sequence header ended with the RTM bit
// (and no legacy MV prediction), with the WMV9 transforms, wider than one macroblock. Asked after
// the picture header, which may change the width of a multi-resolution picture.
bool wmvdec_fast_path_applies(const wmvdec_ctx *ctx);
// An inter block's coefficients of transform kind 0, 1, 2 or 4, dequantised straight into the packed
// block; 0, or 4 on a bitstream error or a run past the kind's last position. The run-level codes
// come from the reader that the ordinary path uses.
int wmvdec_decode_block_coefs(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, int kind,
                              const wmvdec_quant_rec *quant);
// Decode and transform one block or sub-block: 8x8 into block_residual, the others into their
// place of subblock_buf (sub-block 0 or 1; quadrant 0..3 for 4x4).
int wmvdec_fast_block_8x8(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant);
int wmvdec_fast_block_8x4(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                          int sub);
int wmvdec_fast_block_4x8(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                          int sub);
int wmvdec_fast_block_4x4(wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set, const wmvdec_quant_rec *quant,
                          int quadrant);

// Intra blocks of the fast path. The escape after an escape symbol: `sign` holds the bit read after
// it on entry, the level's sign on return; the position advances by the run, `symbol` tells the
// caller whether the block ends (above the set's last_start). 0, or 4 on a bitstream error or a
// position at or past `limit`.
int wmvdec_decode_escape_fast(wmvdec_ctx *ctx, const wmvdec_ac_table *set, int limit, int *position,
                              int *level, int *sign, int *symbol);
// The DC and AC levels of intra block 0..5, predicted from `predictor` (when given: the left
// entries, or the top ones with from_top; AC too unless shift is -1), its own record written
// before dequantisation, then dequantised into the record's packed coefficients; the rows that
// need the row transform in the context's row_mask. 0, the DC decoder's status, or 4.
int wmvdec_fast_decode_intra_block(wmvdec_ctx *ctx, wmvdec_fast_mb_ctx *rec, const wmvdec_ac_table *set,
                                   int block, const uint8_t *scan, int coded, const int16_t *predictor,
                                   int from_top, int shift, int16_t *own, const wmvdec_quant_rec *quant);
// The DC/AC predictor of intra block 0..5 of the macroblock at (col, row): the left or upper intra
// neighbour's record, brought to the macroblock's quantiser, into pred; the shift of the AC
// prediction (-1: DC only) and the direction. 1 when a neighbour was chosen. The P form finds
// intra neighbours in the packed MV planes; the B form for the intra macroblocks of B pictures.
int wmvdec_choose_intra_pred_fast(wmvdec_fast_mb_ctx *rec, const wmvdec_mb_info *mb, int block, int col,
                                  int row, int *shift, int *from_top, int16_t *pred);
int wmvdec_choose_intra_pred_fast_b(wmvdec_fast_mb_ctx *rec, const wmvdec_mb_info *mb, int block, int col,
                                    int row, int *shift, int *from_top, int16_t *pred);
// The predictor record of a block.
int16_t *wmvdec_fast_intra_record(wmvdec_ctx *ctx, int col, int row, int block);

// Motion of the fast P path.
// One MVDATA (or BLKMVDATA) element into a motion entry; 0, or 4 on a bitstream error.
int wmvdec_decode_mvdata_fast(wmvdec_fast_mb_ctx *rec, const int16_t *table, wmvdec_mb_motion_entry *entry);
// The predictors leave pred_mv; the other-rows one returns 1 when a HYBRIDPRED bit follows.
int wmvdec_pred_mv_first_row_fast(wmvdec_fast_mb_ctx *rec, int block_col, int one_mv, int block);
int wmvdec_pred_mv_fast(wmvdec_fast_mb_ctx *rec, int block_col, int one_mv, int block);
// A block's MV from pred_mv (or its hybrid neighbour) and the entry's differential, wrapped into the
// picture's MV range; an intra entry gives the intra mark.
uint32_t wmvdec_reconstruct_mv_fast(const wmvdec_fast_mb_ctx *rec, int block,
                                    const wmvdec_mb_motion_entry *e);
// After a macroblock's luma MVs: the chroma MV and the luma MVs pulled back for prediction; 1 when the
// chroma is intra.
int wmvdec_finish_mb_mv_fast(wmvdec_fast_mb_ctx *rec, int col, int row, int one_mv);

// Predicts block 0..5 (or, with whole_mb, the 16x16 luma) from its motion entry into pred_buf.
void wmvdec_mc_block_fast(wmvdec_fast_mb_ctx *rec, int block, int whole_mb);

// Fills the constant kernel tables of a record; for_b selects the B record's bilinear table.
void wmvdec_install_qpel_tables(wmvdec_fast_mb_ctx *rec, bool for_b);
// The per-picture rounding words of a record.
void wmvdec_fast_set_rounding(wmvdec_fast_mb_ctx *rec, int rounding_control);
// A bicubic block through the record's packed kernel, redone exactly when the kernel reports a
// lane overflow.
void wmvdec_fast_mc_bicubic(const wmvdec_fast_mb_ctx *rec, const uint8_t *src, int src_stride, uint16_t *dst,
                            int fx, int fy, int big);

// The packed passes (src one row above the block; one column left of it for two-pass kernels).
uint32_t wmvdec_mc_filter_v4(const uint8_t *src, int src_stride, uint16_t *dst, int shift, uint32_t round,
                             const int8_t *taps, int groups, uint32_t mask, int big);
uint32_t wmvdec_mc_filter_h4(uint16_t *block, int shift, uint32_t round, const int8_t *taps, int big);
void wmvdec_mc_unpack_block(const uint8_t *src, int src_stride, uint16_t *dst, int big);

// The half-sample bilinear kernels at (1/2, 0), (0, 1/2) and (1/2, 1/2).
void wmvdec_mc_fast_bilinear(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                             int big);
void wmvdec_mc_fast_bilinear_v(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                               int big);
void wmvdec_mc_fast_bilinear_hv(const uint8_t *src, int src_stride, uint16_t *dst, int fx, int fy, int rnd,
                                int big);

// A prediction of an (8 << big)-square block at fractions (fx, fy) from src (the integer position)
// into dst in the packed layout, with the record's luma (bicubic or bilinear) or chroma filter.
void wmvdec_fast_predict(const wmvdec_fast_mb_ctx *rec, const uint8_t *src, int stride, uint16_t *dst, int fx,
                         int fy, bool luma, int big);
// The predictor of a B picture's macroblock from one direction's per-macroblock MV plane.
uint32_t wmvdec_pred_mv_b_fast(const wmvdec_fast_mb_ctx *rec, const uint32_t *plane, int col, int row);

// What the fast path keeps beside the context, sized for the largest geometry of the stream.
struct wmvdec_fast_state {
    size_t mb_capacity = 0;
    // P pictures: one MV per 8x8 luma block and one chroma MV per macroblock; B pictures reuse
    // them for their forward and backward MVs per macroblock.
    std::vector<uint32_t> mv_plane4, mv_plane1;
    // The anchor P picture's macroblock MVs for the direct mode of the B pictures that follow.
    std::vector<uint32_t> colocated_mv_fast;
    wmvdec_fast_mb_ctx fast_mb_p, fast_mb_b;
    wmvdec_overlap_rows overlap;
    // The B path's prediction of one macroblock per direction: 24 packed rows, luma in rows 0..15,
    // U at lane 320 and V at lane 324.
    uint16_t pred_fwd[24 * 20] = {}, pred_bwd[24 * 20] = {};
};
wmvdec_fast_state *wmvdec_fast_state_for(wmvdec_ctx *ctx);
void wmvdec_free_fast_state(wmvdec_ctx *ctx);

// Installs the P and B decoders of a version 6 picture after its header: the fast ones where the
// fast path applies and the ordinary path is not forced; a B picture takes the path whose
// co-located MVs its anchor left.
void wmvdec_select_inter_decoders(wmvdec_ctx *ctx);
int wmvdec_decode_p_picture_v9_fast(wmvdec_ctx *ctx);
int wmvdec_decode_b_picture_fast(wmvdec_ctx *ctx);
