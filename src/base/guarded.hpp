#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kelbo {

// A value that can be reached only while its mutex is held: lock() hands out an accessor
// that owns the lock for as long as it lives.
template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    explicit Locked(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}

    T* operator->() { return value_; }
    T& operator*() { return *value_; }

    // Releases the lock while waiting on `condition` until `ready()` holds.
    template <typename Predicate>
    void waitUntil(std::condition_variable& condition, Predicate ready) {
      condition.wait(lock_, std::move(ready));
    }

    // As above, but gives up at `deadline`; returns whether `ready()` holds.
    template <typename Clock, typename Duration, typename Predicate>
    bool waitUntil(std::condition_variable& condition,
                   std::chrono::time_point<Clock, Duration> deadline, Predicate ready) {
      return condition.wait_until(lock_, deadline, std::move(ready));
    }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace kelbo
