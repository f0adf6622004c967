/*
 * Checks microsecond readings, sleeps and elapsed seconds against a manual clock that the fixture
 * installs before a test and takes out afterwards, then once on the real clock without the
 * fixture.
 */
#include "platform/system/timer.h"

#include <gtest/gtest.h>

#include "platform/system/clock.h"

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override { platform_set_clock(&clock); }
    void TearDown() override { platform_set_clock(nullptr); }
    ManualClock clock{1000};
};

TEST_F(TimerTest, SleepAdvancesTheManualClock) {
    uint32_t before = timer_now_us();
    EXPECT_EQ(timer_sleep_us(2500), 0);
    EXPECT_EQ(timer_now_us() - before, 2500u);
}

TEST_F(TimerTest, ElapsedResetsItsReferenceOnEveryCall) {
    timer_start();
    clock.advance_us(40000);
    EXPECT_FLOAT_EQ(timer_elapsed_s(), 0.04f);
    EXPECT_FLOAT_EQ(timer_elapsed_s(), 0.0f);
    clock.advance_us(1500000);
    EXPECT_FLOAT_EQ(timer_elapsed_s(), 1.5f);
}

TEST_F(TimerTest, DifferencesHoldAcrossTheThirtyTwoBitWrap) {
    // The low 32 bits start at 4294967195, so 300 more wraps them to 199; the later reading is
    // smaller, yet unsigned subtraction still gives 300.
    clock.set_us(0xFFFFFFFFull - 100);
    timer_start();
    uint32_t before = timer_now_us();
    clock.advance_us(300);
    EXPECT_EQ(static_cast<uint32_t>(timer_now_us() - before), 300u);
    EXPECT_LT(timer_now_us(), before);
    EXPECT_NEAR(timer_elapsed_s(), 0.0003f, 1e-7);
}

TEST(RealTimer, SleepWaitsAtLeastItsTime) {
    timer_start();
    timer_sleep_us(20000);
    float elapsed = timer_elapsed_s();
    EXPECT_GE(elapsed, 0.019f);
    EXPECT_LT(elapsed, 2.0f);
}
