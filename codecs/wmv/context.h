#pragma once
// The WMV decoder's context: everything one decoder knows about its stream, its current picture,
// its frame buffers and code tables, and the slots through which the layers reach the variant of
// an operation that suits the codec version.

#include <cstddef>
#include <cstdint>

#include "codecs/wmv/bits.h"

struct wmvdec_api_record;
struct wmvdec_ctx;
struct wmvdec_fast_state;
struct wmvdec_v9_state;
struct wmvdec_x8_state;

// Core status codes.
enum : int {
    WMVDEC_CORE_OK = 0,
    WMVDEC_CORE_BITSTREAM = 1,
    WMVDEC_CORE_MEMORY = 2,
    WMVDEC_CORE_NO_REFERENCE = 3,
    WMVDEC_CORE_OVERRUN = 4,
    WMVDEC_CORE_UNSUPPORTED = 6,
    WMVDEC_CORE_NO_CONTEXT = 7,
    WMVDEC_CORE_EMPTY_INPUT = 11,
};

// One padded Y/U/V frame buffer.
struct wmvdec_plane_set {
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    void *y_raw = nullptr, *u_raw = nullptr, *v_raw = nullptr;
    int32_t range_reduced = 0;  // version 6: the planes hold a reduced-range picture
    int32_t respic = 0;         // version 6: the resolution index the planes were decoded at
};

// Per-macroblock record of a picture.
enum : uint8_t {
    WMVDEC_MB_SKIPPED = 1,  // also where a decoded bit-plane bit lands
    WMVDEC_MB_NO_RESIDUAL = 2,
    WMVDEC_MB_ZERO_MV = 4,
    WMVDEC_MB_TT_BLOCK_LEVEL = 8,
};
struct wmvdec_mb_info {
    uint8_t flags = 0;   // bits above; bits 5..7 mb_tt
    uint8_t flags2 = 0;  // rl_index, mb_subblk_pattern, mv_pred_choice, colocated_inter
    uint8_t cbp = 0;
    uint8_t block_tt[6] = {};
    uint8_t block_intra[4] = {};
    uint8_t block_pattern[6] = {};
    uint8_t acpred = 0;
    uint8_t dc_dir[6] = {};
    uint8_t mv_type = 0;  // 0 one MV, 1 four MVs, 2 field macroblock
    int32_t b_mv_type = 0;
    int32_t quant_index = 0;
    int32_t edge_bits = 0;  // bit 0 left column, 1 top row, 2 right column, 3 bottom row
};

// One run-level coding set.
struct wmvdec_ac_table {
    wmvdec_vlc_table vlc;
    int escape_index = 0;
    int last_start = 0;
    const uint8_t *delta_level_not_last = nullptr;
    const uint8_t *delta_level_last = nullptr;
    const uint8_t *delta_run_not_last = nullptr;
    const uint8_t *delta_run_last = nullptr;
    int delta_level_not_last_count = 0, delta_level_last_count = 0;
    int delta_run_not_last_count = 0, delta_run_last_count = 0;
    const uint8_t *level_of = nullptr;
    const uint8_t *run_of = nullptr;
    int16_t *level_run = nullptr;  // owned: level << 8 | run per symbol, then one 0
};

// Dequantisation record.
struct wmvdec_quant_rec {
    int32_t step, offset, level1, level_m1, dc_step;
};

// The geometry fields of one resolution of a multi-resolution stream, in the context's meaning.
struct wmvdec_multires_geometry {
    int32_t aligned_width, chroma_width, aligned_height, chroma_height, width, height, aligned_width_padded,
        chroma_width_padded, size_is_aligned, mb_width, mb_height, mb_count, mb_last_col, y_stride, uv_stride,
        y_plane_rows, uv_plane_rows, y_origin, uv_origin, y_mb_row_step, uv_mb_row_step;
};

using wmvdec_picture_fn = int (*)(wmvdec_ctx *ctx);
using wmvdec_mc_8x8_fn = void (*)(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int xfrac,
                                  int yfrac, int rnd);
using wmvdec_pad_luma_fn = void (*)(uint8_t *plane, int first_row, int rows, int origin, int pad_top,
                                    int pad_bottom, int width, int width_padded, int stride);
using wmvdec_pad_chroma_fn = void (*)(uint8_t *u, uint8_t *v, int first_row, int rows, int origin,
                                      int pad_top, int pad_bottom, int width, int width_padded, int stride);
