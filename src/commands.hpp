// Handlers of the core's synchronous commands: liveness, version, the application folder and
// the popup's state commands (each answers its call before returning, on the main thread),
// and the desktop notification the dictation flow shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "command_call.hpp"
#include "common/guarded.hpp"

namespace velno {

struct AppHandle;
class SharedState;
namespace platform {
class WindowHost;
}
namespace runtime {
class Runtime;
}

namespace commands {

void ping(Call& call);
void app_version(Call& call);
void user_data_dir(Call& call);

/// show_popup / hide_popup; window failures are only logged, the answer is always null.
void popup_show(Call& call, AppHandle& app);
void popup_hide(Call& call, AppHandle& app);
/// The popup's design configuration is a few hundred bytes; a text over this is refused.
inline constexpr std::size_t kMaxPopupConfigBytes = std::size_t{64} << 10;
/// A notice is a title and a subtitle for a 210 px card; a text over this is refused.
inline constexpr std::size_t kMaxPopupNoticeBytes = std::size_t{64} << 10;
/// popup_set_config and popup_set_notice nudge the popup page only when the text changed, at
/// most once per frame each (popup::nudge_popup_per_frame on `runtime`).
void popup_set_config(Call& call, const SharedState& state, runtime::Runtime& runtime);
void popup_get_config(Call& call, const SharedState& state);
void popup_audio_level(Call& call);
void popup_processing(Call& call);
void popup_hovering(Call& call);
void popup_set_zones(Call& call, Guarded<std::vector<double>>& zones);
void popup_set_notice(Call& call, Guarded<std::string>& notice, runtime::Runtime& runtime);
void popup_get_notice(Call& call, Guarded<std::string>& notice);
void popup_open_app(Call& call, platform::WindowHost& windows);

/// Shows a desktop notification titled "Velno" with `body` unchanged. A failure is logged as
/// a warning and goes no further; nothing is retried. Any thread (the dictation tasks).
void show_notification(AppHandle& app, std::string_view body);

/// Brings "main" forward: show, unminimize, focus; a failed step does not stop the next.
void show_main_window(platform::WindowHost& windows);

}  // namespace commands
}  // namespace velno
