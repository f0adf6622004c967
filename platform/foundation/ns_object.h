#pragma once
// The root of the platform's object model: an intrusive retain count, the strong reference
// that holds it, and selectors as values. Delegates and data sources stay raw pointers, as the
// platform never retains them.

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ns {

struct Sel;

class Object {
  public:
    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    void retain() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // The last release destroys the object; the destructor plays the part of dealloc.
    void release() const {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int retainCount() const { return count_.load(std::memory_order_relaxed); }

    // Runs the selector with the argument on the main thread; receiver and argument stay
    // retained until it has run. From the main thread itself a waiting call runs at once.
    void performSelectorOnMainThread_withObject_waitUntilDone(const Sel &selector, Object *argument,
                                                              bool wait);

  protected:
    virtual ~Object() = default;

  private:
    mutable std::atomic<int> count_{1};  // a new object belongs to its creator
};

// A strong reference. Built from a raw pointer it retains; `adopt` takes over the creator's count.
template <typename T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T *object) : ptr_(object) {
        if (ptr_) ptr_->retain();
    }
    Ref(const Ref &other) : Ref(other.ptr_) {}
    Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(const Ref<U> &other) : Ref(other.get()) {}
    ~Ref() {
        if (ptr_) ptr_->release();
    }
    Ref &operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    static Ref adopt(T *object) {
        Ref ref;
        ref.ptr_ = object;
        return ref;
    }

    T *get() const { return ptr_; }
    T *operator->() const { return ptr_; }
    T &operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    friend bool operator==(const Ref &a, const Ref &b) { return a.ptr_ == b.ptr_; }
    friend bool operator==(const Ref &a, const T *b) { return a.ptr_ == b; }

  private:
    T *ptr_ = nullptr;
};

// alloc + init: the new object's only reference.
template <typename T, typename... Args>
Ref<T> make(Args &&...args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// A selector as a value: its name, and how to send it to a receiver with one object argument.
struct Sel {
    const char *name;
    void (*send)(Object *receiver, Object *argument);
};

namespace detail {
template <typename Class, typename Method>
void send_selector(Object *receiver, Object *argument, Method method) {
    Class *self = static_cast<Class *>(receiver);
    if constexpr (std::is_invocable_v<Method, Class *, Object *>) {
        (self->*method)(argument);
    } else {
        (void)argument;
        (self->*method)();
    }
}
}  // namespace detail

// Messaging that may meet nil: sending to a null receiver does nothing and answers a zero
// value, as the platform's runtime does.
template <typename T, typename R, typename... P, typename... A>
R send(T *receiver, R (T::*method)(P...), A &&...args) {
    if (!receiver) return R();
    return (receiver->*method)(std::forward<A>(args)...);
}
template <typename T, typename R, typename... P, typename... A>
R send(const Ref<T> &receiver, R (T::*method)(P...), A &&...args) {
    return send(receiver.get(), method, std::forward<A>(args)...);
}

}  // namespace ns

// The selector of a member function taking no argument or one object.
#define SEL_OF(Class, method)                                                              \
    (::ns::Sel{#method, [](::ns::Object *receiver, ::ns::Object *argument) {               \
                   ::ns::detail::send_selector<Class>(receiver, argument, &Class::method); \
               }})
