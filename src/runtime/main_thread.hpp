// Hopping from a task to the main loop: run work there, where main-thread-only state lives,
// and await its result without blocking the worker.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "platform/main_loop.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

namespace velno::runtime {

namespace detail {

template <class R>
struct MainOutcome {
  using type = Result<R>;
};
template <class T>
struct MainOutcome<Result<T>> {
  using type = Result<T>;
};

template <class F, class Out>
struct MainCall {
  F work;
  Sender<Out> reply;
  bool ran = false;

  void run() {
    if (ran) return;
    ran = true;
    Out outcome = invoke();
    (void)reply.send(std::move(outcome));  // a gone receiver means the task was dropped
  }

  Out invoke() {
    // An exception must not reach the main loop itself (a C loop cannot carry it).
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        return Out{};
      } else {
        return Out{work()};
      }
    } catch (const std::exception& e) {
      return Out{tl::unexpect, AppError::unexpected(std::string{"main thread work failed: "} + e.what())};
    } catch (...) {
      return Out{tl::unexpect, AppError::unexpected("main thread work failed with an exception of unknown type")};
    }
  }
};

}  // namespace detail

/// From a runtime task. Posts `work` to `loop` and resumes the task on its worker with the
/// result: `work`'s own Result when it returns one, else its value wrapped in a Result.
/// `Unexpected` "main loop ended before running the work" when the loop drops the work, and
/// "main thread work failed: <what>" when it throws.
template <class F>
auto run_on_main(platform::MainLoop& loop, F work)
    -> Task<typename detail::MainOutcome<std::invoke_result_t<F&>>::type> {
  using Out = typename detail::MainOutcome<std::invoke_result_t<F&>>::type;
  Oneshot<Out> channel = oneshot<Out>();
  // Shared because the loop takes a copyable function; run at most once.
  auto call =
      std::make_shared<detail::MainCall<F, Out>>(detail::MainCall<F, Out>{std::move(work), std::move(channel.sender)});
  // Only the loop may hold the call: if it drops the work, the reply channel must close.
  loop.post([call = std::move(call)] { call->run(); });
  auto outcome = co_await std::move(channel.receiver).receive();
  if (!outcome) co_return Out{tl::unexpect, AppError::unexpected("main loop ended before running the work")};
  co_return std::move(*outcome);
}

}  // namespace velno::runtime