using wmvdec_resample_down_fn = void (*)(const uint8_t *src_y, const uint8_t *src_u, const uint8_t *src_v,
                                         uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, int luma_length,
                                         int luma_lines, int chroma_length, int chroma_lines, int luma_stride,
                                         int chroma_stride);
using wmvdec_upsample_rows_fn = void (*)(uint8_t *y, uint8_t *u, uint8_t *v, int row_step, int luma_width,
                                         int luma_height, int chroma_width, int chroma_height,
                                         int luma_stride, int chroma_stride);
using wmvdec_upsample_columns_fn = void (*)(uint8_t *y, uint8_t *u, uint8_t *v, int luma_width,
                                            int luma_height, int chroma_width, int chroma_height,
                                            int luma_stride, int chroma_stride);
using wmvdec_copy_mb_fn = void (*)(uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, const uint8_t *src_y,
                                   const uint8_t *src_u, const uint8_t *src_v, int luma_stride,
                                   int chroma_stride);
// The transform set in force (wmvdec_install_idct): intra blocks from 32-bit coefficients to
// clipped pixels, and from 16-bit coefficients to a 16-bit block; inter blocks and sub-blocks
// from what the decode_inter_block slot left in the context to a residual of 8 a row (part: the
// sub-block or quadrant).
using wmvdec_transform_wide_fn = void (*)(uint8_t *dst, int stride, int32_t *coefs);
using wmvdec_transform_intra_fn = void (*)(int16_t *out, int16_t *coefs, int ignored, uint32_t row_mask);
using wmvdec_transform_inter_fn = void (*)(const wmvdec_ctx *ctx, int16_t *residual, int part);
// One inter block or sub-block (kind 0 8x8, 1 8x4, 2 4x8, 4 4x4) decoded and dequantised into the
// context's coefficients for the inter transform slots. 0 or 4.
using wmvdec_decode_inter_block_fn = int (*)(wmvdec_ctx *ctx, const wmvdec_ac_table *table,
                                             const uint8_t *scan, int kind, const wmvdec_quant_rec &quant);

// Code tables built at set-up, in this order.
enum {
    WMVDEC_VLC_MV78_0,
    WMVDEC_VLC_MV78_1,
    WMVDEC_VLC_INTRA_CBP,
    WMVDEC_VLC_P_MB0,
    WMVDEC_VLC_P_MB1,
    WMVDEC_VLC_P_MB2,
    WMVDEC_VLC_P_MB3,
    WMVDEC_VLC_DC_LUMA0,
    WMVDEC_VLC_DC_CHROMA0,
    WMVDEC_VLC_DC_LUMA1,
    WMVDEC_VLC_DC_CHROMA1,
    WMVDEC_VLC_CBPCY0,
    WMVDEC_VLC_CBPCY1,
    WMVDEC_VLC_CBPCY2,
    WMVDEC_VLC_CBPCY3,
    WMVDEC_VLC_MVDATA0,
    WMVDEC_VLC_MVDATA1,
    WMVDEC_VLC_MVDATA2,
    WMVDEC_VLC_MVDATA3,
    WMVDEC_VLC_SUBBLKPAT_HI,
    WMVDEC_VLC_SUBBLKPAT_MID,
    WMVDEC_VLC_SUBBLKPAT_LO,
    WMVDEC_VLC_TTMB_LO,
    WMVDEC_VLC_TTMB_MID,
    WMVDEC_VLC_TTMB_HI,
    WMVDEC_VLC_TTBLK_LO,
    WMVDEC_VLC_TTBLK_MID,
    WMVDEC_VLC_TTBLK_HI,
    WMVDEC_VLC_COUNT  // the run-level sets bring the total to 36
};

struct wmvdec_ctx {
    // Identity and links.
    wmvdec_bit_reader *bit_reader_rec = nullptr;
    wmvdec_bit_reader *bits = nullptr;
    wmvdec_api_record *api = nullptr;
    uint32_t fourcc = 0;
    int32_t version = 0;  // 4 WMV1, 5 WMV2, 6 WMV3
    int32_t is_wmv9 = 0;
    int32_t wmv9_dc_rules = 0;
    int32_t sprite_mode = 0;
    const uint8_t *clip_table = nullptr;  // entry 0 of the shared clip table

