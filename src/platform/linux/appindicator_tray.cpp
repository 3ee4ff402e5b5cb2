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
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items;
  std::vector<std::unique_ptr<Binding>> bindings;
  MenuHandler on_menu;

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (binding->state->on_menu) binding->state->on_menu(binding->id);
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
  if (state_->indicator != nullptr) g_object_unref(state_->indicator);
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

  const std::string folder = state_->icon_folder.string();
  state_->indicator = app_indicator_new_with_path(icon.id.c_str(), icon.id.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  app_indicator_set_title(state_->indicator, icon.tooltip.c_str());
  app_indicator_set_menu(state_->indicator, reinterpret_cast<GtkMenu*>(menu));
  app_indicator_set_status(state_->indicator, APP_INDICATOR_STATUS_ACTIVE);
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
