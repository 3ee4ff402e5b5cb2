// Records the host's window operations by window; the resize hook can be played.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_windows.hpp"

namespace velno::testing {

// Stands in for the host's window operations. Each call either fails or appends "op label" to
// `ops`, and `maximized` doubles as the set of known windows, holding only "main" at first.
// record() looks up only the text before the first space, so start_resize_dragging("main", d)
// records "resize-drag main 6" when d converts to 6. An unknown label fails with an unexpected
// error and records nothing. toggle_maximize flips its flag only after recording succeeds, and
// drags fail while `has_press` is false. emit_to_window appends to `sent` for any label, and
// resize() plays the hook set by set_resize_hook, if one is set.
class FakeHostWindows final : public platform::HostWindows {
 public:
  struct Sent {
    std::string window;
    std::string name;
    std::string payload;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  std::vector<std::string> ops;  // "minimize main", "resize-drag main 6", ...
  std::map<std::string, bool, std::less<>> maximized{{"main", false}};
  bool has_press = true;
  std::vector<Sent> sent;

  Result<void> minimize(std::string_view label) override { return record("minimize", label); }
  Result<void> toggle_maximize(std::string_view label) override {
    if (auto ok = record("toggle-maximize", label); !ok) return ok;
    maximized[std::string{label}] = !maximized[std::string{label}];
    return {};
  }
  Result<bool> is_maximized(std::string_view label) override {
    const auto it = maximized.find(label);
    if (it == maximized.end()) return fail(AppError::unexpected("no window labelled \"" + std::string{label} + "\""));
    return it->second;
  }
  Result<void> request_close(std::string_view label) override { return record("close", label); }
  Result<void> start_dragging(std::string_view label) override {
    if (!has_press) return fail(AppError::unexpected("no button press"));
    return record("drag", label);
  }
  Result<void> start_resize_dragging(std::string_view label, platform::ResizeDirection direction) override {
    if (!has_press) return fail(AppError::unexpected("no button press"));
    return record("resize-drag", std::string{label} + " " + std::to_string(static_cast<int>(direction)));
  }
  void set_resize_hook(ResizeHook hook) override { hook_ = std::move(hook); }
  Result<void> emit_to_window(std::string_view label, std::string_view name, std::string_view payload) override {
    sent.push_back(Sent{std::string{label}, std::string{name}, std::string{payload}});
    return {};
  }

  /// Plays the window's size change as the host reports it (already once per frame).
  void resize(const std::string& label, int width, int height) {
    if (hook_) hook_(label, width, height);
  }

 private:
  Result<void> record(std::string_view op, std::string_view label) {
    if (!maximized.contains(std::string{label}.substr(0, label.find(' ')))) {
      return fail(AppError::unexpected("no window labelled \"" + std::string{label} + "\""));
    }
    ops.push_back(std::string{op} + " " + std::string{label});
    return {};
  }
  ResizeHook hook_;
};

}  // namespace velno::testing
