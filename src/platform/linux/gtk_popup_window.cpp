#include "platform/linux/gtk_popup_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log.hpp"
#include "platform/linux/gtk_popup_catcher.hpp"
#include "platform/linux/gtk_popup_compositor.hpp"
#include "platform/linux/gtk_popup_monitors.hpp"
#include "platform/linux/gtk_popup_outline.hpp"
#include "platform/linux/loop_call.hpp"

namespace velno::platform {

using gtk_popup::clamp_u32;
using gtk_popup::contains;
using gtk_popup::device_monitors;
using gtk_popup::device_origin;
using gtk_popup::display_scale;
using gtk_popup::overlap;
using gtk_popup::to_gdk;

namespace {

constexpr std::string_view kTarget = "velno_lib::popup";
// GTK's limit for a widget's size request.
constexpr std::uint32_t kMaxRequest = 32767;

struct RegionDestroy {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

AppError missing_window() { return AppError::unexpected("the popup window does not exist"); }

Result<GdkDisplay*> default_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail(AppError::unexpected("no display is open"));
  return display;
}

}  // namespace

// The window's parts and the events that move them: the drawing without a compositor, the
// catcher, the compositor work-arounds, and the monitors' changes.
struct GtkPopupWindow::Parts {
  Parts(GtkPopupWindow& owner, GtkWidget* popup, int reach)
      : window{popup}, screen{gtk_widget_get_screen(popup)}, outline{popup}, catcher{popup, reach}, arrivals{popup} {
    mapped = g_signal_connect_after(window, "map-event", G_CALLBACK(&Parts::on_mapped), this);
    // At the hide itself, not when the X server reports it: no click is caught meanwhile.
    unmapped = g_signal_connect_after(window, "unmap", G_CALLBACK(&Parts::on_unmapped), this);
    // Before GTK's own handler, which ends the emission.
    configured = g_signal_connect(window, "configure-event", G_CALLBACK(&Parts::on_configured), this);
    composited = g_signal_connect(screen, "composited-changed", G_CALLBACK(&Parts::on_composited_changed), this);
    // GDK tells of a monitor added, removed, moved or resized once it has handled RandR's event.
    monitors = g_signal_connect_swapped(screen, "monitors-changed",
                                        G_CALLBACK(+[](GtkPopupWindow* self) { self->monitors_changed(); }), &owner);
  }
  ~Parts() {
    g_signal_handler_disconnect(window, mapped);
    g_signal_handler_disconnect(window, unmapped);
    g_signal_handler_disconnect(window, configured);
    g_signal_handler_disconnect(screen, composited);
    g_signal_handler_disconnect(screen, monitors);
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    parts->outline.mapped();
    parts->catcher.follow();
    return FALSE;
  }

  static void on_unmapped(GtkWidget*, gpointer data) { static_cast<Parts*>(data)->catcher.follow(); }

  static gboolean on_configured(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Parts*>(data)->catcher.follow();
    return FALSE;
  }

  static void on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    if (gdk_screen_is_composited(screen) != FALSE) parts->arrivals.compositor_started();
    parts->catcher.follow();
    parts->outline.composited_changed();
  }

  GtkWidget* window;
  GdkScreen* screen;
  gtk_popup::PopupOutline outline;
  gtk_popup::ClickCatcher catcher;
  gtk_popup::CompositorArrivals arrivals;
  gulong mapped = 0;
  gulong unmapped = 0;
  gulong configured = 0;
  gulong composited = 0;
  gulong monitors = 0;
};

GtkPopupWindow::GtkPopupWindow(MainLoop& main_loop) : main_loop_{main_loop}, loop_thread_{std::this_thread::get_id()} {}

GtkPopupWindow::~GtkPopupWindow() = default;

void GtkPopupWindow::monitors_changed() {
  std::function<void()> changed;
  {
    std::lock_guard lock{monitors_changed_mutex_};
    changed = monitors_changed_;
  }
  if (changed) changed();
}

void GtkPopupWindow::set_view_factory(ViewFactory make_view) { make_view_ = std::move(make_view); }

template <class F>
auto GtkPopupWindow::on_loop(F work) {
  return call_on_loop(main_loop_, loop_thread_, std::move(work), kLoopLimit);
}

bool GtkPopupWindow::exists() const { return created_.load(); }

Result<GtkWidget*> GtkPopupWindow::window_now() const {
  if (window_ == nullptr) return fail(missing_window());
  return window_;
}

Result<void> GtkPopupWindow::create(const PopupSpec& spec) {
  return on_loop([this, spec]() -> Result<void> { return create_now(spec); });
}

