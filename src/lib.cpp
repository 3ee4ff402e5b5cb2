#include "lib.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "app.hpp"
#include "audio/retention.hpp"
#include "command_table.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "hotkey/state.hpp"
#include "platform/window_host.hpp"
#include "popup/state.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "settings_commands.hpp"
#include "shared_state.hpp"

namespace velno {

namespace {

// Runs the sweep on the blocking pool; the sweep logs its own failure, and a sweep that
// ends abnormally is not logged.
runtime::Task<void> retention_sweep_task(runtime::Runtime& runtime, std::uint32_t days) {
  auto work = [days] { audio::run_retention_sweep(days, SystemTime{std::chrono::system_clock::now()}); };
  (void)co_await runtime.spawn_blocking(std::move(work));
}

}  // namespace

void register_commands(commands::Dispatcher& dispatcher) { commands::register_core_commands(dispatcher); }

bool events_declared_once() {
  const auto declared = commands::event_table();
  if (declared.size() != events::kAll.size()) return false;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (declared[i].name != events::kAll[i]) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (declared[k].name == declared[i].name) return false;
    }
  }
  return true;
}

void setup_app(AppHandle& app, std::span<const std::string> args) {
  // 1. The main window, unless started hidden (the autostart entry does that). Show and
  //    focus failures change nothing for the rest of the start.
  const bool minimized = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--minimized"; });
  if (!minimized && app.windows.has_window("main")) {
    (void)app.windows.show("main");
    (void)app.windows.focus("main");
  }

  // 2. The audio worker and 3. AudioActor / SessionState belong to subsystems that this build
  //    does not have yet; the shared state of this build:
  app.state.manage(std::make_shared<hotkey::HotkeyGuard>());
  app.state.manage(std::make_shared<hotkey::PauseState>());
  app.state.manage(std::make_shared<popup::PopupConfigStore>());

  // 4. Settings (logs what it did), 5. autostart in line with them, whatever their source.
  Settings settings = load_settings();
  sync_autostart(app.autostart, settings.autostart);

  // 7. Retention sweep, not awaited.
  if (settings.audio_retention_days) {
    app.runtime.spawn(retention_sweep_task(app.runtime, *settings.audio_retention_days));
  }

  // 8. The settings as shared state.
  app.state.manage(std::make_shared<SettingsState>(std::move(settings)));
}

void hide_main_on_close(platform::WindowHost& windows, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::close_requested || event.label() != "main") return;
  event.prevent_close();
  (void)windows.hide("main");
}

}  // namespace velno
