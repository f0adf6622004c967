/*
 * Turns slice NAL units into decoded macroblocks and decides where pictures begin and end.
 * avcdec_decode_slice parses the header into ctx->slice, keeping the one before in prev_slice, and
 * compares the two to find a picture boundary. An incomplete picture is concealed and finished
 * there; then memory is activated if the size changed, a new picture is set up if one is due, and
 * the macroblock decoder runs. Once slice_numbers holds no -1 for the picture,
 * avcdec_finish_picture filters, outputs and marks it. In picture_status, bit 0 stands for a
 * completed picture and bit 1 for an earlier one that was concealed.
 */
#include <algorithm>
#include <cstring>
#include <iterator>

#include "codecs/h264/avc_decoder.h"

namespace {

// Slice header results beyond the two of the interface: a header that breaks the standard's
// limits (the slice is ignored).
constexpr int header_invalid = 2;

// H.264 Table 8-15 over QP + chroma_qp_index_offset + 12 (0..75).
int32_t chroma_qp(int32_t index) {
    // The caller's 12 keeps the index from going negative and is taken off again here. QP 40 with
    // an offset of -2 arrives as 50, becomes 38 and reads high[8] = 35; below 30 the value is used
    // as it is.
    int32_t q = std::clamp(index - 12, 0, 51);
    static const uint8_t high[] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    return q < 30 ? q : high[q - 30];
}

// Bits of slice_group_change_cycle: Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)).
int change_cycle_bits(int64_t units, int64_t rate) {
    // Looks for the smallest b with 2^b * rate >= units + rate, so no division has to be rounded.
    // For 99 units and a rate of 10 the target is 109: 8 * 10 falls short, 16 * 10 does not,
    // giving 4 bits.
    int b = 0;
    while ((int64_t{1} << b) * rate < units + rate) b++;
    return b;
}

// Computes the order counts of the picture by the method the sequence set names. Sums run in 64
// bits because the offsets and deltas are 32-bit values that could overflow when added; the
// results are cut to 32 bits at the end.
void derive_picture_order(AvcDecContext *ctx, const AvcSeqParamSet *sps, const AvcPicParamSet *) {
    const AvcSliceHeader &h = ctx->slice;
    bool idr = h.nal_unit_type == 5;
    int64_t top = 0, bottom = 0;
    if (sps->pic_order_cnt_type == 0) {
        int32_t max_lsb = 1 << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        int32_t lsb = h.pic_order_cnt_lsb, prev_lsb = ctx->prevPicOrderCntLsb,
                prev_msb = ctx->prevPicOrderCntMsb;
        int32_t msb = prev_msb;
        // The low part wrapped upwards if it fell by half its range or more, and downwards if it
        // rose by more than half. With max_lsb 16, a previous value of 14, a present one of 2 and
        // prev_msb 0, the fall of 12 raises msb to 16 and the count is 18.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
            msb = prev_msb + max_lsb;
        } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
            msb = prev_msb - max_lsb;
        }
        ctx->PicOrderCntMsb = msb;
        ctx->pic_order_cnt_lsb = lsb;
        top = int64_t{msb} + lsb;
        bottom = top + h.delta_pic_order_cnt_bottom;
    } else {
        int64_t offset = 0;
        // A frame_num below that of the previous picture means the counter wrapped, so one more
        // MaxFrameNum is added. An IDR picture starts again from 0.
        if (!idr)
            offset = ctx->prevFrameNum > h.frame_num ? int64_t{ctx->prevFrameNumOffset} + sps->MaxFrameNum
                                                     : ctx->prevFrameNumOffset;
        ctx->FrameNumOffset = static_cast<int32_t>(offset);
        if (sps->pic_order_cnt_type == 1) {
            int n = sps->num_ref_frames_in_pic_order_cnt_cycle;
            int64_t abs_frame = n ? offset + h.frame_num : 0;
            if (h.nal_ref_idc == 0 && abs_frame > 0) abs_frame--;
            int64_t expected = 0;
            // abs_frame is positive only when n is not 0, which also guards the divisions below.
            // With offsets 2 and 4 and abs_frame 4, one whole cycle gives 6 and entries 0 and 1 of
            // the next add 6 more, so expected is 12.
            if (abs_frame > 0) {
                int64_t delta = 0;
                for (int i = 0; i < n; i++) delta += sps->offset_for_ref_frame[i];
                expected = (abs_frame - 1) / n * delta;
                for (int i = 0; i <= (abs_frame - 1) % n; i++) expected += sps->offset_for_ref_frame[i];
            }
            if (h.nal_ref_idc == 0) expected += sps->offset_for_non_ref_pic;
            top = expected + h.delta_pic_order_cnt[0];
            bottom = top + sps->offset_for_top_to_bottom_field + h.delta_pic_order_cnt[1];
        } else {
            // Here output order follows decoding order. With an offset of 16 and frame_num 3, a
            // reference picture gets 38 and a non-reference one 37.
            int64_t temp = idr ? 0 : 2 * (offset + h.frame_num) - (h.nal_ref_idc == 0);
            top = bottom = temp;
        }
    }
    ctx->TopFieldOrderCnt = static_cast<int32_t>(top);
    ctx->BottomFieldOrderCnt = static_cast<int32_t>(bottom);
    ctx->PicOrderCnt = static_cast<int32_t>(std::min(top, bottom));
}

