// The host commands of the desktop services: the calling window's own operations and size
// notification, the platform name, the opener under its scope and the text clipboard write.
// Each acts on the window that called; the grant (host_commands) has already admitted it.
#pragma once

#include <functional>
#include <string_view>

#include "host/host_commands.hpp"

namespace velno::platform {
class Clipboard;
class HostWindows;
class Opener;
}  // namespace velno::platform

namespace velno::host {

struct HostServices {
  platform::HostWindows* windows = nullptr;
  platform::Opener* opener = nullptr;
  platform::Clipboard* clipboard = nullptr;
  /// Runs blocking work (launching a handler, the clipboard) off the main loop; any thread.
  std::function<void(std::function<void()>)> run_blocking;
  /// What "os:platform" answers.
  std::string_view platform_name = "linux";
};

inline constexpr std::string_view kWindowResized = "host:window-resized";

/// Registers "window:*", "os:platform", "opener:open_path", "opener:open_url" and
/// "clipboard:write_text", routes host events to the windows and sends each window's size
/// changes to its page. `services` must outlive the table. Main thread, before the pages run.
void register_host_services(HostCommandTable& table, const HostServices& services);

}  // namespace velno::host
