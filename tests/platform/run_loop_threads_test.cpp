/*
 * Sends work from a second thread to the main run loop and checks its order and the thread it runs
 * on. The main thread must keep turning the loop while the worker lives, since the worker blocks
 * in its waiting calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/foundation/ns_object.h"
#include "platform/foundation/run_loop.h"

namespace {

class Counter : public ns::Object {
  public:
    void bump() { count++, on_main = on_main && ns::isMainThread(); }
    int count = 0;  // main thread only
    bool on_main = true;
};

}  // namespace

TEST(RunLoopThreads, OtherThreadsReachTheMainThreadInOrder) {
    ns::RunLoop &loop = ns::RunLoop::main();
    loop.reset();
    std::vector<int> order;  // touched on the main thread only
    bool all_on_main = true;
    auto counter = ns::make<Counter>();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_FALSE(ns::isMainThread());
        for (int i = 0; i < 50; i++) {
            // i is copied because the loop variable has moved on, or is gone, by the time the main
            // thread runs this.
            loop.post([&, i] {
                order.push_back(i);
                all_on_main = all_on_main && ns::isMainThread();
            });
        }
        int seen = -1;
        // Waiting runs after everything posted before it.
        loop.postAndWait([&] { seen = static_cast<int>(order.size()); });
        EXPECT_EQ(seen, 50);
        // Even i waits and odd i only queues, mixing both kinds; with the waiting call after the
        // loop that makes 21 bumps.
        for (int i = 0; i < 20; i++) {
            counter->performSelectorOnMainThread_withObject_waitUntilDone(SEL_OF(Counter, bump), nullptr,
                                                                          i % 2 == 0);
        }
        counter->performSelectorOnMainThread_withObject_waitUntilDone(SEL_OF(Counter, bump), nullptr, true);
        done = true;
    });
    // Comes before join(): joining first would leave each thread waiting for the other.
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, 20));
    worker.join();
    loop.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; i++) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(all_on_main);
    EXPECT_EQ(counter->count, 21);
    EXPECT_TRUE(counter->on_main);
}

TEST(RunLoopThreads, StopFromAnotherThreadEndsRun) {
    ns::RunLoop &loop = ns::RunLoop::main();
    loop.reset();
    bool ran = false;
    std::thread worker([&] {
        // Completes only once run() has taken the work, so ran is set before the stop is asked
        // for.
        loop.postAndWait([&] { ran = true; });
        loop.stop();
    });
    loop.run();
    worker.join();
    EXPECT_TRUE(ran);
}
