// A tray in memory: keeps the icon it was given and the items' current texts, hands clicks to
// the menu handler, and can be told to fail.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.hpp"

namespace velno::testing {

class FakeTray final : public platform::Tray {
 public:
  bool fail_create = false;
  bool fail_set_text = false;
  std::optional<platform::TrayIcon> created;
  int text_changes = 0;

  Result<void> create(const platform::TrayIcon& icon, MenuHandler on_menu) override {
    if (fail_create) return fail(AppError::unexpected("no tray service"));
    created = icon;
    handler_ = std::move(on_menu);
    return {};
  }

  Result<void> set_item_text(std::string_view item_id, std::string_view text) override {
    if (!created) return fail(AppError::unexpected("no tray yet"));
    if (fail_set_text) return fail(AppError::unexpected("menu refused the text"));
    for (auto& item : created->items) {
      if (item.id == item_id) {
        item.text = text;
        ++text_changes;
        return {};
      }
    }
    return fail(AppError::unexpected("no such item"));
  }

  /// A click on the item `id`, as the desktop delivers it on the main thread.
  void click(std::string_view id) {
    if (handler_) handler_(id);
  }

  /// The current text of the item `id` (empty when there is none).
  std::string text_of(std::string_view id) const {
    if (created) {
      for (const auto& item : created->items) {
        if (item.id == id) return item.text;
      }
    }
    return {};
  }

 private:
  MenuHandler handler_;
};

}  // namespace velno::testing
