/*
 * Registers the recordings-store commands with the dispatcher and gives each one a task of the
 * same shape. The task reads its text arguments on the calling side, fixes the current time where
 * the answer depends on "today", and hands a closure returning JSON text to answer_blocking. When
 * an argument cannot be read, its error text is answered at once and no blocking work is queued.
 * The closure owns everything it needs (moved argument text, captured time), so nothing refers
 * back to the task's frame.
 */
#include "audio/store_commands.hpp"

#include <chrono>
#include <string>

#include "app.hpp"
#include "audio/stats.hpp"
#include "audio/storage.hpp"
#include "command_tasks.hpp"
#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace velno::audio {

namespace {

using commands::answer_blocking;
using commands::Call;

// Wall-clock time as SystemTime; the callers read it while building the closure, before any pool
// thread runs it.
SystemTime now() { return SystemTime{std::chrono::system_clock::now()}; }

// Answers the store's path as one quoted JSON string; without an active account, recordings_dir's
// Config error is passed on as the answer.
runtime::Task<void> user_recordings_dir(Call call, AppHandle& app) {
  auto work = []() -> Result<std::string> {
    auto dir = recordings_dir();
    if (!dir) return fail(dir.error());
    std::string out;
    json::append_quoted(out, file_ops::path_text(*dir));
    return out;
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> list_recording_dates(Call call, AppHandle& app) {
  auto work = [] { return list_recording_dates_blocking(); };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> list_recordings_for_date(Call call, AppHandle& app) {
  auto date = commands::text_arg(call, "date");
  // A failed text_arg ends the task here: the error text is the answer and no file work starts.
  if (!date) {
    call.answer_layer_text(date.error().text);
    co_return;
  }
  // The date text moves into the closure so it outlives this frame; its day-folder form is checked
  // later, in list_recordings_for_date_blocking.
  auto work = [day = std::move(*date)] { return list_recordings_for_date_blocking(day); };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> list_recordings_today(Call call, AppHandle& app) {
  // now() runs as the closure is built, so "today" is the day the command arrived even if the pool
  // runs the closure after midnight.
  auto work = [at = now()] { return list_recordings_today_blocking(at); };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> delete_recording(Call call, AppHandle& app) {
  auto uuid = commands::text_arg(call, "uuid");
  if (!uuid) {
    call.answer_layer_text(uuid.error().text);
    co_return;
  }
  auto work = [id = std::move(*uuid)] { return delete_recording_blocking(id); };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> recording_stats_today(Call call, AppHandle& app) {
  // Computes the statistics, then serialises them through a json::Writer that appends to out; any
  // error is answered unchanged.
  auto work = [at = now()]() -> Result<std::string> {
    auto stats = recording_stats_today_blocking(at);
    if (!stats) return fail(stats.error());
    std::string out;
    json::Writer writer{out};
    serialize_recording_stats(writer, *stats);
    return out;
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> recording_stats_global(Call call, AppHandle& app) {
  auto work = [at = now()]() -> Result<std::string> {
    auto stats = recording_stats_global_blocking(at);
    if (!stats) return fail(stats.error());
    std::string out;
    json::Writer writer{out};
    serialize_recording_stats_global(writer, *stats);
    return out;
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

}  // namespace

// The first argument of each registration is the command name the page calls.
void register_store_commands(commands::Dispatcher& d) {
  d.on_async("user_recordings_dir", user_recordings_dir);
  d.on_async("list_recording_dates", list_recording_dates);
  d.on_async("list_recordings_for_date", list_recordings_for_date);
  d.on_async("list_recordings_today", list_recordings_today);
  d.on_async("delete_recording", delete_recording);
  d.on_async("recording_stats_today", recording_stats_today);
  d.on_async("recording_stats_global", recording_stats_global);
}

}  // namespace velno::audio
