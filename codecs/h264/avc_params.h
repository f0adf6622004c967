#pragma once
// Sequence and picture parameter sets of the H.264 decoder: records, their two fixed tables and
// the parsers that fill them.

#include <cstdint>

#include "codecs/h264/avc_bits.h"

constexpr int avc_max_sps = 32;
constexpr int avc_max_pps = 64;
constexpr int avc_max_slice_groups = 8;
// What the per-macroblock arrays hold: 4096 x 2304 samples.
constexpr int32_t avc_max_mbs = 36864;

struct AvcSeqParamSet {
    uint8_t valid;
    uint8_t profile_idc;
    uint8_t constraint_set0_flag, constraint_set1_flag, constraint_set2_flag;
    uint8_t level_idc;
    uint8_t seq_parameter_set_id;
    uint8_t log2_max_frame_num_minus4;
    int32_t MaxFrameNum;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t offset_for_ref_frame[16];
    uint8_t num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    int16_t pic_width_in_mbs_minus1;
    int16_t pic_height_in_map_units_minus1;
    uint8_t direct_8x8_inference_flag;
    uint8_t frame_cropping_flag;
    int16_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
    uint8_t vui_parameters_present_flag;
};

struct AvcPicParamSet {
    // The sequence parameter set is found through seq_parameter_set_id in the table.
    uint8_t valid;
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint8_t pic_order_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t slice_group_map_type;  // 255 with one slice group
    int16_t run_length_minus1[avc_max_slice_groups];
    int16_t top_left[avc_max_slice_groups];
    int16_t bottom_right[avc_max_slice_groups];
    uint8_t slice_group_change_direction_flag;
    int16_t slice_group_change_rate_minus1;
    int16_t pic_size_in_map_units_minus1;
    uint8_t *slice_group_id;  // type 6: one byte per map unit, null until read
    uint8_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
    int8_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
    uint8_t deblocking_filter_control_present_flag, constrained_intra_pred_flag,
        redundant_pic_cnt_present_flag;
};

// Results of the parameter-set readers (the NAL unit's result byte).
constexpr uint8_t avc_result_none = 0;
constexpr uint8_t avc_result_profile = 4;
constexpr uint8_t avc_result_level = 5;
constexpr uint8_t avc_result_unsupported = 6;

struct AvcDecContext;
struct AvcMemEntry;

// Each returns the NAL unit's result and sets the decoder state.
uint8_t avcdec_parse_sps(AvcDecContext *ctx, int skip);
uint8_t avcdec_parse_pps(AvcDecContext *ctx, AvcMemEntry *memtab, int skip);
// Bits needed for values 0..v (1 for 1, 2 for 2 and 3, 3 for 4 to 7); 0 for 0.
int avcdec_bit_length(uint32_t v);
