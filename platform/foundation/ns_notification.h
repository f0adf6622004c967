#pragma once
// NSNotificationCenter: observers by name and sender. An observer registered twice is told
// twice; a null sender matches any. Observers are not retained (the platform's rule): they
// remove themselves before they go. Main thread only.

#include <map>
#include <string>
#include <vector>

#include "platform/foundation/ns_object.h"

namespace ns {

class NSNotification : public Object {
  public:
    NSNotification(std::string name, Object *object, std::map<std::string, std::string> userInfo)
        : name_(std::move(name)), object_(object), user_info_(std::move(userInfo)) {}
    const std::string &name() const { return name_; }
    Object *object() const { return object_.get(); }
    // Empty when the sender gave none.
    const std::map<std::string, std::string> &userInfo() const { return user_info_; }

  private:
    std::string name_;
    Ref<Object> object_;
    std::map<std::string, std::string> user_info_;
};

class NSNotificationCenter {
  public:
    static NSNotificationCenter *defaultCenter();

    // The selector receives the NSNotification.
    void addObserver_selector_name_object(Object *observer, const Sel &selector, const std::string &name,
                                          Object *sender);
    // An empty name or null sender matches every registration of the observer.
    void removeObserver_name_object(Object *observer, const std::string &name, Object *sender);
    void removeObserver(Object *observer) { removeObserver_name_object(observer, "", nullptr); }
    void postNotificationName_object_userInfo(const std::string &name, Object *sender,
                                              const std::map<std::string, std::string> &userInfo = {});
    void postNotification(NSNotification *notification);

    // Forgets every observer (tests).
    void reset();

  private:
    struct Entry {
        Object *observer;
        Sel selector;
        std::string name;
        Object *sender;
        uint64_t id;
    };
    std::vector<Entry> entries_;
    uint64_t next_id_ = 1;
};

}  // namespace ns
