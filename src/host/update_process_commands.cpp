#include "host/update_process_commands.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

constexpr std::string_view kDownloadBusy = "an update is already being downloaded and installed";

// What runs on the update lane: at most one check, whose callers all get its answer, and at
// most one download. The lane's threads are the runtime's own for updates, so a release server
// that drips or stalls holds neither the service calls' threads nor local work's.
struct UpdateLane {
  std::mutex mutex;
  std::vector<HostReply> check_callers;  // not empty while a check runs
  bool downloading = false;
};

void answer(const HostReply& reply, const Result<std::string>& outcome) {
  if (outcome) {
    reply.ok_json(*outcome);
  } else {
    reply.fail(outcome.error().detail().empty() ? fmt_app_error(outcome.error()) : outcome.error().detail());
  }
}

// Frees its place on the lane when it is gone, also when the runtime drops the task unrun:
// a check's callers are let go (unanswered, as every call the runtime drops at its end), a
// download's place is free again.
class LaneSlot {
 public:
  enum class Kind : bool { check, download };
  LaneSlot(std::shared_ptr<UpdateLane> lane, Kind kind) : lane_{std::move(lane)}, kind_{kind} {}
  LaneSlot(LaneSlot&& other) noexcept = default;
  LaneSlot(const LaneSlot&) = delete;
  LaneSlot& operator=(const LaneSlot&) = delete;
  LaneSlot& operator=(LaneSlot&&) = delete;
  ~LaneSlot() { (void)release(); }

  // The check's callers, whose place the caller now answers for.
  std::vector<HostReply> release() {
    std::vector<HostReply> callers;
    if (!lane_) return callers;
    std::lock_guard lock{lane_->mutex};
    if (kind_ == Kind::check) {
      callers.swap(lane_->check_callers);
    } else {
      lane_->downloading = false;
    }
    lane_.reset();
    return callers;
  }

 private:
  std::shared_ptr<UpdateLane> lane_;  // null once released
  Kind kind_;
};

template <class Work>
runtime::Task<void> run_check(AppHandle& app, LaneSlot slot, Work work) {
  const Result<std::string> outcome = co_await app.runtime.run_update(std::move(work));
  for (const HostReply& reply : slot.release()) answer(reply, outcome);
}

template <class Work>
runtime::Task<void> run_download(AppHandle& app, LaneSlot slot, HostReply reply, Work work) {
  const Result<std::string> outcome = co_await app.runtime.run_update(std::move(work));
  (void)slot.release();
  answer(reply, outcome);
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
  auto lane = std::make_shared<UpdateLane>();

  table.add("updater:check", [&app, &updater, lane](HostRequest request) {
    if (refuse_other_windows(request, "updater:check")) return;
    {
      std::lock_guard lock{lane->mutex};
      lane->check_callers.push_back(std::move(request.reply));
      if (lane->check_callers.size() > 1) return;  // joins the check under way
    }
    auto work = [&updater]() -> Result<std::string> {
      auto found = updater.check();
      if (!found) return fail(AppError::unexpected(std::move(found.error().message)));
      return updater::update_info_json(*found);
    };
    LaneSlot slot{lane, LaneSlot::Kind::check};
    app.runtime.spawn(run_check(app, std::move(slot), std::move(work)));
  });

  table.add("updater:download_and_install", [&app, &updater, &table, lane](HostRequest request) {
    if (refuse_other_windows(request, "updater:download_and_install")) return;
    {
      std::lock_guard lock{lane->mutex};
      if (lane->downloading) {
        request.reply.fail(kDownloadBusy);
        return;
      }
      lane->downloading = true;
    }
    auto work = [&updater, &table, window = std::move(request.window)]() -> Result<std::string> {
      const updater::DownloadObserver to_page = [&table, &window](const updater::DownloadEvent& event) {
        table.emit_to(window, kUpdaterDownloadEvent, updater::download_event_json(event));
      };
      auto installed = updater.download_and_install(to_page);
      if (!installed) return fail(AppError::unexpected(std::move(installed.error().message)));
      return std::string{"null"};
    };
    LaneSlot slot{lane, LaneSlot::Kind::download};
    app.runtime.spawn(run_download(app, std::move(slot), std::move(request.reply), std::move(work)));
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
