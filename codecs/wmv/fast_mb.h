#pragma once
// The fast macroblock record of version 6: the per-picture constants and kernel tables that the
// fast P and B macroblock layers work from, and the packed prediction kernels it installs.

#include <cstdint>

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

struct wmvdec_fast_mb_ctx {
    wmvdec_ctx *dec = nullptr;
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

// Points a record at its decoder and fills the block tables (the scans in force included).
void wmvdec_fast_record_attach(wmvdec_fast_mb_ctx *rec, wmvdec_ctx *ctx);
// An inter block's coefficients of transform kind 0, 1, 2 or 4, dequantised straight into the packed
// block; 0, or 4 on a bitstream error or a run past the kind's last position.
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
