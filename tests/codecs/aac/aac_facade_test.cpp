// The FAAD2-style facade of the own AAC decoder: configuration, initialisation from headers and
// AudioSpecificConfigs (checked against FAAD2's own parser), errors, one decoder at a time.

#include <gtest/gtest.h>
#include <neaacdec.h>

#include <cstring>
#include <vector>

#include "codecs/aac/facade.h"
#include "codecs/aac/headers.h"

namespace {
using aacdec::NeAACDecHandle;

struct Handle {
    NeAACDecHandle h = aacdec::NeAACDecOpen();
    ~Handle() { aacdec::NeAACDecClose(h); }
};

// A minimal ADTS header (7 bytes, no CRC), of profile LC unless given.
std::vector<uint8_t> adts_header(int sf_index, int channel_config, int frame_length = 7, int profile = 1) {
    return {0xFF,
            0xF1,
            static_cast<uint8_t>(profile << 6 | sf_index << 2 | channel_config >> 2),
            static_cast<uint8_t>((channel_config & 3) << 6 | frame_length >> 11),
            static_cast<uint8_t>(frame_length >> 3),
            static_cast<uint8_t>((frame_length & 7) << 5 | 0x1F),
            0xFC};
}
}  // namespace

TEST(AacFacade, ConfigurationIsCopiedFieldByFieldUntilTheFirstRefusal) {
    struct Case {
        uint8_t object_type;
        uint32_t rate;
        uint8_t format;
        uint8_t matrix;
        uint8_t result;
        // What the record holds afterwards.
        uint8_t held_object_type;
        uint32_t held_rate;
        uint8_t held_format;
    } cases[] = {
        {1, 22050, 1, 0, 0, 1, 44100, 1},  // the default object type is refused before anything is copied
        {2, 22050, 0, 0, 0, 2, 22050, 1},  // object type and rate copied, then format 0 refused
        {2, 22050, 5, 0, 0, 2, 22050, 1},
        {2, 0, 2, 0, 0, 2, 44100, 1},      // rate 0 refused after the object type
        {23, 8000, 4, 2, 0, 23, 8000, 4},  // downMatrix 2 refused last
        {2, 48000, 2, 1, 1, 2, 48000, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.object_type));
        Handle handle;
        aacdec::NeAACDecConfiguration config{};
        config.defObjectType = c.object_type;
        config.defSampleRate = c.rate;
        config.outputFormat = c.format;
        config.downMatrix = c.matrix;
        EXPECT_EQ(aacdec::NeAACDecSetConfiguration(handle.h, &config), c.result);
        aacdec::NeAACDecConfiguration *held = aacdec::NeAACDecGetCurrentConfiguration(handle.h);
        EXPECT_EQ(held->defObjectType, c.held_object_type);
        EXPECT_EQ(held->defSampleRate, c.held_rate);
        EXPECT_EQ(held->outputFormat, c.held_format);
    }
    // The record's own defaults, handed back unchanged, are refused.
    Handle handle;
    EXPECT_EQ(aacdec::NeAACDecSetConfiguration(handle.h, aacdec::NeAACDecGetCurrentConfiguration(handle.h)),
              0);
    EXPECT_EQ(aacdec::NeAACDecSetConfiguration(nullptr, nullptr), 0);
    EXPECT_EQ(aacdec::NeAACDecGetCurrentConfiguration(nullptr), nullptr);
}

