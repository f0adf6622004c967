#pragma once
// The MPEG-4 Part 2 decoder's working state and its stages, shared by the files of this folder
// and by their tests. One decoder per process: all state lives in one record.

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/mpeg4/m4v_bits.h"

// Coding types of a VOP header; 4 marks a VOP with vop_coded 0.
enum : int { M4V_I = 0, M4V_P = 1, M4V_B = 2, M4V_S = 3, M4V_NOT_CODED = 4 };

struct M4vMv {
    int16_t x = 0, y = 0;  // half samples of the luma plane
    bool operator==(const M4vMv &) const = default;
};

struct M4vFrame {
    std::unique_ptr<uint8_t[]> allocation;
    uint8_t *base = nullptr;  // allocation rounded up to 32 bytes
    int tag = -1;             // VOP counter decoded into it, negated for B-VOPs; -1 when empty
    int borders_extended = 0;
};

// The rounding-type-0 and -1 put kernels and the average kernels: 8x8 output from an 8x8 or
// 9x9 area; index (vy & 1) * 2 + (vx & 1).
using M4vMcKernel = void (*)(const uint8_t *src, uint8_t *dst, int src_stride, int dst_stride);
extern const M4vMcKernel m4vdec_put_kernels[2][4];
extern const M4vMcKernel m4vdec_avg_kernels[4];

struct M4vState {
    bool open = false;

    // Geometry.
    int width = 0, height = 0;
    int mb_cols = 0, mb_rows = 0, addr_limit = 0;
    int stride = 0, rows = 0;  // S and H of the padded luma plane
    int64_t luma_size = 0, frame_size = 0;

    // Interface state.
    int vol_accepted = 0;
    bool size_refused = false;  // the latest VOL header's size is more than the decoder takes
    int vop_counter = 0;
    int has_b_frames = 0;
    int latest_ref = 0;
    int output_index = -1;
    // The latest reference is decoded but not handed out yet (it waits for the B-VOPs before
    // it): the next I- or P-VOP hands it out, at the end of the stream only a drain. A flush
    // (a seek) drops it.
    bool reference_held = false;
    std::vector<uint8_t> pending;  // capacity is its size
    int pending_len = 0;

    // Stream parameters.
    int verid = 1;
    int time_resolution = 30000, time_bits = 15;
    int interlaced = 0, sprite_enable = 0, quarter_sample = 0, data_partitioned = 0;
    int quant_precision = 5, quant_type = 0;
    uint8_t intra_matrix[64] = {}, inter_matrix[64] = {};
    int low_delay_seen = 0;

    // VOP parameters.
    int vop_type = 0, rounding = 0, intra_dc_threshold = 0, quant = 0;
    int fcode_forward = 0, fcode_backward = 0;
    int last_ref_time = 0, trd = 0, ticks_to_next = 0;
    int resync_length = 0, packet_first_mb = 0;

    // Frame store and reconstruction.
    M4vFrame frames[3];
    int frame_count = 0;
    int target = -1, primary = -1, secondary = -1;
    int target_old_tag = -1;
    int put_set = 0;

    // Intra prediction stores.
    int16_t dc_luma[512] = {}, dc_chroma[2][128] = {};
    int16_t ac_top_luma[128][8] = {}, ac_top_chroma[2][64][8] = {};
    int16_t ac_left_luma[2][8] = {}, ac_left_chroma[2][8] = {};
    int ac_pred_flag = 0;

    // Per-macroblock flags, VOP counts and the motion-vector store (entry -1 reads as zero).
    std::vector<uint8_t> mb_flags;
    int mb_base = 0, latest_ip = 0;
    std::vector<M4vMv> mv_ring, mv_whole;  // (entries + 1) * 4 each, entry 0 being the zero one
    bool whole_selected = false;
    int store_state = 1;
    int f1 = 0, f2 = 0;

    alignas(16) int16_t block[64] = {};
    M4vBitReader bits;
};

extern M4vState m4v;

