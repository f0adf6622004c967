/*
 * Holds the registrations in one vector, in the order they were made, and delivers a notification
 * by calling the matching selectors one after another before the post returns. Ids from next_id_
 * identify entries, so a post can find them again after its observers have changed the vector.
 */
#include "platform/foundation/ns_notification.h"

#include <algorithm>

#include "platform/foundation/run_loop.h"

namespace ns {

NSNotificationCenter *NSNotificationCenter::defaultCenter() {
    static NSNotificationCenter center;
    return &center;
}

void NSNotificationCenter::addObserver_selector_name_object(Object *observer, const Sel &selector,
                                                            const std::string &name, Object *sender) {
    NS_ASSERT_MAIN_THREAD();
    if (!observer) return;
    entries_.push_back({observer, selector, name, sender, next_id_++});
}

void NSNotificationCenter::removeObserver_name_object(Object *observer, const std::string &name,
                                                      Object *sender) {
    NS_ASSERT_MAIN_THREAD();
    // A given name must match exactly: removing "A" leaves the same observer's empty-name
    // registration in place.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry &e) {
                                      return e.observer == observer && (name.empty() || e.name == name) &&
                                             (!sender || e.sender == sender);
                                  }),
                   entries_.end());
}

void NSNotificationCenter::postNotification(NSNotification *notification) {
    NS_ASSERT_MAIN_THREAD();
    if (!notification) return;
    // Keeps the notification alive if an observer drops the last other reference to it.
    Ref<NSNotification> keep(notification);
    // Observers may register or leave while being told: walk the ids of the moment, and skip
    // any entry removed meanwhile.
    std::vector<uint64_t> ids;
    for (const Entry &e : entries_) {
        if ((e.name.empty() || e.name == notification->name()) &&
            (!e.sender || e.sender == notification->object()))
            ids.push_back(e.id);
    }
    // With ids 1, 2 and 3, if the first observer removes the second, 2 is not found and 3 is still
    // told. An entry added meanwhile waits for the next post.
    for (uint64_t id : ids) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry &e) { return e.id == id; });
        if (it == entries_.end()) continue;
        // Copied because the selector may change entries_, which would leave the iterator
        // dangling.
        Entry entry = *it;
        // Keeps an observer alive until its own call returns, even if it is released inside it.
        Ref<Object> observer(entry.observer);
        entry.selector.send(observer.get(), notification);
    }
}

void NSNotificationCenter::postNotificationName_object_userInfo(
    const std::string &name, Object *sender, const std::map<std::string, std::string> &userInfo) {
    auto note = make<NSNotification>(name, sender, userInfo);
    postNotification(note.get());
}

void NSNotificationCenter::reset() {
    // next_id_ runs on, so a post in progress cannot mistake a new entry for an old one.
    entries_.clear();
}

}  // namespace ns
