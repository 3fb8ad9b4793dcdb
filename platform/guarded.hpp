#pragma once
// A value and the one lock that guards it: the value is reached only through the lock.
#include <mutex>
#include <utility>

namespace lumo::platform {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Held until the returned handle goes.
  Locked lock() { return Locked(mutex_, value_); }
  T copy() {
    std::lock_guard l(mutex_);
    return value_;
  }
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard l(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace lumo::platform
