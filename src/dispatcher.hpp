// Routes every page call by exact name to its handler: synchronous commands answer on the
// calling (main) thread, asynchronous ones run as detached tasks on the runtime and answer
// when done. Each subsystem registers its own handlers; a command whose subsystem is not in
// this build answers an `Unexpected` error saying so.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "command_call.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

namespace commands {

using SyncHandler = std::function<void(Call& call, AppHandle& app)>;
/// Given the call by value: the task owns it and answers it once.
using AsyncHandler = std::function<runtime::Task<void>(Call call, AppHandle& app)>;

class Dispatcher {
 public:
  explicit Dispatcher(AppHandle& app);

  /// Start-up only. `name` must be a synchronous command of the table (else std::logic_error).
  void on_sync(std::string_view name, SyncHandler handler);
  /// Start-up only. `name` must be an asynchronous command of the table (else std::logic_error).
  void on_async(std::string_view name, AsyncHandler handler);

  /// Main thread. False when `name` is not a command: the call is released unanswered and
  /// the command layer answers it. True when it was answered or handed to a task.
  bool dispatch(Call call);

 private:
  struct Route {
    SyncHandler sync;
    AsyncHandler async;
  };
  AppHandle& app_;
  std::vector<Route> routes_;  // parallel to the command table
};

/// What the command layer does with a call the dispatcher refuses.
void dispatch_or_answer_not_found(Dispatcher& dispatcher, Call call);

/// The core's own commands: ping, app_version, user_data_dir, the settings, the hotkey
/// questions and the popup's state commands.
void register_core_commands(Dispatcher& dispatcher);

}  // namespace commands
}  // namespace velno
