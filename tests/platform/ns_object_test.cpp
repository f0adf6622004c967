/*
 * Counts references and destructor calls to pin down when an ns::Object dies, then sends selectors
 * to one. Both tests share a small class whose destructor adds to a counter owned by the test.
 */
#include "platform/foundation/ns_object.h"

#include <gtest/gtest.h>

namespace {

class Tracked : public ns::Object {
  public:
    explicit Tracked(int *destroyed) : destroyed_(destroyed) {}
    void ping() { pings++; }
    void take(ns::Object *argument) { last_argument = argument; }
    int pings = 0;
    ns::Object *last_argument = nullptr;

  private:
    // Private, so outside code cannot delete a Tracked directly or put one on the stack; the
    // counter is declared before the references because this still writes to it.
    ~Tracked() override { (*destroyed_)++; }
    int *destroyed_;
};

}  // namespace

TEST(NsObject, TheLastReferenceDestroysTheObject) {
    int destroyed = 0;
    ns::Ref<Tracked> first = ns::make<Tracked>(&destroyed);
    EXPECT_EQ(first->retainCount(), 1);
    {
        ns::Ref<Tracked> second = first;       // retains
        ns::Ref<ns::Object> as_base = second;  // retains through the base
        ns::Ref<Tracked> raw(first.get());     // a raw pointer retains too
        EXPECT_EQ(first->retainCount(), 4);
        ns::Ref<Tracked> moved = std::move(second);  // moves do not
        EXPECT_EQ(first->retainCount(), 4);
    }
    EXPECT_EQ(first->retainCount(), 1);
    first = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(NsObject, SelectorsSendWithAndWithoutTheirArgument) {
    int destroyed = 0;
    auto target = ns::make<Tracked>(&destroyed);
    auto argument = ns::make<Tracked>(&destroyed);
    ns::Sel ping = SEL_OF(Tracked, ping), take = SEL_OF(Tracked, take);
    EXPECT_STREQ(ping.name, "ping");
    // ping has no parameter, so the argument offered here is dropped.
    ping.send(target.get(), argument.get());
    take.send(target.get(), argument.get());
    EXPECT_EQ(target->pings, 1);
    EXPECT_EQ(target->last_argument, argument.get());
}
