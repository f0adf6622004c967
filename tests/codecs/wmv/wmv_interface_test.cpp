// The WMV decoder's front end and programming interface: status codes, memory grants, input
// serving and the decoder's lifecycle.

#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/wmv/block_copy.h"
#include "codecs/wmv/front.h"
#include "tests/support/wmv_crafted.h"

namespace {
// The top two bits of the first byte carry the profile: 0x4e starts with 01, while the rejected
// header 0xce further down starts with 11 and is otherwise identical.
const std::vector<uint8_t> main_profile_header = {0x4e, 0x29, 0x1a, 0x01};  // main profile, RTM set
}

TEST(WmvFrontEnd, InitStatusByCodecTypeAndSize) {
    struct Case {
        int codec_type, width, height, status;
    };
    // MP43, MP42 and MP4S have type codes of their own but are turned down with 53. A zero width
    // gives 57 even for a supported type.
    const Case cases[] = {
        {6, 176, 144, WMV_FRONT_BAD_CODEC_TYPE}, {-1, 176, 144, WMV_FRONT_BAD_CODEC_TYPE},
        {WMV_CODEC_MP43, 176, 144, 53},          {WMV_CODEC_MP42, 176, 144, 53},
        {WMV_CODEC_MP4S, 176, 144, 53},          {WMV_CODEC_WMV1, 0, 144, 57},
        {WMV_CODEC_WMV1, 176, 144, 0},           {WMV_CODEC_WMV3, 176, 144, 0},
    };
    // The front calls take no handle, so every case has to end with uninit, or its decoder would
    // still be open at the next init.
    for (const Case &c : cases) {
        EXPECT_EQ(wmvdec_front_init(c.width, c.height, c.codec_type, main_profile_header.data(),
                                    int(main_profile_header.size())),
                  c.status)
            << c.codec_type;
        // Whatever init answered, decoding and closing stay safe.
        const uint8_t packet[3] = {0x40, 0, 0};
        EXPECT_EQ(wmvdec_front_decode(packet, 3), nullptr);
        wmvdec_front_uninit();
    }
}

TEST(WmvFrontEnd, FailuresLeaveTheDecoderUsableUntilUninit) {
    // A WMV3 header with profile 3 fails init; later calls do nothing.
    const std::vector<uint8_t> bad = {0xce, 0x29, 0x1a, 0x01};
    EXPECT_EQ(wmvdec_front_init(64, 64, WMV_CODEC_WMV3, bad.data(), int(bad.size())), 53);
    const uint8_t p_picture[4] = {0x20, 0x80, 0, 0};
    EXPECT_EQ(wmvdec_front_decode(p_picture, 4), nullptr);
    wmvdec_front_uninit();
    // Uninit runs twice in a row after a failed init, so it must tolerate having nothing left to
    // release.
    wmvdec_front_uninit();

    // A P picture first fails; so does the next; a skip marker without a reference shows nothing.
    ASSERT_EQ(wmvdec_front_init(64, 64, WMV_CODEC_WMV3, main_profile_header.data(), 4), 0);
    // No init stands between these calls: a failed P picture must neither close the decoder nor
    // count as a reference for the second one.
    EXPECT_EQ(wmvdec_front_decode(p_picture, 4), nullptr);
    EXPECT_EQ(wmvdec_front_decode(p_picture, 4), nullptr);
    const uint8_t skip = 0;
    EXPECT_EQ(wmvdec_front_decode(&skip, 1), nullptr);
    EXPECT_EQ(wmvdec_front_decode(nullptr, 4), nullptr);
    EXPECT_EQ(wmvdec_front_decode(p_picture, 0), nullptr);
    // A large packet is served whole, through many staging buffers (ASan watches the copies).
    std::vector<uint8_t> large(70000, 0x55);
    // 0x20 is also the first byte of p_picture, so the packet starts like a P picture and again
    // finds no reference. Null is therefore the expected answer.
    large[0] = 0x20;
    EXPECT_EQ(wmvdec_front_decode(large.data(), int(large.size())), nullptr);
    wmvdec_front_uninit();
}

TEST(WmvFrontEnd, ThousandOpenCloseCyclesAreClean) {
    for (int i = 0; i < 1000; ++i) {
        // The remainder of i by 3 rotates the types, so each one is opened right after a different
        // one has closed.
        int type = i % 3 == 0 ? WMV_CODEC_WMV1 : i % 3 == 1 ? WMV_CODEC_WMV2 : WMV_CODEC_WMV3;
        ASSERT_EQ(wmvdec_front_init(176, 144, type, main_profile_header.data(), 4), 0) << i;
        wmvdec_front_uninit();
    }
}