    // Geometry.
    int32_t width = 0, height = 0;
    int32_t aligned_width = 0, aligned_height = 0;
    int32_t chroma_width = 0, chroma_height = 0;
    int32_t size_is_aligned = 0;
    int32_t mb_width = 0, mb_height = 0, mb_count = 0, mb_last_col = 0;
    int32_t luma_pad = 0, chroma_pad = 0;
    int32_t y_stride = 0, uv_stride = 0;
    int32_t y_plane_rows = 0, uv_plane_rows = 0;
    int32_t y_origin = 0, uv_origin = 0;
    int32_t y_mb_row_step = 0, uv_mb_row_step = 0;
    int32_t pad_width = 0, pad_height = 0, pad_chroma_width = 0, pad_chroma_height = 0;
    int32_t aligned_width_padded = 0, chroma_width_padded = 0;
    int32_t y_block_row_back = 0, uv_block_row_back = 0;
    int32_t partitions = 1;
    int32_t partition_rows[8] = {};
    int32_t mv_wrap_min = -63, mv_wrap_max = 63;

    // Plane sets and the pointers kept beside them.
    wmvdec_plane_set *cur_set = nullptr, *ref_set = nullptr, *b_set = nullptr;
    uint8_t *cur_y = nullptr, *cur_u = nullptr, *cur_v = nullptr;
    uint8_t *ref_y = nullptr, *ref_u = nullptr, *ref_v = nullptr, *ref_y_origin = nullptr;
    uint8_t *b_y = nullptr, *b_u = nullptr, *b_v = nullptr, *b_y_origin = nullptr;
    uint8_t *anchor_y = nullptr, *anchor_u = nullptr, *anchor_v = nullptr;
    // The planes the interface shows after a decode (the current ones, or a held-back anchor).
    uint8_t *out_y = nullptr, *out_u = nullptr, *out_v = nullptr;
    int32_t picture_ready = 0;
    // Their geometry: the current one, or that of the picture shown (held back, expanded or
    // brought to the display size).
    int32_t out_y_origin = 0, out_uv_origin = 0, out_y_stride = 0, out_uv_stride = 0;

    // Macroblock records and side buffers.
    wmvdec_mb_info *mb_infos = nullptr;
    wmvdec_mb_info *anchor_mb_infos = nullptr;
    wmvdec_mb_info *mb_outside = nullptr;
    uint8_t *mb_unchanged = nullptr;
    // Intra predictor records, six blocks of 16 entries per macroblock: entry 0 the DC, 1..7 the
    // first row's AC levels, 9..15 the first column's.
    int16_t *pred_records = nullptr;
    int8_t *mv_pairs = nullptr;            // versions 4 and 5: (x, y) in half samples per macroblock
    int16_t fallback_records[2][16] = {};  // luma, chroma: a missing neighbour
    int32_t coef_block[64] = {};
    int16_t coef_work16[64] = {};
    uint32_t row_mask = 0;
    // Version 6 overlapped intra pictures: 16-bit samples of the whole picture until smoothed.
    int16_t *overlap_y = nullptr, *overlap_u = nullptr, *overlap_v = nullptr;
    int32_t overlap_col = 0, overlap_row = 0;
    int32_t escape3_level_bits = 0, escape3_run_bits = 0;
    // Motion and prediction state of the version 6 P and B pictures (made on their first use).
    wmvdec_v9_state *v9 = nullptr;
    // The fast macroblock path's records and MV planes (made on their first use).
    wmvdec_fast_state *fast = nullptr;
    // Tests and benches: version 6 P and B pictures always take the ordinary path.
    int32_t force_ordinary_path = 0;
    // The newest P picture took the fast path, so its co-located MVs are the fast path's.
    int32_t colocated_fast = 0;
    // Code tables and prediction state of the X8 intra pictures (made on their first use).
    wmvdec_x8_state *x8 = nullptr;

    // Code tables.
    wmvdec_vlc_table vlc[WMVDEC_VLC_COUNT];
    wmvdec_ac_table ac_sets[8];
    const wmvdec_ac_table *intra_ac_tables[3] = {};
    const wmvdec_ac_table *inter_ac_tables[3] = {};
    const uint8_t *mv78_x[2] = {}, *mv78_y[2] = {};
    const wmvdec_vlc_table *subblkpat_table = nullptr, *ttmb_table = nullptr, *ttblk_table = nullptr;

