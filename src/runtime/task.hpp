// The task type of the async runtime: an Asio C++20 coroutine. Kept apart so that a header that
// only declares tasks does not pull in the rest of the runtime.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace velno::runtime {

// g++ 12 miscompiles a closure (a lambda, also one wrapped at once in std::function) that is
// created inside a co_await expression: its captures are destroyed twice or read from the wrong
// place. Create the lambda in a statement of its own, then move it into the call:
//   auto work = [path] { return read_file(path); };
//   auto bytes = co_await runtime.run_blocking(std::move(work));
// Arguments that are not closures are safe. Drop this rule once the project builds with a g++
// that no longer has the fault (it shows in g++ 12.2).
template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

}  // namespace velno::runtime