// True when the slice in ctx->slice starts another picture than the previous slice.
bool begins_new_picture(const AvcDecContext *ctx, const AvcSeqParamSet *sps) {
    const AvcSliceHeader &a = ctx->prev_slice, &b = ctx->slice;
    if (a.frame_num != b.frame_num) return true;
    // Two different non-zero values may occur within one picture; a change to or from 0 may not.
    if (a.nal_ref_idc != b.nal_ref_idc && (a.nal_ref_idc == 0 || b.nal_ref_idc == 0)) return true;
    if (a.nal_unit_type == 5 && b.nal_unit_type == 5 && a.idr_pic_id != b.idr_pic_id) return true;
    if ((a.nal_unit_type == 5) != (b.nal_unit_type == 5)) return true;
    const AvcSeqParamSet *prev_sps = ctx->active_sps ? ctx->active_sps : sps;
    if (sps->pic_order_cnt_type == 0 && prev_sps->pic_order_cnt_type == 0 &&
        (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
         a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom))
        return true;
    if (sps->pic_order_cnt_type == 1 && prev_sps->pic_order_cnt_type == 1 &&
        (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] ||
         a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]))
        return true;
    return false;
}

// setup_new_picture sets the entries to -1, so one that still holds -1 is a macroblock no slice
// has delivered.
bool picture_complete(const AvcDecContext *ctx) {
    for (int32_t i = 0; i < ctx->PicSizeInMbs; i++) {
        if (ctx->slice_numbers[i] == -1) return false;
    }
    return true;
}

void conceal_missing(AvcDecContext *ctx) {
    // By now ctx->slice holds the header of the next picture, so the type of the incomplete one is
    // taken from prev_slice.
    bool intra = ctx->prev_slice.slice_type == 2 && ctx->picture_counter == 0;
    for (int32_t a = 0; a < ctx->PicSizeInMbs; a++) {
        if (ctx->slice_numbers[a] != -1) continue;
        avcdec_set_mb_position(ctx, a);
        // Without a reference picture there is nothing to copy from.
        if (intra || ctx->short_count + ctx->long_count == 0) {
            avcdec_conceal_intra_mb(ctx);
        } else {
            avcdec_decode_skip_mb(ctx);
            avcdec_set_filter_info(ctx, 0, 0);
            // Set after avcdec_set_filter_info so that the flag is the last thing written to the
            // record of this macroblock.
            reinterpret_cast<AvcMbFilterInfo *>(ctx->filter_info_first)[ctx->mb_addr].filter_off = 1;
        }
    }
}