    // Scans in force and dequantisation records.
    const uint8_t *scan_8x8 = nullptr, *scan_8x4 = nullptr, *scan_4x8 = nullptr, *scan_4x4 = nullptr;
    const uint8_t *scan_intra_normal = nullptr, *scan_intra_horiz = nullptr, *scan_intra_vert = nullptr;
    uint8_t *scan_wide_area = nullptr;  // version 6: the 8x4 scan, then the 4x4 scan 64 bytes on
    const uint8_t *scan_8x4_wide = nullptr, *scan_4x4_wide = nullptr;
    wmvdec_quant_rec quant_uniform[64] = {};
    wmvdec_quant_rec quant_nonuniform[64] = {};
    int32_t pred_offsets[4] = {};
    int32_t coef_transposed = 0;
    int32_t wmv9_transforms = 0;  // the WMV9 integer transforms are installed
    int32_t escape_run_bias = 0;
    int32_t intra_escape_flag = 0;
    int32_t wmv8_p_syntax = 0, wmv8_p_syntax2 = 0;

    // Slots.
    wmvdec_picture_fn decode_p_picture = nullptr;
    wmvdec_picture_fn decode_b_picture = nullptr;
    wmvdec_pad_luma_fn pad_luma = nullptr;
    wmvdec_pad_chroma_fn pad_chroma = nullptr;
    wmvdec_copy_mb_fn copy_mb = nullptr;
    wmvdec_decode_inter_block_fn decode_inter_block = nullptr;
    wmvdec_transform_wide_fn inverse_transform_8x8_wide = nullptr;
    wmvdec_transform_inter_fn inverse_transform_8x8 = nullptr;
    wmvdec_transform_inter_fn inverse_transform_8x4 = nullptr;
    wmvdec_transform_inter_fn inverse_transform_4x8 = nullptr;
    wmvdec_transform_inter_fn inverse_transform_4x4 = nullptr;
    wmvdec_transform_intra_fn inverse_transform_intra_8x8 = nullptr;
    wmvdec_mc_8x8_fn mc_bicubic_8x8 = nullptr;
    wmvdec_mc_8x8_fn mc_bilinear_8x8 = nullptr;
    // Multi-resolution passes (filled for every version).
    wmvdec_resample_down_fn resample_down_h = nullptr;
    wmvdec_resample_down_fn resample_down_v = nullptr;
    wmvdec_upsample_rows_fn resample_up_h = nullptr;
    wmvdec_upsample_columns_fn resample_up_v = nullptr;

    // Dispatch state.
    int32_t have_reference = 0;
    uint64_t picture_count = 0;
    int32_t prev_ptype_coded = 0;
    int32_t anchor_is_intra = 0;
    int32_t mc_round = 0;
    int32_t anchors_held = 0;  // anchors decoded since the last reset, up to 2 (B streams)

    // Sequence header.
    int32_t profile = 0;
    int32_t yuv411 = 0;
    int32_t frame_rate = 0, bit_rate = 0;
    int32_t flipflop_rounding = 0;
    int32_t loop_filter = 0, loop_filter_seq = 0;
    int32_t x8_allowed = 0;
    int32_t multires = 0;
    int32_t fast_transform = 0;
    int32_t fastuvmc = 0;
    int32_t extended_mv = 0;
    int32_t dquant = 0;
    int32_t vstransform = 0;  // also WMV2's adaptive block transform flag (abt)
    int32_t per_mb_rl = 0;
    int32_t overlap = 0;
    int32_t syncmarker = 0;
    int32_t rangered = 0;
    int32_t max_b_frames = 0;
    int32_t b_scale = 256;
    int32_t quantizer_fixed = 0, pquantizer_present = 0, explicit_quantizer = 0, uniform_quantizer = 0;
    int32_t finterpflag = 0;
    int32_t mv_pred_legacy = 0;
    int32_t rtm_flag = 0;
    int32_t mspel = 0, top_left_mv = 0;
    int32_t slice_code = 0;
    int32_t mvrange = 0, mv_bits_x = 0, mv_bits_y = 0, mv_range_x = 0, mv_range_y = 0, mv_mask_x = 0,
            mv_mask_y = 0;

