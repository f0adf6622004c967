/*
 * Drives the main run loop by hand on one thread, with a manual clock in place of waiting. The
 * fixture installs the clock and empties the loop around each test; a test then queues calls or
 * timers and moves time on, and each move also drains the loop. What ran is read from counters and
 * from reference counts, which show who keeps a target alive.
 */
#include "platform/foundation/run_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/ns_timer.h"
#include "platform/system/clock.h"

namespace {

class Target : public ns::Object {
  public:
    void tick(ns::Object *timer) {
        ticks++;
        // The cast is unchecked, so this selector suits only senders that pass an NSTimer, as the
        // timers below do with themselves.
        last_timer = static_cast<ns::NSTimer *>(timer);
        if (last_timer->userInfo()) saw_info = true;
    }
    void ping() { pings++; }
    int ticks = 0, pings = 0;
    bool saw_info = false;
    ns::NSTimer *last_timer = nullptr;
};

class RunLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_set_clock(&clock);
        ns::RunLoop::main().reset();
    }
    void TearDown() override {
        ns::RunLoop::main().reset();
        platform_set_clock(nullptr);
    }
    // The clock makes its whole jump before the loop runs, so a timer due midway is seen late;
    // separate firings need separate steps.
    void advance(double seconds) {
        clock.advance_us(static_cast<uint64_t>(seconds * 1e6));
        ns::RunLoop::main().drain();
    }
    ManualClock clock{1000000};
};

}  // namespace

TEST_F(RunLoopTest, WaitingCallsOnTheMainThreadRunInline) {
    bool ran = false;
    // Queued instead, this would wait for a turn that the blocked thread itself has to run.
    ns::RunLoop::main().postAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);

    auto target = ns::make<Target>();
    target->performSelectorOnMainThread_withObject_waitUntilDone(SEL_OF(Target, ping), nullptr, true);
    EXPECT_EQ(target->pings, 1);
    target->performSelectorOnMainThread_withObject_waitUntilDone(SEL_OF(Target, ping), nullptr, false);
    EXPECT_EQ(target->pings, 1) << "a call that does not wait runs on a later turn";
    // The queued call keeps its receiver alive.
    Target *raw = target.get();
    // One reference is held by target and one by the queued call, which lets go once it has run.
    EXPECT_EQ(raw->retainCount(), 2);
    ns::RunLoop::main().drain();
    EXPECT_EQ(raw->pings, 2);
    EXPECT_EQ(raw->retainCount(), 1);
}

TEST_F(RunLoopTest, TimersFireOnTheManualClock) {
    std::vector<int> fired;
    ns::RunLoop::main().addTimer(1.0, true, [&] { fired.push_back(1); });
    ns::RunLoop::main().addTimer(0.1, false, [&] { fired.push_back(2); });
    uint64_t cancelled = ns::RunLoop::main().addTimer(0.5, true, [&] { fired.push_back(3); });
    ns::RunLoop::main().cancelTimer(cancelled);
    advance(0.05);
    EXPECT_TRUE(fired.empty());
    advance(0.05);
    advance(0.9);
    EXPECT_EQ(fired, (std::vector<int>{2, 1}));
    // The clock goes from 1.0 s to 4.5 s, passing 2, 3 and 4 s, yet one call results. The next is
    // due at 5.5 s, so 5.0 s brings nothing.
    advance(3.5);  // missed firings are not made up
    EXPECT_EQ(fired, (std::vector<int>{2, 1, 1}));
    advance(0.5);
    EXPECT_EQ(fired, (std::vector<int>{2, 1, 1})) << "the next firing is a whole interval after the late one";
    advance(0.5);
    EXPECT_EQ(fired, (std::vector<int>{2, 1, 1, 1}));
}

TEST_F(RunLoopTest, ATimerRetainsItsTargetUntilInvalidated) {
    auto target = ns::make<Target>();
    auto info = ns::make<Target>();
    auto repeating = ns::NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        1.0, target.get(), SEL_OF(Target, tick), info.get(), true);
    EXPECT_EQ(target->retainCount(), 2);
    Target *raw = target.get();
    target = nullptr;  // the screen goes away, its timer keeps it
    advance(1.0);
    advance(1.0);
    EXPECT_EQ(raw->ticks, 2);
    EXPECT_TRUE(raw->saw_info);
    EXPECT_EQ(raw->last_timer, repeating.get());
    // Takes a reference back while the timer still holds the only one; without it invalidate()
    // would destroy the target and leave raw dangling.
    target = raw;
    repeating->invalidate();
    EXPECT_FALSE(repeating->isValid());
    EXPECT_EQ(target->retainCount(), 1);
    advance(1.0);
    EXPECT_EQ(target->ticks, 2);

    auto once = ns::NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        0.1, target.get(), SEL_OF(Target, tick), nullptr, false);
    advance(0.1);
    advance(0.1);
    EXPECT_EQ(target->ticks, 3);
    EXPECT_FALSE(once->isValid());
    EXPECT_EQ(target->retainCount(), 1) << "a fired one-shot timer lets its target go";
}

// A stop asked for and not yet taken by run() leaves runUntil() waiting as before (a script's
// wait after the home button spun a core for the rest of its seconds); run() still takes it.
TEST_F(RunLoopTest, RunUntilSleepsThroughAPendingStop) {
    ns::RunLoop::main().stop();
    int checks = 0;
    EXPECT_FALSE(ns::RunLoop::main().runUntil(
        [&] {
            checks++;
            return false;
        },
        0.3));
    // A sleeping loop looks every 10 ms or so; a spinning one thousands of times.
    EXPECT_LT(checks, 100);
    // Returns because the stop is still pending; had runUntil() used it up, the test would hang
    // here.
    ns::RunLoop::main().run();
}
