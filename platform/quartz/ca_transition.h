#pragma once
// CATransition and CAMediaTimingFunction as the screens set them up. Nothing on this machine
// animates: a layer shows the end state at once and keeps the transition under its key.

#include <string>

#include "platform/foundation/ns_object.h"

namespace ca {

extern const char *const kCATransitionFade;
extern const char *const kCATransitionReveal;
extern const char *const kCATransitionPush;
extern const char *const kCATransitionFromLeft;
extern const char *const kCATransitionFromRight;
extern const char *const kCAMediaTimingFunctionLinear;

class CAMediaTimingFunction : public ns::Object {
  public:
    static ns::Ref<CAMediaTimingFunction> functionWithName(const std::string &name) {
        return ns::make<CAMediaTimingFunction>(name);
    }
    explicit CAMediaTimingFunction(std::string name) : name_(std::move(name)) {}
    const std::string &name() const { return name_; }

  private:
    std::string name_;
};

class CATransition : public ns::Object {
  public:
    static ns::Ref<CATransition> animation() { return ns::make<CATransition>(); }
    std::string type, subtype;
    double duration = 0.25;
    ns::Ref<CAMediaTimingFunction> timingFunction;
    ns::Object *delegate = nullptr;  // not retained; never called, as nothing animates
};

}  // namespace ca