// A VOL header's fields, as read; the decoder takes them over only when it can use them.
struct M4vVol {
    int verid = 1;
    int has_b_frames = -1;  // -1: the header does not say
    int time_resolution = 1;
    int width = 0, height = 0;
    int interlaced = 0, sprite_enable = 0, quarter_sample = 0, data_partitioned = 0;
    int quant_precision = 5, quant_type = 0;
    uint8_t intra_matrix[64] = {}, inter_matrix[64] = {};  // set with quant_type 1
};

// Tables.
extern const uint8_t m4vdec_scan_zigzag[64], m4vdec_scan_alt_h[64], m4vdec_scan_alt_v[64];
extern const uint8_t m4vdec_default_intra_matrix[64], m4vdec_default_inter_matrix[64];
extern const int16_t m4vdec_idct_prescale[64];
int m4vdec_dc_scaler(int q, bool luma);
int m4vdec_div_round(int value, int divisor);

// Variable-length codes.
struct M4vTcoef {
    int last, run, level;  // level 0: the escape code
};
int m4vdec_read_mcbpc_i(M4vBitReader &bits, int *cbpc);  // type (3, 4, or 7 for an invalid code)
int m4vdec_read_mcbpc_p(M4vBitReader &bits, int *cbpc);
int m4vdec_read_cbpy(M4vBitReader &bits, bool *valid);
int m4vdec_read_dc_size(M4vBitReader &bits, bool luma);
int m4vdec_read_mv_code(M4vBitReader &bits);  // signed, -32..32
M4vTcoef m4vdec_read_tcoef(M4vBitReader &bits, bool intra);
int m4vdec_tcoef_lmax(bool intra, int last, int run);
int m4vdec_tcoef_rmax(bool intra, int last, int level);

// Headers.
int m4vdec_time_bits_for(int resolution);
int m4vdec_mb_number_bits(int mb_count);
// Reads the VOL header whose start code the reader stands at, changing nothing else.
void m4vdec_read_vol(M4vBitReader &bits, M4vVol *vol);
// The M4vTool bits of a VOL header's tool fields.
int m4vdec_tool_bits(int quarter_sample, int sprite_enable, int interlaced, int data_partitioned);
// Reads the VOL header at the reader's position into the decoder's state.
void m4vdec_parse_vol();
void m4vdec_parse_vop_header(int *type);
int m4vdec_video_packet_header();
void m4vdec_read_matrix(M4vBitReader &bits, uint8_t matrix[64]);
bool m4vdec_resync_marker_follows();
void m4vdec_reset_predictors();

// Frame store and reconstruction.
void m4vdec_init_geometry(int width, int height);
// The geometry, frame store and predictors for pictures of that size, keeping the stream's
// parameters; false for a size outside 1..1008 or without memory.
bool m4vdec_set_geometry(int width, int height);
bool m4vdec_alloc_frames(int count);
void m4vdec_free_frames();
void m4vdec_select_frames(int tag, int target, int primary, int secondary, int output);
void m4vdec_set_rounding(int rounding_type);
void m4vdec_extend_plane(uint8_t *plane, int stride, int coded_width, int coded_rows, int border);
void m4vdec_idct(const int16_t in[64], bool four_columns, int16_t out[64]);
void m4vdec_intra_block_put(int column, int row, int block, const int16_t coeffs[64], int last_plus_one,
                            const uint8_t *scan);
void m4vdec_inter_block(int column, int row, int block, const int16_t coeffs[64], int n,
                        const M4vMv *primary_list, const M4vMv *secondary_list);
void m4vdec_copy_mb(int column, int row, bool from_secondary);

// Macroblock layers.
void m4vdec_decode_ivop();
void m4vdec_intra_mb(int address, int cbp);
void m4vdec_reset_dc_neighbours(int address);
int m4vdec_read_coeffs(bool intra, const uint8_t *scan, int start, int *dc_level);
void m4vdec_decode_pvop();
void m4vdec_decode_bvop();
M4vMv m4vdec_read_mv(int fcode, M4vMv predictor);
M4vMv m4vdec_chroma_mv_one(M4vMv v);
M4vMv m4vdec_chroma_mv_four(const M4vMv v[4]);
bool m4vdec_select_mv_store();
M4vMv *m4vdec_mv_entry(int address);  // four vectors, or the zero entry for address < 0
void m4vdec_renormalise_counts();