Result<void> GtkPopupWindow::create_now(const PopupSpec& spec) {
  if (window_ != nullptr) return {};
  if (!make_view_) return fail(AppError::unexpected("the popup window has no page source"));
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return fail(AppError::unexpected("no display is open"));
  // Placing an unmanaged window where we want it is an X11 matter; other GDK backends refuse.
  if (!GDK_IS_X11_SCREEN(screen)) return fail(AppError::unexpected("the popup window needs an X11 display"));

  // A popup-type window is override-redirect: the window manager does not manage it, so it
  // never gives it the focus, frames it or lists it in a taskbar. The hints below say the same
  // to compositors and to anything that reads them.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  const std::string title{spec.title};
  gtk_window_set_title(gtk_window, title.c_str());
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_resizable(gtk_window, FALSE);
  gtk_window_set_deletable(gtk_window, FALSE);
  gtk_window_set_keep_above(gtk_window, TRUE);
  gtk_window_set_accept_focus(gtk_window, FALSE);
  gtk_window_set_focus_on_map(gtk_window, FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     return TRUE;  // never closed
                   }),
                   nullptr);

  // Transparent where the page draws nothing: a 32-bit visual before the window is realized,
  // no window background; a compositor makes it show through (without one, see PopupOutline).
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba != nullptr) {
    gtk_widget_set_visual(window, rgba);
  } else {
    log::debug(kTarget, "no RGBA visual; the popup window is opaque");
  }
  gtk_widget_set_app_paintable(window, TRUE);

  GtkWidget* view = make_view_(spec.page);
  if (view == nullptr) {
    gtk_widget_destroy(window);
    return fail(AppError::unexpected("the popup page's view could not be made"));
  }
  if (WEBKIT_IS_WEB_VIEW(view)) {
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  // The size request, not a default size: a web view asks for at least 200 px of height and
  // the window would follow that instead.
  const int width = static_cast<int>(std::min(spec.width, kMaxRequest));
  const int height = static_cast<int>(std::min(spec.height, kMaxRequest));
  gtk_widget_set_size_request(view, width, height);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  // Realized but unmapped: the window has its X window (for geometry and the input and
  // bounding regions) while it stays hidden.
  gtk_widget_realize(window);
  // Made letting clicks through: the first show maps a window that takes no click, instead of
  // one that takes them all until its click-through request follows.
  if (gdk_display_supports_input_shapes(gtk_widget_get_display(window)) != FALSE) {
    RegionPtr empty{cairo_region_create()};
    gtk_widget_input_shape_combine_region(window, empty.get());
  }

  window_ = window;
  parts_ = std::make_unique<Parts>(*this, window, static_cast<int>(std::min(spec.click_reach, kMaxRequest)));
  gtk_popup::refuse_compositor_shadow(window);
  // Mapped and withdrawn once before anything moves or resizes it. Nothing shows meanwhile:
  // nothing is painted yet (without a compositor the outline is empty too) and the window takes
  // no click.
  parts_->arrivals.created();
  created_.store(true);
  return {};
}

Result<void> GtkPopupWindow::show() {
  return on_loop([this]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    gtk_widget_show(*window);
    if (parts_) parts_->arrivals.shown();
    // Over every other window, also when it was shown already.
    gdk_window_raise(gtk_widget_get_window(*window));
    return {};
  });
}

Result<void> GtkPopupWindow::hide() {
  return on_loop([this]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    gtk_widget_hide(*window);
    return {};
  });
}

Result<bool> GtkPopupWindow::is_visible() {
  return on_loop([this]() -> Result<bool> {
    auto window = window_now();
    if (!window) return fail(window.error());
    return gtk_widget_get_visible(*window) != FALSE;
  });
}

Result<PhysicalPosition> GtkPopupWindow::outer_position() {
  return on_loop([this]() -> Result<PhysicalPosition> {
    auto window = window_now();
    if (!window) return fail(window.error());
    // Asks the X server: the place the window really has, not the one last asked for, in
    // device pixels (GDK's origin would lose an odd one at a scale of 2).
    return device_origin(gtk_widget_get_window(*window));
  });
}

Result<PhysicalSize> GtkPopupWindow::outer_size() {
  return on_loop([this]() -> Result<PhysicalSize> {
    auto window = window_now();
    if (!window) return fail(window.error());
    // No frame: the window is all there is of it.
    GdkWindow* gdk = gtk_widget_get_window(*window);
    const std::int64_t s = gtk_widget_get_scale_factor(*window);
    return PhysicalSize{clamp_u32(gdk_window_get_width(gdk) * s), clamp_u32(gdk_window_get_height(gdk) * s)};
  });
}

