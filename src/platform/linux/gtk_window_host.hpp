// The window host on GTK 3: the configured windows by label on the GTK main loop, the
// window-event hook, events to every page through the web-view bridge, the default icon,
// the end of the process; and the main-loop port that posts work onto the GTK loop.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/main_loop.hpp"
#include "platform/window_host.hpp"

struct _GtkWidget;

namespace velno {
struct AppContext;
struct WindowSpec;
}  // namespace velno

namespace velno::platform {

class WebkitBridge;

/// Initializes GTK for this process; the error says why (no display). Main thread, once,
/// before anything else of GTK.
/// Sends GLib's log records (GTK, WebKit, GIO) into the logging pipeline. Once, after logging
/// is set up and before GTK starts.
void bridge_glib_logging();

Result<void> init_gtk(int& argc, char**& argv);

class GtkMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override;
  /// Drops queued and later work (the process is ending). Any thread.
  void close();

 private:
  static int run_queued(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

class GtkWindowHost final : public WindowHost {
 public:
  /// `main_loop` must outlive the host. Until run() there are no windows and no icon.
  explicit GtkWindowHost(GtkMainLoop& main_loop);
  ~GtkWindowHost() override;

  bool has_window(std::string_view label) const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  void set_window_event_hook(WindowEventHook hook) override;
  Result<void> emit_to_pages(std::string_view name, std::string_view payload_json) override;
  const RgbaImage* default_icon() const override;
  void exit(int code) override;

  /// Runs the GTK loop on the calling (main) thread (GTK initialized). Once the loop runs,
  /// creates the windows of `context` with pages from `bridge`, then calls `setup` once.
  /// Returns the code given to exit(). `context` and `bridge` must outlive the host.
  int run(const AppContext& context, WebkitBridge& bridge, const std::function<void()>& setup);

  /// The page of a window made elsewhere (the popup): events reach it as they reach the
  /// host's own windows. The view must live as long as the loop runs. Main thread.
  void add_page(_GtkWidget* view);

 private:
  struct Window {
    _GtkWidget* window = nullptr;
    _GtkWidget* view = nullptr;
  };

  void create_windows();
  void create_window(const WindowSpec& spec);
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  void deliver(const std::string& label, WindowEventKind kind, bool* prevented);

  const AppContext* context_ = nullptr;
  WebkitBridge* bridge_ = nullptr;
  GtkMainLoop& main_loop_;
  WindowEventHook hook_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<_GtkWidget*> other_pages_;
  int exit_code_ = 0;
};

}  // namespace velno::platform
