// A value behind a mutex that remembers when a holder failed: a guard destroyed while an
// exception unwinds marks the value poisoned, as the callers' "lock whose holder failed"
// branches expect. Locks are held only to copy or replace the value.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace velno {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_{std::move(value)} {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Guard {
   public:
    explicit Guard(Guarded& owner)
        : owner_{owner}, lock_{owner.mutex_}, exceptions_at_entry_{std::uncaught_exceptions()} {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    /// True when an earlier holder failed while holding the lock; the value is still there.
    bool was_poisoned() const { return poisoned_on_entry_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
    bool poisoned_on_entry_ = owner_.poisoned_.load();
  };

  /// Always takes the lock; ask the guard whether a previous holder failed.
  Guard lock() { return Guard{*this}; }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velno
