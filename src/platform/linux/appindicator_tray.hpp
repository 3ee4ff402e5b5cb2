// The tray icon through libayatana-appindicator3: a StatusNotifierItem on the session bus with
// its menu exported over dbusmenu, or an XEmbed icon where the desktop has only that. GTK and
// the indicator's headers stay in the .cpp.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/tray.hpp"

namespace velno::platform {

/// Main thread only, GTK's. The indicator names its icon by file, so create() first writes the
/// image as "<id>.png" into `icon_folder` (created with mode 0700 when missing). The tooltip is
/// given as the indicator's title: the library offers no tooltip of its own.
class AppIndicatorTray final : public Tray {
 public:
  explicit AppIndicatorTray(std::filesystem::path icon_folder);
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  Result<void> create(const TrayIcon& icon, MenuHandler on_menu) override;
  Result<void> set_item_text(std::string_view item_id, std::string_view text) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velno::platform
