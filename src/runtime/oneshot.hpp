// One-shot reply channels: one value, sent once from any thread, to one receiver that a task
// awaits or a plain thread waits on. A sender dropped unsent wakes the receiver as closed; a
// value sent after the receiver is gone comes back to the sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/detail/parking.hpp"
#include "runtime/task.hpp"

namespace velno::runtime {

enum class RecvError : std::uint8_t {
  closed,     // the sender was dropped without sending
  timed_out,  // only from Receiver::wait_for; the receiver can wait again
};

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable settled_cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::optional<ParkingLot::Ticket> waiter;  // the task awaiting the value, if any

  bool settled() const { return value.has_value() || sender_gone; }

  // Called with the lock held; the caller wakes the returned waiter after unlocking.
  std::optional<ParkingLot::Ticket> settle_locked() {
    settled_cv.notify_all();
    return std::exchange(waiter, std::nullopt);
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) : state_{std::move(state)} {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  /// Any thread; one value per channel. Wakes the receiver. When the receiver is gone, or this
  /// sender has already sent, `value` comes back as the error.
  tl::expected<void, T> send(T value) {
    const auto state = std::exchange(state_, nullptr);
    if (!state) return tl::unexpected<T>{std::move(value)};
    std::optional<detail::ParkingLot::Ticket> waiter;
    {
      std::lock_guard lock{state->mutex};
      if (state->receiver_gone) return tl::unexpected<T>{std::move(value)};
      state->value.emplace(std::move(value));
      waiter = state->settle_locked();
    }
    if (waiter) waiter->wake();
    return {};
  }

 private:
  void close() {
    const auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::optional<detail::ParkingLot::Ticket> waiter;
    {
      std::lock_guard lock{state->mutex};
      state->sender_gone = true;
      waiter = state->settle_locked();
    }
    if (waiter) waiter->wake();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class Receiver {
 public:
  using Outcome = tl::expected<T, RecvError>;

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) : state_{std::move(state)} {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  /// From a task on a runtime's worker; consumes the receiver. The task resumes on its own
  /// executor, never on the sender's thread. Never `timed_out`.
  Task<Outcome> receive() && { return receive_in_task(std::move(*this)); }

  /// Plain threads only (it blocks; never on a runtime worker). Waits until a value arrives or
  /// the sender is dropped, then the receiver is used up.
  Outcome wait() {
    if (!state_) return tl::unexpected{RecvError::closed};
    std::unique_lock lock{state_->mutex};
    state_->settled_cv.wait(lock, [&] { return state_->settled(); });
    return take_locked(lock);
  }

  /// As wait(), but gives up after `timeout` with `timed_out`, leaving the receiver usable.
  Outcome wait_for(std::chrono::nanoseconds timeout) {
    if (!state_) return tl::unexpected{RecvError::closed};
    std::unique_lock lock{state_->mutex};
    if (!state_->settled_cv.wait_for(lock, timeout, [&] { return state_->settled(); })) {
      return tl::unexpected{RecvError::timed_out};
    }
    return take_locked(lock);
  }

 private:
  static Task<Outcome> receive_in_task(Receiver self) {
    if (!self.state_) co_return tl::unexpected{RecvError::closed};
    detail::OneshotState<T>& state = *self.state_;
    // Named, not written inside the co_await: see the g++ 12 note in runtime/task.hpp.
    auto park_until_settled = [&state](auto handler) {
      std::unique_lock lock{state.mutex};
      if (state.settled()) {
        lock.unlock();
        asio::post(std::move(handler));
        return;
      }
      const auto executor = asio::get_associated_executor(handler);
      state.waiter = detail::ParkingLot::of(executor)->park(std::move(handler));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(park_until_settled),
                                                                          asio::use_awaitable);
    std::unique_lock lock{state.mutex};
    co_return self.take_locked(lock);
  }

  Outcome take_locked(std::unique_lock<std::mutex>& lock) {
    std::optional<T> value = std::exchange(state_->value, std::nullopt);
    state_->receiver_gone = true;
    lock.unlock();
    state_.reset();
    if (!value) return tl::unexpected{RecvError::closed};
    return Outcome{std::move(*value)};
  }

  void release() {
    const auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::lock_guard lock{state->mutex};
    state->receiver_gone = true;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct Oneshot {
  Sender<T> sender;
  Receiver<T> receiver;
};

/// Any thread. A fresh channel; hand the sender to whoever answers.
template <class T>
Oneshot<T> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return Oneshot<T>{Sender<T>{state}, Receiver<T>{state}};
}

}  // namespace velno::runtime
