// The tray menu: its three items, what each does, and the pause item's text, which follows the
// pause of the shortcuts whichever side changed it. The icon itself is the platform::Tray
// port's business.
#pragma once

#include <optional>
#include <string_view>

#include "error.hpp"
#include "platform/tray.hpp"

namespace velno {

struct AppHandle;

namespace tray {

inline constexpr std::string_view kTrayId = "velno-tray";
inline constexpr std::string_view kTooltip = "Velno — dictado por voz";
inline constexpr std::string_view kOpenItem = "open";
inline constexpr std::string_view kPauseItem = "pause";
inline constexpr std::string_view kQuitItem = "quit";
inline constexpr std::string_view kPauseText = "Pausar atajo";
inline constexpr std::string_view kResumeText = "Reanudar atajo";

/// Main thread, once at start-up. Shows the icon (the application's default window icon;
/// none is an error naming "default window icon") with the items "Abrir Velno", "Pausar atajo"
/// and "Salir", clicks going to on_tray_menu_event, and keeps the pause item's text in line
/// with every "hotkey-status-changed". Success or the first error; `tray` and `app` must
/// outlive the process's main loop.
Result<void> build_tray(AppHandle& app, platform::Tray& tray, const std::optional<platform::RgbaImage>& icon);

/// Main thread: one click on a menu item, by its id.
void on_tray_menu_event(AppHandle& app, platform::Tray& tray, std::string_view item_id);

}  // namespace tray
}  // namespace velno
