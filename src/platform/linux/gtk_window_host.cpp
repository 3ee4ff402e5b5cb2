/*
 * Initializes GTK and routes GLib's logging into the program's log, runs a cross-thread work queue
 * on the GTK loop (GtkMainLoop), and hosts labelled top-level windows that each hold a page view
 * (GtkWindowHost). run() installs the default icons, has the loop's first idle callback create the
 * configured windows and call the setup hook, then blocks in gtk_main and closes the queue once
 * the loop ends. Each window carries a WindowSignals record as object data, and its signal
 * handlers use that record to call back into the host by label. Those callbacks report events to
 * hook_ and send coalesced size changes to resize_hook_. post() takes a mutex, so work can be
 * queued from other threads.
 */
#include "platform/linux/gtk_window_host.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "app_context.hpp"
#include "log.hpp"
#include "page_bridge.hpp"
#include "platform/linux/webkit_bridge.hpp"
#include "platform/linux/window_icon_files.hpp"

namespace velno::platform {

namespace {

AppError no_window(std::string_view label) {
  return AppError::unexpected("no window labelled \"" + std::string{label} + "\"");
}

// Ties a GTK window's signals to its label without keeping the host alive.
struct WindowSignals {
  // A raw pointer: the host must outlive every window, because the destroy handler still calls
  // into it.
  GtkWindowHost* host;
  // A copy of the label, so handlers look the window up by name and find nothing once windows_ has
  // dropped it.
  std::string label;
};

}  // namespace

namespace {

// GLib's own logging (GTK, WebKit, GIO) is the libraries' unstructured facade: its records go
// into our pipeline under their log domain, so they reach the day's file and obey the filter.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  // Only fields of length -1, which GLib uses for NUL-terminated text, are read. A record without
  // GLIB_DOMAIN is filed under "glib", and one without MESSAGE emits an empty message.
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length < 0 && key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (fields[i].length < 0 && key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  // ERROR and CRITICAL map to error, WARNING to warn, MESSAGE and INFO to info; DEBUG and anything
  // else stay at debug.
  log::Level level = log::Level::debug;
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    level = log::Level::error;
  } else if ((flags & G_LOG_LEVEL_WARNING) != 0) {
    level = log::Level::warn;
  } else if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    level = log::Level::info;
  }
  log::emit(level, domain, message);
  // Reported as handled, so GLib's own writer prints nothing for the record.
  return G_LOG_WRITER_HANDLED;
}

// With colon_form, "Adwaita:dark" also counts, as well as "Adwaita-dark" and "Adwaita-Dark";
// "Adwaita" alone does not. A null name is never dark.
bool has_dark_suffix(const char* name, bool colon_form) {
  if (name == nullptr) return false;
  const std::string_view text{name};
  return text.ends_with("-dark") || text.ends_with("-Dark") || (colon_form && text.ends_with(":dark"));
}

}  // namespace

void bridge_glib_logging() { g_log_set_writer_func(write_glib_record, nullptr, nullptr); }

bool desktop_prefers_dark() {
  // The rule WebKitGTK follows for the pages' colour-scheme query, so that the window and the
  // page agree: GTK's dark preference, else a dark theme named by GTK_THEME or the settings.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  if (prefer_dark != FALSE) return true;
  // A set GTK_THEME decides alone, even when it names a light theme; the settings' theme name is
  // then not read.
  if (const char* forced = g_getenv("GTK_THEME")) return has_dark_suffix(forced, true);
  char* theme = nullptr;
  // A string property comes back as a new copy, hence the g_free below.
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  const bool dark = has_dark_suffix(theme, false);
  g_free(theme);
  return dark;
}

