#pragma once
// The system's own H.264 Baseline decoder: its interface, memory table and picture output.
// There is one decoder per process; its interface state is process-wide, as the host expects.

#include <cstdint>

#include "codecs/h264/avc_bits.h"
#include "codecs/h264/avc_params.h"

struct AvcSequenceSize {
    int16_t width;  // luma samples, a multiple of 16
    int16_t height;
    int16_t num_ref_frames;
};

struct AvcMemEntry {
    int32_t size;
    int32_t alignment;
    int32_t kind;
    int32_t klass;
    int32_t per_sequence;
    int32_t allocate;
    int32_t realloc_allowed;
    int32_t max_size;
    void *block;
};

constexpr int avc_memtab_entries = 273;
constexpr int avc_map_entry_first = 17;

struct AvcMemTab {
    int32_t count;
    AvcMemEntry entries[avc_memtab_entries];
};

struct AvcOutputPicture {
    uint8_t *Y, *U, *V;
    int32_t frame_number;
    int16_t width, height;  // cropped size of the copied picture
    int16_t y_stride, chroma_stride;
    // Where the picture belongs in display order: pictures of one order period (from an IDR
    // picture, or a picture that resets the order, up to the next) are shown by increasing
    // pic_order_cnt. The decoder itself hands pictures out in decoding order.
    int32_t pic_order_cnt, order_period;
};

// One picture store's record. Plane origins are byte offsets into the frame store, so that a
// record is 17 words on every host.
struct AvcPicture {
    int32_t y_origin, cb_origin, cr_origin;
    int32_t width, height;
    int32_t crop_left, crop_right, crop_top, crop_bottom;
    int32_t y_stride, chroma_stride;
    int32_t FrameNumWrap;
    int32_t PicOrderCnt;
    int32_t LongTermPicNum;
    int32_t LongTermFrameIdx;
    int32_t marking;
    int32_t frame_num;
};
static_assert(sizeof(AvcPicture) == 68);

// What the deblocking filter needs of one macroblock.
struct AvcMbFilterInfo {
    uint8_t kind;  // 2 intra, 0 inter or skipped
    uint8_t filter_off, left_off, top_off;
    uint8_t bs_left[16], bs_top[16];  // by luma block decoding index
    uint8_t qp, qp_c;
    int8_t offset_a, offset_b;
};
static_assert(sizeof(AvcMbFilterInfo) == 40);

// Decoder states.
enum : int32_t {
    avc_state_running = 0,
    avc_state_created = 1,
    avc_state_need_sequence = 2,
    avc_state_sequence_provided = 4,
    avc_state_skip_to_idr = 5,
    avc_state_need_map = 6,
    avc_state_map_provided = 7,
};

// Status codes of avcdec_process.
enum : int {
    avc_status_ok = 0,
    avc_status_memory = 3,
    avc_status_skipping = 5,
    avc_status_level = 6,
    avc_status_profile = 7,
    avc_status_nothing = 13,
    avc_status_missing_block = 14,
    avc_status_unsupported = 16,
    avc_status_bad_state = 127,
};

constexpr int avc_max_reorder = 16;
constexpr int avc_max_mmco = 20;
constexpr int avc_max_ref_idx = 32;

struct AvcMarkingOp {
    int32_t op, difference_of_pic_nums_minus1, long_term_pic_num, long_term_frame_idx,
        max_long_term_frame_idx_plus1;
};

// The slice header fields the decoder keeps; each slice overwrites them.
struct AvcSliceHeader {
    int16_t slice_id;
    int16_t first_mb;
    uint8_t slice_type;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
    uint8_t pic_parameter_set_id;
    int32_t frame_num;
    int32_t idr_pic_id;  // -1 for non-IDR slices
    uint16_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom, delta_pic_order_cnt[2];
    uint8_t redundant_pic_cnt;
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
    int8_t slice_qp_delta;
    uint8_t disable_deblocking_filter_idc;
    int8_t slice_alpha_c0_offset_div2, slice_beta_offset_div2;
    int16_t slice_group_change_cycle;
    uint8_t ref_pic_list_reordering_flag_l0;
    uint8_t reordering_of_pic_nums_idc[avc_max_reorder + 1];
    int32_t abs_diff_pic_num_minus1[avc_max_reorder];
    int32_t long_term_pic_num[avc_max_reorder];
    uint8_t no_output_of_prior_pics_flag, long_term_reference_flag;
    uint8_t adaptive_ref_pic_marking_mode_flag;
    AvcMarkingOp marking[avc_max_mmco];
    int16_t marking_count;
    int16_t nal_ref_idc, nal_unit_type;
};