    // Picture header.
    int32_t ptype_coded = 0, ptype = 0, bi_picture = 0, b_supported = 0;
    int32_t frmcnt = 0, rangeredfrm = 0, interpfrm = 0;
    int32_t rangeredfrm_ref = 0;  // the range state the reference planes are held in
    int32_t bfraction_num = 0, bfraction_den = 0;
    int32_t pqindex = 0, pquant = 0, halfqp = 0;
    const wmvdec_quant_rec *quant_table = nullptr;
    int32_t overlap_active = 0;
    int16_t dc_pred_default[4] = {};
    int32_t quant_step = 0, quant_round = 0, quant_even = 0, dc_scale_luma = 0, dc_scale_chroma = 0;
    int32_t respic = 0;
    wmvdec_multires_geometry multires_geometry[4] = {};
    int32_t prev_respic = 0;  // the resolution index the reference is held at
    int32_t field_mbs = 0;
    int32_t mv_mode = 0;
    int32_t intensity_comp = 0, lumscale = 0, lumshift = 0;
    int32_t dquantfrm = 0, dq_edge_mask = 0, dqbilevel = 0, altpquant = 0;
    int32_t per_mb_rl_picture = 0;
    int32_t ac_table_index[6] = {};
    int32_t transdctab = 0;
    int32_t mv_table_index = 0;
    const wmvdec_vlc_table *mv_vlc = nullptr, *cbp_vlc = nullptr;
    int32_t ttmb_per_mb = 0, ttfrm = 0;
    int32_t skip_coded = 0, skip_mode = 0;
    int32_t mspel_picture = 0;
    int32_t bitplane_mode[3] = {7, 7, 7};
    int32_t slice_rows = 1;
    int32_t slice_rows_set = 0;
    int32_t small_picture_rl = 0;
    int32_t x8_picture = 0;
    int32_t rounding_control = 0;
    int32_t escape3_pending = 1;
};

// The next bit, and the next n bits, of the context's reader.
inline int wmvdec_bit(wmvdec_ctx *ctx) {
    return int(wmvdec_bits_read(ctx->bits, 1));
}
inline int wmvdec_bits(wmvdec_ctx *ctx, int n) {
    return int(wmvdec_bits_read(ctx->bits, n));
}

// The intra predictor record of block b (0..5) of the macroblock at (col, row).
inline int16_t *wmvdec_pred_record(wmvdec_ctx *ctx, int col, int row, int b) {
    return ctx->pred_records + ((size_t(row) * size_t(ctx->mb_width) + size_t(col)) * 6 + size_t(b)) * 16;
}

// Coded flag of block b (0..5) in a macroblock's cbp, block 0 in bit 5.
inline int wmvdec_block_coded(const wmvdec_mb_info *mb, int b) {
    return (mb->cbp >> (5 - b)) & 1;
}

// Creation, set-up and release.
uint32_t wmvdec_fourcc_value(const char *name);
int wmvdec_create(wmvdec_ctx **handle, wmvdec_api_record *api, uint32_t fourcc, int frame_rate, int bit_rate,
                  int width, int height);
int wmvdec_setup_codec(wmvdec_ctx *ctx, uint32_t fourcc, int frame_rate, int width, int height,
                       wmvdec_bit_reader *reader);
// Pulls the first buffer of a unit of input and starts the bit reader on it; 11 when more input
// was announced but no bytes came.
int wmvdec_start_unit(wmvdec_ctx *ctx, const uint8_t **buffer, int32_t *length, int32_t *more);
int wmvdec_read_sequence_header(wmvdec_ctx **handle);
int wmvdec_destroy(wmvdec_ctx *ctx);
int wmvdec_free_all(wmvdec_ctx *ctx);
void wmvdec_install_version_ops(wmvdec_ctx *ctx);
void wmvdec_install_idct(wmvdec_ctx *ctx);
void wmvdec_install_filters(wmvdec_ctx *ctx);
void wmvdec_quant_tables_init(wmvdec_ctx *ctx);
void wmvdec_reset_header_state(wmvdec_ctx *ctx);
int wmvdec_build_code_tables(wmvdec_ctx *ctx);
int wmvdec_build_rl_tables(wmvdec_ctx *ctx);
void wmvdec_select_block_tables(wmvdec_ctx *ctx, int quantiser);

