// The wave-format record's fixed fields, read once for every container and decoder.

#include "demux/wave_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

namespace {
auto wave_fields_tuple(const WaveFormatFields &f) {
    return std::make_tuple(f.tag, f.channels, f.rate, f.bytes_per_second, f.block_align, f.bits);
}
}  // namespace

// Each field is read where the record holds it whole; one that a short record cuts or leaves out
// reads 0 (the 14-byte record of old files has no sample size), and the fields before it keep
// their values.
TEST(WaveFormatFields, EachFieldReadsWhereTheRecordHoldsItAndZeroBeyondItsEnd) {
    // WMA 2, 2 channels, 44100 Hz, 16000 bytes a second, blocks of 2962 bytes, 16 bits; no extra.
    const std::vector<uint8_t> record = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80,
                                         0x3E, 0x00, 0x00, 0x92, 0x0B, 0x10, 0x00, 0x00, 0x00};
    struct Case {
        size_t size;
        WaveFormatFields expected;
    };
    const Case cases[] = {
        {18, {0x161, 2, 44100, 16000, 2962, 16}},
        {16, {0x161, 2, 44100, 16000, 2962, 16}},
        {15, {0x161, 2, 44100, 16000, 2962, 0}},
        {14, {0x161, 2, 44100, 16000, 2962, 0}},
        {13, {0x161, 2, 44100, 16000, 0, 0}},
        {11, {0x161, 2, 44100, 0, 0, 0}},
        {4, {0x161, 2, 0, 0, 0, 0}},
        {1, {}},
        {0, {}},
    };
    EXPECT_EQ(wave_format_fields_size, 16u);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        EXPECT_EQ(wave_fields_tuple(wave_format_fields(std::span(record.data(), c.size))),
                  wave_fields_tuple(c.expected));
    }
}
