#pragma once
// NSTimer on the main run loop. A scheduled timer retains its target and user info until it is
// invalidated, or has fired when it does not repeat; screens rely on that to stay alive.

#include <cstdint>

#include "platform/foundation/ns_object.h"

namespace ns {

class NSTimer : public Object {
  public:
    // The selector is sent to the target with the timer as its argument. Main thread only.
    static Ref<NSTimer> scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        double interval_s, Object *target, const Sel &selector, Object *userInfo, bool repeats);
    void invalidate();
    bool isValid() const { return valid_; }
    Object *userInfo() const { return user_info_.get(); }
    double timeInterval() const { return interval_s_; }

  private:
    NSTimer() = default;
    void fire();

    Ref<Object> target_;
    Ref<Object> user_info_;
    Sel selector_{};
    double interval_s_ = 0;
    bool repeats_ = false;
    bool valid_ = false;
    uint64_t loop_id_ = 0;
};

}  // namespace ns
