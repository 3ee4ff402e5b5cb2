/*
 * Runs the orderly exit. begin_orderly_exit arms the shared ExitDeadline, whose own thread ends
 * the process if the exit overruns, then spawns orderly_exit. That task races the capture stop
 * against a sleep of kCaptureReleaseLimit through one shared FirstAnswer, logs the outcome, and
 * posts the log flush and the window host's exit to the main loop.
 */
#include "shutdown.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app.hpp"
#include "capture_control.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"
#include "platform/window_host.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno {

namespace {

constexpr std::string_view kTarget = "velno_lib";

using Released = Result<bool>;

// Whichever of the release and the time limit comes first answers; the other finds the
// sender taken.
struct FirstAnswer {
  std::mutex mutex;
  // Holds a value until the first answer() takes it; every later answer() finds it empty and sends
  // nothing.
  std::optional<runtime::Sender<std::optional<Released>>> sender;

  void answer(std::optional<Released> value) {
    std::optional<runtime::Sender<std::optional<Released>>> taken;
    {
      std::lock_guard lock{mutex};
      // Only the swap is under the lock, so exactly one caller leaves with the sender, and the
      // send runs unlocked.
      taken.swap(sender);
    }
    if (taken) (void)taken->send(std::move(value));
  }
};

runtime::Task<void> release_into(std::shared_ptr<CaptureControl> capture, AppHandle& app,
                                 std::shared_ptr<FirstAnswer> first) {
  Released released = co_await capture->stop_running_capture(app);
  first->answer(std::move(released));
}

runtime::Task<void> expire_into(runtime::Runtime& runtime, runtime::Duration limit,
                                std::shared_ptr<FirstAnswer> first) {
  co_await runtime.sleep_for(limit);
  first->answer(std::nullopt);
}

// The stop's outcome, or nothing when it took longer than the limit (it then goes on alone).
runtime::Task<std::optional<Released>> release_capture(AppHandle& app, std::shared_ptr<CaptureControl> capture) {
  auto channel = runtime::oneshot<std::optional<Released>>();
  auto first = std::make_shared<FirstAnswer>();
  first->sender.emplace(std::move(channel.sender));
  // Both tasks share `first`, so it lives until the later one ends; a stop that loses the race
  // keeps running alone.
  app.runtime.spawn(release_into(std::move(capture), app, first));
  app.runtime.spawn(expire_into(app.runtime, kCaptureReleaseLimit, first));
  // A receive that yields nothing is treated like the time limit.
  auto received = co_await std::move(channel.receiver).receive();
  if (!received) co_return std::nullopt;
  co_return std::move(*received);
}

}  // namespace

ExitDeadline::ExitDeadline(std::chrono::milliseconds after, std::function<void(int code)> end)
    : after_{after}, end_{std::move(end)} {}

void ExitDeadline::arm(int code) {
  int unarmed = -1;
  // Only the call that finds -1 starts the count: arm(0) then arm(1) keeps code 0 and one thread.
  if (!armed_code_.compare_exchange_strong(unarmed, code)) return;
  try {
    // Detached: it either ends the process or is ended with it.
    std::thread{[after = after_, end = end_, code] {
      std::this_thread::sleep_for(after);
      end(code);
    }}.detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "could not start the exit deadline; the exit goes on without it",
              {log::text("error", e.what())});
  }
}

runtime::Task<void> orderly_exit_steps(AppHandle& app) {
  if (auto capture = app.state.get<CaptureControl>()) {
    const std::optional<Released> released = co_await release_capture(app, std::move(capture));
    if (!released) {
      log::warn(kTarget, "capture release did not finish in time; exiting anyway");
    } else if (!*released) {
      log::warn(kTarget, "could not release the running capture before exit", {log::error(released->error())});
    } else if (**released) {
      log::info(kTarget, "running capture released before exit");
    }
  }
}

void flush_log_before_end() { log::flush(kLogFlushLimit); }

runtime::Task<void> orderly_exit(AppHandle& app, int code) {
  co_await orderly_exit_steps(app);
  auto end = [&app, code] {
    flush_log_before_end();
    app.windows.exit(code);
  };
  app.main_loop.post(std::move(end));
}

void begin_orderly_exit(AppHandle& app, int code) {
  // Armed before the spawn, so the count runs even if the exit task never gets to run.
  if (auto deadline = app.state.get<ExitDeadline>()) deadline->arm(code);
  app.runtime.spawn(orderly_exit(app, code));
}

}  // namespace velno
