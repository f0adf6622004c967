/*
 * Wraps a selector call in a closure for the main run loop, then either waits for it or just
 * queues it.
 */
#include "platform/foundation/ns_object.h"

#include "platform/foundation/run_loop.h"

namespace ns {

void Object::performSelectorOnMainThread_withObject_waitUntilDone(const Sel &selector, Object *argument,
                                                                  bool wait) {
    // The closure holds its own references because a queued call can outlive the caller's.
    auto send = [receiver = Ref<Object>(this), held = Ref<Object>(argument), selector] {
        selector.send(receiver.get(), held.get());
    };
    if (wait) {
        RunLoop::main().postAndWait(send);
    } else {
        RunLoop::main().post(send);
    }
}

}  // namespace ns
