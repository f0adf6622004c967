/*
 * Runs posted work and timers on the main thread. post() fills the queue under the mutex and wakes
 * the loop; runOnce() sleeps while nothing is ready, then runReady() takes the queue and fires due
 * timers with the mutex released, so that work may itself post, add or cancel. The sleep is on the
 * condition variable, or in the RunLoopWaiter when one is set. Timers go by the platform clock,
 * while runUntil() measures its limit on the steady clock.
 */
#include "platform/foundation/run_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/system/clock.h"

namespace ns {

namespace {
// Static initialisers run on the process's main thread before main().
const std::thread::id main_thread_id = std::this_thread::get_id();

uint64_t now_us() {
    return platform_clock().now_us();
}
}  // namespace

bool isMainThread() {
    return std::this_thread::get_id() == main_thread_id;
}

RunLoop &RunLoop::main() {
    static RunLoop loop;
    return loop;
}

void RunLoop::post(std::function<void()> work) {
    RunLoopWaiter *waiter;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        // Read under the lock but woken after it, so that wake() may take locks of its own.
        waiter = waiter_;
    }
    if (waiter) {
        waiter->wake();
    } else {
        wakeup_.notify_all();
    }
}

void RunLoop::postAndWait(std::function<void()> work) {
    // Queued from the main thread, the work would wait for the very thread that is waiting for it.
    if (isMainThread()) {
        work();
        return;
    }
    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;
    post([&] {
        work();
        // Signalled under the lock, so the waiting caller cannot return and destroy the condition
        // variable while notify_all() is still using it.
        std::lock_guard lock(done_mutex);
        done = true;
        done_signal.notify_all();
    });
    std::unique_lock lock(done_mutex);
    done_signal.wait(lock, [&] { return done; });
}

// The caller holds mutex_, as for timeUntilNextTimer().
bool RunLoop::anythingReady(uint64_t now, bool stop_wakes) {
    if (!queue_.empty() || (stop_wakes && stopped_)) return true;
    for (const auto &[id, timer] : timers_) {
        if (timer.due_us <= now) return true;
    }
    return false;
}

int64_t RunLoop::timeUntilNextTimer(uint64_t now) {
    int64_t soonest = -1;
    for (const auto &[id, timer] : timers_) {
        // An overdue timer gives 0, as the unsigned difference would wrap; -1 is left to mean no
        // timer at all.
        int64_t left = timer.due_us > now ? static_cast<int64_t>(timer.due_us - now) : 0;
        if (soonest < 0 || left < soonest) soonest = left;
    }
    return soonest;
}

int RunLoop::runReady() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        // Work posted by these items waits for the next call, so a pass is finite. The items are
        // destroyed on return, after the timers have fired.
        work.swap(queue_);
    }
    int ran = 0;
    for (auto &item : work) {
        item();
        ran++;
    }
    // One timer at a time, so that a timer cancelling another is respected. A rescheduled
    // timer lies in the future, so each fires at most once per call.
    for (;;) {
        std::function<void()> fire;
        {
            std::lock_guard lock(mutex_);
            uint64_t now = now_us();
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                // Picks the earliest due; on a tie the lower id, the timer added first, wins.
                if (it->second.due_us <= now &&
                    (due == timers_.end() || it->second.due_us < due->second.due_us)) {
                    due = it;
                }
            }
            if (due == timers_.end()) break;
            // A copy, as the callback may cancel its own timer and erase the stored one while it
            // runs.
            fire = due->second.fire;
            if (due->second.repeats) {
                Timer &timer = due->second;
                // With interval 10 and due 100, firing at 105 gives 110 and keeps the rhythm;
                // firing at 135 gives 110, already past, and so 145.
                timer.due_us += timer.interval_us;
                if (timer.due_us <= now)
                    timer.due_us = now + timer.interval_us;  // missed firings are skipped
            } else {
                timers_.erase(due);
            }
        }
        fire();
        ran++;
    }
    return ran;
}

bool RunLoop::runOnce(int64_t timeout_us) {
    return runOnce(timeout_us, true);
}

