// Damaged H.264: lost slices concealed from their neighbours' motion, data partitions read as far
// as their headers, and macroblocks with damaged values or residual blocks that do not end their
// slice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/media.h"

namespace {

AvcDecContext *ctx() {
    return avcdec_instance.context;
}

uint32_t first_mb_of(const std::string &slice) {
    // first_mb_in_slice is the first code after the header byte.
    uint32_t zeros = 0, bit = 8;
    auto at = [&](uint32_t k) { return (static_cast<uint8_t>(slice[k / 8]) >> (7 - k % 8)) & 1; };
    while (!at(bit)) zeros++, bit++;
    bit++;
    uint32_t value = 0;
    for (uint32_t i = 0; i < zeros; i++) value = value << 1 | at(bit++);
    return (1u << zeros) - 1 + value;
}

int blk_at(int x, int y) {
    return (y >> 1) * 8 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
}

struct Motion {
    int x, y, ref;
};

int median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The P_Skip vector of macroblock (mx, my) from the motion of the macroblocks around it (block
// index by decoding order), all of which lie before it and count as present.
Motion pskip_vector(const std::vector<int16_t> &mv, int width_mbs, int mx, int my) {
    auto entry = [&](int x, int y, int blk) -> Motion {
        const int16_t *e = &mv[64 * ((y + 1) * (width_mbs + 1) + x + 1) + 4 * blk];
        return {e[0], e[1], e[3]};
    };
    if (mx == 0 || my == 0) return {0, 0, 0};
    Motion a = entry(mx - 1, my, blk_at(3, 0)), b = entry(mx, my - 1, blk_at(0, 3));
    if ((a.ref == 0 && a.x == 0 && a.y == 0) || (b.ref == 0 && b.x == 0 && b.y == 0)) return {0, 0, 0};
    Motion c = mx + 1 < width_mbs ? entry(mx + 1, my - 1, blk_at(0, 3)) : entry(mx - 1, my - 1, blk_at(3, 3));
    int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
    if (matches == 1) return a.ref == 0 ? a : b.ref == 0 ? b : c;
    return {median(a.x, b.x, c.x), median(a.y, b.y, c.y), 0};
}

}  // namespace

// MR1_BT_A codes its pictures in several slices and predicts from several references. With the
// last slice of a reference P picture lost, the next picture's first slice conceals its macroblocks
// as P_Skip macroblocks: each takes the vector the P_Skip rule predicts from the macroblocks around
// it (decoded or concealed before it) and is predicted from the picture's first reference.
TEST(AvcDamage, LostMacroblocksOfAPPictureAreSkippedWithPredictedMotion) {
    REQUIRE_SHARED_MEDIA(dir, "h264_baseline");
    {
        const char *name = "MR1_BT_A.h264";
        std::vector<std::string> units = annexb_nal_units(read_whole_file(dir + "/" + name));
        // The slices to lose: last slices of reference P pictures that another picture follows.
        std::vector<bool> lose(units.size());
        size_t previous_slice = units.size();
        int lost_pictures = 0;
        for (size_t i = 0; i < units.size(); i++) {
            int type = units[i][0] & 31;
            if (type != 1 && type != 5) continue;
            if (previous_slice < units.size() && first_mb_of(units[i]) == 0) {
                const std::string &last = units[previous_slice];
                if ((last[0] & 31) == 1 && (last[0] & 0x60) && first_mb_of(last) > 0) {
                    lose[previous_slice] = true;
                    lost_pictures++;
                }
            }
            previous_slice = i;
        }
        ASSERT_EQ(avcdec_init(), 1);
        int concealed_pictures = 0, concealed = 0, moved = 0;
        bool lost = false;
        for (size_t i = 0; i < units.size(); i++) {
            const std::string &u = units[i];
            int type = u[0] & 31;
            if (lose[i]) {
                lost = true;
                continue;
            }
            if (!((type == 1 || type == 5) && lost)) {
                avc_decode_nal(u);
                continue;
            }
            // The first slice after a loss: what the concealment works from.
            lost = false;
            const AvcDecContext *c = ctx();
            const int W = c->mb_width, H = c->mb_height;
            const AvcPicture &ref = c->pictures[c->ref_list[0]];
            const AvcPicture &hidden = c->pictures[c->current];
            std::vector<uint8_t> ref_luma(static_cast<size_t>(ref.width * ref.height));
            for (int y = 0; y < ref.height; y++)
                std::memcpy(&ref_luma[static_cast<size_t>(y * ref.width)],
                            c->frame_store + ref.y_origin + y * ref.y_stride, static_cast<size_t>(ref.width));
            std::vector<int16_t> mv(static_cast<size_t>(64 * (W + 1) * (H + 1)));
            std::memcpy(mv.data(), c->pic_mv, mv.size() * 2);
            std::vector<bool> missing(static_cast<size_t>(W * H));
            for (int a = 0; a < W * H; a++) missing[static_cast<size_t>(a)] = c->slice_numbers[a] == -1;
            const int32_t hidden_store = c->current;

            avc_decode_nal(u);
            ASSERT_TRUE(ctx()->result == 2 || ctx()->result == 3) << int(ctx()->result);
            ASSERT_EQ(ctx()->concealed, hidden_store);
            concealed_pictures++;
            for (int a = 0; a < W * H; a++) {
                if (!missing[static_cast<size_t>(a)]) continue;
                int mx = a % W, my = a / W;
                Motion m = pskip_vector(mv, W, mx, my);
                concealed++;
                moved += m.x != 0 || m.y != 0;
                for (int k = 0; k < 16; k++) {
                    int16_t *e = &mv[static_cast<size_t>(64 * ((my + 1) * (W + 1) + mx + 1) + 4 * k)];
                    e[0] = static_cast<int16_t>(m.x);
                    e[1] = static_cast<int16_t>(m.y);
                    e[3] = 0;
                }
                for (int y = 0; y < 16; y++) {
                    for (int x = 0; x < 16; x++) {
                        int px = 16 * mx + x, py = 16 * my + y;
                        int expected =
                            avcdec_luma_prediction_sample(ref_luma.data(), ref.width, ref.height, ref.width,
                                                          px + (m.x >> 2), py + (m.y >> 2), m.x & 3, m.y & 3);
                        ASSERT_EQ(ctx()->frame_store[hidden.y_origin + py * hidden.y_stride + px], expected)
                            << "macroblock " << a << " at " << x << "," << y << ", vector " << m.x << ","
                            << m.y;
                    }
                }
            }
        }
        avcdec_close();
        std::printf("%s: %d pictures concealed, %d of %d macroblocks moved\n", name, concealed_pictures,
                    moved, concealed);
        EXPECT_EQ(concealed_pictures, lost_pictures);
        // Not a copy in place: a good part of the lost macroblocks take their neighbours' motion.
        EXPECT_GT(moved, concealed / 10);
    }
}

// Data partitions are not decoded, but partition A's slice header is read like a slice's and the
// packet still fails as for an unsupported stream. Here the middle slice of a P picture comes as
// partitions A, B and C (the stream has none: its slice's own bytes are put under NAL type 2):
// the picture misses that slice and is concealed at the next picture, never shown.
TEST(AvcDamage, DataPartitionsAreReadButNotDecoded) {
    REQUIRE_SHARED_MEDIA(dir, "h264_baseline");
    std::vector<std::string> units = annexb_nal_units(read_whole_file(dir + "/SVA_Base_B.264"));
    auto shown_pictures = [&](bool partitioned) {
        EXPECT_EQ(avcdec_init(), 1);
        int shown = 0, p_pictures = 0;
        for (const std::string &u : units) {
            int type = u[0] & 31;
            bool middle = type == 1 && first_mb_of(u) == 33;
            if (middle && ++p_pictures == 3 && partitioned) {
                AvcSliceHeader before = ctx()->slice;
                std::string a = u;
                a[0] = static_cast<char>((u[0] & 0x60) | 2);
                EXPECT_EQ(avc_decode_nal(a), -1);
                EXPECT_EQ(ctx()->result, 6);
                // The header is the slice's own, the one before it is kept as the previous.
                EXPECT_EQ(ctx()->slice.first_mb, 33);
                EXPECT_EQ(ctx()->slice.frame_num, before.frame_num);
                EXPECT_EQ(ctx()->slice.slice_type, 0);
                EXPECT_EQ(ctx()->prev_slice.first_mb, 0);
                AvcWriter rest;
                rest.ue(0);  // slice_id
                rest.trailing();
                for (int t : {3, 4}) EXPECT_EQ(avc_decode_nal(rest.nal(u[0] >> 5 & 3, t)), -1) << t;
                continue;
            }
            avc_decode_nal(u);
            if ((type == 1 || type == 5) && ctx()->result == 1) shown++;
        }
        avcdec_close();
        return shown;
    };
    EXPECT_EQ(shown_pictures(false), 17);
    EXPECT_EQ(shown_pictures(true), 16);
}

namespace {

// A 2x2 picture: an IDR picture of I_PCM macroblocks, then a picture whose first macroblock is the
// test's own.
struct AvcDamagedMacroblock : testing::Test {
    void SetUp() override {
        ASSERT_EQ(avcdec_init(), 1);
        SpsFields sps;
        sps.width_mbs = sps.height_mbs = 2;
        ASSERT_GT(avc_decode_nal(sps_nal(sps)), 0);
        ASSERT_GT(avc_decode_nal(pps_nal(PpsFields{})), 0);
    }
    void TearDown() override { avcdec_close(); }
    static int published_luma(int x, int y) {
        return avcdec_picture_out.Y ? avcdec_picture_out.Y[y * avcdec_picture_out.y_stride + x] : -1;
    }
};

}  // namespace

// P_L0_16x16 macroblocks over a flat reference: a vector far outside the picture, an mb_qp_delta
// beyond -26..25 (QP wraps around 0..51) and an invalid luma block (a run_before of 14 with 7 zeros
// left) all let the slice go on, through the three skipped macroblocks after it.
TEST_F(AvcDamagedMacroblock, InterMacroblockValuesAndResidualDoNotEndTheSlice) {
    SliceFields idr;
    idr.idr = true;
    idr.mbs = {40, 40, 40, 40};
    avc_decode_nal(slice_nal(idr));
    ASSERT_EQ(ctx()->result, 1);
    struct Case {
        const char *what;
        int mvd_x, mvd_y, qp_delta;
        bool invalid_block;
        int qp;  // of the macroblock afterwards
    } cases[] = {
        {"a vector far outside", 20000, -20000, 0, false, 26},
        {"mb_qp_delta 60", 0, 0, 60, false, 34},
        {"mb_qp_delta -100", 0, 0, -100, false, 30},
        {"an invalid luma block", 0, 0, 0, true, 26},
    };
    uint32_t frame_num = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SliceFields p;
        p.type = 0;
        p.frame_num = frame_num++;
        AvcWriter &w = p.lead;
        w.ue(0);  // mb_skip_run
        w.ue(0);  // P_L0_16x16
        w.se(c.mvd_x);
        w.se(c.mvd_y);
        bool coded = c.qp_delta != 0 || c.invalid_block;
        w.ue(coded ? 2 : 0);  // coded_block_pattern: first 8x8 luma block, or none
        if (coded) {
            w.se(c.qp_delta);
            if (c.invalid_block) {
                w.bits(0b001, 3);           // coeff_token: TotalCoeff 2, TrailingOnes 2
                w.bits(0, 2);               // signs
                w.bits(0b0011, 4);          // total_zeros 7
                w.bits(0b00000000001, 11);  // run_before 14
            } else {
                for (int k = 0; k < 4; k++) w.bit(1);  // four empty blocks
            }
        }
        p.mbs = {-3};
        avc_decode_nal(slice_nal(p));
        EXPECT_EQ(ctx()->result, 1);
        EXPECT_EQ(published_luma(3, 5), 40);
        EXPECT_EQ(published_luma(20, 20), 40);
        const AvcMbFilterInfo *info = reinterpret_cast<const AvcMbFilterInfo *>(ctx()->filter_info_first);
        EXPECT_EQ(info[0].qp, c.qp);
    }
}

// An Intra16x16 macroblock whose first AC block has more zeros than the block has room for loses
// that block's residual; the fifteen empty blocks after it and the slice's I_PCM macroblocks are
// decoded on.
TEST_F(AvcDamagedMacroblock, InvalidAcBlockOfAnIntraMacroblockDoesNotEndTheSlice) {
    SliceFields idr;
    idr.idr = true;
    AvcWriter &w = idr.lead;
    w.ue(15);                // Intra16x16, DC prediction, luma AC coded, no chroma
    w.ue(0);                 // intra_chroma_pred_mode DC
    w.se(0);                 // mb_qp_delta
    w.bit(1);                // empty DC block
    w.bits(0b01, 2);         // coeff_token: TotalCoeff 1, TrailingOnes 1
    w.bit(0);                // sign
    w.bits(0b000000001, 9);  // total_zeros 15
    for (int k = 0; k < 15; k++) w.bit(1);
    idr.mbs = {50, 50, 50};
    avc_decode_nal(slice_nal(idr));
    EXPECT_EQ(ctx()->result, 1);
    EXPECT_EQ(published_luma(3, 3), 128);
    EXPECT_EQ(published_luma(20, 3), 50);
    EXPECT_EQ(published_luma(20, 20), 50);
}
