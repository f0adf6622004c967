// Fill elements of the raw_data_block: SBR payloads after an SCE or CPE are stored for the SBR
// decoder, everything else is read over; each case checks the bits the block used as well. The
// same small blocks show the channel map's layouts and the TNS limits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/aac/core.h"
#include "codecs/aac/raw_data_block.h"
#include "codecs/aac/sbr_decoder.h"
#include "tests/support/bit_writer.h"

namespace {
struct BlockWriter : BitWriter {
    // A mono SCE with max_sfb 0: silence.
    void silent_sce(int id = 0) {
        put(static_cast<uint32_t>(id), 3);  // ID_SCE, or ID_LFE of the same syntax
        put(0, 4);                          // element_instance_tag
        put(100, 8);                        // global_gain
        put(0, 1 + 2 + 1 + 6 + 1);          // ics_info: long window, max_sfb 0, no prediction
        put(0, 3);                          // no pulse, TNS or gain control data
    }
    void fill(int count, int escape = -1) {
        put(6, 3);
        put(static_cast<uint32_t>(count), 4);
        if (escape >= 0) put(static_cast<uint32_t>(escape), 8);
    }
    void end() {
        put(7, 3);
        while (bits % 8) put(0, 1);
    }
};

class AacFill : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(aacplus_get_mem_config(&config), 0);
        for (int r = 0; r < config.region_count; ++r) {
            regions.push_back(std::calloc(1, static_cast<size_t>(config.regions[r].size)));
            config.regions[r].base = regions.back();
        }
        info = aacplus_stream_info{};
        info.channel_config = 1;
        info.sf_index = 4;
        config.stream_info = &info;
        config.pcm_width = 16;
        ASSERT_EQ(aacplus_init(&config), 0);
        store = &static_cast<sbrdec_instance *>(config.regions[5].base)->store;
    }
    void TearDown() override {
        for (void *region : regions) std::free(region);
    }
    // The block's result; bits used must be the whole block.
    int decode(const BlockWriter &w) {
        aacplus_frame_info frame{};
        const int result = aacplus_decode_frame(&config, &frame, pcm.data(), w.bytes.data(),
                                                static_cast<int>(w.bytes.size()));
        if (result == 0) {
            EXPECT_EQ(frame.bits_used, static_cast<int>(w.bytes.size() * 8));
        }
        return result;
    }

    aacplus_mem_config config{};
    aacplus_stream_info info{};
    std::vector<void *> regions;
    std::vector<int16_t> pcm = std::vector<int16_t>(4096);
    const sbrdec_payload_store *store = nullptr;
};
}  // namespace

TEST_F(AacFill, SbrPayloadsAfterAChannelElementAreStored) {
    BlockWriter w;
    w.silent_sce();
    w.fill(3);
    w.put(13, 4);  // EXT_SBR_DATA
    w.put(0xA, 4);
    w.put(0x12, 8);
    w.put(0x34, 8);
    w.silent_sce();
    w.fill(1);  // a one-byte payload keeps only its low nibble
    w.put(14, 4);
    w.put(0x5, 4);
    w.end();
    ASSERT_EQ(decode(w), 0);
    ASSERT_EQ(store->count, 2u);
    EXPECT_EQ(store->payload[0].element_id, 0);
    EXPECT_EQ(store->payload[0].extension_type, 13);
    EXPECT_EQ(store->payload[0].byte_count, 3);
    EXPECT_EQ(store->payload[0].bytes[0], 0xA);
    EXPECT_EQ(store->payload[0].bytes[1], 0x12);
    EXPECT_EQ(store->payload[0].bytes[2], 0x34);
    EXPECT_EQ(store->payload[0].bytes[3], 0);
    EXPECT_EQ(store->payload[1].element_id, 0);
    EXPECT_EQ(store->payload[1].extension_type, 14);
    EXPECT_EQ(store->payload[1].byte_count, 1);
    EXPECT_EQ(store->payload[1].bytes[0], 0x5);
    // The next block starts with an empty store.
    BlockWriter empty;
    empty.end();
    ASSERT_EQ(decode(empty), 0);
    EXPECT_EQ(store->count, 0u);
}