struct AvcDecContext {
    int16_t nal_ref_idc, nal_unit_type;
    AvcBitReader *bits;
    AvcPicParamSet *active_pps, *previous_pps;
    AvcSeqParamSet *active_sps;
    int32_t *ref_list, *second_list;  // store indices
    int32_t short_count, long_count, max_refs, spare;
    int32_t current;  // store index of the current picture, -1 when none
    uint8_t *filter_info, *filter_info_first;
    int32_t picture_counter;
    uint8_t primary_pic_type;
    int32_t PicSizeInMbs, mb_width, mb_height, luma_width, luma_height;
    uint32_t *mb_status;
    int32_t prevRefFrameNum, prevPicOrderCntMsb, prevPicOrderCntLsb, prevFrameNumOffset, prevFrameNum,
        FrameNumOffset, PicOrderCntMsb, pic_order_cnt_lsb, TopFieldOrderCnt, BottomFieldOrderCnt, PicOrderCnt;
    int16_t slice_numbers[avc_max_mbs];
    uint8_t result;
    uint8_t picture_status;
    uint8_t new_picture;
    uint8_t *slice_group_map;
    int32_t slice_group_map_size;
    int16_t slice_counter;
    AvcSliceHeader slice, prev_slice;
    uint8_t slice_seen;  // a slice has activated a sequence since create
    uint8_t constrained_intra_pred_flag;
    int32_t qp, qp_c, chroma_qp_index;
    int32_t mb_addr, mb_x, mb_y, prev_mb_y, luma_offset, chroma_offset;
    // Size the sequence memory was last laid out for (0 before any activation).
    AvcSequenceSize activated_size;
    uint8_t *pic_mv, *pic_total_coeff, *nz_top, *intra_modes_top, *mv_rows[2];
    // RefPicList0 of the current slice: the picture's list as its reordering commands leave it,
    // num_ref_idx_l0_active entries (store indices, -1 for none) and one of scratch.
    int32_t slice_ref_list[avc_max_ref_idx + 1];
    // TotalCoeff and Intra4x4PredMode of the right column of the macroblock decoded before.
    uint8_t nz_left_cache[8];
    int16_t intra_modes_left[4];
    AvcBitReader reader;
    AvcSeqParamSet *sps_table;
    AvcPicParamSet *pps_table;
    int16_t sps_capacity, pps_capacity;
    uint8_t *frame_store;
    int64_t frame_store_size;
    int32_t store_count;
    AvcPicture *pictures;
    int32_t output, concealed;  // store indices, -1 when none
    // Order periods begun so far: each IDR picture and each memory_management_control_operation 5
    // starts one.
    int32_t order_period;
    int32_t state;
    int32_t requested_size;
    uint8_t requested_pps;
    uint8_t request_flag;
};

// The process-wide interface record.
struct AvcDecInstance {
    int32_t input_length;
    AvcDecContext *context;
    AvcSequenceSize avcdec_sequence_size;
    AvcMemTab avcdec_memtab;
    AvcOutputPicture avcdec_picture_work;
};

extern AvcDecInstance avcdec_instance;
extern AvcOutputPicture avcdec_picture_out;
extern int32_t avcdec_display_size[2];
extern int32_t avcdec_intra_seen;

// Host-level calls.
int avcdec_init();
int avcdec_decode(const uint8_t *nal, int32_t length);
void avcdec_get_picture(uint8_t **y, uint8_t **u, uint8_t **v, int *y_stride, int *u_stride, int *v_stride,
                        int *width, int *height);
void avcdec_copy_picture(uint8_t *y, uint8_t *u, uint8_t *v, int *y_stride, int *u_stride, int *v_stride,
                         int *width, int *height);
void avcdec_close();
int32_t avcdec_read_input(uint8_t *dst, int32_t wanted, int *at_end);
// Sets the input window that avcdec_read_input serves (avcdec_decode does this for each unit).
void avcdec_set_input(const uint8_t *data, int32_t length);

// Core-level calls.
int avcdec_process(AvcDecInstance *inst, int skip);
int avcdec_query_memory(AvcMemTab *tab);
int avcdec_default_memtab(AvcMemTab *tab);
int avcdec_create(AvcDecInstance *inst);
int avcdec_request_memory(AvcDecInstance *inst);
int avcdec_size_memtab(AvcMemTab *tab, const AvcSequenceSize *size);
void avcdec_fetch_picture(AvcDecInstance *inst);
int avcdec_release(AvcDecInstance *inst);
int avcdec_output_current(AvcDecContext *ctx);
void avcdec_copy_out(AvcOutputPicture *out, const AvcPicture *pic, const uint8_t *frame_store);
void avcdec_context_init(AvcDecContext *ctx, AvcMemTab *tab);

// The NAL unit dispatcher and the slice layer it calls.
uint8_t avcdec_decode_nal(AvcDecContext *ctx, AvcSequenceSize *size, AvcMemEntry *memtab, int skip);
uint8_t avcdec_decode_slice(AvcDecContext *ctx, AvcMemEntry *memtab, AvcSequenceSize *size);
// Data partitions (types 2 to 4): headers read, picture status kept, nothing decoded.
uint8_t avcdec_decode_partition(AvcDecContext *ctx, int nal_unit_type);
int avcdec_parse_slice_header(AvcDecContext *ctx);
void avcdec_activate_sequence(AvcDecContext *ctx, AvcMemEntry *memtab);
void avcdec_finish_picture(AvcDecContext *ctx, int concealed);
void avcdec_clear_order_state(AvcDecContext *ctx);

