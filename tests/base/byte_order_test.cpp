/*
 * Checks the fixed-width little- and big-endian readers against known bytes, and the writers by
 * reading back what they wrote.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

TEST(ByteOrder, ReadersAssembleTheBytesInTheirOrder) {
    // Several bytes have their top bit set, so a reader that sign-extended them would give a wrong
    // number.
    const uint8_t bytes[8] = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0xF8};
    EXPECT_EQ(read_le16(bytes), 0x8201u);
    EXPECT_EQ(read_le32(bytes), 0x84038201u);
    EXPECT_EQ(read_le64(bytes), 0xF807860584038201ull);
    EXPECT_EQ(read_be16(bytes), 0x0182u);
    EXPECT_EQ(read_be32(bytes), 0x01820384u);
    EXPECT_EQ(read_be64(bytes), 0x01820384058607F8ull);
}

TEST(ByteOrder, WritersAreTheReadersInverse) {
    uint8_t le[4] = {}, be[4] = {};
    write_le16(le, 0xBEEF);
    EXPECT_EQ(read_le16(le), 0xBEEFu);
    write_le32(le, 0xFEEDF00D);
    write_be32(be, 0xFEEDF00D);
    EXPECT_EQ(read_le32(le), 0xFEEDF00Du);
    EXPECT_EQ(read_be32(be), 0xFEEDF00Du);
    // The two orders mirror each other: 0x0D comes first in le and last in be.
    EXPECT_EQ(le[0], be[3]);
    uint8_t le64[8] = {};
    write_le64(le64, 0x0123456789ABCDEFull);
    EXPECT_EQ(read_le64(le64), 0x0123456789ABCDEFull);
}
