// The notification-area icon on Windows (Shell_NotifyIconW) with its menu on a right click,
// and desktop notifications as balloons of that icon: the simplest form a tray application
// has without a registered application identity.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/notifier.hpp"
#include "platform/tray.hpp"

namespace velno::platform {

/// Main thread only, except show_balloon(). The icon and menu belong to a hidden top-level
/// window of the main thread, which must run a Windows message loop; that window also hears
/// the taskbar being created again (Explorer restarted, or a tray that comes up later) and
/// adds the icon again then.
class ShellTray final : public Tray {
 public:
  ShellTray();
  ~ShellTray() override;
  ShellTray(const ShellTray&) = delete;
  ShellTray& operator=(const ShellTray&) = delete;

  /// Fails when the image is not a whole RGBA image, the tooltip is longer than 127 UTF-16
  /// units, or the window, icon or menu cannot be made. A refused Shell_NotifyIconW (no
  /// taskbar yet) is no failure: the icon is added when the taskbar comes.
  Result<void> create(const TrayIcon& icon, MenuHandler on_menu) override;
  Result<void> set_item_text(std::string_view item_id, std::string_view text) override;

  /// The text the menu shows for an item now; nullopt for an unknown id or before create().
  std::optional<std::string> item_text(std::string_view item_id) const;
  /// The hidden window's handle (an HWND): the shell sends it the icon's mouse events.
  void* window_handle() const { return window_.load(); }

  /// Any thread: a balloon notification of the icon. Fails before create(), when a text is
  /// longer than a balloon holds (63 UTF-16 units of title, 255 of body), or when the shell
  /// refuses it.
  tl::expected<void, std::string> show_balloon(std::string_view title, std::string_view body);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<void*> window_{nullptr};
  std::mutex balloon_mutex_;
};

/// Notifications through the tray icon's balloons; the tray must outlive it. Any thread.
class ShellNotifier final : public Notifier {
 public:
  explicit ShellNotifier(ShellTray& tray) : tray_{tray} {}
  tl::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    return tray_.show_balloon(title, body);
  }

 private:
  ShellTray& tray_;
};

}  // namespace velno::platform
