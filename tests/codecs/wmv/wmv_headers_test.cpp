// WMV sequence headers, picture headers, the quantiser records and the bit-planes, from crafted
// bits.

#include <gtest/gtest.h>

#include <random>

#include "tests/support/wmv_crafted.h"

namespace {
// Packs hand-written field values and bit patterns into byte buffers, hands them to a new decoder
// as setup data, as a picture decoded in headers-only mode or directly as reader input, and
// compares the resulting context fields with values worked out by hand. Sequence-header cases set
// the fields of a struct whose encode() lays them out in bitstream order; picture headers and
// bit-planes are spelled as strings of 0s and 1s. Setup has to succeed before a picture or plane
// is read, because the expected bit layout depends on what the sequence header switched on. Later
// pictures in a block reuse the same context, so each check reads the state left by the latest
// decode. The bit-plane tests share a small wrapper that exposes bit 0 of every macroblock record
// as a string, and an encoder for six-bit tiles.
struct Wmv3Seq {
    // The defaults describe a main-profile header that init accepts, so a test sets just the
    // fields it is about. With quantizer at 0 the quantiser is implicit, and with max_b at 0 the
    // picture type of a picture header takes one bit instead of two.
    int profile = 1, yuv411 = 0, sprite = 0, frmrtq = 3, bitrtq = 5, loop_filter = 0, x8 = 0, multires = 0,
        fast_transform = 1, fastuvmc = 0, extended_mv = 0, dquant = 0, vstransform = 0, per_mb_rl = 0,
        overlap = 0, syncmarker = 0, rangered = 0, max_b = 0, quantizer = 0, finterp = 0, rtm = 1;
    // Length of the encoded header after trimming or zero-padding. The fields fill exactly 32
    // bits, so 3 cuts off rangered, max_b, quantizer, finterp and rtm, while 8 appends four zero
    // bytes.
    int bytes = 4;

    // The order and widths of these writes are the format itself: 12 bits up to bitrtq, 18 after
    // the six flags, 20 after dquant, 25 after the next five flags, then 3 + 2 + 1 + 1 to reach
    // 32. Moving or widening one write shifts every later field.
    std::vector<uint8_t> encode() const {
        WmvBitWriter w;
        w.put(uint32_t(profile), 2);
        w.put(uint32_t(yuv411), 1);
        w.put(uint32_t(sprite), 1);
        w.put(uint32_t(frmrtq), 3);
        w.put(uint32_t(bitrtq), 5);
        for (int v : {loop_filter, x8, multires, fast_transform, fastuvmc, extended_mv})
            w.put(uint32_t(v), 1);
        w.put(uint32_t(dquant), 2);
        for (int v : {vstransform, per_mb_rl, overlap, syncmarker, rangered}) w.put(uint32_t(v), 1);
        w.put(uint32_t(max_b), 3);
        w.put(uint32_t(quantizer), 2);
        w.put(uint32_t(finterp), 1);
        w.put(uint32_t(rtm), 1);
        std::vector<uint8_t> out = w.finish();
        out.resize(size_t(bytes));
        return out;
    }
};

// Spaces in a pattern only group the fields for the reader of the test. The added zero bytes also
// mean that a truncated header cannot be tested through this helper, since missing fields would be
// read as zeros.
std::vector<uint8_t> bits_of(const std::string &pattern) {
    WmvBitWriter w;
    w.put_bits(pattern);
    std::vector<uint8_t> out = w.finish();
    out.resize(out.size() + 8, 0);  // room for the reader's look-ahead
    return out;
}
}  // namespace