Result<void> GtkPopupWindow::set_position(PhysicalPosition position) {
  return on_loop([this, position]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    const int s = gtk_widget_get_scale_factor(*window);
    const int x = to_gdk(position.x, s);
    const int y = to_gdk(position.y, s);
    gtk_window_move(GTK_WINDOW(*window), x, y);
    GdkWindow* gdk = gtk_widget_get_window(*window);
    // GTK keeps a hidden window's new place for its next show; moving the X window now as well
    // keeps outer_position truthful meanwhile.
    if (!gtk_widget_get_mapped(*window)) gdk_window_move(gdk, x, y);
    // GDK places in its own pixels: at a scale of 2 an odd device pixel is one to the left or
    // above. The X window is moved to the very pixel; GTK keeps its request, which it would
    // send again only were the place asked for to change.
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk) && (x * s != position.x || y * s != position.y)) {
      XMoveWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), position.x, position.y);
    }
    return {};
  });
}

Result<double> GtkPopupWindow::scale_factor() {
  return on_loop([this]() -> Result<double> {
    auto window = window_now();
    if (!window) return fail(window.error());
    return static_cast<double>(gtk_widget_get_scale_factor(*window));
  });
}

Result<CursorPosition> GtkPopupWindow::cursor_position() {
  return on_loop([]() -> Result<CursorPosition> {
    auto display = default_display();
    if (!display) return fail(display.error());
    GdkSeat* seat = gdk_display_get_default_seat(*display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail(AppError::unexpected("the display has no pointer"));
    double x = 0.0;
    double y = 0.0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    const double s = display_scale(*display);
    return CursorPosition{x * s, y * s};
  });
}

Result<std::optional<Monitor>> GtkPopupWindow::monitor_at(CursorPosition point) {
  return on_loop([point]() -> Result<std::optional<Monitor>> {
    auto display = default_display();
    if (!display) return fail(display.error());
    // None for a point that lies on no monitor (not the nearest one, as GDK would answer).
    for (const Monitor& m : device_monitors(*display)) {
      if (contains(m, point.x, point.y)) return std::optional<Monitor>{m};
    }
    return std::optional<Monitor>{};
  });
}

Result<std::optional<Monitor>> GtkPopupWindow::current_monitor() {
  return on_loop([this]() -> Result<std::optional<Monitor>> {
    auto window = window_now();
    if (!window) return fail(window.error());
    GdkWindow* gdk = gtk_widget_get_window(*window);
    auto origin = device_origin(gdk);
    if (!origin) return fail(origin.error());
    const std::int64_t s = gtk_widget_get_scale_factor(*window);
    const std::int64_t width = gdk_window_get_width(gdk) * s;
    const std::int64_t height = gdk_window_get_height(gdk) * s;
    // The monitor that shows most of the window; none when it stands on none.
    std::optional<Monitor> best;
    std::int64_t best_area = 0;
    for (const Monitor& m : device_monitors(gtk_widget_get_display(*window))) {
      const std::int64_t area = overlap(m, origin->x, origin->y, width, height);
      if (area > best_area) {
        best = m;
        best_area = area;
      }
    }
    return best;
  });
}

Result<std::optional<Monitor>> GtkPopupWindow::primary_monitor() {
  return on_loop([]() -> Result<std::optional<Monitor>> {
    auto display = default_display();
    if (!display) return fail(display.error());
    // The one marked primary, else the first.
    std::vector<Monitor> monitors = device_monitors(*display);
    if (monitors.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitors.front()};
  });
}

void GtkPopupWindow::watch_monitors(std::function<void()> changed) {
  std::lock_guard lock{monitors_changed_mutex_};
  monitors_changed_ = std::move(changed);
}

Result<void> GtkPopupWindow::set_click_through(bool on) {
  return on_loop([this, on]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    if (gdk_display_supports_input_shapes(gtk_widget_get_display(*window)) == FALSE) {
      return fail(AppError::unexpected("the X server has no input shapes (SHAPE 1.1)"));
    }
    // An empty input region: every pointer event goes to whatever lies below. No region at all
    // gives the whole window back. GTK keeps it and applies it again if the window is remade.
    if (on) {
      RegionPtr empty{cairo_region_create()};
      gtk_widget_input_shape_combine_region(*window, empty.get());
    } else {
      gtk_widget_input_shape_combine_region(*window, nullptr);
    }
    if (parts_) parts_->catcher.take_clicks(!on);
    return {};
  });
}

}  // namespace velno::platform
