/*
 * Checks that fourcc() gives the number a little-endian read of the same four file bytes would
 * give.
 */
#include "base/fourcc.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"

TEST(FourCC, FirstCharacterInTheLowestByteAsInTheFile) {
    const uint8_t file_bytes[4] = {'Y', 'V', '1', '2'};
    EXPECT_EQ(fourcc("YV12"), read_le32(file_bytes));
    // Bytes above 0x7F stay unsigned.
    EXPECT_EQ(fourcc("\xA9nam"), 0x6D616EA9u);
}

TEST(FourCC, KnownCodes) {
    // 'D' is 0x44 and lands in the lowest byte, 'X' is 0x58 in the highest.
    EXPECT_EQ(fourcc("DIVX"), 0x58564944u);
    EXPECT_EQ(fourcc("MP3 "), 0x2033504du);
    EXPECT_EQ(fourcc("\xff\x01\x02\x80"), 0x800201ffu);
}