TEST(AacFacade, ErrorTextsCapabilitiesAndDecode2) {
    EXPECT_STREQ(aacdec::NeAACDecGetErrorMessage(0), "No error");
    EXPECT_STREQ(aacdec::NeAACDecGetErrorMessage(5), "Unable to find ADTS syncword");
    EXPECT_STREQ(aacdec::NeAACDecGetErrorMessage(27), "Output data buffer too small");
    EXPECT_EQ(aacdec::NeAACDecGetErrorMessage(28), nullptr);
    EXPECT_EQ(aacdec::NeAACDecGetErrorMessage(255), nullptr);
    EXPECT_EQ(aacdec::NeAACDecGetCapabilities(), 61u);

    Handle handle;
    aacdec::NeAACDecFrameInfo info{};
    uint8_t byte = 0;
    EXPECT_EQ(aacdec::NeAACDecDecode2(handle.h, &info, &byte, 1, nullptr, 0), nullptr);
    EXPECT_EQ(info.error, 27);
    // Decoding before any init fails the frame instead of reaching a decoder that is not there.
    void *slots[2] = {};
    EXPECT_EQ(aacdec::NeAACDecDecode2(handle.h, &info, &byte, 1, slots, 2), nullptr);
    EXPECT_EQ(info.error, 255);
    EXPECT_EQ(aacdec::NeAACDecDecode(handle.h, &info, &byte, 1), nullptr);
    EXPECT_EQ(info.error, 255);
    EXPECT_EQ(aacdec::NeAACDecDecode(nullptr, nullptr, &byte, 1), nullptr);
    aacdec::NeAACDecPostSeekReset(nullptr, 3);
    aacdec::NeAACDecClose(nullptr);
}

TEST(AacFacade, InitReadsAdtsAndRefusesWhatItCannotDecode) {
    struct Case {
        std::vector<uint8_t> bytes;
        long result;
        uint32_t rate;
        uint8_t channels;
    } cases[] = {
        {adts_header(4, 2), 0, 44100, 2},
        {adts_header(3, 1), 0, 48000, 1},
        {adts_header(4, 7), 0, 44100, 2},  // configuration 7 reports 2
        {adts_header(5, 6), 0, 32000, 6},
        {adts_header(4, 2, 7, 3), 0, 44100, 2},  // LTP: an object type the decoder takes
        {adts_header(4, 2, 7, 0), -1, 0, 0},     // Main: refused
        {adts_header(4, 2, 7, 2), -1, 0, 0},     // SSR: refused
        {adts_header(12, 1), -1, 0, 0},          // 7350 Hz: beyond the core's tables
        {{}, -1, 44100, 1},                      // no header: the default object type 1 is refused
        {{0xFF, 0xF1}, -1, 44100, 1},            // shorter than a header
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        Handle handle;
        uint32_t rate = 0;
        uint8_t channels = 0;
        EXPECT_EQ(aacdec::NeAACDecInit(handle.h, c.bytes.empty() ? nullptr : c.bytes.data(),
                                       static_cast<uint32_t>(c.bytes.size()), &rate, &channels),
                  c.result);
        if (c.result >= 0 || c.bytes.empty()) {
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(channels, c.channels);
        }
    }
    Handle handle;
    uint32_t rate;
    uint8_t channels;
    EXPECT_EQ(aacdec::NeAACDecInit(nullptr, nullptr, 0, &rate, &channels), -1);
    EXPECT_EQ(aacdec::NeAACDecInit(handle.h, nullptr, 0, nullptr, &channels), -1);
    EXPECT_EQ(aacdec::NeAACDecInit2(handle.h, nullptr, 2, &rate, &channels), -1);
    const uint8_t one_byte[1] = {0x12};
    EXPECT_EQ(aacdec::NeAACDecInit2(handle.h, one_byte, 1, &rate, &channels), -1);
}

TEST(AacFacade, OnlyOneDecoderIsOpenAtATime) {
    Handle first, second;
    const uint8_t asc[2] = {0x12, 0x10};  // LC, 44.1 kHz, stereo
    uint32_t rate;
    uint8_t channels;
    ASSERT_EQ(aacdec::NeAACDecInit2(first.h, asc, 2, &rate, &channels), 0);
    EXPECT_EQ(aacdec::NeAACDecInit2(second.h, asc, 2, &rate, &channels), -1);
    // Closing the handle that does not own the decoder leaves the owner's decoder alone.
    aacdec::NeAACDecClose(second.h);
    second.h = aacdec::NeAACDecOpen();
    const uint8_t empty_block[1] = {0xE0};  // ID_END
    aacdec::NeAACDecFrameInfo info;
    aacdec::NeAACDecDecode(first.h, &info, empty_block, 1);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.samples, 0u);  // no channel, no samples
    EXPECT_EQ(info.bytesconsumed, 1u);
    aacdec::NeAACDecClose(first.h);
    first.h = aacdec::NeAACDecOpen();
    EXPECT_EQ(aacdec::NeAACDecInit2(second.h, asc, 2, &rate, &channels), 0);
}

