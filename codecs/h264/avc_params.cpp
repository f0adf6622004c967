/*
 * Parses sequence and picture parameter sets from the bit reader into the tables of the decoder
 * context. Each set is built in a local copy and stored only once its fields have passed their
 * range checks. A picture parameter set with an explicit slice group map takes two parses: the
 * first asks the host for memory, the second reads the map into it. Both parsers also set the
 * decoder state according to `skip`.
 */
#include "codecs/h264/avc_params.h"

#include <cstring>

#include "codecs/h264/avc_decoder.h"

namespace {

void set_running_state(AvcDecContext *ctx, int skip) {
    ctx->state = skip ? avc_state_skip_to_idr : avc_state_running;
}

}  // namespace

// Counts the bits needed to write v: 5 needs 3. Zero is handled apart because __builtin_clz is
// undefined for it.
int avcdec_bit_length(uint32_t v) {
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

uint8_t avcdec_parse_sps(AvcDecContext *ctx, int skip) {
    AvcBitReader *br = &ctx->reader;
    AvcSeqParamSet s{};
    s.profile_idc = static_cast<uint8_t>(avcdec_read_bits(br, 8));
    s.constraint_set0_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    s.constraint_set1_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    s.constraint_set2_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    // Set before the first return, so the state is the same whether the set is accepted or
    // rejected.
    set_running_state(ctx, skip);
    // Profiles above 66 (Baseline) pass only if constraint_set0_flag declares the stream Baseline
    // compatible as well.
    if (s.profile_idc > 66 && !s.constraint_set0_flag) return avc_result_profile;
    avcdec_read_bits(br, 5);
    s.level_idc = static_cast<uint8_t>(avcdec_read_bits(br, 8));
    // A level above 5.1 does not stop the parse. The set is still stored, and the verdict is
    // returned at the end.
    uint8_t verdict = s.level_idc > 51 ? avc_result_level : avc_result_none;

    uint32_t id = avcdec_read_ue(br);
    uint32_t log2_frame = avcdec_read_ue(br);
    uint32_t poc_type = avcdec_read_ue(br);
    // Identifiers and sizes the tables cannot hold, or that the standard does not allow, reject
    // the set before it can index or size anything.
    if (id >= avc_max_sps || log2_frame > 12 || poc_type > 2) return avc_result_unsupported;
    s.seq_parameter_set_id = static_cast<uint8_t>(id);
    s.log2_max_frame_num_minus4 = static_cast<uint8_t>(log2_frame);
    // log2_frame is at most 12 here, so the largest value is 1 << 16.
    s.MaxFrameNum = int32_t{1} << (log2_frame + 4);
    s.pic_order_cnt_type = static_cast<uint8_t>(poc_type);
    if (poc_type == 0) {
        uint32_t log2_lsb = avcdec_read_ue(br);
        if (log2_lsb > 12) return avc_result_unsupported;
        s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(log2_lsb);
    } else if (poc_type == 1) {
        s.delta_pic_order_always_zero_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
        s.offset_for_non_ref_pic = avcdec_read_se(br);
        s.offset_for_top_to_bottom_field = avcdec_read_se(br);
        uint32_t cycle = avcdec_read_ue(br);
        // The count bounds the writes to offset_for_ref_frame, so it is checked before the loop.
        if (cycle > 16) return avc_result_unsupported;
        s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<uint8_t>(cycle);
        for (uint32_t i = 0; i < cycle; i++) s.offset_for_ref_frame[i] = avcdec_read_se(br);
    }
    uint32_t refs = avcdec_read_ue(br);
    if (refs > 16) return avc_result_unsupported;
    s.num_ref_frames = static_cast<uint8_t>(refs);
    s.gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    uint32_t w = avcdec_read_ue(br);
    uint32_t h = avcdec_read_ue(br);
    uint64_t mbs = uint64_t{w + 1u} * (h + 1u);
    // Both sizes are checked on their own as well as by product, because w + 1 wraps to 0 for the
    // largest 32-bit code. The limit of 2047 macroblocks keeps sample sizes within 16 bits: 2047 *
    // 16 = 32752.
    if (w >= 32767 / 16 || h >= 32767 / 16 || mbs > static_cast<uint64_t>(avc_max_mbs))
        return avc_result_unsupported;
    s.pic_width_in_mbs_minus1 = static_cast<int16_t>(w);
    s.pic_height_in_map_units_minus1 = static_cast<int16_t>(h);
    uint32_t frame_mbs_only = avcdec_read_bits(br, 1);
    s.direct_8x8_inference_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    s.frame_cropping_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    if (s.frame_cropping_flag) {
        uint32_t crop[4];
        for (uint32_t &c : crop) c = avcdec_read_ue(br);
        // A crop must leave at least one sample in each direction.
        uint64_t cw = uint64_t{crop[0]} + crop[1], ch = uint64_t{crop[2]} + crop[3];
        if (2 * cw >= 16 * (w + 1u) || 2 * ch >= 16 * (h + 1u)) return avc_result_unsupported;
        s.frame_crop_left_offset = static_cast<int16_t>(crop[0]);
        s.frame_crop_right_offset = static_cast<int16_t>(crop[1]);
        s.frame_crop_top_offset = static_cast<int16_t>(crop[2]);
        s.frame_crop_bottom_offset = static_cast<int16_t>(crop[3]);
    }
    s.vui_parameters_present_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    s.valid = 1;
    ctx->sps_table[id] = s;
    // The set is already in the table at this point, so one with frame_mbs_only 0 is kept even
    // though the result reports it as unsupported.
    return frame_mbs_only ? verdict : avc_result_unsupported;
}

// Parses a picture parameter set. Range errors are mostly gathered in `bad` while reading goes on,
// and they reject the set near the end. Map type 6 has its own early returns, since it depends on
// host memory.
uint8_t avcdec_parse_pps(AvcDecContext *ctx, AvcMemEntry *memtab, int skip) {
    AvcBitReader *br = &ctx->reader;
    uint32_t id = avcdec_read_ue(br);
    uint32_t sps_id = avcdec_read_ue(br);
    if (id >= avc_max_pps || sps_id >= avc_max_sps) {
        set_running_state(ctx, skip);
        return avc_result_unsupported;
    }
    // Parse into a copy: a rejected set leaves the stored one as it was.
    AvcPicParamSet p{};
    p.pic_parameter_set_id = static_cast<uint8_t>(id);
    p.seq_parameter_set_id = static_cast<uint8_t>(sps_id);
    uint32_t cabac = avcdec_read_bits(br, 1);
    p.pic_order_present_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    uint32_t groups = avcdec_read_ue(br);
    bool bad = groups >= avc_max_slice_groups;
    p.num_slice_groups_minus1 = static_cast<uint8_t>(bad ? 0 : groups);
    // 255 stands for no map type and remains when there is a single slice group.
    p.slice_group_map_type = 255;
    if (!bad && groups > 0) {
        uint32_t type = avcdec_read_ue(br);
        p.slice_group_map_type = static_cast<uint8_t>(type > 255 ? 255 : type);
        if (type == 0) {
            // Every group has a run length, so the loop includes `groups`. Rectangles (type 2)
            // exist for all but the last group, hence the shorter loop there.
            for (uint32_t g = 0; g <= groups; g++) {
                uint32_t run = avcdec_read_ue(br);
                bad |= run >= static_cast<uint32_t>(avc_max_mbs);
                // `bad` stays set once raised, so every later entry is stored as 0 too. The copy
                // is discarded in that case.
                p.run_length_minus1[g] = static_cast<int16_t>(bad ? 0 : run);
            }
        } else if (type == 2) {
            for (uint32_t g = 0; g < groups; g++) {
                uint32_t tl = avcdec_read_ue(br), br_ = avcdec_read_ue(br);
                bad |= tl > br_ || br_ >= static_cast<uint32_t>(avc_max_mbs);
                p.top_left[g] = static_cast<int16_t>(bad ? 0 : tl);
                p.bottom_right[g] = static_cast<int16_t>(bad ? 0 : br_);
            }
        } else if (type >= 3 && type <= 5) {
            p.slice_group_change_direction_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
            uint32_t rate = avcdec_read_ue(br);
            bad |= rate >= static_cast<uint32_t>(avc_max_mbs);
            p.slice_group_change_rate_minus1 = static_cast<int16_t>(bad ? 0 : rate);
        } else if (type == 6) {
            uint32_t units = avcdec_read_ue(br);
            // The map's memory comes from the host in the running state only; elsewhere there is
            // nowhere to put it.
            if (units >= static_cast<uint32_t>(avc_max_mbs) ||
                (ctx->state != avc_state_running && ctx->state != avc_state_map_provided)) {
                set_running_state(ctx, skip);
                return avc_result_unsupported;
            }
            p.pic_size_in_map_units_minus1 = static_cast<int16_t>(units);
            AvcSeqParamSet *sps = &ctx->sps_table[sps_id];
            // First pass: notes which set needs how much memory, then leaves without storing
            // anything. The set has to be parsed again from its start in the map_provided state.
            if (ctx->state == avc_state_running) {
                ctx->state = avc_state_need_map;
                ctx->requested_pps = static_cast<uint8_t>(id);
                ctx->request_flag = 1;
                ctx->requested_size = static_cast<int32_t>(4 * (units + 1));
                if (sps->valid) {
                    avcdec_display_size[0] = 16 * (sps->pic_width_in_mbs_minus1 + 1);
                    avcdec_display_size[1] = 16 * (sps->pic_height_in_map_units_minus1 + 1);
                }
                return avc_result_none;
            }
            // The map lives in a host block reserved for this set id, and the stored set keeps
            // only the pointer. The block must therefore outlive the set.
            auto *map = static_cast<uint8_t *>(memtab[avc_map_entry_first + id].block);
            if (map == nullptr || memtab[avc_map_entry_first + id].size < static_cast<int32_t>(units + 1)) {
                set_running_state(ctx, skip);
                return avc_result_unsupported;
            }
            // `groups` is the highest group number, so its bit length is the width of one entry: 3
            // needs 2 bits, 4 needs 3.
            int bits = avcdec_bit_length(groups);
            for (uint32_t u = 0; u <= units; u++) map[u] = static_cast<uint8_t>(avcdec_read_bits(br, bits));
            p.slice_group_id = map;
        }
    }
    // Declarators in one declaration are evaluated left to right, so the codes are read in stream
    // order. As arguments of one call they would have no fixed order.
    uint32_t l0 = avcdec_read_ue(br), l1 = avcdec_read_ue(br);
    uint32_t weighted = avcdec_read_bits(br, 1);
    uint32_t bipred = avcdec_read_bits(br, 2);
    int32_t qp = avcdec_read_se(br), qs = avcdec_read_se(br), cqp = avcdec_read_se(br);
    // The narrowing casts below may cut an out-of-range value, which does no harm because `bad`
    // discards the copy.
    bad |= l0 > 31 || l1 > 31 || qp < -26 || qp > 25 || qs < -26 || qs > 25 || cqp < -12 || cqp > 12;
    p.num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(l0 & 31);
    p.num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(l1 & 31);
    p.pic_init_qp_minus26 = static_cast<int8_t>(qp);
    p.pic_init_qs_minus26 = static_cast<int8_t>(qs);
    p.chroma_qp_index_offset = static_cast<int8_t>(cqp);
    p.deblocking_filter_control_present_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    p.constrained_intra_pred_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    p.redundant_pic_cnt_present_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
    // Also ends the map_provided state, so the next set with a map has to request memory again.
    set_running_state(ctx, skip);
    if (bad) return avc_result_unsupported;
    if (p.slice_group_map_type != 6) p.slice_group_id = nullptr;
    p.valid = 1;
    ctx->pps_table[id] = p;
    AvcSeqParamSet *sps = &ctx->sps_table[sps_id];
    avcdec_display_size[0] = 16 * (sps->pic_width_in_mbs_minus1 + 1);
    avcdec_display_size[1] = 16 * (sps->pic_height_in_map_units_minus1 + 1);
    // Tested after storing: a set using CABAC or weighted prediction is in the table and valid,
    // and the result still reports it as unsupported.
    if (cabac || weighted || bipred) return avc_result_unsupported;
    return avc_result_none;
}
