#pragma once
// The main run loop: a thread-safe queue of work for the main thread and timers on the
// platform clock. Other threads reach the screens only through it. A display backend may take
// over the waiting, so that window events and posted work wake the same loop.

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace ns {

// True on the process's main thread (the thread that ran the static initialisers).
bool isMainThread();

// Screens and views may only be touched on the main thread.
#define NS_ASSERT_MAIN_THREAD() assert(::ns::isMainThread())

// Waiting for work, supplied by a display backend: wait() returns when woken, when an event of
// the backend arrived, or after timeout_us (negative: no limit); wake() may come from any thread.
struct RunLoopWaiter {
    virtual ~RunLoopWaiter() = default;
    virtual void wait(int64_t timeout_us) = 0;
    virtual void wake() = 0;
};

class RunLoop {
  public:
    static RunLoop &main();

    // Queues work for the main thread; returns at once.
    void post(std::function<void()> work);
    // Runs the work on the main thread and returns when it has run; on the main thread it runs
    // inline. The main thread must be running the loop, or this waits for ever.
    void postAndWait(std::function<void()> work);

    // Runs what is ready: queued work and timers due on the platform clock. Waits up to
    // timeout_us for something to become ready when nothing is. True when anything ran.
    bool runOnce(int64_t timeout_us);
    // Runs until stop().
    void run();
    void stop();
    // Runs until the predicate holds (true) or timeout_s of real time passed (false), sleeping
    // while nothing is ready, a stop asked for and not yet taken by run() included.
    bool runUntil(const std::function<bool()> &done, double timeout_s);
    // Runs what is ready now, and what that posts, without waiting; the number of work items and
    // timers run.
    int drain();

    // A timer firing interval_s after now on the platform clock, then every interval_s when it
    // repeats. Returns its id.
    uint64_t addTimer(double interval_s, bool repeats, std::function<void()> fire);
    void cancelTimer(uint64_t id);

    // The backend that waits for events, or null for the loop's own waiting.
    void setWaiter(RunLoopWaiter *waiter);

    // Forgets queued work and timers (tests).
    void reset();

  private:
    struct Timer {
        uint64_t due_us;
        uint64_t interval_us;
        bool repeats;
        std::function<void()> fire;
    };

    int runReady();
    // `stop_wakes`: a stop asked for counts as ready (run() returns on it; runUntil() does not,
    // and would spin on it).
    bool anythingReady(uint64_t now_us, bool stop_wakes);
    bool runOnce(int64_t timeout_us, bool stop_wakes);
    int64_t timeUntilNextTimer(uint64_t now_us);

    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::function<void()>> queue_;
    std::map<uint64_t, Timer> timers_;
    uint64_t next_timer_id_ = 1;
    bool stopped_ = false;
    RunLoopWaiter *waiter_ = nullptr;
};

}  // namespace ns
