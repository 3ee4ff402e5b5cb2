#include "platform/linux/appindicator_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <utility>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/paths.hpp"

namespace velno::platform {

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

constexpr guint kRegisterGraceSeconds = 3;
constexpr int kMaxRemakes = 3;
// How often, and how many times, a lost item looks for its own object on the bus before it
// registers itself: the object appears as soon as the library has its connection.
constexpr guint kExportCheckMs = 50;
constexpr int kMaxExportChecks = 400;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The library's object path for an item: its fixed prefix and the id with every character
// other than a letter or digit made '_'.
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The PNG bytes of an RGBA image.
Result<std::string> encode_png(const RgbaImage& image) {
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected || image.width > 4096 ||
      image.height > 4096) {
    return fail(AppError::unexpected("tray icon: " + std::to_string(image.pixels.size()) + " bytes is not a " +
                                     std::to_string(image.width) + "x" + std::to_string(image.height) + " RGBA image"));
  }
  // Borrowed, not copied: the pixbuf lives only within this function.
  std::unique_ptr<GdkPixbuf, GObjectUnref> pixbuf{
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr)};
  if (!pixbuf) return fail(AppError::unexpected("tray icon: gdk_pixbuf_new_from_data failed"));
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* raw_error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &raw_error, nullptr);
  ErrorPtr error{raw_error};
  if (!saved) {
    return fail(AppError::unexpected(std::string{"tray icon: PNG encoding failed: "} +
                                     (error ? error->message : "unknown error")));
  }
  std::string bytes{buffer, size};
  g_free(buffer);
  return bytes;
}

}  // namespace

struct AppIndicatorTray::State {
  // What an item's "activate" handler needs: the tray's handler and the item's id.
  struct Binding {
    State* state;
    std::string id;
  };

  std::filesystem::path icon_folder;
  std::string id;
  std::string title;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items;
  std::vector<std::unique_ptr<Binding>> bindings;
  MenuHandler on_menu;
  bool registered = false;
  int remade = 0;
  guint check_source = 0;
  // The item registering itself with the watcher the library lost (see on_gio_critical).
  bool adopting = false;
  bool lost = false;  // the library lost the watcher: it keeps a reference of its own
  int export_checks = 0;
  guint adopt_source = 0;
  GCancellable* calls = nullptr;  // the adoption's D-Bus calls; cancelled when the item goes

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (binding->state->on_menu) binding->state->on_menu(binding->id);
  }

  void make_indicator() {
    calls = g_cancellable_new();
    const std::string folder = icon_folder.string();
    indicator =
        app_indicator_new_with_path(id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    registered = false;
    g_signal_connect_data(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                          reinterpret_cast<GCallback>(&State::on_connection_changed), this, nullptr, G_CONNECT_DEFAULT);
    app_indicator_set_title(indicator, title.c_str());
    app_indicator_set_menu(indicator, reinterpret_cast<GtkMenu*>(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    check_source = g_timeout_add_seconds(kRegisterGraceSeconds, &State::check_registered, this);
  }

  // The library looks up its bus connection and the panel's watcher at the same time, both
  // answered on the main loop. When the watcher's answer comes first (a loaded machine, a watcher
  // already running), it asks for the watcher's proxy on a connection it does not have yet:
  // GIO's critical "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed", and
  // the item never registers with that watcher (the library's own watch fires again only when
  // the watcher is replaced). That critical is the one sign of it, so GIO's criticals pass
  // through here (and on to GLib's own handler); the item then registers itself, the library's
  // step done in its stead, once its object is on the bus.
  static void on_gio_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (live != nullptr && message != nullptr && g_str_has_prefix(message, "g_dbus_proxy_new:") &&
        g_strrstr(message, "G_IS_DBUS_CONNECTION") != nullptr) {
      live->adopt();
    }
    g_log_default_handler(domain, level, message, nullptr);
  }

  void adopt() {
    if (indicator == nullptr) return;
    lost = true;
    if (registered || adopting) return;
    adopting = true;
    export_checks = 0;
    check_export();
  }

  std::string item_path() const {
    std::string clean = id;
    for (char& c : clean) {
      if (!g_ascii_isalnum(c)) c = '_';
    }
    return kItemPathPrefix + clean;
  }

  // Asks our own connection for the item's id: an answer means the object is exported.
  void check_export() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
      adopting = false;
      return;
    }
    const std::string path = item_path();
    g_dbus_connection_call(bus, g_dbus_connection_get_unique_name(bus), path.c_str(), "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, calls, &State::on_export_checked, this);
    g_object_unref(bus);
  }

  static void on_export_checked(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    ErrorPtr error{raw_error};
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the item is gone
    auto* state = static_cast<State*>(data);
    if (reply == nullptr) {
      if (++state->export_checks >= kMaxExportChecks) {
        state->adopting = false;
        return;
      }
      state->adopt_source = g_timeout_add(kExportCheckMs, &State::check_export_again, state);
      return;
    }
    g_variant_unref(reply);
    const std::string path = state->item_path();
    g_dbus_connection_call(G_DBUS_CONNECTION(source), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", path.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, state->calls, &State::on_adopted, state);
  }

  static gboolean check_export_again(gpointer data) {
    auto* state = static_cast<State*>(data);
    state->adopt_source = 0;
    state->check_export();
    return G_SOURCE_REMOVE;
  }

  static void on_adopted(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    ErrorPtr error{raw_error};
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* state = static_cast<State*>(data);
    state->adopting = false;
    if (reply == nullptr) return;  // refused: the grace check makes the item again
    g_variant_unref(reply);
    state->registered = true;
  }

  // The one tray whose item GIO's criticals may concern; main thread only.
  static inline State* live = nullptr;

  // A watcher that refused the item is not asked again by the library (it falls back to an
  // XEmbed icon). So an indicator that has not registered while the watcher is on the bus, and is
  // not registering itself (adopt), is thrown away and made again, a few times at most. With no
  // watcher there is nothing to fix: the library registers by itself when one appears.
  static gboolean check_registered(gpointer data) {
    auto* state = static_cast<State*>(data);
    state->check_source = 0;
    if (state->registered || state->adopting || state->remade >= kMaxRemakes || !watcher_on_bus()) {
      return G_SOURCE_REMOVE;
    }
    ++state->remade;
    state->drop_indicator(true);
    state->make_indicator();
    return G_SOURCE_REMOVE;
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<State*>(data)->registered = connected != FALSE;
  }

  // `dispose`: disposed outright, not just released. After the failure above the library holds a
  // reference of its own, and the object would stay exported under the path the next one needs.
  // Its dispose releases the menu server without forgetting it, so the server is taken away
  // first: a second dispose, when the last reference goes, must not release it again.
  void drop_indicator(bool dispose) {
    if (check_source != 0) g_source_remove(std::exchange(check_source, 0U));
    if (adopt_source != 0) g_source_remove(std::exchange(adopt_source, 0U));
    if (calls != nullptr) {
      g_cancellable_cancel(calls);
      g_object_unref(std::exchange(calls, nullptr));
    }
    adopting = false;
    const bool was_lost = std::exchange(lost, false);
    if (indicator == nullptr) return;
    g_signal_handlers_disconnect_by_data(indicator, this);
    // A lost indicator is disposed outright in any case, or its objects would stay exported.
    if (dispose || was_lost) {
      g_object_set(indicator, "dbus-menu-server", nullptr, nullptr);
      g_object_run_dispose(G_OBJECT(indicator));
    }
    g_object_unref(std::exchange(indicator, nullptr));
  }

  static bool watcher_on_bus() {
    GError* raw_error = nullptr;
    std::unique_ptr<GDBusConnection, GObjectUnref> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error)};
    ErrorPtr error{raw_error};
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }
};