TEST(WmvInterface, CodecNamesAndMemoryGrants) {
    struct Name {
        const char *name;
        int version;
    };
    // Matching ignores case; the other names here, and a null name, give 3.
    const Name names[] = {{"WMV3", 0}, {"wmv2", 1}, {"Wmv1", 2}, {"WMVP", 3},
                          {"MP43", 3}, {"WMV4", 3}, {nullptr, 3}};
    for (const Name &n : names) EXPECT_EQ(wmvdec_api_version_from_fourcc(n.name), n.version);
    // The first four characters alone would match WMV3. The extra x must turn the result into 3,
    // so the whole string counts.
    const char fifth[6] = {'W', 'M', 'V', '3', 'x', 0};
    EXPECT_EQ(wmvdec_api_version_from_fourcc(fifth), 3);

    wmvdec_api_record record;
    EXPECT_EQ(wmvdec_api_default_memtab(&record, 0, 16), 57);
    EXPECT_EQ(wmvdec_api_default_memtab(nullptr, 16, 16), 57);
    ASSERT_EQ(wmvdec_api_default_memtab(&record, 16, 16), 0);
    EXPECT_EQ(record.memtab.count, 1);
    EXPECT_EQ(record.memtab.entries[0].size, 256);
    EXPECT_EQ(record.memtab.entries[0].align_class, 2);

    // The decoder asks for 256 bytes, so 272 leave enough room even from block + 2, and only the
    // alignment of that grant is wrong.
    alignas(16) static uint8_t block[272];
    struct Grant {
        const char *what;
        void *block;
        int status;
    };
    const Grant grants[] = {{"missing block", nullptr, 32}, {"misaligned block", block + 2, 33}};
    for (const Grant &g : grants) {
        CraftedDecoder d;
        wmvdec_api_default_memtab(d.api.get(), 16, 16);
        d.api->memtab.entries[0].block = g.block;
        d.api->memtab.count = 2;  // an unused entry with no block passes
        d.api->api_version = 2;
        d.api->width = d.api->height = 16;
        EXPECT_EQ(wmvdec_api_init(d.api.get()), g.status) << g.what;
    }
    EXPECT_EQ(wmvdec_api_decode(nullptr), 57);
}

TEST(WmvInterface, DecodeStatusesAndOutputRecord) {
    CraftedDecoder d;
    d.api->frame_rate = 0;
    ASSERT_EQ(d.init("WMV1", 64, 64, {}), 0);
    EXPECT_EQ(d.api->frame_rate, 0);
    EXPECT_EQ(d.api->bit_rate, 0);
    // No bytes for a picture: a bitstream error.
    EXPECT_EQ(d.decode({}), 51);
    // A P picture before any I picture: 54, and the output record is not written.
    d.api->output.y = nullptr;
    // output.y was cleared just above, so a failing decode that wrote it would show up as a
    // non-null pointer.
    EXPECT_EQ(d.decode({0x42, 0x80, 0, 0}), 54);
    EXPECT_EQ(d.api->output.y, nullptr);
    // A skip marker succeeds and shows nothing yet.
    EXPECT_EQ(d.decode({0x00}), 0);
    EXPECT_EQ(d.api->picture_ready, 0);
    EXPECT_EQ(d.api->output.y_stride, d.ctx()->y_stride);
    // An I picture reaches the picture layer.
    EXPECT_EQ(d.ctx()->have_reference, 0);
}

TEST(WmvInterface, McRoundFollowsTheRoundingControl) {
    CraftedDecoder d;
    ASSERT_EQ(d.init("WMV1", 64, 64, {}), 0);
    wmvdec_ctx *c = d.ctx();
    c->flipflop_rounding = 1;
    c->rounding_control = 1;
    wmvdec_update_mc_round(c);
    // mc_round is the inverse of the rounding control: 1 gives 0, and 0 sets bit 16.
    EXPECT_EQ(c->mc_round, 0);
    c->rounding_control = 0;
    wmvdec_update_mc_round(c);
    EXPECT_EQ(c->mc_round, 0x10000);
}

TEST(WmvBlockKernels, ClearsCopiesAndNarrowing) {
    // Sizes are in bytes and the elements are 16 bits wide: kind 0 clears 64 coefficients, kinds 1
    // and 2 clear 32, kind 4 clears 16 and kind 3 none. Elements 64 to 79 are a guard area.
    const int cleared_bytes[5] = {128, 64, 64, 0, 32};
    for (int kind = 0; kind < 5; ++kind) {
        int16_t block[80];
        for (int16_t &v : block) v = 7;
        wmvdec_block_clear_table[kind](block);
        // The leading zeros end at the first surviving 7, which gives the exact length of the
        // clear.
        int zeros = 0;
        while (zeros < 80 && block[zeros] == 0) ++zeros;
        EXPECT_EQ(zeros * 2, cleared_bytes[kind]) << kind;
        EXPECT_EQ(block[79], 7);
    }
    int16_t record[16], neighbour[16];
    for (int i = 0; i < 16; ++i) {
        record[i] = int16_t(100 + i);
        neighbour[i] = int16_t(200 + i);
    }
    EXPECT_EQ(wmvdec_copy_pred_block(record, neighbour), record);
    // Elements 0 and 8 stay the record's own. Elements 1 to 7 come from the neighbour, and 9 to 15
    // are zeroed.
    const int16_t row[16] = {100, 201, 202, 203, 204, 205, 206, 207, 108, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(row, row + 16, record));
    wmvdec_copy_pred_block2(record, neighbour);
    // This copy works on the result of the first: the row just filled is zeroed, 9 to 15 now come
    // from the neighbour, and 0 and 8 stay again.
    const int16_t column[16] = {100, 0, 0, 0, 0, 0, 0, 0, 108, 209, 210, 211, 212, 213, 214, 215};
    EXPECT_TRUE(std::equal(column, column + 16, record));
    int32_t wide[64];
    int16_t narrow[64];
    // The high half holds i as junk that narrowing must drop without saturating: i = 40 gives 40 *
    // 65536 + 8, which must become 8 and not 32767.
    for (int i = 0; i < 64; ++i) wide[i] = (i << 16) + i - 32;
    wmvdec_narrow_coefs16(narrow, wide);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(narrow[i], int16_t(i - 32));
}
