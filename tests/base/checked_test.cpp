#include "base/checked.h"

#include <gtest/gtest.h>

TEST(Checked, ArithmeticReportsOverflow) {
    uint32_t u32;
    EXPECT_TRUE(checked_add(0xFFFFFFF0u, 15u, &u32));
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_FALSE(checked_add(0xFFFFFFF0u, 16u, &u32));
    int32_t i32;
    EXPECT_FALSE(checked_add(INT32_MAX, 8, &i32));
    EXPECT_FALSE(checked_mul(65536, 65536, &i32));
    int64_t i64;
    EXPECT_TRUE(checked_mul(65536, 65536, &i64));
    EXPECT_EQ(i64, 1ll << 32);
}

TEST(Checked, RangesAndAllocationCaps) {
    EXPECT_TRUE(range_fits(10, 0, 10));
    EXPECT_TRUE(range_fits(10, 10, 0));
    EXPECT_FALSE(range_fits(10, 11, 0));
    EXPECT_FALSE(range_fits(10, 2, 9));
    EXPECT_FALSE(range_fits(10, 2, UINT64_MAX));
    EXPECT_TRUE(alloc_size_ok(0));
    EXPECT_TRUE(alloc_size_ok(max_untrusted_alloc));
    EXPECT_FALSE(alloc_size_ok(max_untrusted_alloc + 1));
    EXPECT_FALSE(alloc_size_ok(-1));
    EXPECT_FALSE(alloc_size_ok(int64_t{-5}));
}
