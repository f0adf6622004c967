/*
 * Exercises the decoder's handling of parameter sets, a few other unit types, its memory table and
 * the copy of a cropped picture to the caller's planes. Whole streams are fed unit by unit and the
 * stored sets compared with a reference trace, while the rule tests write single units that differ
 * from a plain set in a few fields. The fixture tests share the one global avcdec_instance, so a
 * test that needs an empty decoder closes and reopens it. Units enter either through the bare
 * process step, which exposes its status, or through the full interface, which also runs the
 * memory rounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/media.h"

namespace {

// Opens the global decoder before each test and closes it afterwards. The context pointer is read
// from the instance on each ctx() call, so it stays right when a test reopens the decoder halfway.
struct AvcDecoderTest : testing::Test {
    void SetUp() override { ASSERT_EQ(avcdec_init(), 1); }
    void TearDown() override { avcdec_close(); }

    static AvcDecContext *ctx() { return avcdec_instance.context; }
    // Status of the process step for one unit, without the interface's memory handling.
    static int process(const std::string &nal) {
        // The input has to be set first, as the process step takes no data arguments of its own.
        // The string belongs to the caller and lives until the step returns.
        avcdec_set_input(reinterpret_cast<const uint8_t *>(nal.data()), static_cast<int32_t>(nal.size()));
        return avcdec_process(&avcdec_instance, 0);
    }
};

// Turns a stored set into name and value pairs under the names the trace uses, which differ from
// the member names in places (num_ref_frames becomes max_num_ref_frames). The comparison fails on
// a name the trace lacks, so a field may be added just when the stream really carries it; hence
// the conditions below.
std::map<std::string, int64_t> sps_fields(const AvcSeqParamSet &s) {
    std::map<std::string, int64_t> f{
        {"profile_idc", s.profile_idc},
        {"constraint_set0_flag", s.constraint_set0_flag},
        {"constraint_set1_flag", s.constraint_set1_flag},
        {"constraint_set2_flag", s.constraint_set2_flag},
        {"level_idc", s.level_idc},
        {"seq_parameter_set_id", s.seq_parameter_set_id},
        {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
        {"pic_order_cnt_type", s.pic_order_cnt_type},
        {"max_num_ref_frames", s.num_ref_frames},
        {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
        {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
        {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
        {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
        {"frame_cropping_flag", s.frame_cropping_flag},
        {"vui_parameters_present_flag", s.vui_parameters_present_flag},
    };
    if (s.pic_order_cnt_type == 0)
        f["log2_max_pic_order_cnt_lsb_minus4"] = s.log2_max_pic_order_cnt_lsb_minus4;
    if (s.pic_order_cnt_type == 1) {
        f["delta_pic_order_always_zero_flag"] = s.delta_pic_order_always_zero_flag;
        f["offset_for_non_ref_pic"] = s.offset_for_non_ref_pic;
        f["offset_for_top_to_bottom_field"] = s.offset_for_top_to_bottom_field;
        f["num_ref_frames_in_pic_order_cnt_cycle"] = s.num_ref_frames_in_pic_order_cnt_cycle;
        // The loop bound comes from the stored set itself, so the array is read no further than
        // the cycle length that was accepted.
        for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; i++)
            f["offset_for_ref_frame[" + std::to_string(i) + "]"] = s.offset_for_ref_frame[i];
    }
    if (s.frame_cropping_flag) {
        f["frame_crop_left_offset"] = s.frame_crop_left_offset;
        f["frame_crop_right_offset"] = s.frame_crop_right_offset;
        f["frame_crop_top_offset"] = s.frame_crop_top_offset;
        f["frame_crop_bottom_offset"] = s.frame_crop_bottom_offset;
    }
    return f;
}

// The counterpart of sps_fields for picture sets, under the same rule: conditional fields appear
// just when the syntax has them.
std::map<std::string, int64_t> pps_fields(const AvcPicParamSet &p) {
    std::map<std::string, int64_t> f{
        {"pic_parameter_set_id", p.pic_parameter_set_id},
        {"seq_parameter_set_id", p.seq_parameter_set_id},
        {"bottom_field_pic_order_in_frame_present_flag", p.pic_order_present_flag},
        {"num_slice_groups_minus1", p.num_slice_groups_minus1},
        {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1},
        {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1},
        {"pic_init_qp_minus26", p.pic_init_qp_minus26},
        {"pic_init_qs_minus26", p.pic_init_qs_minus26},
        {"chroma_qp_index_offset", p.chroma_qp_index_offset},
        {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
        {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
        {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag},
    };
    // This is the number of groups minus one, so 0 means a single group and no map fields at all.
    int groups = p.num_slice_groups_minus1;
    if (groups > 0) {
        f["slice_group_map_type"] = p.slice_group_map_type;
        auto at = [](const char *name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; };
        if (p.slice_group_map_type == 0) {
            // Run lengths are coded for each group, the last included, hence <=. Rectangles exist
            // for all groups but the last, which takes what is left over, hence < in the next
            // branch. With num_slice_groups_minus1 = 3 that is four run lengths but three
            // rectangles.
            for (int g = 0; g <= groups; g++) f[at("run_length_minus1", g)] = p.run_length_minus1[g];
        } else if (p.slice_group_map_type == 2) {
            for (int g = 0; g < groups; g++) {
                f[at("top_left", g)] = p.top_left[g];
                f[at("bottom_right", g)] = p.bottom_right[g];
            }
        } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
            f["slice_group_change_direction_flag"] = p.slice_group_change_direction_flag;
            f["slice_group_change_rate_minus1"] = p.slice_group_change_rate_minus1;
        } else if (p.slice_group_map_type == 6) {
            // For an explicit map just its size is compared here. Type 1 has no branch because it
            // carries no further fields.
            f["pic_size_in_map_units_minus1"] = p.pic_size_in_map_units_minus1;
        }
    }
    return f;
}

// Feeds a whole stream and checks every stored parameter set against FFmpeg's reading of it.
// Returns the number of sets compared.
int compare_parameter_sets(const std::string &path) {
    std::vector<TracedParameterSet> traced = trace_parameter_sets(path);
    std::vector<std::string> units = annexb_nal_units(read_whole_file(path));
    // Index of the next traced set. Stream and trace are walked in step, so each parameter set
    // unit must use up exactly one entry, even if the decoder refuses it.
    size_t next = 0;
    int compared = 0;
    for (const std::string &u : units) {
        // The low five bits of the first byte hold the unit type: 7 is a sequence set, 8 a picture
        // set.
        int type = u[0] & 31;
        if (type != 7 && type != 8) {
            // Other units are decoded too, with their results ignored, so that later sets meet a
            // decoder that has been through the stream up to that point.
            avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
            continue;
        }
        if (next >= traced.size()) break;
        const TracedParameterSet &t = traced[next++];
        EXPECT_EQ(t.nal_unit_type, type);
        AvcDecContext *c = avcdec_instance.context;
        int64_t id = t.fields.at(type == 7 ? "seq_parameter_set_id" : "pic_parameter_set_id");
        // Clearing the flag first means that a set stored earlier under the same id cannot pass
        // for this one: if valid is 1 after the decode, this unit was stored. The id comes from
        // the trace, not from the decoder under test.
        if (type == 7) c->sps_table[id].valid = 0;
        if (type == 8) c->pps_table[id].valid = 0;
        avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
        if (type == 7 && !c->sps_table[id].valid) {
            // Only the profile rule leaves a conformance set unstored.
            EXPECT_TRUE(t.fields.at("profile_idc") > 66 && t.fields.at("constraint_set0_flag") == 0) << path;
            // A refused set has used its trace entry but is not counted, so the returned number
            // can be lower than the number of sets in the stream.
            continue;
        }
        EXPECT_TRUE(type == 7 ? c->sps_table[id].valid : c->pps_table[id].valid) << path << " set " << next;
        auto ours = type == 7 ? sps_fields(c->sps_table[id]) : pps_fields(c->pps_table[id]);
        // The check runs from the decoder's fields to the trace. Fields that the trace has and the
        // maps above leave out are not reported.
        for (const auto &[name, value] : ours) {
            auto it = t.fields.find(name);
            if (it == t.fields.end()) {
                ADD_FAILURE() << path << ": " << name << " not traced";
                continue;
            }
            EXPECT_EQ(value, it->second) << path << " set " << next << ": " << name;
        }
        if (type == 7) {
            // Derived rather than read from the stream: a coded value of 0 gives 1 << 4 = 16.
            EXPECT_EQ(c->sps_table[id].MaxFrameNum, 1 << (t.fields.at("log2_max_frame_num_minus4") + 4));
        }
        compared++;
    }
    EXPECT_EQ(next, traced.size()) << path;
    return compared;  // the caller checks that enough sets were compared
}

}  // namespace

TEST_F(AvcDecoderTest, ParameterSetsOfGeneratedStreamsMatchTheTrace) {
    // The decoder is not reopened between these streams, so sets from one are still in the tables
    // when the next begins. The clearing of valid in compare_parameter_sets keeps them apart.
    for (const char *name :
         {"h264_p_176.h264", "h264_intra_176.h264", "h264_slices_320.h264", "h264_refs_320x180.h264",
          "h264_ci_176.h264", "h264_crop_150x98.h264", "h264_aud_176.h264"}) {
        SCOPED_TRACE(name);
        int units = 0;
        for (const std::string &u : annexb_nal_units(read_whole_file(test_media_path(name))))
            units += (u[0] & 31) == 7 || (u[0] & 31) == 8;
        // Equality demands that no set was refused or skipped, which is stricter than the
        // conformance test below.
        EXPECT_EQ(compare_parameter_sets(test_media_path(name)), units);
    }
}

// The streams in six parts, each a test of its own, so that each stays well within the time
// a test may take on a busy machine.
struct AvcTracedStreams : AvcDecoderTest, testing::WithParamInterface<int> {};

TEST_P(AvcTracedStreams, ParameterSetsOfConformanceStreamsMatchTheTrace) {
    REQUIRE_SHARED_MEDIA(dir, "h264_baseline");
    const std::vector<std::string> &names = conformance_stream_names();
    // Part p takes the streams p, p + 6, p + 12 and so on, so the six parts together cover each
    // stream once.
    for (size_t i = static_cast<size_t>(GetParam()); i < names.size(); i += 6) {
        const std::string &name = names[i];
        SCOPED_TRACE(name);
        // SetUp has already opened the decoder, so it is closed first. Each stream then starts
        // without the sets of the one before.
        avcdec_close();
        ASSERT_EQ(avcdec_init(), 1);
        // At least one rather than all, since a stream may hold sets that the profile rule
        // refuses.
        EXPECT_GE(compare_parameter_sets(dir + "/" + name), 1);
    }
}

// The range excludes its end and gives 0..5. It has to agree with the step of 6 in the loop above,
// or streams would be left out or run twice.
INSTANTIATE_TEST_SUITE_P(Sixths, AvcTracedStreams, testing::Range(0, 6));

TEST_F(AvcDecoderTest, SequenceParameterSetRulesGiveTheirResults) {
    struct Case {
        const char *what;
        SpsFields f;
        uint8_t result;  // the unit's result byte
        int status;      // of the process step
        // Refusing and storing are separate: level 52 and field coding are reported as errors, yet
        // the set is kept in the table.
        bool stored;
    };
    // Starts from the default fields and applies one change, so what a case expects follows from
    // the fields it names.
    auto with = [](auto change) {
        SpsFields f;
        change(f);
        return f;
    };
    // Many cases sit in pairs on both sides of a limit. Coded values are often offset:
    // log2_max_frame_num_minus4 = 12 means 16, and 13 means 17. Sizes are in macroblocks: 256 *
    // 144 = 36864 passes and 36865 * 1 does not, while 2048 * 16 = 32768 no longer fits a signed
    // 16-bit width. Crop counts units of two samples in the order left, right, top, bottom: of the
    // 88 units in a width of 176, cropping 87 leaves two columns, and 80 + 8 leaves none.
    const Case cases[] = {
        {"baseline", SpsFields{}, 0, avc_status_nothing, true},
        {"profile 77 with constraint_set0", with([](SpsFields &f) { f.profile = 77; }), 0, avc_status_nothing,
         true},
        {"profile 77 without it", with([](SpsFields &f) { f.profile = 77, f.cs0 = 0; }), 4,
         avc_status_profile, false},
        {"level 52", with([](SpsFields &f) { f.level = 52; }), 5, avc_status_level, true},
        {"16 reference frames", with([](SpsFields &f) { f.num_ref_frames = 16; }), 0, avc_status_nothing,
         true},
        {"17 reference frames", with([](SpsFields &f) { f.num_ref_frames = 17; }), 6, avc_status_unsupported,
         false},
        {"fields", with([](SpsFields &f) { f.frame_mbs_only = 0, f.direct_8x8 = 0; }), 6,
         avc_status_unsupported, true},
        {"id 31", with([](SpsFields &f) { f.id = 31; }), 0, avc_status_nothing, true},
        {"id 32", with([](SpsFields &f) { f.id = 32; }), 6, avc_status_unsupported, false},
        {"log2_max_frame_num 16", with([](SpsFields &f) { f.log2_max_frame_num_minus4 = 12; }), 0,
         avc_status_nothing, true},
        {"log2_max_frame_num 17", with([](SpsFields &f) { f.log2_max_frame_num_minus4 = 13; }), 6,
         avc_status_unsupported, false},
        {"log2_max_poc_lsb 17", with([](SpsFields &f) { f.poc_type = 0, f.log2_lsb_minus4 = 13; }), 6,
         avc_status_unsupported, false},
        {"poc cycle of 16", with([](SpsFields &f) { f.poc_type = 1, f.poc_cycle = 16; }), 0,
         avc_status_nothing, true},
        {"poc cycle of 17", with([](SpsFields &f) { f.poc_type = 1, f.poc_cycle = 17; }), 6,
         avc_status_unsupported, false},
        {"36864 macroblocks", with([](SpsFields &f) { f.width_mbs = 256, f.height_mbs = 144; }), 0,
         avc_status_nothing, true},
        {"36865 macroblocks", with([](SpsFields &f) { f.width_mbs = 36865, f.height_mbs = 1; }), 6,
         avc_status_unsupported, false},
        {"width past 16-bit samples", with([](SpsFields &f) { f.width_mbs = 2048, f.height_mbs = 1; }), 6,
         avc_status_unsupported, false},
        {"crop leaving two columns", with([](SpsFields &f) { f.crop = true, f.crop_lrtb[0] = 87; }), 0,
         avc_status_nothing, true},
        {"crop of every column",
         with([](SpsFields &f) { f.crop = true, f.crop_lrtb[0] = 80, f.crop_lrtb[1] = 8; }), 6,
         avc_status_unsupported, false},
        {"crop of 4 rows", with([](SpsFields &f) { f.crop = true, f.crop_lrtb[3] = 4; }), 0,
         avc_status_nothing, true},
        {"crop leaving nothing",
         with([](SpsFields &f) { f.crop = true, f.crop_lrtb[2] = 36, f.crop_lrtb[3] = 36; }), 6,
         avc_status_unsupported, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        avcdec_close();
        ASSERT_EQ(avcdec_init(), 1);
        int status = process(sps_nal(c.f));
        EXPECT_EQ(ctx()->result, c.result);
        EXPECT_EQ(status, c.status);
        // A refused set still moves the decoder to the running state, which is expected for all
        // cases alike.
        EXPECT_EQ(ctx()->state, avc_state_running);
        // An id past the table has no slot to look at, so slot 0 is checked instead. It must stay
        // empty, which shows that id 32 was not stored under a wrapped index.
        uint32_t id = c.f.id < avc_max_sps ? c.f.id : 0;
        EXPECT_EQ(ctx()->sps_table[id].valid, c.stored ? 1 : 0);
        // The same unit through the full interface: the return value is the unit's whole size, or
        // -1 for any status other than nothing, including the cases where the set was stored.
        EXPECT_EQ(avc_decode_nal(sps_nal(c.f)),
                  c.status == avc_status_nothing ? static_cast<int>(sps_nal(c.f).size()) : -1);
    }
}

TEST_F(AvcDecoderTest, StoredSequenceParameterSetHoldsItsFields) {
    SpsFields f;
    f.poc_type = 1;
    f.poc_cycle = 3;
    f.crop = true;
    f.crop_lrtb[1] = 3;
    f.crop_lrtb[3] = 4;
    f.log2_max_frame_num_minus4 = 5;
    ASSERT_GT(avc_decode_nal(sps_nal(f)), 0);
    const AvcSeqParamSet &s = ctx()->sps_table[0];
    // 5 + 4 = 9 bits, so 1 << 9 = 512.
    EXPECT_EQ(s.MaxFrameNum, 512);
    // The test does not set the offsets; they come with SpsFields and its writer. Being negative,
    // they also check that signed codes are read with the right sign.
    EXPECT_EQ(s.offset_for_non_ref_pic, -2);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3);
    EXPECT_EQ(s.offset_for_ref_frame[0], -3);
    EXPECT_EQ(s.offset_for_ref_frame[2], -1);
    EXPECT_EQ(s.frame_crop_right_offset, 3);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4);
    // Type 2 has no order fields: a set replacing this one leaves them zero.
    f.poc_type = 2;
    // f.poc_cycle is still 3 here, so the zeros below show that the order type decides, and that
    // nothing of the old set survives under the same id.
    ASSERT_GT(avc_decode_nal(sps_nal(f)), 0);
    EXPECT_EQ(ctx()->sps_table[0].num_ref_frames_in_pic_order_cnt_cycle, 0);
    EXPECT_EQ(ctx()->sps_table[0].offset_for_non_ref_pic, 0);
    EXPECT_EQ(ctx()->sps_table[0].offset_for_ref_frame[0], 0);
    EXPECT_EQ(ctx()->sps_table[0].log2_max_pic_order_cnt_lsb_minus4, 0);
}

TEST_F(AvcDecoderTest, PictureParameterSetRulesGiveTheirResults) {
    struct Case {
        const char *what;
        PpsFields f;
        uint8_t result;
        // As with sequence sets, a refused set may still be stored: CABAC and weighted prediction
        // give result 6 but fill their slot.
        bool stored;
    };
    auto with = [](auto change) {
        PpsFields f;
        change(f);
        return f;
    };
    // Fields named minus1 or counted from 26 are offset from the value in the label: l0 = 31 means
    // 32 references, qp = -26 means QP 0, qs = 25 means 51 and qp = 26 means 52. The chroma offset
    // is accepted at -12 and refused at 13.
    const Case cases[] = {
        {"plain", PpsFields{}, 0, true},
        {"CABAC", with([](PpsFields &f) { f.cabac = 1; }), 6, true},
        {"weighted prediction", with([](PpsFields &f) { f.weighted = 1; }), 6, true},
        {"id 63", with([](PpsFields &f) { f.id = 63; }), 0, true},
        {"id 64", with([](PpsFields &f) { f.id = 64; }), 6, false},
        {"sequence id 32", with([](PpsFields &f) { f.sps_id = 32; }), 6, false},
        {"8 slice groups", with([](PpsFields &f) { f.slice_groups_minus1 = 7, f.map_type = 1; }), 0, true},
        {"9 slice groups", with([](PpsFields &f) { f.slice_groups_minus1 = 8, f.map_type = 1; }), 6, false},
        {"rectangle corners swapped", with([](PpsFields &f) {
             f.slice_groups_minus1 = 1, f.map_type = 2, f.map_values = {30, 10};
         }),
         6, false},
        {"change rate past any picture",
         with([](PpsFields &f) { f.slice_groups_minus1 = 1, f.map_type = 3, f.change_rate_minus1 = 40000; }),
         6, false},
        {"32 active references", with([](PpsFields &f) { f.l0 = 31; }), 0, true},
        {"33 active references", with([](PpsFields &f) { f.l0 = 32; }), 6, false},
        {"QP 0 and 51", with([](PpsFields &f) { f.qp = -26, f.qs = 25; }), 0, true},
        {"QP 52", with([](PpsFields &f) { f.qp = 26; }), 6, false},
        {"chroma offset 12", with([](PpsFields &f) { f.chroma_offset = -12; }), 0, true},
        {"chroma offset 13", with([](PpsFields &f) { f.chroma_offset = 13; }), 6, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        avcdec_close();
        ASSERT_EQ(avcdec_init(), 1);
        // Each case starts with a plain sequence set stored under id 0, so that a refusal comes
        // from the picture set and not from a missing sequence.
        ASSERT_GT(avc_decode_nal(sps_nal(SpsFields{})), 0);
        process(pps_nal(c.f));
        EXPECT_EQ(ctx()->result, c.result);
        // An id past the table falls back to slot 0, which must then be empty.
        uint32_t id = c.f.id < avc_max_pps ? c.f.id : 0;
        EXPECT_EQ(ctx()->pps_table[id].valid, c.stored ? 1 : 0);
    }
}

TEST_F(AvcDecoderTest, ExplicitSliceGroupMapIsReadAfterItsMemoryRound) {
    ASSERT_GT(avc_decode_nal(sps_nal(SpsFields{})), 0);
    PpsFields f;
    f.id = 5;
    f.slice_groups_minus1 = 3;
    f.map_type = 6;
    f.map_units_minus1 = 98;
    // The values run 0, 3, 2, 1 and repeat, so all four groups occur and a map shifted by one
    // entry would not match. The 99 entries are the 11 x 9 macroblocks of a 176 x 144 picture.
    for (uint32_t i = 0; i < 99; i++) f.map_values.push_back((i * 7) % 4);
    std::string nal = pps_nal(f);
    // The bare step cannot store the map yet: it enters the size it needs in the memory table and
    // stops. The entry follows the set's id, here 5, with four bytes for each map unit, 396 in
    // all.
    EXPECT_EQ(process(nal), avc_status_memory);
    EXPECT_EQ(ctx()->state, avc_state_need_map);
    EXPECT_EQ(avcdec_instance.avcdec_memtab.entries[avc_map_entry_first + 5].size, 4 * 99);
    // Through the interface: the memory round, then the same unit again.
    ctx()->state = avc_state_running;
    // The state was put back by hand because the bare step left it waiting for a block. The
    // interface now starts from the beginning, and it must report the unit's size once, not once
    // for each round.
    ASSERT_EQ(avc_decode_nal(nal), static_cast<int>(nal.size()));
    EXPECT_EQ(ctx()->state, avc_state_running);
    const AvcPicParamSet &p = ctx()->pps_table[5];
    ASSERT_TRUE(p.valid);
    ASSERT_NE(p.slice_group_id, nullptr);
    // The set points straight at the block in the memory table and holds no copy, so the map lives
    // as long as that entry's block.
    EXPECT_EQ(p.slice_group_id, avcdec_instance.avcdec_memtab.entries[avc_map_entry_first + 5].block);
    for (uint32_t i = 0; i < 99; i++) EXPECT_EQ(p.slice_group_id[i], (i * 7) % 4) << i;
    // Sent again, the set gets a fresh map; the old block is not leaked (the leak checker sees it).
    ASSERT_EQ(avc_decode_nal(nal), static_cast<int>(nal.size()));
    EXPECT_EQ(ctx()->pps_table[5].slice_group_id[98], (98 * 7) % 4);
}

TEST_F(AvcDecoderTest, ExplicitSliceGroupMapBeforeAnySequenceIsRejected) {
    PpsFields f;
    f.slice_groups_minus1 = 1;
    f.map_type = 6;
    f.map_units_minus1 = 3;
    // Four units and two groups, with each value in range, so the map itself gives no ground for
    // refusal.
    f.map_values = {0, 1, 0, 1};
    EXPECT_EQ(avc_decode_nal(pps_nal(f)), -1);
    EXPECT_EQ(ctx()->result, avc_result_unsupported);
    EXPECT_FALSE(ctx()->pps_table[0].valid);
}

TEST_F(AvcDecoderTest, DisplaySizeFollowsEachPictureParameterSet) {
    SpsFields big;
    big.id = 1;
    big.width_mbs = 20;
    big.height_mbs = 15;
    ASSERT_GT(avc_decode_nal(sps_nal(SpsFields{})), 0);
    ASSERT_GT(avc_decode_nal(sps_nal(big)), 0);
    int w, h, ys, us, vs;
    uint8_t *y, *u, *v;
    // Two sequence sets are stored by now, yet the size stays 0 x 0 until a picture set selects
    // one of them.
    avcdec_get_picture(&y, &u, &v, &ys, &us, &vs, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    ASSERT_GT(avc_decode_nal(pps_nal(PpsFields{})), 0);
    avcdec_get_picture(&y, &u, &v, &ys, &us, &vs, &w, &h);
    // The size is that of sequence 0, which this picture set names, and not of sequence 1, which
    // arrived last.
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    PpsFields p;
    p.id = 1;
    p.sps_id = 1;
    p.cabac = 1;  // refused, yet the size follows it
    EXPECT_EQ(avc_decode_nal(pps_nal(p)), -1);
    avcdec_get_picture(&y, &u, &v, &ys, &us, &vs, &w, &h);
    // 20 * 16 = 320 and 15 * 16 = 240. No picture has been decoded, so the luma pointer is null
    // although the size and strides are already filled in.
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(ys, 320);
    EXPECT_EQ(us, 160);
    EXPECT_EQ(vs, 160);
}

TEST_F(AvcDecoderTest, UnitsBeforeAnyParameterSetAndOtherUnits) {
    EXPECT_EQ(avcdec_decode(nullptr, 0), 0);
    AvcWriter aud;
    aud.bits(2, 3);
    aud.trailing();
    // A delimiter alone does not start the decoder: the state stays created and the unit is
    // refused. Its picture type is read all the same, as the check of primary_pic_type shows.
    EXPECT_EQ(process(aud.nal(0, 9)), avc_status_bad_state);
    EXPECT_EQ(ctx()->state, avc_state_created);
    EXPECT_EQ(avc_decode_nal(aud.nal(0, 9)), -1);
    EXPECT_EQ(ctx()->primary_pic_type, 2);

    ASSERT_GT(avc_decode_nal(sps_nal(SpsFields{})), 0);
    AvcWriter filler;
    for (int i = 0; i < 5; i++) filler.bits(0xFF, 8);
    filler.trailing();
    EXPECT_EQ(process(filler.nal(0, 12)), avc_status_nothing);
    EXPECT_EQ(ctx()->result, 0);
    // SEI leaves the previous result as it was.
    ctx()->result = 1;
    // A message of type 5 and size 1 with a single payload byte. The result was set to 1
    // beforehand because a 0 could not be told apart from a reset.
    AvcWriter sei;
    sei.bits(5, 8);
    sei.bits(1, 8);
    sei.bits(0x42, 8);
    sei.trailing();
    std::string sei_nal = sei.nal(0, 6);
    avcdec_set_input(reinterpret_cast<const uint8_t *>(sei_nal.data()), static_cast<int32_t>(sei_nal.size()));
    EXPECT_EQ(avcdec_decode_nal(ctx(), &avcdec_instance.avcdec_sequence_size,
                                avcdec_instance.avcdec_memtab.entries, 0),
              1);
}

TEST(AvcMemoryTable, SizesFollowTheSequence) {
    AvcMemTab tab{};
    avcdec_default_memtab(&tab);
    EXPECT_EQ(tab.count, 273);
    EXPECT_EQ(tab.entries[3].size, 1024);
    EXPECT_EQ(tab.entries[4].kind, 5);
    EXPECT_EQ(tab.entries[4].klass, 10);
    EXPECT_EQ(tab.entries[20].klass, 100);
    // Before a sequence is known, just the first four entries ask for memory. Sizing turns this
    // round: those four are cleared and entries 4 to 16 are requested.
    for (int i = 0; i <= 3; i++) EXPECT_EQ(tab.entries[i].allocate, 1) << i;
    for (int i = 4; i < 273; i++) EXPECT_EQ(tab.entries[i].allocate, 0) << i;

    AvcSequenceSize size{320, 240, 4};
    EXPECT_EQ(avcdec_size_memtab(&tab, &size), 4);
    // Entry 4 holds the pictures, each with a border of 16 luma samples on all sides: 352 * 272 +
    // 2 * 176 * 136 = 143616 bytes, times 4 references plus the current picture = 718080. Entry 6
    // takes 4 bytes for each reference, and entry 16 has one byte for each of the 20 * 15
    // macroblocks.
    const std::pair<int, int32_t> expected[] = {
        {3, 36000000}, {4, 718080}, {5, 340},   {6, 16},   {7, 16},   {8, 160},    {9, 164},
        {10, 8064},    {11, 43008}, {12, 4608}, {13, 704}, {14, 704}, {15, 12040}, {16, 300}};
    for (auto [entry, bytes] : expected) EXPECT_EQ(tab.entries[entry].size, bytes) << entry;
    for (int i = 0; i <= 3; i++) EXPECT_EQ(tab.entries[i].allocate, 0) << i;
    for (int i = 4; i <= 16; i++) EXPECT_EQ(tab.entries[i].allocate, 1) << i;

    size.num_ref_frames = 20;
    avcdec_size_memtab(&tab, &size);
    // 64 bytes are 16 slots of 4, so a count of 20 is held to 16.
    EXPECT_EQ(tab.entries[6].size, 64);
    // No references still needs a store for the current picture and a list slot.
    size.num_ref_frames = 0;
    avcdec_size_memtab(&tab, &size);
    EXPECT_EQ(tab.entries[6].size, 4);
    EXPECT_EQ(tab.entries[4].size, 2 * (352 * 272 + 2 * 176 * 136));
}

TEST(AvcCopyOut, CroppedPictureLandsTopLeft) {
    // 1920 x 1088 decoded, cropped by 4 (8 rows) at the bottom and 1 (2 columns) left.
    constexpr int w = 1920, h = 1088, ys = w + 32, cs = w / 2 + 16;
    // One buffer for three planes: luma with a border of 16 samples on each side, then Cb and Cr
    // with a border of 8.
    std::vector<uint8_t> store(static_cast<size_t>(ys) * (h + 32) +
                               2 * static_cast<size_t>(cs) * (h / 2 + 16));
    // i * 13 alone repeats after 256 bytes. The second term changes every 2048 bytes, so that rows
    // far apart do not look alike by chance.
    for (size_t i = 0; i < store.size(); i++) store[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    AvcPicture pic{};
    // The origins point at the first picture sample, past the border: 16 rows and 16 columns for
    // luma, 8 and 8 for chroma. Cr lies one whole chroma plane after Cb.
    pic.y_origin = 16 * ys + 16;
    pic.cb_origin = ys * (h + 32) + 8 * cs + 8;
    pic.cr_origin = pic.cb_origin + cs * (h / 2 + 16);
    pic.width = w;
    pic.height = h;
    pic.crop_left = 1;
    pic.crop_bottom = 4;
    pic.y_stride = ys;
    pic.chroma_stride = cs;
    pic.frame_num = 9;
    // The planes start as zeros, and the checks for 0 further down rely on this to show that
    // nothing is written outside the cropped area.
    std::vector<uint8_t> Y(w * h), U(w * h / 4), V(w * h / 4);
    AvcOutputPicture out{Y.data(), U.data(), V.data(), 0, 0, 0, w, w / 2, 0, 0};
    avcdec_copy_out(&out, &pic, store.data());
    EXPECT_EQ(out.width, 1918);
    EXPECT_EQ(out.height, 1080);
    EXPECT_EQ(out.frame_number, 9);
    for (int r : {0, 500, 1079}) {
        // The source starts two columns in because of the left crop, while the output starts at
        // column 0. Its stride stays 1920, so the last two samples of a row are left alone.
        EXPECT_EQ(std::memcmp(&Y[r * w], &store[pic.y_origin + 2 + r * ys], 1918), 0) << r;
        EXPECT_EQ(Y[r * w + 1918], 0);
    }
    EXPECT_EQ(Y[1080 * w], 0);
    for (int r : {0, 539}) {
        // Chroma has half the size, 959 x 540, and skips one column on the left where luma skips
        // two.
        EXPECT_EQ(std::memcmp(&U[r * w / 2], &store[pic.cb_origin + 1 + r * cs], 959), 0) << r;
        EXPECT_EQ(std::memcmp(&V[r * w / 2], &store[pic.cr_origin + 1 + r * cs], 959), 0) << r;
    }
}
