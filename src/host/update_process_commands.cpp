#include "host/update_process_commands.hpp"

#include <string>
#include <utility>

#include "app.hpp"
#include "log.hpp"
#include "process_control.hpp"
#include "runtime/runtime.hpp"
#include "shutdown.hpp"
#include "updater/updater.hpp"

namespace velno::host {

namespace {

constexpr std::string_view kTarget = "velno_lib";
constexpr std::string_view kMainWindow = "main";

// The grant already keeps these to "main"; the handlers hold to it on their own as well,
// since a restart or an install is not for any other window.
bool refuse_other_windows(const HostRequest& request, std::string_view cmd) {
  if (request.window == kMainWindow) return false;
  request.reply.fail(not_allowed_text(cmd));
  return true;
}

// Network work on the transfer pool, where service calls run: a release server that drips
// its answer or stalls holds those threads only, never the ones local work needs (the
// clipboard, the opener, notes and recordings). Its text error is the page's error.
template <class Work>
runtime::Task<void> answer_on_transfer(AppHandle& app, HostReply reply, Work work) {
  const Result<std::string> outcome = co_await app.runtime.run_transfer(std::move(work));
  if (outcome) {
    reply.ok_json(*outcome);
  } else {
    reply.fail(outcome.error().detail().empty() ? fmt_app_error(outcome.error()) : outcome.error().detail());
  }
}

runtime::Task<void> restart(AppHandle& app, ProcessControl& process, HostReply reply) {
  // Answered only when the restart failed: otherwise this process is gone.
  const Result<void> restarted = co_await restart_process(app, process);
  if (!restarted) reply.fail(restarted.error().detail());
}

}  // namespace

void register_update_process_commands(HostCommandTable& table, const UpdateProcessServices& services) {
  AppHandle& app = *services.app;
  updater::Updater& updater = *services.updater;
  ProcessControl& process = *services.process;

  table.add("updater:check", [&app, &updater](HostRequest request) {
    if (refuse_other_windows(request, "updater:check")) return;
    auto work = [&updater]() -> Result<std::string> {
      auto found = updater.check();
      if (!found) return fail(AppError::unexpected(std::move(found.error().message)));
      return updater::update_info_json(*found);
    };
    app.runtime.spawn(answer_on_transfer(app, std::move(request.reply), std::move(work)));
  });

  table.add("updater:download_and_install", [&app, &updater, &table](HostRequest request) {
    if (refuse_other_windows(request, "updater:download_and_install")) return;
    auto work = [&updater, &table, window = std::move(request.window)]() -> Result<std::string> {
      const updater::DownloadObserver to_page = [&table, &window](const updater::DownloadEvent& event) {
        table.emit_to(window, kUpdaterDownloadEvent, updater::download_event_json(event));
      };
      auto installed = updater.download_and_install(to_page);
      if (!installed) return fail(AppError::unexpected(std::move(installed.error().message)));
      return std::string{"null"};
    };
    app.runtime.spawn(answer_on_transfer(app, std::move(request.reply), std::move(work)));
  });

  table.add("process:restart", [&app, &process](HostRequest request) {
    if (refuse_other_windows(request, "process:restart")) return;
    app.runtime.spawn(restart(app, process, std::move(request.reply)));
  });

  table.add("process:exit", [&app](HostRequest request) {
    if (refuse_other_windows(request, "process:exit")) return;
    const json::Value* code = request.args.find("code");
    if (code == nullptr || code->type() != json::Value::Type::integer || code->is_negative() ||
        code->magnitude() > static_cast<std::uint64_t>(kMaxExitCode)) {
      request.reply.fail("host command process:exit needs an integer `code` from 0 to 255");
      return;
    }
    const int exit_code = static_cast<int>(code->magnitude());
    log::info(kTarget, "exiting on request", {log::value("code", exit_code)});
    // No answer: the process ends once the log is flushed.
    begin_orderly_exit(app, exit_code);
  });
}

}  // namespace velno::host
