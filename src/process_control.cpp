/*
 * Restarts the process. A runtime task runs the orderly-exit steps, then posts replace_process to
 * the main loop and waits for its result on a oneshot channel. replace_process flushes the log,
 * releases the single-instance claim and asks the relauncher to replace the process. It returns
 * only when that failed, after trying to take the claim back.
 */
#include "process_control.hpp"

#include <utility>

#include "app.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"
#include "platform/relauncher.hpp"
#include "platform/single_instance.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "shutdown.hpp"

namespace velno {

namespace {

constexpr std::string_view kTarget = "velno_lib";

// Main thread: flush the log, give the claim up, replace the process; on failure take the
// claim back.
Result<void> replace_process(ProcessControl& control) {
  // Flushed first: a successful relaunch replaces the process, so lines still queued would never
  // reach the file.
  flush_log_before_end();
  // Released before relaunching, so the new run can take the claim itself.
  control.single_instance.release();
  auto relaunched = control.relauncher.relaunch(control.args);
  // Only reached when the new run did not start.
  const std::string reason = fmt_app_error(relaunched.error());
  auto reclaimed = control.single_instance.reclaim();
  if (!reclaimed) {
    log::warn(kTarget, "could not take the single instance back after a failed restart",
              {log::error(reclaimed.error())});
  } else if (*reclaimed != platform::SingleInstance::Outcome::first) {
    log::warn(kTarget, "another instance took the single instance while restarting");
  }
  return fail(AppError::unexpected("restart failed: " + reason));
}

}  // namespace

runtime::Task<Result<void>> restart_process(AppHandle& app, ProcessControl& control) {
  log::info(kTarget, "restarting on request");
  co_await orderly_exit_steps(app);
  auto channel = runtime::oneshot<Result<void>>();
  app.main_loop.post([&control, sender = std::make_shared<runtime::Sender<Result<void>>>(std::move(channel.sender))] {
    (void)sender->send(replace_process(control));
  });
  auto outcome = co_await std::move(channel.receiver).receive();
  // No outcome means the sender was dropped without sending, which the message puts down to the
  // main loop having ended.
  if (!outcome) co_return fail(AppError::unexpected("restart failed: the main loop has ended"));
  if (!*outcome) log::warn(kTarget, "restart failed", {log::error(outcome->error())});
  co_return std::move(*outcome);
}

}  // namespace velno