void setup_new_picture(AvcDecContext *ctx) {
    const AvcSeqParamSet *sps = ctx->active_sps;
    AvcPicture *cur = avcdec_current(ctx);
    cur->frame_num = cur->FrameNumWrap = ctx->slice.frame_num;
    cur->crop_left = sps->frame_crop_left_offset;
    cur->crop_right = sps->frame_crop_right_offset;
    cur->crop_top = sps->frame_crop_top_offset;
    cur->crop_bottom = sps->frame_crop_bottom_offset;
    int32_t fn = ctx->slice.frame_num, prev = ctx->prevRefFrameNum;
    // A repeat of the last reference frame_num or the next value modulo MaxFrameNum is no gap:
    // with 16, going from 15 to 0 is fine. Filling must come before avcdec_init_ref_list, so that
    // the made-up pictures are sorted and get their FrameNumWrap along with the rest.
    if (ctx->slice.nal_unit_type != 5 && fn != prev && fn != (prev + 1) % sps->MaxFrameNum &&
        sps->gaps_in_frame_num_value_allowed_flag)
        avcdec_fill_frame_num_gap(ctx);
    avcdec_init_ref_list(ctx);
    int32_t s = ctx->PicSizeInMbs;
    uint32_t *bitmap = ctx->mb_status;
    int32_t last = (s - 1) / 32;
    for (int32_t w = 0; w < 1152; w++) bitmap[w] = w < last ? 0 : 0xffffffffu;
    if (s % 32) bitmap[last] = (1u << (32 - s % 32)) - 1;
    // picture_complete and conceal_missing depend on this reset; numbers left from the last
    // picture would make the new one look complete at once.
    std::fill(ctx->slice_numbers, ctx->slice_numbers + avc_max_mbs, int16_t{-1});
    ctx->new_picture = 0;
}

}  // namespace

// Used where frame_num and order counting restart: for an IDR slice header and for marking command
// 5.
void avcdec_clear_order_state(AvcDecContext *ctx) {
    ctx->prevRefFrameNum = ctx->prevPicOrderCntMsb = ctx->prevPicOrderCntLsb = 0;
    ctx->prevFrameNumOffset = ctx->prevFrameNum = 0;
}