TEST(WmvSequenceHeader, ProfilesConstraintsAndFields) {
    struct Case {
        const char *what;
        Wmv3Seq seq;
        int status;
    };
    // The simple-profile cases below copy this accepted header and change one field each, which
    // ties the expected 53 to that field alone.
    Wmv3Seq simple;
    simple.profile = 0;
    simple.fastuvmc = 1;
    Case cases[] = {
        {"main profile", Wmv3Seq{}, 0},
        {"simple profile", simple, 0},
        {"profile 3",
         [] {
             Wmv3Seq s;
             s.profile = 3;
             return s;
         }(),
         53},
        {"simple without fast transform",
         [&] {
             Wmv3Seq s = simple;
             s.fast_transform = 0;
             return s;
         }(),
         53},
        {"simple with loop filter",
         [&] {
             Wmv3Seq s = simple;
             s.loop_filter = 1;
             return s;
         }(),
         53},
        {"simple with B pictures",
         [&] {
             Wmv3Seq s = simple;
             s.max_b = 1;
             return s;
         }(),
         53},
        {"main with X8",
         [] {
             Wmv3Seq s;
             s.x8 = 1;
             return s;
         }(),
         53},
        {"main without fast transform",
         [] {
             Wmv3Seq s;
             s.fast_transform = 0;
             return s;
         }(),
         53},
        {"complex profile with X8",
         [] {
             Wmv3Seq s;
             s.profile = 2;
             s.x8 = 1;
             s.fast_transform = 0;
             return s;
         }(),
         0},
        // 4:1:1 streams would reach macroblock layers that decode 4:2:0 only.
        {"4:1:1 layout",
         [] {
             Wmv3Seq s;
             s.profile = 2;
             s.yuv411 = 1;
             return s;
         }(),
         53},
        {"sprite with a disallowed flag",
         [] {
             Wmv3Seq s;
             s.sprite = 1;
             s.loop_filter = 1;
             return s;
         }(),
         52},
    };
    // A new decoder for every case keeps a refused setup from influencing the next one.
    for (const Case &c : cases) {
        CraftedDecoder d;
        EXPECT_EQ(d.init("WMV3", 176, 144, c.seq.encode()), c.status) << c.what;
    }

    Wmv3Seq seq;
    seq.profile = 2;
    seq.x8 = 1;
    seq.max_b = 2;
    seq.quantizer = 2;
    seq.frmrtq = 3;
    seq.bitrtq = 5;
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV3", 176, 144, seq.encode()), 0);
    const wmvdec_ctx *c = d.ctx();
    EXPECT_EQ(c->x8_allowed, 1);
    // The scale is 256 / (max_b + 1) in whole numbers: 256 / 3 = 85 here. Pictures that carry
    // their own fraction replace it later.
    EXPECT_EQ(c->b_scale, 85);
    // The coded values are quantised: frmrtq 3 stands for 2 + 4 x 3 = 14 frames per second, and
    // bitrtq 5 for 32 + 64 x 5 = 352.
    EXPECT_EQ(c->frame_rate, 14);
    EXPECT_EQ(c->bit_rate, 352);
    EXPECT_EQ(d.api->frame_rate, 14);
    EXPECT_EQ(c->quantizer_fixed, 1);
    EXPECT_EQ(c->uniform_quantizer, 0);
    EXPECT_EQ(c->explicit_quantizer, 1);
    EXPECT_EQ(c->rtm_flag, 1);
    EXPECT_EQ(c->mv_pred_legacy, 0);
    EXPECT_EQ(c->mv_range_x, 256);
    EXPECT_EQ(c->scan_8x8[2], 8);  // the fast transform's zigzag
}

TEST(WmvSequenceHeader, QuantizerModesBScaleAndRtm) {
    struct Case {
        int quantizer, max_b, bytes;
        int fixed, uniform, present, explicit_q, b_scale, legacy;
    };
    // Quantizer 0 leaves the choice implicit in PQINDEX, 1 makes each picture carry a flag for it,
    // 2 fixes non-uniform and 3 fixes uniform. For b_scale, max_b 0, 2 and 7 give 256 / 1 = 256,
    // 256 / 3 = 85 and 256 / 8 = 32. The three-byte row keeps the other expectations of the first
    // implicit row, because the fields it loses were zero anyway; only the legacy motion vector
    // prediction changes.
    const Case cases[] = {
        {2, 0, 4, 1, 0, 0, 1, 256, 0}, {3, 0, 4, 1, 1, 0, 1, 256, 0}, {1, 0, 4, 0, 0, 1, 1, 256, 0},
        {0, 0, 4, 0, 0, 0, 0, 256, 0}, {0, 2, 4, 0, 0, 0, 0, 85, 0},  {0, 7, 4, 0, 0, 0, 0, 32, 0},
        {0, 0, 3, 0, 0, 0, 0, 256, 1},  // ends before the RTM bit
    };
    for (const Case &k : cases) {
        Wmv3Seq seq;
        seq.quantizer = k.quantizer;
        seq.max_b = k.max_b;
        seq.bytes = k.bytes;
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV3", 64, 64, seq.encode()), 0);
        const wmvdec_ctx *c = d.ctx();
        EXPECT_EQ(c->quantizer_fixed, k.fixed);
        EXPECT_EQ(c->uniform_quantizer, k.uniform);
        EXPECT_EQ(c->pquantizer_present, k.present);
        EXPECT_EQ(c->explicit_quantizer, k.explicit_q);
        EXPECT_EQ(c->b_scale, k.b_scale);
        EXPECT_EQ(c->mv_pred_legacy, k.legacy);
    }
}