// Frame buffers.
int wmvdec_alloc_frame_buffers(wmvdec_ctx *ctx, int width, int height);
void wmvdec_free_frame_buffers(wmvdec_ctx *ctx);
// The overlap smoothing's sample planes, made once and sized for the full resolution, as
// multi-resolution pictures may grow later. 0 or WMVDEC_CORE_MEMORY.
int wmvdec_alloc_overlap_samples(wmvdec_ctx *ctx);
void wmvdec_install_padding(wmvdec_ctx *ctx);
int wmvdec_init_plane_offsets(wmvdec_ctx *ctx);
void wmvdec_swap_cur_ref(wmvdec_ctx *ctx);
void wmvdec_swap_b_cur(wmvdec_ctx *ctx);
void wmvdec_swap_b_ref(wmvdec_ctx *ctx);
void wmvdec_refresh_plane_pointers(wmvdec_ctx *ctx);
void wmvdec_clear_planes(wmvdec_ctx *ctx, wmvdec_plane_set *set);
void wmvdec_pad_plane_set(wmvdec_ctx *ctx, uint8_t *y, uint8_t *u, uint8_t *v);
void wmvdec_pad_edges_y(uint8_t *plane, int first_row, int rows, int origin, int pad_top, int pad_bottom,
                        int width, int width_padded, int stride);
void wmvdec_pad_edges_uv(uint8_t *u, uint8_t *v, int first_row, int rows, int origin, int pad_top,
                         int pad_bottom, int width, int width_padded, int stride);
void wmvdec_pad_edges_y24(uint8_t *plane, int first_row, int rows, int origin, int pad_top, int pad_bottom,
                          int width, int width_padded, int stride);
void wmvdec_pad_edges_uv24(uint8_t *u, uint8_t *v, int first_row, int rows, int origin, int pad_top,
                           int pad_bottom, int width, int width_padded, int stride);
void wmvdec_copy_mb_planes(uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, const uint8_t *src_y,
                           const uint8_t *src_u, const uint8_t *src_v, int luma_stride, int chroma_stride);

// Headers.
int wmvdec_parse_wmv3_seq_header(wmvdec_ctx *ctx);
int wmvdec_parse_wmv2_ext_header(wmvdec_ctx *ctx);
int wmvdec_parse_sprite_header(wmvdec_ctx *ctx);
void wmvdec_set_mv_range(wmvdec_ctx *ctx, int mvrange);
int wmvdec_parse_picture_header(wmvdec_ctx *ctx);
void wmvdec_set_quantizer(wmvdec_ctx *ctx, int q);
int wmvdec_read_mb_dquant(wmvdec_ctx *ctx, wmvdec_mb_info *mb);
int wmvdec_skip_start_marker(wmvdec_ctx *ctx, int row);
void wmvdec_reset_mb_quant_state(wmvdec_ctx *ctx);
int wmvdec_decode_bitplane(wmvdec_ctx *ctx, int plane);
int wmvdec_read_tile_code(wmvdec_bit_reader *reader, int *value);

// Dispatch.
int wmvdec_decode_frame(wmvdec_ctx *ctx, uint32_t mode);
int wmvdec_reset(wmvdec_ctx *ctx);
// End of the stream: hands out the picture still held back, if any (picture_ready says).
int wmvdec_decode_end(wmvdec_ctx *ctx);
void wmvdec_update_mc_round(wmvdec_ctx *ctx);

// Picture layers.
int wmvdec_decode_i_picture(wmvdec_ctx *ctx);
int wmvdec_read_intra_mb_header(wmvdec_ctx *ctx, wmvdec_mb_info *mb, int col, int row);
// coded_dir: low-rate WMV1 P pictures, whose macroblocks carry the DC directions.
int wmvdec_decode_intra_mb(wmvdec_ctx *ctx, wmvdec_mb_info *mb, uint8_t *y, uint8_t *u, uint8_t *v, int col,
                           int row, bool coded_dir);
int wmvdec_decode_intra_block(wmvdec_ctx *ctx, const wmvdec_ac_table *table, wmvdec_mb_info *mb, uint8_t *dst,
                              int stride, int b, int16_t *record, const int16_t *neighbour, int from_top);
int wmvdec_x8_decode_picture(wmvdec_ctx *ctx);
void wmvdec_free_x8_state(wmvdec_ctx *ctx);
int wmvdec_x8_assign_codes(const uint8_t *lengths, int nsym, uint32_t *codes);
int wmvdec_decode_p_picture(wmvdec_ctx *ctx);
int wmvdec_decode_p_picture_v9_rows(wmvdec_ctx *ctx);
int wmvdec_decode_b_picture_v9(wmvdec_ctx *ctx);