bool RunLoop::runOnce(int64_t timeout_us, bool stop_wakes) {
    RunLoopWaiter *waiter = nullptr;
    int64_t wait_us = 0;
    {
        std::unique_lock lock(mutex_);
        uint64_t now = now_us();
        if (!anythingReady(now, stop_wakes)) {
            wait_us = timeout_us;
            int64_t timer_us = timeUntilNextTimer(now);
            // The nearer limit wins: a timeout of 200 with a timer in 500 waits 200, and a
            // negative timeout waits the full 500.
            if (timer_us >= 0 && (wait_us < 0 || timer_us < wait_us)) wait_us = timer_us;
            if (wait_us != 0) {
                waiter = waiter_;
                if (!waiter) {
                    auto ready = [&] { return !queue_.empty() || (stop_wakes && stopped_); };
                    if (wait_us < 0) {
                        wakeup_.wait(lock, ready);
                    } else {
                        wakeup_.wait_for(lock, std::chrono::microseconds(wait_us), ready);
                    }
                }
            }
        }
    }
    // Called without the mutex so that others can post meanwhile; a wake() that comes just before
    // wait() must therefore be remembered by the waiter.
    if (waiter) waiter->wait(wait_us);
    return runReady() > 0;
}

void RunLoop::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The stop is used up here, so one asked for before run() makes it return at once, and
            // a later run() starts afresh.
            if (stopped_) {
                stopped_ = false;
                return;
            }
        }
        runOnce(-1);
    }
}

void RunLoop::stop() {
    RunLoopWaiter *waiter;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiter = waiter_;
    }
    if (waiter) {
        waiter->wake();
    } else {
        wakeup_.notify_all();
    }
}

bool RunLoop::runUntil(const std::function<bool()> &done, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        if (done()) return true;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Sleeps at most 10 ms at a time, so that a predicate changed by something other than this
        // loop's work is noticed too.
        runOnce(std::min<int64_t>(left.count(), 10000), false);
    }
}

int RunLoop::drain() {
    // Work that ready work posts runs too; a bound keeps self-posting work from spinning for ever.
    int total = 0;
    for (int turn = 0; turn < 1000; turn++) {
        int ran = runReady();
        if (ran == 0) break;
        total += ran;
    }
    return total;
}

uint64_t RunLoop::addTimer(double interval_s, bool repeats, std::function<void()> fire) {
    // Rounded to the nearest microsecond: 0.0166667 s gives 16667. Zero or less becomes 1, which
    // keeps a new or repeated timer's due time ahead of now.
    uint64_t interval_us = interval_s > 0 ? static_cast<uint64_t>(interval_s * 1e6 + 0.5) : 0;
    if (interval_us == 0) interval_us = 1;
    RunLoopWaiter *waiter;
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_timer_id_++;
        timers_[id] = Timer{now_us() + interval_us, interval_us, repeats, std::move(fire)};
        waiter = waiter_;
    }
    // A sleeping loop must learn of the new deadline.
    if (waiter) {
        waiter->wake();
    } else {
        wakeup_.notify_all();
    }
    return id;
}

void RunLoop::cancelTimer(uint64_t id) {
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        auto found = timers_.find(id);
        // A one-shot timer that has fired is already gone, so cancelling it late does nothing.
        if (found == timers_.end()) return;
        dropped = std::move(found->second.fire);
        timers_.erase(found);
    }
    // `dropped` may hold the last reference to an object whose teardown cancels timers too.
}

void RunLoop::setWaiter(RunLoopWaiter *waiter) {
    std::lock_guard lock(mutex_);
    waiter_ = waiter;
}

void RunLoop::reset() {
    // Destroyed after the lock is released, as freeing the work may call back into the loop. Timer
    // ids are not restarted, so an old id cannot match a new timer.
    std::deque<std::function<void()>> work;
    std::map<uint64_t, Timer> timers;
    {
        std::lock_guard lock(mutex_);
        work.swap(queue_);
        timers.swap(timers_);
        stopped_ = false;
    }
}

}  // namespace ns
