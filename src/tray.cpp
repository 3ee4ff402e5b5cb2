#include "tray.hpp"

#include <memory>
#include <string>

#include "app.hpp"
#include "events.hpp"
#include "hotkey/registration.hpp"
#include "hotkey/state.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"
#include "platform/window_host.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"
#include "shutdown.hpp"

namespace velno::tray {

namespace {

constexpr std::string_view kTarget = "velno_lib::tray";

bool is_paused(AppHandle& app) {
  const auto pause = app.state.get<hotkey::PauseState>();
  return pause && pause->paused.load();
}

// The text follows the pause as it is now, not as an event or a click said it would be, so
// the item never offers to pause shortcuts that are already paused. A failure is ignored.
void relabel_pause_item(AppHandle& app, platform::Tray& tray) {
  (void)tray.set_item_text(kPauseItem, is_paused(app) ? kResumeText : kPauseText);
}

void open_main(AppHandle& app) {
  if (!app.windows.has_window("main")) return;
  (void)app.windows.show("main");
  (void)app.windows.unminimize("main");
  (void)app.windows.focus("main");
}

void toggle_pause(AppHandle& app, platform::Tray& tray) {
  const bool wanted = !is_paused(app);
  if (auto set = hotkey::set_shortcuts_paused(app, wanted); !set) {
    log::warn(kTarget, "tray: failed to toggle hotkey pause", {log::error(set.error())});
    // A failed resume has still turned the pause off: the item must offer to pause again.
    relabel_pause_item(app, tray);
    return;
  }
  (void)tray.set_item_text(kPauseItem, wanted ? kResumeText : kPauseText);
  (void)events::emit_hotkey_status_changed(app.events, wanted);
  log::info(kTarget, wanted ? "global shortcuts paused from tray" : "global shortcuts resumed from tray");
}

}  // namespace

Result<void> build_tray(AppHandle& app, platform::Tray& tray, const std::optional<platform::RgbaImage>& icon) {
  if (!icon) return fail(AppError::unexpected("asset not found: default window icon"));
  platform::TrayIcon spec{
      .id = std::string{kTrayId},
      .image = *icon,
      .tooltip = std::string{kTooltip},
      .items = {{std::string{kOpenItem}, "Abrir Velno"},
                {std::string{kPauseItem}, std::string{kPauseText}},
                {std::string{kQuitItem}, "Salir"}},
  };
  auto on_menu = [&app, &tray](std::string_view item_id) { on_tray_menu_event(app, tray, item_id); };
  if (auto created = tray.create(spec, std::move(on_menu)); !created) return fail(created.error());
  // The pages pause and resume too, from any thread: the text is changed on the main loop.
  app.events.listen(events::kHotkeyStatusChanged, [&app, &tray](std::string_view) {
    app.main_loop.post([&app, &tray] { relabel_pause_item(app, tray); });
  });
  log::info(kTarget, "system tray initialized");
  return {};
}

void on_tray_menu_event(AppHandle& app, platform::Tray& tray, std::string_view item_id) {
  if (item_id == kOpenItem) {
    open_main(app);
  } else if (item_id == kPauseItem) {
    toggle_pause(app, tray);
  } else if (item_id == kQuitItem) {
    log::info(kTarget, "quit requested from tray");
    begin_orderly_exit(app, 0);
  } else {
    log::warn(kTarget, "unknown tray menu id", {log::text("id", item_id)});
  }
}

}  // namespace velno::tray