AppIndicatorTray::AppIndicatorTray(std::filesystem::path icon_folder) : state_{std::make_unique<State>()} {
  state_->icon_folder = std::move(icon_folder);
}

AppIndicatorTray::~AppIndicatorTray() {
  // The menu goes first, so that no click can reach a binding that is being freed.
  if (state_->menu != nullptr) {
    gtk_widget_destroy(state_->menu);
    g_object_unref(state_->menu);
  }
  state_->drop_indicator(false);
  if (State::live == state_.get()) State::live = nullptr;
}

Result<void> AppIndicatorTray::create(const TrayIcon& icon, MenuHandler on_menu) {
  if (state_->indicator != nullptr) return fail(AppError::unexpected("the tray icon already exists"));
  auto png = encode_png(icon.image);
  if (!png) return fail(png.error());
  // Already done by the window host in the application; a no-op then.
  if (!gtk_init_check(nullptr, nullptr)) return fail(AppError::unexpected("tray: GTK cannot start (no display?)"));

  if (auto made = create_private_dirs(state_->icon_folder); !made) return fail(made.error());
  if (auto written = replace_file_atomically(state_->icon_folder / (icon.id + ".png"), *png); !written) {
    return fail(written.error());
  }

  state_->on_menu = std::move(on_menu);
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : icon.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    auto binding = std::make_unique<State::Binding>(State::Binding{state_.get(), item.id});
    g_signal_connect_data(widget, "activate", reinterpret_cast<GCallback>(&State::on_activate), binding.get(), nullptr,
                          G_CONNECT_DEFAULT);
    state_->bindings.push_back(std::move(binding));
    gtk_menu_shell_append(reinterpret_cast<GtkMenuShell*>(menu), widget);
    gtk_widget_show(widget);
    state_->items.emplace_back(item.id, widget);
  }
  // Kept alive by us until the destructor, whatever the indicator does with its own reference.
  g_object_ref_sink(menu);
  state_->menu = menu;

  state_->id = icon.id;
  state_->title = icon.tooltip;
  static const guint gio_handler = g_log_set_handler(
      "GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      &State::on_gio_critical, nullptr);
  (void)gio_handler;
  State::live = state_.get();
  state_->make_indicator();
  return {};
}

Result<void> AppIndicatorTray::set_item_text(std::string_view item_id, std::string_view text) {
  for (const auto& [id, widget] : state_->items) {
    if (id == item_id) {
      const std::string label{text};
      gtk_menu_item_set_label(reinterpret_cast<GtkMenuItem*>(widget), label.c_str());
      return {};
    }
  }
  return fail(AppError::unexpected("tray: no menu item '" + std::string{item_id} + "'"));
}

}  // namespace velno::platform
