// A blocking call into the window loop: work on objects that belong to the loop's thread,
// asked for from any thread, with the caller waiting for its outcome. Adapters whose port
// promises synchronous answers (the popup window) use it; tasks that can await use
// runtime::run_on_main instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "platform/main_loop.hpp"

namespace velno::platform {

namespace detail {

template <class R>
struct LoopCallState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<R> outcome;

  void finish(R value) {
    std::lock_guard lock{mutex};
    if (!outcome) outcome.emplace(std::move(value));
    done.notify_all();
  }
};

template <class F, class R>
R invoke_guarded(F& work) {
  // An exception must not cross the loop: it is a C loop that cannot carry one.
  try {
    return work();
  } catch (const std::exception& e) {
    return R{tl::unexpect, AppError::unexpected(std::string{"window loop work failed: "} + e.what())};
  } catch (...) {
    return R{tl::unexpect, AppError::unexpected("window loop work failed with an exception of unknown type")};
  }
}

// Owned by the posted work alone: when the loop destroys the work unrun, the waiter learns so
// at once instead of waiting out its time limit.
template <class F, class R>
struct LoopCallJob {
  F work;
  std::shared_ptr<LoopCallState<R>> state;
  bool ran = false;

  LoopCallJob(F w, std::shared_ptr<LoopCallState<R>> s) : work{std::move(w)}, state{std::move(s)} {}
  LoopCallJob(const LoopCallJob&) = delete;
  LoopCallJob& operator=(const LoopCallJob&) = delete;
  ~LoopCallJob() {
    if (!ran) state->finish(R{tl::unexpect, AppError::unexpected("the window loop has ended")});
  }

  void run() {
    if (ran) return;
    ran = true;
    state->finish(invoke_guarded<F, R>(work));
  }
};

}  // namespace detail

namespace detail {

template <class R>
R wait_for_loop(LoopCallState<R>& state, std::chrono::milliseconds limit) {
  std::unique_lock lock{state.mutex};
  if (!state.done.wait_for(lock, limit, [&] { return state.outcome.has_value(); })) {
    return R{tl::unexpect,
             AppError::unexpected("the window loop did not answer within " + std::to_string(limit.count()) + " ms")};
  }
  return std::move(*state.outcome);
}

// As LoopCallJob, for work that finishes its outcome itself, now or from a later callback.
template <class Start, class R>
struct LoopCallLater {
  Start start;
  std::shared_ptr<LoopCallState<R>> state;
  bool ran = false;

  LoopCallLater(Start s, std::shared_ptr<LoopCallState<R>> st) : start{std::move(s)}, state{std::move(st)} {}
  LoopCallLater(const LoopCallLater&) = delete;
  LoopCallLater& operator=(const LoopCallLater&) = delete;
  ~LoopCallLater() {
    if (!ran) state->finish(R{tl::unexpect, AppError::unexpected("the window loop has ended")});
  }

  void run() {
    if (ran) return;
    ran = true;
    auto finish = [shared = state](R outcome) { shared->finish(std::move(outcome)); };
    try {
      start(std::move(finish));
    } catch (const std::exception& e) {
      state->finish(R{tl::unexpect, AppError::unexpected(std::string{"window loop work failed: "} + e.what())});
    } catch (...) {
      state->finish(R{tl::unexpect, AppError::unexpected("window loop work failed with an exception of unknown type")});
    }
  }
};

}  // namespace detail

/// Runs `work` (returning a Result) on the loop's thread and answers its outcome. Called on
/// `loop_thread` itself it runs at once, since waiting there would never end. From any other
/// thread it posts the work and blocks until it has run; `Unexpected` errors when the loop
/// drops the work (it has ended) or does not run it within `limit` (the work may still run
/// later; its outcome is then discarded).
template <class F>
auto call_on_loop(MainLoop& loop, std::thread::id loop_thread, F work, std::chrono::milliseconds limit)
    -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (std::this_thread::get_id() == loop_thread) return detail::invoke_guarded<F, R>(work);

  auto state = std::make_shared<detail::LoopCallState<R>>();
  auto job = std::make_shared<detail::LoopCallJob<F, R>>(std::move(work), state);
  loop.post([job = std::move(job)] { job->run(); });
  return detail::wait_for_loop(*state, limit);
}

/// As call_on_loop, for work whose outcome comes later on the loop (from one of its callbacks):
/// `start` runs on the loop's thread with a `finish(R)` to call once, then or later. Never called
/// on `loop_thread`, whose wait would hold up the outcome it waits for: an `Unexpected` error there.
template <class R, class Start>
R call_on_loop_later(MainLoop& loop, std::thread::id loop_thread, Start start, std::chrono::milliseconds limit) {
  if (std::this_thread::get_id() == loop_thread) {
    return R{tl::unexpect, AppError::unexpected("a call that waits for the window loop was made on its thread")};
  }
  auto state = std::make_shared<detail::LoopCallState<R>>();
  auto job = std::make_shared<detail::LoopCallLater<Start, R>>(std::move(start), state);
  loop.post([job = std::move(job)] { job->run(); });
  return detail::wait_for_loop(*state, limit);
}

}  // namespace velno::platform