TEST(WmvSequenceHeader, SpriteStreamsAndWmv2Extension) {
    // A sprite header of width 0 is refused; a valid one re-creates the decoder at its size.
    Wmv3Seq sprite;
    sprite.sprite = 1;
    sprite.fast_transform = 0;
    sprite.bytes = 8;
    std::vector<uint8_t> bytes = sprite.encode();
    {
        CraftedDecoder d;
        EXPECT_EQ(d.init("WMV3", 64, 64, bytes), 52);
    }
    // The header is rebuilt by hand because the sprite fields do not start on a byte boundary.
    // After 24 + 7 = 31 bits the 11-bit width begins, in the position where a plain header has its
    // rtm bit, so encode() cannot produce this layout.
    WmvBitWriter w;
    for (uint8_t b : std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3)) w.put(b, 8);
    w.put(0, 7);  // the last 7 header bits (all zero here) before the sprite header
    w.put(96, 11);
    w.put(80, 11);
    w.put(25, 5);
    w.put(0, 5);
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV3", 64, 64, w.finish()), 0);
    EXPECT_EQ(d.ctx()->sprite_mode, 1);
    EXPECT_EQ(d.ctx()->width, 96);
    // The 64x64 passed to init no longer counts: 96 / 16 = 6 macroblocks, from the size in the
    // sprite header.
    EXPECT_EQ(d.ctx()->mb_width, 6);
    EXPECT_EQ(d.decode({1, 2, 3}), 0);  // sprites decode nothing, successfully

    WmvBitWriter e;
    e.put(15, 5);
    e.put(300, 11);
    // One bit each, in the order mspel, loop_filter, vstransform, x8_allowed, top_left_mv,
    // per_mb_rl. Alternating values make a swap of neighbouring flags show up in the checks,
    // except between the last two.
    e.put_bits("101011");
    e.put(4, 3);
    CraftedDecoder v2;
    ASSERT_EQ(v2.init("WMV2", 64, 64, e.finish()), 0);
    const wmvdec_ctx *c = v2.ctx();
    EXPECT_EQ(c->frame_rate, 15);
    EXPECT_EQ(c->bit_rate, 300);
    EXPECT_EQ(c->mspel, 1);
    EXPECT_EQ(c->loop_filter, 0);
    EXPECT_EQ(c->vstransform, 1);
    EXPECT_EQ(c->x8_allowed, 0);
    EXPECT_EQ(c->top_left_mv, 1);
    EXPECT_EQ(c->per_mb_rl, 1);
    EXPECT_EQ(c->slice_code, 4);
    EXPECT_EQ(c->flipflop_rounding, 1);
}

