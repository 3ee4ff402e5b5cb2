// The desktop window host as the core sees it: windows by label, the events sent to every
// page, and the end of the process. Popup geometry and click-through have their own port.
#pragma once

#include <string_view>

#include "error.hpp"

namespace velno::platform {

/// Window operations run on the main thread. Each may fail; the core logs or ignores the
/// failure as the caller decides. emit_to_pages may be called from any thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;

  /// Sends an event with a compact JSON payload to the page of every open window.
  virtual Result<void> emit_to_pages(std::string_view name, std::string_view payload_json) = 0;

  /// Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace velno::platform