// Reads the fields in bitstream order, so even values that are not kept have to be read. Returns 0
// on success, 1 when a parameter set is not there, or header_invalid. A failure can leave
// ctx->slice partly filled, which is why the callers first copy it to prev_slice and put it back.
int avcdec_parse_slice_header(AvcDecContext *ctx) {
    AvcBitReader *br = &ctx->reader;
    AvcSliceHeader &h = ctx->slice;
    h = AvcSliceHeader{};
    // 255 is not a command code. It marks the unused entries, since the closing 3 is read below
    // but not stored.
    std::memset(h.reordering_of_pic_nums_idc, 255, sizeof h.reordering_of_pic_nums_idc);
    std::fill(std::begin(h.abs_diff_pic_num_minus1), std::end(h.abs_diff_pic_num_minus1), -99);
    std::fill(std::begin(h.long_term_pic_num), std::end(h.long_term_pic_num), -99);
    h.nal_ref_idc = ctx->nal_ref_idc;
    h.nal_unit_type = ctx->nal_unit_type;
    uint32_t first_mb = avcdec_read_ue(br);
    uint32_t type = avcdec_read_ue(br);
    uint32_t pps_id = avcdec_read_ue(br);
    if (pps_id >= avc_max_pps || !ctx->pps_table[pps_id].valid) return 1;
    const AvcPicParamSet *pps = &ctx->pps_table[pps_id];
    // Both sets have to be found before reading on, as they give the width of frame_num and tell
    // which later fields are present.
    const AvcSeqParamSet *sps = &ctx->sps_table[pps->seq_parameter_set_id];
    if (!sps->valid) return 1;
    int64_t mbs = int64_t{sps->pic_width_in_mbs_minus1 + 1} * (sps->pic_height_in_map_units_minus1 + 1);
    if (type > 9 || first_mb >= mbs) return header_invalid;
    h.first_mb = static_cast<int16_t>(first_mb);
    h.slice_type = static_cast<uint8_t>(type % 5);
    h.pic_parameter_set_id = static_cast<uint8_t>(pps_id);
    h.frame_num = static_cast<int32_t>(avcdec_read_bits(br, sps->log2_max_frame_num_minus4 + 4));
    if (h.nal_unit_type == 5) {
        uint32_t idr_id = avcdec_read_ue(br);
        if (idr_id > 65535) return header_invalid;
        h.idr_pic_id = static_cast<int32_t>(idr_id);
        avcdec_clear_order_state(ctx);
    } else {
        h.idr_pic_id = -1;
    }
    if (sps->pic_order_cnt_type == 0) {
        h.pic_order_cnt_lsb =
            static_cast<uint16_t>(avcdec_read_bits(br, sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
        if (pps->pic_order_present_flag) h.delta_pic_order_cnt_bottom = avcdec_read_se(br);
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        h.delta_pic_order_cnt[0] = avcdec_read_se(br);
        if (pps->pic_order_present_flag) h.delta_pic_order_cnt[1] = avcdec_read_se(br);
    }
    if (pps->redundant_pic_cnt_present_flag) {
        uint32_t r = avcdec_read_ue(br);
        if (r > 127) return header_invalid;
        h.redundant_pic_cnt = static_cast<uint8_t>(r);
    }
    // Defaults from the picture set, which the override below replaces for this slice alone.
    h.num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_active_minus1;
    h.num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_active_minus1;
    bool b_slice = h.slice_type == 1;
    if (b_slice) avcdec_read_bits(br, 1);  // direct_spatial_mv_pred_flag
    if (h.slice_type == 0 || h.slice_type == 3 || b_slice) {
        h.num_ref_idx_active_override_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
        if (h.num_ref_idx_active_override_flag) {
            uint32_t l0 = avcdec_read_ue(br);
            uint32_t l1 = b_slice ? avcdec_read_ue(br) : 0;
            if (l0 > 31 || l1 > 31) return header_invalid;
            h.num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(l0);
            if (b_slice) h.num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(l1);
        }
    }
    for (int list = 0; list < (b_slice ? 2 : 1); list++) {
        // Types 2 and 4, the intra ones, carry no reference list commands.
        if (h.slice_type == 2 || h.slice_type == 4) break;
        uint32_t flag = avcdec_read_bits(br, 1);
        if (list == 0) h.ref_pic_list_reordering_flag_l0 = static_cast<uint8_t>(flag);
        if (!flag) continue;
        for (int c = 0;; c++) {
            uint32_t idc = avcdec_read_ue(br);
            if (idc == 3) break;
            // More commands than the list could take, or codes the standard does not have.
            if (c >= avc_max_reorder || idc > 3) return header_invalid;
            uint32_t v = avcdec_read_ue(br);
            if (v > 65535) return header_invalid;
            // Commands for list 1 are read to keep the reader in step and then dropped.
            if (list == 1) continue;
            h.reordering_of_pic_nums_idc[c] = static_cast<uint8_t>(idc);
            if (idc < 2) {
                h.abs_diff_pic_num_minus1[c] = static_cast<int32_t>(v);
            } else {
                h.long_term_pic_num[c] = static_cast<int32_t>(v);
            }
        }
    }
    if (h.nal_ref_idc) {
        if (h.nal_unit_type == 5) {
            h.no_output_of_prior_pics_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
            h.long_term_reference_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
        } else {
            h.adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(avcdec_read_bits(br, 1));
            while (h.adaptive_ref_pic_marking_mode_flag) {
                uint32_t op = avcdec_read_ue(br);
                if (op == 0) break;
                if (op > 6 || h.marking_count >= avc_max_mmco - 1) return header_invalid;
                AvcMarkingOp &m = h.marking[h.marking_count++];
                m.op = static_cast<int32_t>(op);
                uint32_t v = 0;
                if (op == 1 || op == 3)
                    m.difference_of_pic_nums_minus1 = static_cast<int32_t>(v = avcdec_read_ue(br));
                // Checked before v is used again: command 3 carries two values, and the second
                // read would hide an oversized first one.
                if (v > 65535) return header_invalid;
                if (op == 2) m.long_term_pic_num = static_cast<int32_t>(v = avcdec_read_ue(br));
                if (op == 3 || op == 6) m.long_term_frame_idx = static_cast<int32_t>(v = avcdec_read_ue(br));
                if (op == 4) m.max_long_term_frame_idx_plus1 = static_cast<int32_t>(v = avcdec_read_ue(br));
                if (v > 65535) return header_invalid;
            }
        }
    }
    int32_t qp_delta = avcdec_read_se(br);
    if (qp_delta < -87 || qp_delta > 77) return header_invalid;
    h.slice_qp_delta = static_cast<int8_t>(std::clamp(qp_delta, -128, 127));
    if (pps->deblocking_filter_control_present_flag) {
        uint32_t idc = avcdec_read_ue(br);
        if (idc > 2) return header_invalid;
        h.disable_deblocking_filter_idc = static_cast<uint8_t>(idc);
        // With code 1 no offsets follow in the stream, and both keep the 0 from the reset at the
        // top.
        if (idc != 1) {
            int32_t a = avcdec_read_se(br), b = avcdec_read_se(br);
            if (a < -6 || a > 6 || b < -6 || b > 6) return header_invalid;
            h.slice_alpha_c0_offset_div2 = static_cast<int8_t>(a);
            h.slice_beta_offset_div2 = static_cast<int8_t>(b);
        }
    }
    // The field is present just for map types 3 to 5; reading it for another type would take bits
    // from the macroblock data.
    if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 &&
        pps->slice_group_map_type <= 5) {
        int bits = change_cycle_bits(mbs, pps->slice_group_change_rate_minus1 + 1);
        h.slice_group_change_cycle = static_cast<int16_t>(avcdec_read_bits(br, bits));
    }
    ctx->constrained_intra_pred_flag = pps->constrained_intra_pred_flag;
    return 0;
}

uint8_t avcdec_decode_slice(AvcDecContext *ctx, AvcMemEntry *memtab, AvcSequenceSize *size) {
    ctx->prev_slice = ctx->slice;
    int header = avcdec_parse_slice_header(ctx);
    if (header != 0) {
        ctx->slice = ctx->prev_slice;
        return 16;
    }
    // A redundant slice repeats macroblocks a primary slice already gave.
    if (ctx->slice.redundant_pic_cnt > 0) {
        ctx->slice = ctx->prev_slice;
        return 0;
    }
    const AvcSliceHeader &h = ctx->slice;
    if (h.slice_type == 2) avcdec_intra_seen = 1;
    if (h.slice_type == 0 && !avcdec_intra_seen) {
        ctx->slice = ctx->prev_slice;
        return 13;
    }
    AvcPicParamSet *pps = &ctx->pps_table[h.pic_parameter_set_id];
    AvcSeqParamSet *sps = &ctx->sps_table[pps->seq_parameter_set_id];

    if (!ctx->slice_seen) {
        ctx->new_picture = 1;
        ctx->picture_status = 0;
        ctx->slice_counter = 0;
    } else if (ctx->active_pps) {
        bool fresh = begins_new_picture(ctx, sps);
        // The previous slice completed its picture and avcdec_finish_picture set new_picture, so
        // this slice starts another one whatever the comparison says.
        if (ctx->picture_status & 1) {
            ctx->picture_status = 0;
            ctx->slice_counter = 0;
        } else if (fresh && !ctx->new_picture) {
            // Has to run before the active sets are switched below: the unfinished picture is
            // still current and belongs to the old ones.
            conceal_missing(ctx);
            ctx->picture_status = static_cast<uint8_t>((ctx->picture_status & ~1) | 2);
            avcdec_finish_picture(ctx, 1);
            ctx->slice_counter = 0;
        } else if (!fresh) {
            // Slices of one picture keep their own numbers: neighbours are available only
            // within a slice.
            ctx->picture_status = 0;
        }
    }

    // The sequence the slice needs: new memory whenever its size or reference count differs
    // from what the memory was laid out for, whatever the ids say.
    if (ctx->active_pps != pps || ctx->active_sps != sps) {
        ctx->previous_pps = ctx->active_pps;
        ctx->active_pps = pps;
        ctx->active_sps = sps;
    }
    AvcSequenceSize wanted{static_cast<int16_t>(16 * (sps->pic_width_in_mbs_minus1 + 1)),
                           static_cast<int16_t>(16 * (sps->pic_height_in_map_units_minus1 + 1)),
                           static_cast<int16_t>(sps->num_ref_frames)};
    AvcSequenceSize &have = ctx->activated_size;
    if (wanted.width != have.width || wanted.height != have.height ||
        wanted.num_ref_frames != have.num_ref_frames) {
        *size = wanted;
        // While running, the present memory does not fit the new sequence, so the wanted size is
        // handed out and the slice is undone. A later call finds another state and goes on to the
        // activation below.
        if (ctx->state == avc_state_running) {
            ctx->state = avc_state_need_sequence;
            ctx->active_pps = nullptr;
            ctx->active_sps = nullptr;
            ctx->slice = ctx->prev_slice;
            return 1;
        }
        avcdec_activate_sequence(ctx, memtab);
        ctx->state = avc_state_running;
        ctx->slice_seen = 1;
        ctx->new_picture = 1;
        ctx->picture_status = 0;
        ctx->slice_counter = 0;
    } else if (ctx->state == avc_state_sequence_provided) {
        ctx->state = avc_state_running;
    }
    ctx->slice_seen = 1;
    if (!h.num_ref_idx_active_override_flag) {
        ctx->slice.num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_active_minus1;
        ctx->slice.num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_active_minus1;
    }
    ctx->chroma_qp_index = pps->chroma_qp_index_offset + 12;

    if (ctx->new_picture) {
        // After a non-reference picture current is still set, and its store is used again.
        if (ctx->current < 0) avcdec_take_free_store(ctx);
        setup_new_picture(ctx);
        if (ctx->slice_group_map_size != ctx->PicSizeInMbs) {
            ctx->slice_group_map = static_cast<uint8_t *>(avcdec_memtab_block(memtab, 16));
            ctx->slice_group_map_size = ctx->PicSizeInMbs;
        }
        // If no map can be built, the picture is treated as one slice group, number 0 throughout.
        if (avcdec_build_slice_group_map(ctx) != 0) std::memset(ctx->slice_group_map, 0, ctx->PicSizeInMbs);
        // Done once per picture, on its first slice, from values that avcdec_finish_picture saved
        // for the one before.
        derive_picture_order(ctx, sps, pps);
    }
    // Every slice starts from the picture's list; its own commands reorder a copy.
    if (h.slice_type == 0) avcdec_build_slice_ref_list(ctx);

    // The picture set's start value plus the slice's delta, kept within the QP range: 26 + 2 - 4
    // gives 24.
    ctx->qp = std::clamp(26 + pps->pic_init_qp_minus26 + h.slice_qp_delta, 0, 51);
    ctx->qp_c = chroma_qp(ctx->qp + ctx->chroma_qp_index);
    ctx->prev_mb_y = ctx->mb_y;
    avcdec_set_mb_position(ctx, h.first_mb);
    // A P slice needs a picture to predict from; without one its macroblocks stay missing.
    if (h.slice_type == 0 && ctx->short_count + ctx->long_count > 0) {
        avcdec_decode_p_slice_data(ctx);
    } else if (h.slice_type == 2) {
        avcdec_decode_i_slice_data(ctx);
    }
    // Bit 0 is clear at this point, so adding 1 sets it and leaves bit 1 alone: 2 becomes 3 when
    // an earlier picture was concealed and this one is complete.
    if (picture_complete(ctx)) ctx->picture_status = static_cast<uint8_t>(ctx->picture_status + 1);
    avcdec_skip_rest(&ctx->reader);
    ctx->slice_counter++;
    if (ctx->picture_status & 1) avcdec_finish_picture(ctx, 0);
    return ctx->picture_status;
}

// Reads the leading fields of a data partition and reports it as unsupported; no macroblocks are
// decoded from it. A type 2 header that parses well stays in ctx->slice and is what the next slice
// gets compared with.
uint8_t avcdec_decode_partition(AvcDecContext *ctx, int nal_unit_type) {
    AvcBitReader *br = &ctx->reader;
    if (nal_unit_type == 2) {
        ctx->prev_slice = ctx->slice;
        if (avcdec_parse_slice_header(ctx) != 0) ctx->slice = ctx->prev_slice;
        avcdec_read_ue(br);
    } else {
        avcdec_read_ue(br);
        if (ctx->active_pps && ctx->active_pps->redundant_pic_cnt_present_flag) avcdec_read_ue(br);
    }
    if (ctx->mb_status && ctx->PicSizeInMbs > 0 && picture_complete(ctx) && !(ctx->picture_status & 1))
        ctx->picture_status = static_cast<uint8_t>(ctx->picture_status + 1);
    return avc_result_unsupported;
}

// Lays the decoder's arrays over memtab blocks 4 to 16 for ctx->active_sps, which must be set
// beforehand. Earlier pictures and references are lost, as stores, lists and counts start anew.
void avcdec_activate_sequence(AvcDecContext *ctx, AvcMemEntry *memtab) {
    const AvcSeqParamSet *sps = ctx->active_sps;
    ctx->mb_width = sps->pic_width_in_mbs_minus1 + 1;
    ctx->mb_height = sps->pic_height_in_map_units_minus1 + 1;
    ctx->PicSizeInMbs = ctx->mb_width * ctx->mb_height;
    ctx->luma_width = 16 * ctx->mb_width;
    ctx->luma_height = 16 * ctx->mb_height;
    int64_t w = ctx->luma_width, h = ctx->luma_height;
    // The size limits the references as well: at 4096 x 2304 the quotient is 5, so at most 4 are
    // kept whatever the stream asks for. At least one is kept even if num_ref_frames is 0.
    int64_t n = std::min<int64_t>({sps->num_ref_frames, 16, 0x8700000 / (3 * w * h) - 1});
    n = std::max<int64_t>(n, 1);
    ctx->max_refs = static_cast<int32_t>(n);
    // One store more than there are references, for the picture being decoded.
    ctx->store_count = static_cast<int32_t>(n + 1);
    // Planes have a border of 16 luma or 8 chroma samples on each side. For 176 x 144 that is 208
    // x 176 luma and twice 104 x 88 chroma, 54912 bytes per store.
    int64_t ys = w + 32, cs = (w >> 1) + 16;
    int64_t frame = ys * (h + 32) + 2 * cs * ((h >> 1) + 16);
    ctx->frame_store = static_cast<uint8_t *>(memtab[4].block);
    ctx->frame_store_size = frame * ctx->store_count;
    ctx->pictures = static_cast<AvcPicture *>(memtab[5].block);
    ctx->ref_list = static_cast<int32_t *>(memtab[6].block);
    ctx->second_list = static_cast<int32_t *>(memtab[7].block);
    ctx->nz_top = static_cast<uint8_t *>(memtab[8].block);
    ctx->intra_modes_top = static_cast<uint8_t *>(memtab[9].block);
    ctx->pic_total_coeff = static_cast<uint8_t *>(memtab[10].block);
    ctx->pic_mv = static_cast<uint8_t *>(memtab[11].block);
    ctx->mb_status = static_cast<uint32_t *>(memtab[12].block);
    ctx->mv_rows[0] = static_cast<uint8_t *>(memtab[13].block);
    ctx->mv_rows[1] = static_cast<uint8_t *>(memtab[14].block);
    ctx->filter_info = static_cast<uint8_t *>(memtab[15].block);
    ctx->filter_info_first = ctx->filter_info + 40;
    ctx->slice_group_map = static_cast<uint8_t *>(memtab[16].block);
    ctx->slice_group_map_size = ctx->PicSizeInMbs;
    // New stores start black rather than with whatever the allocator left.
    std::memset(ctx->frame_store, 0, static_cast<size_t>(ctx->frame_store_size));
    for (int32_t i = 0; i < ctx->store_count; i++) {
        AvcPicture &p = ctx->pictures[i];
        p = AvcPicture{};
        int64_t base = frame * i;
        // The origins point at the first picture sample, past the border. In the first store of a
        // 176 x 144 sequence they are 3344 for luma, 37448 for Cb and 46600 for Cr.
        p.y_origin = static_cast<int32_t>(base + 16 * ys + 16);
        p.cb_origin = static_cast<int32_t>(base + ys * (h + 32) + 8 * cs + 8);
        p.cr_origin = static_cast<int32_t>(p.cb_origin + cs * ((h >> 1) + 16));
        p.width = static_cast<int32_t>(w);
        p.height = static_cast<int32_t>(h);
        p.y_stride = static_cast<int32_t>(ys);
        p.chroma_stride = static_cast<int32_t>(cs);
        // One below the smallest FrameNumWrap a decoded picture can get, which is 1 - MaxFrameNum.
        p.FrameNumWrap = p.PicOrderCnt = p.LongTermFrameIdx = p.frame_num = -sps->MaxFrameNum;
    }
    for (int32_t i = 0; i < ctx->max_refs; i++) ctx->ref_list[i] = ctx->second_list[i] = -1;
    ctx->short_count = ctx->long_count = 0;
    // Store 0 is taken for the first picture right away, so avcdec_decode_slice finds current set.
    ctx->pictures[0].marking = 1;
    ctx->current = 0;
    ctx->output = ctx->concealed = -1;
    std::memset(ctx->pic_mv, 0, static_cast<size_t>(memtab[11].size));
    std::memset(ctx->pic_total_coeff, 0, static_cast<size_t>(memtab[10].size));
    std::memset(ctx->nz_top, 0, static_cast<size_t>(memtab[8].size));
    std::memset(ctx->intra_modes_top, 0, static_cast<size_t>(memtab[9].size));
    // Unavailable motion entries {0, 0, 1, -1} in both row buffers.
    for (int r = 0; r < 2; r++) {
        auto *e = reinterpret_cast<int16_t *>(ctx->mv_rows[r]);
        // Covers four entries of four int16_t for each macroblock of a row and for two macroblocks
        // more.
        for (int32_t k = 0; k < 4 * (ctx->mb_width + 2); k++) {
            e[4 * k] = 0;
            e[4 * k + 1] = 0;
            e[4 * k + 2] = 1;
            e[4 * k + 3] = -1;
        }
    }
    // Deblocking reads records of concealed macroblocks too: give them defined contents.
    std::memset(ctx->filter_info, 0, static_cast<size_t>(memtab[15].size));
    // Keeps num_ref_frames as the stream gives it, not the limited max_refs. avcdec_decode_slice
    // compares it with the stream's value, and a limited one would make it ask for new memory
    // again and again.
    ctx->activated_size = AvcSequenceSize{static_cast<int16_t>(w), static_cast<int16_t>(h),
                                          static_cast<int16_t>(sps->num_ref_frames)};
}

// Closes the current picture: saves the values later pictures count from, filters and pads it,
// outputs it or notes it as concealed, and last enters it among the references. Marking comes at
// the end because it gives up ctx->current, which the steps before it work on. Does nothing
// without a current picture.
void avcdec_finish_picture(AvcDecContext *ctx, int concealed) {
    AvcPicture *cur = avcdec_current(ctx);
    if (!cur) return;
    // A concealed picture is finished by the next picture's first slice: its marking follows
    // its own last slice.
    AvcSliceHeader next = ctx->slice;
    if (concealed) ctx->slice = ctx->prev_slice;
    // A copy, because marking command 5 changes frame_num in ctx->slice.
    const AvcSliceHeader h = ctx->slice;
    cur->PicOrderCnt = ctx->PicOrderCnt;
    ctx->prevPicOrderCntLsb = ctx->pic_order_cnt_lsb;
    ctx->prevPicOrderCntMsb = ctx->PicOrderCntMsb;
    ctx->prevFrameNumOffset = ctx->FrameNumOffset;
    // Saved ahead of the marking, since command 5 resets it to 0 and must have the last word.
    ctx->prevFrameNum = cur->frame_num;
    if (h.nal_ref_idc) ctx->prevRefFrameNum = cur->frame_num;
    // Filtering goes before padding, so that the border is made from the final samples.
    avcdec_deblock_picture(ctx);
    avcdec_pad_picture(ctx, cur);
    if (concealed) {
        ctx->concealed = ctx->current;
    } else {
        avcdec_output_current(ctx);
    }
    if (h.nal_ref_idc) {
        if (h.nal_unit_type == 5) {
            ctx->order_period++;
            // An IDR picture starts afresh: every earlier reference is dropped first.
            while (ctx->short_count + ctx->long_count > 0) {
                int32_t last = ctx->short_count + ctx->long_count - 1;
                ctx->pictures[ctx->ref_list[last]].marking = 0;
                ctx->ref_list[last] = -1;
                // Entries leave from the end, where the long-term ones sit, so long_count has to
                // reach 0 before short_count shrinks.
                if (ctx->long_count) {
                    ctx->long_count--;
                } else {
                    ctx->short_count--;
                }
            }
            if (h.long_term_reference_flag) {
                cur->marking = 4;
                cur->LongTermFrameIdx = cur->LongTermPicNum = 0;
                // The list is empty after the loop above, so the picture goes straight into place
                // 0 as its one long-term entry.
                ctx->ref_list[0] = ctx->current;
                ctx->long_count = 1;
                ctx->current = -1;
            } else {
                avcdec_sliding_window(ctx);
            }
        } else if (h.adaptive_ref_pic_marking_mode_flag) {
            avcdec_apply_mmco(ctx);
        } else {
            avcdec_sliding_window(ctx);
        }
        // Marking has handed the store to the list, so the next picture needs another. A
        // non-reference picture skips this and its store is simply decoded over.
        avcdec_take_free_store(ctx);
    }
    ctx->picture_counter++;
    ctx->new_picture = 1;
    // Puts back the header of the slice that triggered the concealment, as avcdec_decode_slice
    // goes on to decode it.
    if (concealed) ctx->slice = next;
}