// Reference pictures. List entries are store indices, -1 when empty.
void avcdec_init_ref_list(AvcDecContext *ctx);
int avcdec_ref_compare(const AvcPicture *a, const AvcPicture *b);
void avcdec_reorder_ref_list(AvcDecContext *ctx);
// Builds the slice's RefPicList0 from the picture's list and the slice's reordering commands.
void avcdec_build_slice_ref_list(AvcDecContext *ctx);
void avcdec_fill_frame_num_gap(AvcDecContext *ctx);
void avcdec_sliding_window(AvcDecContext *ctx);
void avcdec_apply_mmco(AvcDecContext *ctx);
int avcdec_take_free_store(AvcDecContext *ctx);

// Slice groups and macroblock addressing.
// -1 when the picture parameter set's map does not fit the picture.
int avcdec_build_slice_group_map(AvcDecContext *ctx);
int32_t avcdec_next_mb_addr(AvcDecContext *ctx);
void *avcdec_memtab_block(AvcMemEntry *memtab, int index);
void avcdec_free(void *block);

// Slice data as far as it is decoded yet, concealment and border extension.
void avcdec_set_mb_position(AvcDecContext *ctx, int32_t mb_addr);
void avcdec_decode_i_slice_data(AvcDecContext *ctx);
void avcdec_decode_p_slice_data(AvcDecContext *ctx);
int avcdec_more_rbsp_data(AvcBitReader *br);
void avcdec_decode_ipcm_mb(AvcDecContext *ctx);
// An I_NxN (mb_type 0) or Intra16x16 (1 to 24) macroblock; -1 ends the slice.
int avcdec_decode_intra_mb(AvcDecContext *ctx, uint32_t mb_type);
// The neighbour state an I_PCM macroblock leaves (TotalCoeff 16, DC modes).
void avcdec_set_pcm_neighbours(AvcDecContext *ctx);
// The neighbour state a skipped or inter macroblock leaves (no coefficients, DC modes).
void avcdec_set_inter_neighbours(AvcDecContext *ctx);
// A P macroblock of mb_type 0 to 4, and a P_Skip macroblock with its predicted motion.
int avcdec_decode_inter_mb(AvcDecContext *ctx, uint32_t mb_type);
void avcdec_decode_pskip_mb(AvcDecContext *ctx);
// The prediction sample at integer position (x, y) of a plane (edges repeated outside it) and
// fraction (xf, yf): quarter samples for luma, eighth samples for chroma.
int avcdec_luma_prediction_sample(const uint8_t *plane, int width, int height, int stride, int x, int y,
                                  int xf, int yf);
int avcdec_chroma_prediction_sample(const uint8_t *plane, int width, int height, int stride, int x, int y,
                                    int xf, int yf);
// Shared by the intra and inter macroblocks.
// nC of luma block (x, y) in 4x4 units from the TotalCoeff of the macroblock's earlier blocks and
// its left (a) and top (b) neighbours, when available.
int avcdec_luma_nc(const AvcDecContext *ctx, const uint8_t *total, bool a, bool b, int x, int y);
void avcdec_dequant4x4(const int16_t *levels, int count, int start, int qp, int16_t *raster);
void avcdec_add_residual(uint8_t *dst, int stride, const int16_t *res);
void avcdec_decode_chroma_residual(AvcDecContext *ctx, int cbp_chroma, bool a, bool b, uint8_t *total);
void avcdec_update_qp(AvcDecContext *ctx, int32_t delta);
// TotalCoeff (24) and Intra4x4PredMode (16, or null for DC) of the macroblock for its neighbours.
void avcdec_store_neighbours(AvcDecContext *ctx, const uint8_t *total, const int8_t *modes);
// Motion entries of an intra macroblock: no reference.
void avcdec_set_intra_motion(AvcDecContext *ctx);
// Conceals the lost macroblock at mb_addr as a P_Skip one, its motion predicted from the
// macroblocks around it, from the picture's first reference.
void avcdec_decode_skip_mb(AvcDecContext *ctx);
void avcdec_conceal_intra_mb(AvcDecContext *ctx);
void avcdec_pad_picture(AvcDecContext *ctx, const AvcPicture *pic);
// Records the current macroblock for the deblocking filter.
void avcdec_set_filter_info(AvcDecContext *ctx, int intra, int qp);
// Deblocks the luma plane of the current picture.
void avcdec_deblock_picture(AvcDecContext *ctx);
// For tests only: also deblock the chroma planes, so that whole pictures can be compared with
// references. The decoder leaves chroma unfiltered.
extern bool avcdec_chroma_deblocking;
// The current picture's record, or null.
AvcPicture *avcdec_current(AvcDecContext *ctx);
