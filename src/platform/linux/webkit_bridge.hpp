// The pages on WebKitGTK: one web context for every window, the "app" scheme that serves the
// embedded files under the content-security policy, and per view the bridge that carries page
// calls to the command handler and events into the page. Main thread only, unless noted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command_call.hpp"
#include "host/host_commands.hpp"
#include "platform/image.hpp"

struct _GtkWidget;

namespace velno {
struct AppContext;
}

namespace velno::platform {

class MainLoop;
class Opener;

struct BridgeOptions {
  /// Lets a WebDriver session drive the views (test builds only: it opens the inspector
  /// server that the driver names). Release builds never set it.
  bool automation = false;
  /// The private folder (0700, made by the caller) that keeps the pages' storage, cookies and
  /// caches across restarts; empty: WebKit's own default folders.
  std::filesystem::path data_folder{};
  /// Development builds with the pages' server: load the pages from this origin
  /// ("http://localhost:1420/") instead of the embedded files. Empty in every other build.
  std::string dev_url{};
  /// The GL renderer the pages would draw with (egl_renderer_probe), asked once before the
  /// first view; it may block until a probe started earlier has answered. Empty or nullopt:
  /// unknown, and WebKit paints as it would.
  std::function<std::optional<std::string>()> gl_renderer{};
};

/// The last button press in a view's page, as the window manager wants it for a move or resize.
struct ButtonPress {
  unsigned button = 0;
  int root_x = 0;
  int root_y = 0;
  std::uint32_t time = 0;
};

class WebkitBridge {
 public:
  /// Receives every page call on the main thread; answers may come later from any thread.
  using CallHandler = std::function<void(commands::Call call)>;
  /// Receives every host call (the "velnoHost" handler) on the main thread, with the label of
  /// the view that sent it; answers may come later from any thread.
  using HostCallHandler = std::function<void(host::HostCall call)>;

  /// Registers the scheme on the shared web context. `context`, `main_loop` and `opener` must
  /// outlive the bridge. Links the user follows to http, https, mailto or tel go to `opener`
  /// (nullptr: they are only refused); no view ever leaves our pages.
  WebkitBridge(const AppContext& context, MainLoop& main_loop, Opener* opener, CallHandler on_call,
               BridgeOptions options);
  ~WebkitBridge();
  WebkitBridge(const WebkitBridge&) = delete;
  WebkitBridge& operator=(const WebkitBridge&) = delete;

  /// Where host calls go; without one they are refused. Once, before the first view.
  void set_host_call_handler(HostCallHandler handler);

  /// A web view loading the embedded `page` ("index.html"), with the bridge and the event
  /// registry injected; a floating GTK widget. `label` names the window in host calls and
  /// logs. Views after the first share its web process (a related view); a view whose web
  /// process ends is reloaded. `background`, when given, is what the view shows until its
  /// page paints (WebKit's default is white).
  _GtkWidget* create_view(std::string_view label, std::string_view page,
                          std::optional<RgbColour> background = std::nullopt);

  /// The last button press seen by `view`'s page; nullopt before the first.
  static std::optional<ButtonPress> last_button_press(_GtkWidget* view);

  /// Runs `script` in the view's page; a view that is gone or a page that is loading is skipped.
  static void run_script(_GtkWidget* view, const std::string& script);

  /// Marks `view` as the one a WebDriver session drives (automation only).
  void set_automation_view(_GtkWidget* view);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The web view's own texts (the form validation messages, its context menu) and GTK's in
/// Spanish whatever the system language: they come from gettext, in the web processes too,
/// which inherit this process's environment. Sets LANGUAGE, and C.UTF-8 for the messages when
/// the environment's locale is C, POSIX or not installed (gettext ignores LANGUAGE under C).
/// Leaves this process's locale as C, as it starts; GTK sets it from the environment later.
/// Call first thing in run(): before any other thread, GTK and the first web view.
void prefer_spanish_built_in_texts();

}  // namespace velno::platform
