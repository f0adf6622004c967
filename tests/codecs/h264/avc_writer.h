#pragma once
// Writes H.264 syntax for tests: bits, Exp-Golomb codes and NAL units with emulation prevention.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/h264/avc_decoder.h"

struct AvcWriter {
    std::vector<uint8_t> bytes;
    int bit_count = 0;

    void bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) bit((value >> i) & 1);
    }
    void bit(uint32_t b) {
        if (bit_count % 8 == 0) bytes.push_back(0);
        if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
        bit_count++;
    }
    void ue(uint32_t v) {
        uint64_t code = uint64_t{v} + 1;
        int len = 64 - __builtin_clzll(code);
        for (int i = 1; i < len; i++) bit(0);
        for (int i = len - 1; i >= 0; i--) bit(static_cast<uint32_t>(code >> i) & 1);
    }
    void se(int32_t v) {
        ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v}));
    }
    // The bits another writer holds, after these.
    void append(const AvcWriter &other) {
        for (int i = 0; i < other.bit_count; i++) bit((other.bytes[i / 8] >> (7 - i % 8)) & 1);
    }
    void trailing() {
        bit(1);
        while (bit_count % 8) bit(0);
    }
    // The NAL unit: header byte, then the payload with emulation prevention.
    std::string nal(int ref_idc, int type) const {
        std::string out(1, static_cast<char>((ref_idc << 5) | type));
        int zeros = 0;
        for (uint8_t b : bytes) {
            if (zeros >= 2 && b <= 3) {
                out += '\x03';
                zeros = 0;
            }
            out += static_cast<char>(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }
};

// Fields of a sequence parameter set a test may vary; the rest are Baseline defaults.
struct SpsFields {
    uint32_t profile = 66, cs0 = 1, level = 30, id = 0, log2_max_frame_num_minus4 = 0, poc_type = 2;
    uint32_t log2_lsb_minus4 = 0, poc_cycle = 0, num_ref_frames = 1, width_mbs = 11, height_mbs = 9;
    uint32_t frame_mbs_only = 1, direct_8x8 = 1, gaps = 0;
    bool crop = false;
    uint32_t crop_lrtb[4] = {0, 0, 0, 0};
};

inline std::string sps_nal(const SpsFields &f) {
    AvcWriter w;
    w.bits(f.profile, 8);
    w.bits(f.cs0, 1);
    w.bits(0, 2);
    w.bits(0, 5);
    w.bits(f.level, 8);
    w.ue(f.id);
    w.ue(f.log2_max_frame_num_minus4);
    w.ue(f.poc_type);
    if (f.poc_type == 0) w.ue(f.log2_lsb_minus4);
    if (f.poc_type == 1) {
        w.bit(0);
        w.se(-2);
        w.se(0);
        w.ue(f.poc_cycle);
        for (uint32_t i = 0; i < f.poc_cycle; i++) w.se(static_cast<int32_t>(i) - 3);
    }
    w.ue(f.num_ref_frames);
    w.bit(f.gaps);
    w.ue(f.width_mbs - 1);
    w.ue(f.height_mbs - 1);
    w.bit(f.frame_mbs_only);
    if (!f.frame_mbs_only) w.bit(0);
    w.bit(f.direct_8x8);
    w.bit(f.crop);
    if (f.crop) {
        for (uint32_t c : f.crop_lrtb) w.ue(c);
    }
    w.bit(0);
    w.trailing();
    return w.nal(3, 7);
}

struct PpsFields {
    uint32_t id = 0, sps_id = 0, cabac = 0, slice_groups_minus1 = 0, map_type = 0;
    std::vector<uint32_t> map_values;  // run lengths, rectangles, or type-6 ids, by type
    uint32_t map_units_minus1 = 0, change_rate_minus1 = 0;
    uint32_t l0 = 0, weighted = 0;
    int32_t qp = 0, qs = 0, chroma_offset = 0;
    uint32_t deblocking_control = 1, constrained_intra = 0, redundant = 0;
};

inline std::string pps_nal(const PpsFields &f) {
    AvcWriter w;
    w.ue(f.id);
    w.ue(f.sps_id);
    w.bit(f.cabac);
    w.bit(0);
    w.ue(f.slice_groups_minus1);
    if (f.slice_groups_minus1 > 0) {
        w.ue(f.map_type);
        if (f.map_type == 0 || f.map_type == 2) {
            for (uint32_t v : f.map_values) w.ue(v);
        } else if (f.map_type >= 3 && f.map_type <= 5) {
            w.bit(0);
            w.ue(f.change_rate_minus1);
        } else if (f.map_type == 6) {
            w.ue(f.map_units_minus1);
            int bits = 32 - __builtin_clz(f.slice_groups_minus1);
            for (uint32_t v : f.map_values) w.bits(v, bits);
        }
    }
    w.ue(f.l0);
    w.ue(0);
    w.bit(f.weighted);
    w.bits(0, 2);
    w.se(f.qp);
    w.se(f.qs);
    w.se(f.chroma_offset);
    w.bit(f.deblocking_control);
    w.bit(f.constrained_intra);
    w.bit(f.redundant);
    w.trailing();
    return w.nal(3, 8);
}

// A slice of a synthetic stream: header fields, then macroblocks that are I_PCM (a value v
// fills luma with v, Cb with v + 1, Cr with v + 2) or, in P slices, runs of skipped ones.
struct SliceFields {
    int nal_ref_idc = 1;
    bool idr = false;
    uint32_t first_mb = 0, type = 2, pps_id = 0, frame_num = 0, idr_pic_id = 0;
    int log2_max_frame_num = 4;
    std::vector<std::pair<uint32_t, uint32_t>> reorder;  // (idc, value) before the final 3
    std::vector<std::vector<uint32_t>> mmco;             // each {op, values...} before the final 0
    bool long_term_reference = false;
    uint32_t redundant_pic_cnt = 0;
    bool redundant_present = false;
    // Macroblock syntax of the test's own written first, as it stands (P slices: from the
    // mb_skip_run before the first macroblock on).
    AvcWriter lead;
    // Macroblocks in order: a value >= 0 is an I_PCM macroblock, -n a run of n skipped ones.
    std::vector<int> mbs;
};

inline std::string slice_nal(const SliceFields &f) {
    AvcWriter w;
    w.ue(f.first_mb);
    w.ue(f.type);
    w.ue(f.pps_id);
    w.bits(f.frame_num, f.log2_max_frame_num);
    if (f.idr) w.ue(f.idr_pic_id);
    if (f.redundant_present) w.ue(f.redundant_pic_cnt);
    if (f.type == 0) {
        w.bit(0);  // num_ref_idx_active_override_flag
        w.bit(!f.reorder.empty());
        if (!f.reorder.empty()) {
            for (auto [idc, v] : f.reorder) {
                w.ue(idc);
                w.ue(v);
            }
            w.ue(3);
        }
    }
    if (f.nal_ref_idc) {
        if (f.idr) {
            w.bit(0);
            w.bit(f.long_term_reference);
        } else {
            w.bit(!f.mmco.empty());
            if (!f.mmco.empty()) {
                for (const auto &op : f.mmco) {
                    for (uint32_t v : op) w.ue(v);
                }
                w.ue(0);
            }
        }
    }
    w.se(0);  // slice_qp_delta
    w.ue(1);  // disable_deblocking_filter_idc
    w.append(f.lead);
    size_t i = 0;
    while (i < f.mbs.size()) {
        if (f.type == 0) {
            int run = 0;
            while (i < f.mbs.size() && f.mbs[i] < 0) run += -f.mbs[i++];
            w.ue(static_cast<uint32_t>(run));
            if (i == f.mbs.size()) break;
        }
        w.ue(f.type == 0 ? 30 : 25);
        while (w.bit_count % 8) w.bit(0);
        int v = f.mbs[i++];
        for (int k = 0; k < 256; k++) w.bits(static_cast<uint32_t>(v), 8);
        for (int k = 0; k < 64; k++) w.bits(static_cast<uint32_t>(v + 1), 8);
        for (int k = 0; k < 64; k++) w.bits(static_cast<uint32_t>(v + 2), 8);
    }
    w.trailing();
    return w.nal(f.nal_ref_idc, f.idr ? 5 : 1);
}

// Hands one NAL unit to the decoder; what it answers.
inline int avc_decode_nal(const std::string &nal) {
    return avcdec_decode(reinterpret_cast<const uint8_t *>(nal.data()), static_cast<int32_t>(nal.size()));
}