Result<void> init_gtk(int& argc, char**& argv) {
  // The windows' WM_CLASS ("velno", "Velno") is what the installed desktop entry names in
  // StartupWMClass: fixed here, so a renamed or linked executable still matches it.
  g_set_prgname("velno");
  gdk_set_program_class("Velno");
  // gtk_init would print a warning and end the process itself without a display.
  if (gtk_init_check(&argc, &argv) == FALSE) {
    const char* display = g_getenv("DISPLAY");
    // An empty DISPLAY is reported as if it were unset.
    const bool named = display != nullptr && display[0] != '\0';
    return fail(AppError::unexpected(named ? std::string{"cannot open the display "} + display
                                           : std::string{"cannot open the display (DISPLAY is not set)"}));
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// GtkMainLoop

void GtkMainLoop::post(std::function<void()> work) {
  std::unique_lock lock{mutex_};
  // After close() nothing is queued, and the caller gets no sign that its work was dropped.
  if (closed_) {
    lock.unlock();
    return;  // `work` is destroyed here, unrun
  }
  queue_.push_back(std::move(work));
  // At most one idle source is pending: three posts before the loop wakes add one source, and that
  // source runs all three in order.
  if (scheduled_) return;
  scheduled_ = true;
  // One idle source drains the queue in order; the default priority keeps it ahead of redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&GtkMainLoop::run_queued), this, nullptr);
}

// Takes one job at a time under the lock. scheduled_ is cleared under the same lock that sees the
// queue empty, so a concurrent post() either lands in this pass or schedules a fresh source.
int GtkMainLoop::run_queued(void* self) {
  auto* loop = static_cast<GtkMainLoop*>(self);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock{loop->mutex_};
      if (loop->queue_.empty() || loop->closed_) {
        loop->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(loop->queue_.front());
      loop->queue_.pop_front();
    }
    // Run without the lock: a job that posts again does not deadlock, and its new job runs later
    // in this same pass.
    work();
  }
}

void GtkMainLoop::close() {
  // Declared before the lock, so the dropped jobs are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock{mutex_};
  // From now on post() drops new work, and run_queued stops at its next check.
  closed_ = true;
  dropped.swap(queue_);
}

// ---------------------------------------------------------------------------------------
// GtkWindowHost

GtkWindowHost::GtkWindowHost(GtkMainLoop& main_loop) : main_loop_{main_loop} {}

namespace {

constexpr std::string_view kTarget = "velno_lib::window";

GdkPixbuf* pixbuf_of(const RgbaImage& icon) {
  // Accepts only tightly packed RGBA: a 32 x 32 image needs exactly 4096 bytes, and anything else
  // yields no pixbuf.
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, and the pixbuf takes its own reference to the bytes. The unref
  // below drops only this one, and the caller owns the returned pixbuf.
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

GdkPixbuf* pixbuf_of(const IconFile& file) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GError* error = nullptr;
  // Closing finishes decoding; a pixbuf is trusted only when both the write and the close succeed.
  const bool read = gdk_pixbuf_loader_write(loader, file.png.data(), file.png.size(), &error) != FALSE &&
                    gdk_pixbuf_loader_close(loader, &error) != FALSE;
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns; this reference keeps it alive past the loader's unref.
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  if (!read) {
    log::warn(kTarget, "window icon size unreadable",
              {log::value("size", static_cast<std::int64_t>(file.size)),
               log::text("error", error != nullptr ? error->message : "")});
    if (error != nullptr) g_error_free(error);
    // The error is already freed, so this close ignores any error of its own.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Every window's icon: the context's 32 x 32 pixels with the other sizes of the same mark, so
// that docks and switchers scale none of them up.
void set_default_icons(const RgbaImage& icon) {
  // The context's own image comes first, then each readable file in the order listed; unreadable
  // ones are skipped.
  GList* list = nullptr;
  if (GdkPixbuf* own = pixbuf_of(icon)) list = g_list_append(list, own);
  for (const IconFile& file : window_icon_files()) {
    if (GdkPixbuf* pixbuf = pixbuf_of(file)) list = g_list_append(list, pixbuf);
  }
  if (list == nullptr) return;
  // GTK keeps its own references, so the list and this function's references are freed right
  // after.
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

// The window's own background, drawn under the view before the page paints.
void set_window_background(GtkWidget* window, RgbColour colour) {
  // The text needs 38 bytes at most. For example, red 255, green 128, blue 0 gives "#ff8000".
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green, colour.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css, -1, nullptr) != FALSE) {
    // Application priority puts this rule above the theme's window background.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

}  // namespace

GtkWindowHost::~GtkWindowHost() = default;

GtkWindowHost::Window* GtkWindowHost::find(std::string_view label) {
  const auto it = windows_.find(label);
  // The pointer stays valid only until that label's entry is erased, which the window's destroy
  // handler does.
  return it == windows_.end() ? nullptr : &it->second;
}

const GtkWindowHost::Window* GtkWindowHost::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

bool GtkWindowHost::has_window(std::string_view label) const { return find(label) != nullptr; }

// GTK forgets a hidden window's position and maps it again wherever the window manager places
// new windows (openbox: centred; without one: 0,0): it goes back where the person left it.
void GtkWindowHost::put_back(Window& w) {
  // Only a hidden window is moved, and only once hide() has recorded a place; a window that has
  // never been hidden is left to the window manager.
  if (w.left_at && !gtk_widget_get_visible(w.window)) {
    gtk_window_move(GTK_WINDOW(w.window), w.left_at->first, w.left_at->second);
  }
}

Result<void> GtkWindowHost::show(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  put_back(*w);
  gtk_widget_show(w->window);
  return {};
}

Result<void> GtkWindowHost::hide(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  // The place is recorded only while the window is mapped; hiding a window that is already hidden
  // keeps the earlier place.
  if (gtk_widget_get_mapped(w->window)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    w->left_at = std::pair{x, y};
  }
  gtk_widget_hide(w->window);
  return {};
}

Result<void> GtkWindowHost::unminimize(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<void> GtkWindowHost::focus(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  // Presenting also maps a hidden window, as focusing one needs.
  put_back(*w);
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

void GtkWindowHost::set_window_event_hook(WindowEventHook hook) { hook_ = std::move(hook); }

Result<void> GtkWindowHost::emit_to_pages(std::string_view name, std::string_view payload_json) {
  std::string script = bridge::event_script(name, payload_json);
  // WebKit is main-thread only; the scripts run in the order their events were sent.
  main_loop_.post([this, script = std::move(script)] {
    for (const auto& [label, w] : windows_) WebkitBridge::run_script(w.view, script);
    for (const auto& [label, view] : other_pages_) WebkitBridge::run_script(view, script);
  });
  return {};
}

// A second page under the same label replaces the first one's entry.
void GtkWindowHost::add_page(std::string_view label, GtkWidget* view) { other_pages_[std::string{label}] = view; }

Result<void> GtkWindowHost::emit_to_window(std::string_view label, std::string_view name,
                                           std::string_view payload_json) {
  std::string script = bridge::event_script(name, payload_json);
  main_loop_.post([this, label = std::string{label}, script = std::move(script)] {
    // A window with this label wins over a page with the same label, and the script runs in only
    // one of them.
    if (const Window* w = find(label)) return WebkitBridge::run_script(w->view, script);
    if (const auto it = other_pages_.find(label); it != other_pages_.end())
      WebkitBridge::run_script(it->second, script);
  });
  return {};
}

Result<void> GtkWindowHost::minimize(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  gtk_window_iconify(GTK_WINDOW(w->window));
  return {};
}

Result<void> GtkWindowHost::toggle_maximize(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  if (gtk_window_is_maximized(GTK_WINDOW(w->window)) != FALSE) {
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  } else {
    gtk_window_maximize(GTK_WINDOW(w->window));
  }
  return {};
}

Result<bool> GtkWindowHost::is_maximized(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  return gtk_window_is_maximized(GTK_WINDOW(w->window)) != FALSE;
}

Result<void> GtkWindowHost::request_close(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  // The same path as the window manager's close button: "delete-event", then the hook.
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

namespace {

AppError no_press(std::string_view label) {
  return AppError::unexpected("no button press in the page of \"" + std::string{label} +
                              "\" to start a move or resize from");
}

GdkWindowEdge edge_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::north: return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::south: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::east: return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::west: return GDK_WINDOW_EDGE_WEST;
    case ResizeDirection::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  // Reached only for a value outside the listed directions.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

Result<void> GtkWindowHost::start_dragging(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  // GTK needs the press's button, root coordinates and timestamp to hand the move to the window
  // manager. Without a recorded press, the call fails instead of starting one.
  const auto press = WebkitBridge::last_button_press(w->view);
  if (!press) return fail(no_press(label));
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(press->button), press->root_x, press->root_y,
                             press->time);
  return {};
}

Result<void> GtkWindowHost::start_resize_dragging(std::string_view label, ResizeDirection direction) {
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  const auto press = WebkitBridge::last_button_press(w->view);
  if (!press) return fail(no_press(label));
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window), edge_of(direction), static_cast<gint>(press->button),
                               press->root_x, press->root_y, press->time);
  return {};
}

void GtkWindowHost::set_resize_hook(ResizeHook hook) { resize_hook_ = std::move(hook); }

// Sizes come in bursts while the user drags an edge: the page hears the latest once a frame.
void GtkWindowHost::on_configure(const std::string& label) {
  Window* w = find(label);
  // Ten configure events within one frame schedule a single tick callback. Without a resize hook,
  // nothing is scheduled at all.
  if (w == nullptr || w->size_pending || !resize_hook_) return;
  w->size_pending = true;
  // The same record the signal handlers use; it lives as long as the window, and so outlasts the
  // tick callback.
  auto* signals = static_cast<WindowSignals*>(g_object_get_data(G_OBJECT(w->window), "velno-window"));
  gtk_widget_add_tick_callback(
      w->window,
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* s = static_cast<WindowSignals*>(data);
        s->host->tell_size(s->label);
        // Runs once: the callback removes itself after the first frame.
        return G_SOURCE_REMOVE;
      },
      signals, nullptr);
}

void GtkWindowHost::tell_size(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return;
  w->size_pending = false;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  // A move also raises configure-event; the hook hears only sizes that differ from the last one
  // reported.
  if (width == w->width && height == w->height) return;
  w->width = width;
  w->height = height;
  if (resize_hook_) resize_hook_(label, width, height);
}

const RgbaImage* GtkWindowHost::default_icon() const {
  // An icon with no pixels counts as none.
  if (context_ == nullptr || context_->default_icon.pixels.empty()) return nullptr;
  return &context_->default_icon;
}

void GtkWindowHost::set_page_background(RgbColour colour) { page_background_ = colour; }

void GtkWindowHost::exit(int code) {
  exit_code_ = code;
  // This makes gtk_main return in run(), which then answers this code.
  gtk_main_quit();
}

void GtkWindowHost::deliver(const std::string& label, WindowEventKind kind, bool* prevented) {
  WindowEvent event{label, kind};
  if (hook_) hook_(event);
  // The hook may have prevented the close on the event; that result is read back only for callers
  // that pass somewhere to store it.
  if (prevented != nullptr) *prevented = event.close_prevented();
}

void GtkWindowHost::create_window(const WindowSpec& spec) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  const std::string title{spec.title};
  gtk_window_set_title(gtk_window, title.c_str());
  gtk_window_set_default_size(gtk_window, spec.width, spec.height);
  // Set only when either minimum is given; the one left at zero then imposes no limit.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, spec.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(gtk_window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar ? TRUE : FALSE);
  if (spec.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);

  // Set before the view exists, so the window shows the page's colour before the page first
  // paints.
  if (page_background_) set_window_background(window, *page_background_);
  GtkWidget* view = bridge_->create_view(spec.label, spec.url, page_background_);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  // Freed together with the window by the destroy function passed to g_object_set_data_full; every
  // handler below receives this record.
  auto* signals = new WindowSignals{this, std::string{spec.label}};
  g_object_set_data_full(G_OBJECT(window), "velno-window", signals,
                         [](gpointer p) { delete static_cast<WindowSignals*>(p); });
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     bool prevented = false;
                     s->host->deliver(s->label, WindowEventKind::close_requested, &prevented);
                     // Returning TRUE stops the close, so the window stays.
                     return prevented ? TRUE : FALSE;
                   }),
                   signals);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     s->host->deliver(s->label, WindowEventKind::focused, nullptr);
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     s->host->deliver(s->label, WindowEventKind::unfocused, nullptr);
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     s->host->on_configure(s->label);
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<WindowSignals*>(data);
                     // Erased before the hook hears of it, so during the destroyed event
                     // has_window already answers false for this label.
                     s->host->windows_.erase(s->label);
                     s->host->deliver(s->label, WindowEventKind::destroyed, nullptr);
                   }),
                   signals);

  windows_[std::string{spec.label}] = Window{window, view};
  // Only the window labelled "main" gets its view handed to the bridge for automation.
  if (spec.label == "main") bridge_->set_automation_view(view);
  if (spec.visible) gtk_widget_show(window);
}

void GtkWindowHost::create_windows() {
  for (const auto& spec : context_->config.windows) create_window(spec);
}

int GtkWindowHost::run(const AppContext& context, WebkitBridge& bridge, const std::function<void()>& setup) {
  context_ = &context;
  bridge_ = &bridge;
  set_default_icons(context.default_icon);
  struct Ready {
    GtkWindowHost* host;
    const std::function<void()>* setup;
  };
  // On run()'s stack: this is sound because gtk_main blocks until quit and the idle callback runs
  // once, while the loop runs.
  Ready ready{this, &setup};
  // The first thing the running loop does: the windows, then the setup hook.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Ready*>(data);
        r->host->create_windows();
        (*r->setup)();
        return G_SOURCE_REMOVE;
      },
      &ready, nullptr);
  gtk_main();
  // After the loop ends, jobs still queued are dropped, and later posts are refused.
  main_loop_.close();
  return exit_code_;
}

}  // namespace velno::platform