TEST(AacFacade, Init2RefusesWhatTheCoreCannotDecode) {
    struct Case {
        std::vector<uint8_t> asc;
        int result;
    } cases[] = {
        {{0x12, 0x10}, 0},        // LC 44.1 kHz stereo
        {{0x12, 0x14}, -1},       // 960-sample frames
        {{0x0A, 0x10}, -1},       // Main profile
        {{0x12, 0x78}, -3},       // channel configuration 15
        {{0xB2, 0x10, 0x00}, 0},  // ER BSAC: through its own decoder
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asc[0]);
        Handle handle;
        uint32_t rate;
        uint8_t channels;
        EXPECT_EQ(aacdec::NeAACDecInit2(handle.h, c.asc.data(), static_cast<uint32_t>(c.asc.size()), &rate,
                                        &channels),
                  c.result);
    }
}

// Streams at core rates up to 24 kHz may carry band replication and are reported at twice the rate;
// BSAC carries none.
TEST(AacFacade, ReportedRateDoublesUpTo24kHz) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool asc;
        uint32_t rate;
    } cases[] = {
        {adts_header(6, 2), false, 48000},                               // 24 kHz
        {adts_header(5, 2), false, 32000}, {{0x13, 0x10}, true, 48000},  // LC 24 kHz stereo
        {{0x12, 0x90}, true, 32000},                                     // LC 32 kHz stereo
        {{0xB3, 0x10, 0x00}, true, 24000},                               // ER BSAC 24 kHz stereo
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Handle handle;
        uint32_t rate = 0;
        uint8_t channels = 0;
        const auto size = static_cast<uint32_t>(c.bytes.size());
        if (c.asc) {
            ASSERT_EQ(aacdec::NeAACDecInit2(handle.h, c.bytes.data(), size, &rate, &channels), 0);
        } else {
            ASSERT_EQ(aacdec::NeAACDecInit(handle.h, c.bytes.data(), size, &rate, &channels), 0);
        }
        EXPECT_EQ(rate, c.rate);
    }
}

TEST(AacFacade, AudioSpecificConfigReaderAgreesWithFaad2) {
    struct Case {
        std::vector<uint8_t> asc;
        bool explicit_sbr;
    } cases[] = {
        {{0x12, 0x10}, false},                    // LC 44.1 kHz stereo
        {{0x11, 0x88}, false},                    // LC 48 kHz mono
        {{0x13, 0x90}, false},                    // LC 22.05 kHz stereo
        {{0x15, 0x88}, false},                    // LC 8 kHz mono
        {{0x11, 0x90, 0x56, 0xE5, 0x00}, false},  // LC 48 kHz, SBR signalled absent
        {{0x2B, 0x11, 0x88, 0x00}, true},         // explicit SBR: 24 kHz core, 48 kHz out
        {{0x13, 0x10, 0x56, 0xE5, 0x98}, false},  // LC 24 kHz + SBR signalled at 48 kHz
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.asc));
        aac_asc own;
        ASSERT_EQ(aac_read_asc(c.asc.data(), static_cast<int>(c.asc.size()), &own), 0);
        mp4AudioSpecificConfig faad{};
        std::vector<uint8_t> copy = c.asc;
        ASSERT_EQ(NeAACDecAudioSpecificConfig(copy.data(), static_cast<unsigned long>(copy.size()), &faad),
                  0);
        EXPECT_EQ(own.channel_config == 1 ? 2 : own.channel_config, faad.channelsConfiguration);
        EXPECT_EQ(own.frame_length_flag, faad.frameLengthFlag);
        if (own.sbr_present == 1) {
            // FAAD2 reports the SBR output's index and loses the core's.
            EXPECT_EQ(own.ext_sf_index, faad.samplingFrequencyIndex);
            EXPECT_EQ(faad.sbr_present_flag, 1);
        } else {
            EXPECT_EQ(own.sf_index, faad.samplingFrequencyIndex);
            EXPECT_NE(faad.sbr_present_flag, 1);
            EXPECT_EQ(own.object_type, faad.objectTypeIndex);
        }
        if (c.explicit_sbr) {
            EXPECT_EQ(own.object_type, faad.objectTypeIndex);
            EXPECT_EQ(own.sf_index, 6);
        }
    }
}
