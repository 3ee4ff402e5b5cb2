// What asynchronous commands share: doing their blocking work on the runtime's blocking pool
// (or their service calls on its transfer pool) and answering its outcome.
#pragma once

#include <string>
#include <utility>

#include "app.hpp"
#include "command_call.hpp"
#include "runtime/runtime.hpp"

namespace velno::commands {

/// Runs `work` (answering `Result<std::string>`, the JSON to answer) on the blocking pool and
/// answers the call with it; a failed join is `Unexpected` "join: …". From a command's task.
template <class Work>
runtime::Task<void> answer_blocking(Call call, AppHandle& app, Work work) {
  const Result<std::string> outcome = co_await app.runtime.run_blocking(std::move(work));
  call.answer_result(outcome);
}

/// As answer_blocking, on the transfer pool: for work that calls the service.
template <class Work>
runtime::Task<void> answer_transfer(Call call, AppHandle& app, Work work) {
  const Result<std::string> outcome = co_await app.runtime.run_transfer(std::move(work));
  call.answer_result(outcome);
}

}  // namespace velno::commands
