/*
 * Checks the guards for numbers that may leave their type or their buffer: sums and products that
 * report overflow, range and allocation tests, and a cast from floating point that stops at the
 * bounds.
 */
#include "base/checked.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

TEST(Checked, ArithmeticReportsOverflow) {
    uint32_t u32;
    EXPECT_TRUE(checked_add(0xFFFFFFF0u, 15u, &u32));
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    // 0xFFFFFFF0 + 15 is exactly the largest uint32_t; one more would wrap to 0.
    EXPECT_FALSE(checked_add(0xFFFFFFF0u, 16u, &u32));
    int32_t i32;
    EXPECT_FALSE(checked_add(INT32_MAX, 8, &i32));
    // The result type decides: 65536 * 65536 is 2^32, too large for int32_t but fine for int64_t
    // below.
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
    // 2 + UINT64_MAX wraps to 1, so a plain comparison of the sum with 10 would accept this range.
    EXPECT_FALSE(range_fits(10, 2, UINT64_MAX));
    EXPECT_TRUE(alloc_size_ok(0));
    EXPECT_TRUE(alloc_size_ok(max_untrusted_alloc));
    EXPECT_FALSE(alloc_size_ok(max_untrusted_alloc + 1));
    EXPECT_FALSE(alloc_size_ok(-1));
    EXPECT_FALSE(alloc_size_ok(int64_t{-5}));
}

TEST(Checked, SaturateCastTruncatesAndHoldsAtTheBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int as_int;
        int64_t as_i64;
        uint64_t as_u64;
    };
    // The fraction is cut toward zero and NaN becomes 0. 9.3e18 lies between INT64_MAX and
    // UINT64_MAX, so it is clamped for int64_t and kept for uint64_t.
    const Case cases[] = {
        {0.0, 0, 0, 0},
        {2.9, 2, 2, 2},
        {-2.9, -2, -2, 0},
        {nan, 0, 0, 0},
        {inf, INT_MAX, INT64_MAX, UINT64_MAX},
        {-inf, INT_MIN, INT64_MIN, 0},
        {2147483647.5, INT_MAX, 2147483647, 2147483647},
        {-2147483648.5, INT_MIN, -2147483648, 0},
        {9.3e18, INT_MAX, INT64_MAX, 9300000000000000000u},
        {-9.3e18, INT_MIN, INT64_MIN, 0},
        {1.9e19, INT_MAX, INT64_MAX, UINT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturate_cast<int>(c.value), c.as_int);
        EXPECT_EQ(saturate_cast<int64_t>(c.value), c.as_i64);
        EXPECT_EQ(saturate_cast<uint64_t>(c.value), c.as_u64);
    }
    // A float bound rounds up to 2^31; the largest float below it still converts.
    EXPECT_EQ(saturate_cast<int>(2147483520.0f), 2147483520);
    EXPECT_EQ(saturate_cast<int>(2147483648.0f), INT_MAX);
    EXPECT_EQ(saturate_cast<int64_t>(std::numeric_limits<float>::quiet_NaN()), 0);
}