TEST(WmvPictureHeader, Wmv3Cases) {
    Wmv3Seq b_stream;
    b_stream.max_b = 1;
    b_stream.overlap = 1;
    b_stream.quantizer = 2;
    {
        // BFRACTION escape 1111: a BI picture.
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV3", 64, 64, b_stream.encode()), 0);
        // Because max_b is not 0, the picture type takes two bits and 00 means B. Then come the
        // seven-bit fraction code, seven bits that intra pictures carry before the quantiser, and
        // PQINDEX 01100 = 12. No HALFQP follows, as the index is above 8.
        ASSERT_EQ(d.decode(bits_of("00 00 111 1111 0000000 01100 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->ptype, 0);
        // The coded type stays 2 although ptype becomes 0, so code that must tell a BI picture
        // from an ordinary intra one has to look at ptype_coded or bi_picture.
        EXPECT_EQ(d.ctx()->ptype_coded, 2);
        EXPECT_EQ(d.ctx()->bi_picture, 1);
        EXPECT_EQ(d.ctx()->pquant, 12);
        EXPECT_EQ(d.ctx()->overlap_active, 1);
        // BFRACTION 1110 is invalid.
        EXPECT_EQ(d.decode(bits_of("00 00 111 1110 00000000000"), WMVDEC_MODE_HEADERS), 52);
        // A B picture with 3/4.
        ASSERT_EQ(d.decode(bits_of("00 00 100 00101 1 0000 0000 0000 0000"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->ptype_coded, 2);
        EXPECT_EQ(d.ctx()->ptype, 1);
        EXPECT_EQ(d.ctx()->bfraction_num, 3);
        EXPECT_EQ(d.ctx()->bfraction_den, 4);
        // Now 256 / 4, from the denominator, in place of the 128 that max_b 1 gives. Multiplied by
        // the numerator, 64 x 3 = 192 is the position of the picture between its anchors on a
        // scale of 256.
        EXPECT_EQ(d.ctx()->b_scale, 64);
        EXPECT_EQ(d.ctx()->overlap_active, 0);
    }
    {
        // Implicit quantiser: PQINDEX 9 is PQUANT 6 non-uniform; 8 reads HALFQP and is uniform.
        Wmv3Seq seq;
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV3", 64, 64, seq.encode()), 0);
        // With max_b 0 the type is a single bit, 0 for an intra picture. The next pattern is one
        // bit longer after PQINDEX because only indices up to 8 are followed by HALFQP; without
        // that bit every later field would be read one place off.
        ASSERT_EQ(d.decode(bits_of("00 0 0000000 01001 0 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->pquant, 6);
        EXPECT_EQ(d.ctx()->uniform_quantizer, 0);
        EXPECT_EQ(d.ctx()->quant_table, d.ctx()->quant_nonuniform);
        ASSERT_EQ(d.decode(bits_of("00 0 0000000 01000 1 0 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->pquant, 8);
        EXPECT_EQ(d.ctx()->halfqp, 1);
        EXPECT_EQ(d.ctx()->uniform_quantizer, 1);
        EXPECT_EQ(d.ctx()->intra_ac_tables[0], &d.ctx()->ac_sets[6]);  // high-rate sets
        // PQINDEX 0 is out of range.
        EXPECT_EQ(d.decode(bits_of("00 0 0000000 00000 0 0 0"), WMVDEC_MODE_HEADERS), 51);
    }
    {
        // MVMODE "1" is 1-MV at PQUANT 12 and half-pel bilinear at 13.
        Wmv3Seq seq;
        seq.quantizer = 2;
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV3", 64, 64, seq.encode()), 0);
        const std::string rest = " 0 0000 0000 00 00 0";  // skip plane raw, MVTAB, CBPTAB, TRANSACFRM, DC
        // The two patterns differ only in PQINDEX, 12 against 13, so the different mv_mode shows
        // that the quantiser selects the table used to read the same code.
        ASSERT_EQ(d.decode(bits_of("00 1 01100 1" + rest), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->mv_mode, 1);
        ASSERT_EQ(d.decode(bits_of("00 1 01101 1" + rest), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->mv_mode, 3);
        // Intensity compensation, then MVMODE2 "000" at PQUANT 13: mixed MV with its MV-type plane.
        ASSERT_EQ(d.decode(bits_of("00 1 01101 0001 000 000011 100000 0 0000 0 0000 00 00 0 0"),
                           WMVDEC_MODE_HEADERS),
                  0);
        // MVMODE 0001 announces the compensation and a second mode code. 000011 is then the scale
        // 3 and 100000 the shift 32, and mv_mode holds the mode from the second code. The two
        // groups 0 0000 are raw planes, each an invert bit and a four-bit mode.
        EXPECT_EQ(d.ctx()->intensity_comp, 1);
        EXPECT_EQ(d.ctx()->lumscale, 3);
        EXPECT_EQ(d.ctx()->lumshift, 32);
        EXPECT_EQ(d.ctx()->mv_mode, 0);
    }
    {
        // Intensity compensation in the simple profile is refused.
        Wmv3Seq seq;
        seq.profile = 0;
        seq.fastuvmc = 1;
        seq.quantizer = 2;
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV3", 64, 64, seq.encode()), 0);
        EXPECT_EQ(d.decode(bits_of("00 1 01100 0001 1 000000 000000 0 0000"), WMVDEC_MODE_HEADERS), 52);
    }
    {
        // DQUANT 1 with double edges 3: bottom and left; ALTPQUANT by PQDIFF.
        Wmv3Seq seq;
        seq.quantizer = 2;
        seq.dquant = 1;
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV3", 64, 64, seq.encode()), 0);
        // After PQINDEX 4, HALFQP 0, MVMODE 1 and a raw skip plane come MVTAB 01 and CBPTAB 10,
        // which select tables 1 and 2. Then 1 turns DQUANT on, 01 picks the double-edge profile,
        // 11 the edge pair and 010 is PQDIFF 2, so ALTPQUANT = 4 + 2 + 1 = 7.
        ASSERT_EQ(d.decode(bits_of("00 1 00100 0 1 0 0000 01 10 1 01 11 010 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->dquantfrm, 1);
        // Left is bit 1 and bottom is bit 8, hence 9. A macroblock counts as an edge one when its
        // edge_bits share a bit with this mask.
        EXPECT_EQ(d.ctx()->dq_edge_mask, 9);
        EXPECT_EQ(d.ctx()->altpquant, 7);
        EXPECT_EQ(d.ctx()->mv_vlc, &d.ctx()->vlc[WMVDEC_VLC_MVDATA1]);
        EXPECT_EQ(d.ctx()->cbp_vlc, &d.ctx()->vlc[WMVDEC_VLC_CBPCY2]);
        // An edge macroblock takes ALTPQUANT, an inner one PQUANT.
        wmvdec_mb_info edge, inner;
        edge.edge_bits = 8;
        inner.edge_bits = 0;
        EXPECT_EQ(wmvdec_read_mb_dquant(d.ctx(), &edge), 0);
        // The index is 2 x quantiser - 1 with HALFQP 0: ALTPQUANT 7 gives 13, and PQUANT 4 gives 7
        // for the inner macroblock.
        EXPECT_EQ(edge.quant_index, 13);
        EXPECT_EQ(wmvdec_read_mb_dquant(d.ctx(), &inner), 0);
        EXPECT_EQ(inner.quant_index, 7);
        // MQDIFF 7 with ABSMQ 0: index -1, an error.
        d.ctx()->dq_edge_mask = 0;
        d.ctx()->dqbilevel = 0;
        d.start_reader(bits_of("111 00000"));
        wmvdec_mb_info mb;
        EXPECT_EQ(wmvdec_read_mb_dquant(d.ctx(), &mb), 1);
        EXPECT_EQ(mb.quant_index, -1);
    }
}

TEST(WmvPictureHeader, Wmv1AndWmv2Cases) {
    {
        // WMV2 P picture: the CBP table code "10" at PQUANT 15 chooses table 0.
        WmvBitWriter e;
        e.put(15, 5);
        e.put(300, 11);
        e.put_bits("000000");
        e.put(1, 3);
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV2", 64, 64, e.finish()), 0);
        ASSERT_EQ(d.decode(bits_of("1 01111 00 10 0 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->ptype, 1);
        EXPECT_EQ(d.ctx()->pquant, 15);
        EXPECT_EQ(d.ctx()->skip_coded, 0);
        EXPECT_EQ(d.ctx()->cbp_vlc, &d.ctx()->vlc[WMVDEC_VLC_P_MB0]);
        // Skipped macroblocks by rows: row 0 whole, row 1 bit by bit.
        ASSERT_EQ(d.decode(bits_of("1 01111 10 1 0 1010 0 0000 1 0 0 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->skip_mode, 1);
        // The picture is 4x4 macroblocks. After the skip type 10, each row starts with a flag: 1
        // skips the whole row, 0 is followed by four single bits. So 1, 0 1010, 0 0000, 1 gives
        // the four rows below.
        const int expected[16] = {1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        for (int i = 0; i < 16; ++i) EXPECT_EQ(d.ctx()->mb_infos[i].flags & 1, expected[i]) << i;
    }
    {
        // A WMV1 I picture whose header ends inside the bit rate: defaults, and success.
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV1", 64, 64, {}), 0);
        // The pattern is exactly 24 bits, so byte padding cannot complete the bit rate, of which 7
        // of 11 bits are present. The zero bytes of bits_of would complete it and hide the case.
        WmvBitWriter w;
        w.put_bits("00 01000 11000 11110 1010101");
        ASSERT_EQ(d.decode(w.finish(), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->frame_rate, 30);
        EXPECT_EQ(d.ctx()->bit_rate, 500);
        EXPECT_EQ(d.ctx()->flipflop_rounding, 0);
        // The number of slices is the slice code minus 22: 11000 = 24 means 2 slices, and 4
        // macroblock rows / 2 = 2 rows each.
        EXPECT_EQ(d.ctx()->slice_rows, 2);
        // A complete one.
        ASSERT_EQ(d.decode(bits_of("00 01000 10111 11110 00001000000 1 1 10 11 1"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(d.ctx()->bit_rate, 64);
        EXPECT_EQ(d.ctx()->per_mb_rl, 1);
        EXPECT_EQ(d.ctx()->small_picture_rl, 1);
        EXPECT_EQ(d.ctx()->per_mb_rl_picture, 1);
        EXPECT_EQ(d.ctx()->transdctab, 1);
    }
    {
        // Slice counts: a WMV1 slice code below 23 is refused on the first I picture; more
        // slices than macroblock rows still leave one row per slice.
        CraftedDecoder d;
        ASSERT_EQ(d.init("WMV1", 64, 32, {}), 0);
        EXPECT_EQ(d.decode(bits_of("00 01000 10110 11110 00001000000 1 0 0 0 0"), WMVDEC_MODE_HEADERS), 52);
        ASSERT_EQ(d.decode(bits_of("00 01000 11111 11110 00001000000 1 0 0 0 0"), WMVDEC_MODE_HEADERS), 0);
        // Code 31 asks for 9 slices on 2 macroblock rows, and 2 / 9 is 0 in whole numbers, so the
        // result is raised to 1. The WMV2 stream below reaches the same limit with 7 slices on 6
        // rows.
        EXPECT_EQ(d.ctx()->slice_rows, 1);
        WmvBitWriter e;
        e.put(15, 5);
        e.put(300, 11);
        e.put_bits("000000");
        e.put(7, 3);
        CraftedDecoder v2;
        ASSERT_EQ(v2.init("WMV2", 32, 96, e.finish()), 0);
        ASSERT_EQ(v2.decode(bits_of("0 0000000 01000 0 0 0 0"), WMVDEC_MODE_HEADERS), 0);
        EXPECT_EQ(v2.ctx()->slice_rows, 1);
    }
}

TEST(WmvQuantiser, RecordsAndDerivedValues) {
    CraftedDecoder v6, v5;
    ASSERT_EQ(v6.init("WMV3", 64, 64, Wmv3Seq{}.encode()), 0);
    WmvBitWriter e;
    e.put(0, 27);
    e.put(1, 3);
    ASSERT_EQ(v5.init("WMV2", 64, 64, e.finish()), 0);
    struct Rec {
        int a, b, c, d, e;
    };
    // Copies the record into plain ints so that it can be compared with a braced list. level1 and
    // level_m1 are the dequantised values of levels 1 and -1, that is plus and minus (step +
    // offset).
    auto rec = [](const wmvdec_quant_rec &r) {
        return Rec{r.step, r.offset, r.level1, r.level_m1, r.dc_step};
    };
    auto eq = [](Rec x, Rec y) { return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e; };
    EXPECT_TRUE(eq(rec(v6.ctx()->quant_uniform[3]), {3, 0, 3, -3, 2}));
    EXPECT_TRUE(eq(rec(v5.ctx()->quant_uniform[3]), {3, 0, 3, -3, 8}));
    // The same entry differs by version: the offset is 2 in WMV3 and 1 in WMV2, giving 4 + 2 = 6
    // and 4 + 1 = 5. The DC steps differ too for these small entries, 4 against 8, but agree at
    // entry 20.
    EXPECT_TRUE(eq(rec(v6.ctx()->quant_nonuniform[4]), {4, 2, 6, -6, 4}));
    EXPECT_TRUE(eq(rec(v5.ctx()->quant_nonuniform[4]), {4, 1, 5, -5, 8}));
    EXPECT_EQ(v6.ctx()->quant_uniform[20].dc_step, 11);
    EXPECT_EQ(v5.ctx()->quant_nonuniform[20].dc_step, 11);

    wmvdec_set_quantizer(v5.ctx(), 6);
    // The step is 2 x 6 = 12, and as 6 is even the rounding term is 6 - 1 = 5. The default DC
    // predictor is 1024 divided by the DC scale with rounding: (4 + 1024) / 9 = 114.
    EXPECT_EQ(v5.ctx()->quant_step, 12);
    EXPECT_EQ(v5.ctx()->quant_round, 5);
    EXPECT_EQ(v5.ctx()->quant_even, 1);
    EXPECT_EQ(v5.ctx()->dc_scale_luma, 9);
    EXPECT_EQ(v5.ctx()->dc_pred_default[0], (9 / 2 + 1024) / 9);
}

TEST(WmvGeometry, PlaneSizesOriginsAndEdgeBits) {
    struct Case {
        const char *fourcc;
        int width, height;
        int mb_width, mb_height, y_stride, uv_stride, y_origin, uv_origin, aligned;
    };
    // The origin is margin x stride + margin. WMV3 has a luma margin of 24: stride 176 + 48 = 224
    // and 24 x 224 + 24 = 5400. The older codecs have 32: 320 + 64 = 384 and 32 x 384 + 32 =
    // 12320. Chroma uses half of each. Sizes are first rounded up to whole macroblocks, so 318x238
    // gets the planes of 320x240 but is not marked aligned.
    const Case cases[] = {
        {"WMV3", 176, 144, 11, 9, 224, 112, 5400, 1356, 1},
        {"WMV2", 320, 240, 20, 15, 384, 192, 12320, 3088, 1},
        {"WMV1", 318, 238, 20, 15, 384, 192, 12320, 3088, 0},
        {"WMV1", 1, 1, 1, 1, 80, 40, 2592, 656, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        CraftedDecoder d;
        std::vector<uint8_t> extra =
            std::string(c.fourcc) == "WMV3" ? Wmv3Seq{}.encode() : std::vector<uint8_t>{};
        if (std::string(c.fourcc) == "WMV2") extra = {0x7f, 0xff, 0x00, 0x01};
        ASSERT_EQ(d.init(c.fourcc, c.width, c.height, extra), 0);
        const wmvdec_ctx *x = d.ctx();
        EXPECT_EQ(x->mb_width, c.mb_width);
        EXPECT_EQ(x->mb_height, c.mb_height);
        EXPECT_EQ(x->y_stride, c.y_stride);
        EXPECT_EQ(x->uv_stride, c.uv_stride);
        EXPECT_EQ(x->y_origin, c.y_origin);
        EXPECT_EQ(x->uv_origin, c.uv_origin);
        EXPECT_EQ(x->size_is_aligned, c.aligned);
        if (x->version == 6) {
            // It is the first visible sample that must be aligned, not the buffer start: 5400 is 8
            // above a multiple of 16, so cur_y itself lies off a 16-byte boundary. The strides 224
            // and 112 are multiples of 16, which carries the alignment to every row.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(x->cur_y + x->y_origin) % 16, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(x->cur_u + x->uv_origin) % 16, 0u);
        }
        if (c.mb_width == 1) {
            EXPECT_EQ(x->mb_infos[0].edge_bits, 0x0F);
        }
    }
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV1", 48, 48, {}), 0);
    // In a 3x3 grid, record 1 is the middle of the top row and has only the top bit, 2; record 4
    // is the centre and touches no edge.
    EXPECT_EQ(d.ctx()->mb_infos[1].edge_bits, 2);
    EXPECT_EQ(d.ctx()->mb_infos[4].edge_bits, 0);
    uint8_t *ref = d.ctx()->ref_y;
    // Swapping twice must restore the reference pointer, and the anchor pointer must follow the
    // reference instead of staying on the other buffer.
    wmvdec_swap_cur_ref(d.ctx());
    wmvdec_swap_cur_ref(d.ctx());
    EXPECT_EQ(d.ctx()->ref_y, ref);
    EXPECT_EQ(d.ctx()->anchor_y, d.ctx()->ref_y);
}

TEST(WmvGeometry, PaddingReplicatesEdgesIntoCornersAndMargins) {
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV1", 32, 16, {}), 0);
    wmvdec_ctx *c = d.ctx();
    // The fill wraps at 256, but the source samples compared below remain distinct: 0, 31, 224,
    // 191 and 160. Padding from a wrong corner or side therefore cannot pass. The margin is 32
    // samples, so rows -32 to 47 and columns -32 to 63 are valid.
    uint8_t *y = c->cur_y;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 32; ++x) y[c->y_origin + r * c->y_stride + x] = uint8_t(r * 32 + x);
    wmvdec_pad_plane_set(c, c->cur_y, c->cur_u, c->cur_v);
    auto at = [&](int r, int x) { return y[c->y_origin + r * c->y_stride + x]; };
    EXPECT_EQ(at(-32, -32), at(0, 0));
    EXPECT_EQ(at(-1, 40), at(0, 31));
    EXPECT_EQ(at(47, -5), at(15, 0));
    EXPECT_EQ(at(5, 63), at(5, 31));
    EXPECT_EQ(at(5, -32), at(5, 0));
}

// Bit-planes.
namespace {
// Uses WMV1 because it needs no setup data, so the plane size is the only input. Planes are
// decoded into bit 0 of the macroblock flags, and plane() prints them row by row.
struct PlaneDecoder {
    CraftedDecoder d;
    PlaneDecoder(int mb_w, int mb_h) { EXPECT_EQ(d.init("WMV1", 16 * mb_w, 16 * mb_h, {}), 0); }
    std::string plane() const {
        std::string s;
        for (int i = 0; i < d.ctx()->mb_count; ++i) s += char('0' + (d.ctx()->mb_infos[i].flags & 1));
        return s;
    }
    int run(const std::string &pattern) {
        d.start_reader(bits_of(pattern));
        return wmvdec_decode_bitplane(d.ctx(), 0);
    }
};

// Writes the tile code of a six-bit value.
void put_tile(WmvBitWriter &w, int value) {
    static const int two[15] = {3, 5, 6, 9, 10, 12, 17, 18, 20, 24, 33, 34, 36, 40, 48};
    int n = __builtin_popcount(unsigned(value));
    if (n > 3) {
        w.put_bits("00011");
        value ^= 63;
        n = 6 - n;
    }
    if (n == 0) {
        w.put_bits("1");
    } else if (n == 1) {
        w.put_bits("0");
        // Adding 2 gives 2 to 7, so the three bits are never 000 or 001. Those are left to
        // introduce the pair codes and the longer 0001 codes, which keeps the set prefix-free.
        w.put(uint32_t(__builtin_ctz(unsigned(value)) + 2), 3);
    } else if (n == 2) {
        w.put_bits("0000");
        // The table lists all 15 values with two set bits in ascending order, so the search always
        // ends and the index fits in four bits.
        int j = 0;
        while (two[j] != value) ++j;
        w.put(uint32_t(j), 4);
    } else {
        w.put_bits("00010");
        // Only values with exactly three set bits get here, so the sixth bit can be left out: 37
        // is 100101, its low five bits 00101 hold two ones, and the reader adds the top bit to
        // make three.
        w.put(uint32_t(value & 31), 5);
    }
}
}  // namespace

TEST(WmvBitplane, SimpleModes) {
    struct Case {
        const char *what;
        int w, h;
        std::string bits;
        std::string plane;
    };
    // Each pattern is an invert bit, a mode code and the data. In the last case the coded bits are
    // 111 over 000. Row 0 is predicted from the left, giving 1, 0, 1. In row 1 the first bit
    // copies the 1 above; the next has left 1 and above 0, which differ, so its predictor is the
    // invert bit 0, and so is that of the last. The result is 101100.
    const Case cases[] = {
        {"Norm-2, one macroblock: one raw bit", 1, 1, "0 10 1", "1"},
        {"Norm-2 pairs 0, 11, 100, 101", 4, 2, "0 10 0 11 100 101", "00111001"},
        {"Norm-2 odd count starts raw, then inverted", 3, 1, "1 10 0 101", "110"},
        {"row-skip", 3, 2, "0 010 0 1 101", "000101"},
        {"column-skip", 2, 3, "0 011 1 110 0", "101000"},
        {"Diff-2 inverted over zero pairs is all ones", 3, 2, "1 001 0 0 0", "111111"},
        {"Diff-2 predictors", 3, 2, "0 001 11 100 0", "101100"},
    };
    for (const Case &c : cases) {
        PlaneDecoder p(c.w, c.h);
        EXPECT_EQ(p.run(c.bits), 0) << c.what;
        EXPECT_EQ(p.plane(), c.plane) << c.what;
    }
    // Raw mode reads nothing and inverts what the records hold.
    PlaneDecoder p(2, 2);
    // The records hold 0100 beforehand, so the inverted result 1011 shows that raw mode works on
    // existing flags instead of clearing them.
    p.d.ctx()->mb_infos[1].flags = 1;
    EXPECT_EQ(p.run("1 0000"), 0);
    EXPECT_EQ(p.plane(), "1011");
    EXPECT_EQ(p.d.ctx()->bitplane_mode[0], 0);
    EXPECT_EQ(p.d.ctx()->bits->bits_left + 16 >= 0, true);
}

TEST(WmvBitplane, Norm6TilingsRoundTrip) {
    struct Tiling {
        int w, h, tile_w, tile_h;
        std::vector<std::pair<int, int>> tiles;  // column, row of each tile in reading order
        int skip_columns;
        int skip_row_from;  // -1: none
    };
    // Tiles are 2 wide and 3 high when the height but not the width divides by 3, otherwise 3 wide
    // and 2 high. What does not fit is left at the left and top: 5x5 leaves two columns and, from
    // column 2 on, the top row, so 12 tile bits + 10 column bits + 3 row bits cover all 25.
    const Tiling tilings[] = {
        {4, 6, 2, 3, {{0, 0}, {2, 0}, {0, 3}, {2, 3}}, 0, -1},
        {6, 4, 3, 2, {{0, 0}, {3, 0}, {0, 2}, {3, 2}}, 0, -1},
        {6, 6, 3, 2, {{0, 0}, {3, 0}, {0, 2}, {3, 2}, {0, 4}, {3, 4}}, 0, -1},
        {5, 3, 2, 3, {{1, 0}, {3, 0}}, 1, -1},
        {5, 5, 3, 2, {{2, 1}, {2, 3}}, 2, 2},
    };
    // The fixed seed gives the same planes on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (const Tiling &t : tilings) {
        for (int diff : {0, 1}) {
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(std::to_string(t.w) + "x" + std::to_string(t.h));
                std::vector<int> plane(size_t(t.w * t.h));
                for (int &v : plane) v = int(rng() & 1);
                WmvBitWriter w;
                w.put_bits(diff ? "0 0001" : "0 11");
                for (auto [col, row] : t.tiles) {
                    int value = 0;
                    for (int k = 0; k < 6; ++k)
                        value |= plane[size_t((row + k / t.tile_w) * t.w + col + k % t.tile_w)] << k;
                    put_tile(w, value);
                }
                // The leftovers follow the tiles, columns before the row. Each starts with a flag,
                // written as 1 so that the random bits are sent explicitly; a 0 would mean all
                // zeros.
                for (int col = 0; col < t.skip_columns; ++col) {
                    w.put(1, 1);
                    for (int row = 0; row < t.h; ++row) w.put(uint32_t(plane[size_t(row * t.w + col)]), 1);
                }
                if (t.skip_row_from >= 0) {
                    w.put(1, 1);
                    for (int col = t.skip_row_from; col < t.w; ++col) w.put(uint32_t(plane[size_t(col)]), 1);
                }
                PlaneDecoder p(t.w, t.h);
                std::vector<uint8_t> bytes = w.finish();
                bytes.resize(bytes.size() + 8);
                p.d.start_reader(bytes);
                ASSERT_EQ(wmvdec_decode_bitplane(p.d.ctx(), 0), 0);
                std::string decoded = p.plane();
                if (diff) {
                    // Undo the predictor rule to get back the coded bits.
                    std::string coded = decoded;
                    for (int r = 0; r < t.h; ++r)
                        for (int c = 0; c < t.w; ++c) {
                            // Predictors come from decoded neighbours, so this reads the untouched
                            // copy while coded is overwritten. The fallback for differing
                            // neighbours is 0 because the invert bit written above is 0.
                            auto at = [&](int rr, int cc) { return decoded[size_t(rr * t.w + cc)] - '0'; };
                            int pred = r == 0 ? (c == 0 ? 0 : at(r, c - 1))
                                              : (c == 0 ? at(r - 1, c)
                                                        : (at(r, c - 1) == at(r - 1, c) ? at(r, c - 1) : 0));
                            coded[size_t(r * t.w + c)] = char('0' + (at(r, c) ^ pred));
                        }
                    decoded = coded;
                }
                std::string expected;
                for (int v : plane) expected += char('0' + v);
                ASSERT_EQ(decoded, expected);
                EXPECT_EQ(p.d.ctx()->bitplane_mode[0], diff ? 4 : 3);
            }
        }
    }
}

TEST(WmvBitplane, InvalidTileCodesFailNorm6) {
    const char *invalid[] = {
        "0 11 0 001 0 00001",      // five-bit value with one set bit
        "0 11 0 001 0 11110",      // and with four
        "0 11 0 001 1 0 001 1 1",  // a second complement
    };
    for (const char *bits : invalid) {
        // A 3x2 plane is exactly one tile with no leftovers, so the error can only come from the
        // tile code itself.
        PlaneDecoder p(3, 2);
        EXPECT_EQ(p.run(bits), 1) << bits;
    }
    // Every six-bit value has a code that reads back.
    for (int v = 0; v < 64; ++v) {
        WmvBitWriter w;
        put_tile(w, v);
        std::vector<uint8_t> bytes = w.finish();
        bytes.resize(bytes.size() + 4);
        wmvdec_bit_reader reader;
        wmvdec_bits_reader_init(&reader, nullptr);
        wmvdec_bits_init(&reader, bytes.data(), int32_t(bytes.size()), 0);
        int value = -1;
        ASSERT_EQ(wmvdec_read_tile_code(&reader, &value), 0);
        EXPECT_EQ(value, v);
    }
}
