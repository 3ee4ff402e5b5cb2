// The system tray as the core sees it: one icon with a tooltip and a menu of labelled items,
// and the clicks on those items. What the items do is the tray module's business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/image.hpp"

namespace velno::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayIcon {
  std::string id;
  RgbaImage image;
  std::string tooltip;
  std::vector<TrayMenuItem> items;  // in menu order, all enabled, no accelerators
};

/// Main thread only. The icon stays until the process ends; a click on the icon itself is left
/// to the service's own default.
class Tray {
 public:
  /// Runs on the main thread for each click on a menu item, with that item's id.
  using MenuHandler = std::function<void(std::string_view item_id)>;

  virtual ~Tray() = default;
  /// Shows the icon with its menu; once per process. Fails when the image is not a whole
  /// RGBA image or the toolkit cannot start. A desktop without any tray shows nothing and
  /// reports no failure (the icon appears if a tray comes up later).
  virtual Result<void> create(const TrayIcon& icon, MenuHandler on_menu) = 0;
  /// Changes the text of one item of the menu; fails for an id the menu does not have.
  virtual Result<void> set_item_text(std::string_view item_id, std::string_view text) = 0;
};

}  // namespace velno::platform