TEST_F(AacFill, OtherFillElementsAreReadOver) {
    struct Case {
        const char *what;
        bool after_sce;
        int count;
        int escape;
        int type;
        int payloads;
    } cases[] = {
        {"count 0 takes four bits", true, 0, -1, 0, 0},
        {"count 15, escape 0: 14 bytes", true, 15, 0, 13, 1},
        {"269 bytes are too many", true, 15, 255, 13, 0},
        {"fill data", true, 4, -1, 0, 0},
        {"dynamic range control", true, 4, -1, 11, 0},
        {"first element of the block", false, 4, -1, 13, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BlockWriter w;
        if (c.after_sce) w.silent_sce();
        w.fill(c.count, c.escape);
        const int bytes = c.count == 15 ? c.escape + 14 : c.count;
        if (bytes > 0) {
            w.put(static_cast<uint32_t>(c.type), 4);
            w.put(0xF, 4);
            for (int i = 1; i < bytes; ++i) w.put(0xA5, 8);
        }
        w.end();
        ASSERT_EQ(decode(w), 0);
        EXPECT_EQ(store->count, static_cast<uint32_t>(c.payloads));
        if (c.payloads) {
            EXPECT_EQ(store->payload[0].byte_count, bytes);
        }
    }
    // A payload right after another fill element or after a DSE is read over; one after each of
    // two SCEs is stored.
    BlockWriter w;
    auto sbr_fill = [&w](int first_nibble) {
        w.fill(2);
        w.put(13, 4);
        w.put(static_cast<uint32_t>(first_nibble), 4);
        w.put(0, 8);
    };
    w.silent_sce();
    sbr_fill(0);
    sbr_fill(1);
    w.silent_sce();
    sbr_fill(2);
    w.put(4, 3);  // DSE: tag, no alignment, 1 byte
    w.put(0, 5);
    w.put(1, 8);
    w.put(0xEE, 8);
    sbr_fill(9);
    w.end();
    ASSERT_EQ(decode(w), 0);
    ASSERT_EQ(store->count, 2u);
    EXPECT_EQ(store->payload[0].bytes[0], 0);
    EXPECT_EQ(store->payload[1].bytes[0], 2);
}

TEST_F(AacFill, TheChannelMapTakesTwoFrontChannelsOnly) {
    struct Case {
        const char *name;
        std::vector<int> ids;
        int result;
    } cases[] = {
        {"mono", {0}, 0},
        {"dual mono", {0, 0}, 0},
        {"three singles", {0, 0, 0}, aacplus_err_element},
        {"an LFE", {3}, aacplus_err_element},
        {"mono and an LFE", {0, 3}, aacplus_err_element},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BlockWriter w;
        for (int id : c.ids) w.silent_sce(id);
        w.end();
        EXPECT_EQ(decode(w), c.result);
    }
}

TEST_F(AacFill, TnsLimitsFollowTheRateAndTheProfile) {
    BlockWriter w;
    w.silent_sce();
    w.end();
    ASSERT_EQ(decode(w), 0);  // 44.1 kHz from the stream information
    auto *state = static_cast<aacplus_state *>(config.state);
    struct Case {
        int profile;
        int long_bands, short_bands, long_order;
    } cases[] = {
        {1, 42, 14, 12},  // LC: the profile of a stream without a program config element
        {0, 42, 14, 20},  // Main
        {2, 26, 6, 12},   // SSR
        {3, 42, 14, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        if (c.profile != 1) state->map.profile = c.profile;
        EXPECT_EQ(aacplus_tns_max_bands(1, state), c.long_bands);
        EXPECT_EQ(aacplus_tns_max_bands(0, state), c.short_bands);
        EXPECT_EQ(aacplus_tns_max_order(1, state), c.long_order);
        EXPECT_EQ(aacplus_tns_max_order(0, state), 7);
    }
    state->map.profile = 1;
    state->sf_index = 11;  // 8 kHz
    EXPECT_EQ(aacplus_tns_max_bands(1, state), 39);
    EXPECT_EQ(aacplus_tns_max_bands(0, state), 14);
}
