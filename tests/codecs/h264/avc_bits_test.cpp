/*
 * Drives the H.264 bit reader over short units and checks the values, the position and the end
 * flag it reports. A test builds its unit by hand or with AvcWriter, wraps it in a Reader and
 * reads it front to back, so each expectation depends on the reads before it. The input is set by
 * a call that names no reader, so keep to one Reader at a time.
 */
#include "codecs/h264/avc_bits.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"

namespace {

// A reader over one unit's bytes, served through the decoder's own input callback.
struct Reader {
    // The unit is copied into `data` first, because avcdec_set_input gets a bare pointer and the
    // argument is often a temporary.
    explicit Reader(const std::string &unit) : data(unit) {
        avcdec_set_input(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int32_t>(data.size()));
        br.input = avcdec_read_input;
        avcdec_bits_init(&br, 0, buffer.data());
    }
    std::string data;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(avc_bits_buffer_size);
    AvcBitReader br{};
};

}  // namespace

TEST(AvcBits, EscapeBytesAreRemovedAnywhereIncludingAcrossChunks) {
    struct Case {
        const char *what;
        // Offsets count in the escaped unit, with chunks of 512 bytes: 510 puts the zeros at 510
        // and 511 and the 03 at 512.
        size_t zeros_at;  // where 00 00 03 starts
    } cases[] = {
        {"inside the first chunk", 100}, {"00 00 ending a chunk, 03 starting the next", 510},
        {"00 ending a chunk", 511},      {"03 ending a chunk", 509},
        {"in the second half", 700},     {"in the third chunk", 1100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string rbsp;
        // The filler runs from 0x10 to 0xD7, so the planted 00 00 03 is the only escape sequence
        // in the unit.
        for (size_t i = 0; i < 1500; i++) rbsp += static_cast<char>(0x10 + i % 200);
        std::string unit = rbsp;
        unit[c.zeros_at] = 0;
        unit[c.zeros_at + 1] = 0;
        unit.insert(c.zeros_at + 2, 1, '\x03');
        rbsp[c.zeros_at] = 0;
        rbsp[c.zeros_at + 1] = 0;
        Reader r(unit);
        std::string got;
        for (size_t i = 0; i < rbsp.size(); i++) got += static_cast<char>(avcdec_read_bits(&r.br, 8));
        EXPECT_EQ(got, rbsp);
        // Using up the last bit does not raise the flag; only a read that wants more does.
        EXPECT_EQ(r.br.end_reached, 0);
        // Past the end: zeros.
        EXPECT_EQ(avcdec_read_bits(&r.br, 32), 0u);
        EXPECT_EQ(r.br.end_reached, 1);
    }
}

TEST(AvcBits, ExpGolombCodesReadBack) {
    AvcWriter w;
    // The largest value, 2^28 - 2, has a prefix of 27 zeros, one below the 28 at which the search
    // stops.
    const uint32_t ues[] = {0, 1, 2, 3, 7, 8, 254, 255, 65535, 1u << 20, (1u << 28) - 2};
    const int32_t ses[] = {0, 1, -1, 2, -2, 127, -128, 32767, -32768};
    for (uint32_t v : ues) w.ue(v);
    for (int32_t v : ses) w.se(v);
    w.bits(0x5, 3);
    w.bit(0);  // te with range 1: inverted bit
    w.ue(6);   // te with range 7
    w.bits(0xABCDEF01, 32);
    w.trailing();
    // Dropping the NAL header byte makes the first code start at bit 0.
    Reader r(w.nal(0, 1).substr(1));
    for (uint32_t v : ues) EXPECT_EQ(avcdec_read_ue(&r.br), v);
    for (int32_t v : ses) EXPECT_EQ(avcdec_read_se(&r.br), v);
    EXPECT_EQ(avcdec_peek_bits(&r.br, 3), 5u);
    EXPECT_EQ(avcdec_read_bits(&r.br, 3), 5u);
    EXPECT_EQ(avcdec_read_te(&r.br, 1), 1u);
    EXPECT_EQ(avcdec_read_te(&r.br, 7), 6u);
    EXPECT_EQ(avcdec_peek_bits(&r.br, 32), 0xABCDEF01u);
    EXPECT_EQ(avcdec_read_bits(&r.br, 32), 0xABCDEF01u);
}

TEST(AvcBits, AlignmentAndBitsLeftCountFromTheUnitStart) {
    Reader r(std::string("\x12\x34\x56", 3));
    EXPECT_EQ(avcdec_bits_aligned(&r.br), 1);
    EXPECT_EQ(avcdec_read_bits(&r.br, 3), 0u);
    EXPECT_EQ(avcdec_bits_aligned(&r.br), 0);
    EXPECT_EQ(avcdec_bits_left(&r.br), 21);
    // Drops the five unread bits of 0x12, so the next read starts at 0x34.
    avcdec_skip_rest(&r.br);
    EXPECT_EQ(avcdec_bits_aligned(&r.br), 1);
    EXPECT_EQ(avcdec_read_bits(&r.br, 8), 0x34u);
    EXPECT_EQ(r.br.end_reached, 0);
    EXPECT_EQ(avcdec_read_bits(&r.br, 8), 0x56u);
    EXPECT_EQ(r.br.end_reached, 0);
    EXPECT_EQ(avcdec_read_bits(&r.br, 1), 0u);
    EXPECT_EQ(r.br.end_reached, 1);
}

TEST(AvcBits, CodesPastTheEndAreBoundedZeros) {
    Reader r(std::string("\x80", 1));
    // The leading 1 is the whole code for 0; the seven zero bits after it begin the next code's
    // prefix.
    EXPECT_EQ(avcdec_read_ue(&r.br), 0u);
    // Nothing left: a 28-zero search, then 28 zero bits.
    EXPECT_EQ(avcdec_read_ue(&r.br), (1u << 28) - 1);
    EXPECT_EQ(r.br.end_reached, 1);
    EXPECT_EQ(avcdec_read_leading_zeros(&r.br), 28);
}

TEST(AvcBits, MeMapsThroughTheTableAndRefusesUnknownCodes) {
    int16_t table[48];
    // The table is reversed so that returning the code number unmapped would fail.
    for (int i = 0; i < 48; i++) table[i] = static_cast<int16_t>(47 - i);
    AvcWriter w;
    w.ue(0);
    w.ue(47);
    w.ue(48);
    w.trailing();
    Reader r(w.nal(0, 1).substr(1));
    EXPECT_EQ(avcdec_read_me(&r.br, table), 47);
    EXPECT_EQ(avcdec_read_me(&r.br, table), 0);
    // Code 48 is one past the table's last index; 0 is a valid entry, so refusal needs a negative
    // value.
    EXPECT_EQ(avcdec_read_me(&r.br, table), -1);
}
