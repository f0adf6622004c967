#include "platform/foundation/ns_timer.h"

#include "platform/foundation/run_loop.h"

namespace ns {

Ref<NSTimer> NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
    double interval_s, Object *target, const Sel &selector, Object *userInfo, bool repeats) {
    NS_ASSERT_MAIN_THREAD();
    Ref<NSTimer> timer = Ref<NSTimer>::adopt(new NSTimer());
    timer->target_ = target;
    timer->user_info_ = userInfo;
    timer->selector_ = selector;
    timer->interval_s_ = interval_s;
    timer->repeats_ = repeats;
    timer->valid_ = true;
    // The run loop's entry keeps the timer alive while it is scheduled.
    timer->loop_id_ = RunLoop::main().addTimer(interval_s, repeats, [held = timer] { held->fire(); });
    return timer;
}

void NSTimer::fire() {
    if (!valid_) return;
    Ref<NSTimer> self(this);  // the selector may invalidate the timer and drop the loop's reference
    Ref<Object> target = target_;
    selector_.send(target.get(), this);
    if (!repeats_) invalidate();
}

void NSTimer::invalidate() {
    NS_ASSERT_MAIN_THREAD();
    if (!valid_) return;
    valid_ = false;
    target_ = nullptr;
    user_info_ = nullptr;
    RunLoop::main().cancelTimer(loop_id_);
}

}  // namespace ns
