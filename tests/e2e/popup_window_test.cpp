// The GTK popup window for real, under a private Xvfb (tests/e2e/x11-env.sh, no window
// manager): the popup code of the core drives it from another thread while this one serves the
// GTK loop, as the runtime's workers and the main thread do in the application. A plain GTK
// window covering the screen plays the application being dictated into: it holds the keyboard
// focus and records the clicks that reach it. The X side is read with Xlib (SHAPE, XTEST), and
// the screen itself with XGetImage: there is no compositing manager unless a test starts one.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its None and Bool macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.hpp"
#include "app.hpp"
#include "events.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_credentials.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_keyboard.hpp"
#include "fakes/fake_main_loop.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/fake_window_host.hpp"
#include "fakes/manual_runtime.hpp"
#include "inject/paste.hpp"
#include "platform/linux/gtk_popup_window.hpp"
#include "platform/linux/gtk_window_host.hpp"
#include "popup/window.hpp"
#include "shared_state.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only a broken adapter or server waits this long.
constexpr auto kWaitLimit = 10s;
// Xvfb's screen in x11-env.sh, and where the popup belongs on it: bottom centre, 64 px up.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kPopupX = (kScreenWidth - 240) / 2;
constexpr int kPopupY = kScreenHeight - (240 + 64);

/// Runs the GTK main loop until `done` answers true or the limit passes.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// Serves the loop for a while: for checks that something did not happen.
void serve_for(std::chrono::milliseconds span) {
  serve_until([] { return false; }, span);
}

/// Runs `work` on another thread while this one serves the GTK loop.
template <class F>
auto off_main_loop(F work) -> decltype(work()) {
  auto future = std::async(std::launch::async, std::move(work));
  const bool finished = serve_until([&] { return future.wait_for(0s) == std::future_status::ready; });
  if (!finished) ADD_FAILURE() << "work off the main loop did not finish in time";
  future.wait();  // the adapter bounds its own waits
  return future.get();
}

/// The application being dictated into: a window over the whole screen with a focused entry,
/// counting the button presses that reach it.
class Beneath {
 public:
  Beneath() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), kScreenWidth, kScreenHeight);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* fixed = gtk_fixed_new();
    GtkWidget* entry = gtk_entry_new();
    gtk_fixed_put(GTK_FIXED(fixed), entry, 10, 10);
    gtk_container_add(GTK_CONTAINER(window_), fixed);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++*static_cast<int*>(data);
                       return TRUE;
                     }),
                     &presses_);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(entry);
  }
  Window xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(window_)); }
  int presses() const { return presses_; }

 private:
  GtkWidget* window_ = nullptr;
  int presses_ = 0;
};

/// One popup for the whole run, as in the application: made once, never destroyed.
struct World {
  Display* x = XOpenDisplay(nullptr);
  platform::GtkMainLoop loop;
  platform::GtkPopupWindow popup{loop};
  GtkWidget* view = nullptr;
  int popup_presses = 0;  // button presses the popup window itself received
  std::unique_ptr<Beneath> below;

  SharedState state;
  testing::ManualRuntime runtime;
  testing::FakeMainLoop unused_loop;
  testing::FakeWindowHost windows;
  events::EventBus events{windows};
  testing::FakeGlobalShortcuts shortcuts;
  testing::FakeAutostart autostart;
  testing::FakeNotifier notifier;
  testing::FakeCredentials credentials;
  testing::FakeSleeper paste_clock;
  testing::FakeClipboard clipboard{paste_clock};
  testing::FakeKeyboard keyboard{paste_clock};
  inject::Injector injector{clipboard, keyboard, paste_clock};
  AppHandle app{state,  runtime,     unused_loop, windows,
                events, shortcuts,   autostart,   notifier,
                popup,  credentials, injector,    [] { return api::ApiClient{api::ClientConfig{}}; }};

  Guarded<std::vector<double>> zones;
  std::atomic<bool> hovering{false};
  popup::HoverTracker tracker{popup, zones, hovering};

  World() {
    popup.set_view_factory([this](std::string_view) {
      view = webkit_web_view_new();
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body style=\"background:transparent\"></body></html>",
                                "about:blank");
      return view;
    });
  }

  Window popup_xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(gtk_widget_get_toplevel(view))); }
};

World* world = nullptr;

XWindowAttributes attributes(Window window) {
  XWindowAttributes a{};
  XGetWindowAttributes(world->x, window, &a);
  return a;
}

bool is_viewable(Window window) { return attributes(window).map_state == IsViewable; }

/// Whether a mapped input-only window of the root stands with its corner at (x, y).
bool input_only_window_at(int x, int y) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(world->x, DefaultRootWindow(world->x), &root, &parent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    const XWindowAttributes a = attributes(children[i]);
    found = a.c_class == InputOnly && a.map_state == IsViewable && a.x == x && a.y == y;
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct Rect {
  int x, y, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

std::vector<Rect> input_region(Window window) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(world->x, window, ShapeInput, &count, &ordering);
  std::vector<Rect> out;
  for (int i = 0; i < count; ++i) out.push_back(Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return out;
}

const std::vector<Rect> kWholeWindow{{0, 0, 240, 240}};
const std::vector<Rect> kNoInput{};

/// The popup's input region once it equals `want`, else as it is when the wait ends: GTK sends
/// its requests on its own connection when the loop gets to it.
std::vector<Rect> settled_region(const std::vector<Rect>& want) {
  serve_until([&] { return input_region(world->popup_xid()) == want; }, 2s);
  return input_region(world->popup_xid());
}

std::vector<Rect> bounding_region(Window window) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(world->x, window, ShapeBounding, &count, &ordering);
  std::vector<Rect> out;
  for (int i = 0; i < count; ++i) out.push_back(Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return out;
}

/// The popup's bounding region once it equals `want`, else as it is when the wait ends.
std::vector<Rect> settled_outline(const std::vector<Rect>& want) {
  serve_until([&] { return bounding_region(world->popup_xid()) == want; }, kWaitLimit);
  return bounding_region(world->popup_xid());
}

/// What the screen shows where the popup stands: 240 x 240 pixels, 0xRRGGBB each.
struct Shot {
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * 240 + x)]; }
  friend bool operator==(const Shot&, const Shot&) = default;
};

Shot screen_at_popup() {
  XSync(world->x, False);
  XImage* image = XGetImage(world->x, DefaultRootWindow(world->x), kPopupX, kPopupY, 240, 240, AllPlanes, ZPixmap);
  Shot shot;
  if (image == nullptr) return shot;
  shot.pixels.reserve(240 * 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 240; ++x) shot.pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return shot;
}

/// One pixel of the screen, 0xRRGGBB.
std::uint32_t screen_pixel(int x, int y) {
  XSync(world->x, False);
  XImage* image = XGetImage(world->x, DefaultRootWindow(world->x), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
}

/// Keeps `shot` as a PNG in $VELNO_TEST_OUTPUT/popup-outline (when set) for a person to look at.
void keep(const Shot& shot, const std::string& name) {
  const char* out = std::getenv("VELNO_TEST_OUTPUT");
  if (out == nullptr || shot.pixels.size() != 240 * 240) return;
  const std::filesystem::path folder = std::filesystem::path{out} / "popup-outline";
  std::filesystem::create_directories(folder);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 240, 240);
  auto* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < 240; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < 240; ++x) row[x] = shot.at(x, y);
  }
  cairo_surface_mark_dirty(image);
  cairo_surface_write_to_png(image, (folder / (name + ".png")).c_str());
  cairo_surface_destroy(image);
}

/// The pixels of `shot` that differ from `beneath`, as the rectangle that bounds them.
std::optional<Rect> differing(const Shot& shot, const Shot& beneath) {
  int left = 240, top = 240, right = -1, bottom = -1;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 240; ++x) {
      if (shot.at(x, y) == beneath.at(x, y)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

/// Replaces what the popup's page shows, and waits until the page has run it.
void paint(const std::string& body) {
  bool done = false;
  const std::string script = "document.body.innerHTML = '" + body + "'";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(world->view), script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
  ASSERT_TRUE(serve_until([&] { return done; })) << "the page ran the script";
}

/// A block of one colour on the page, at x, y, width, height in CSS pixels.
std::string block(int x, int y, int width, int height, const char* colour) {
  return "<div style=\"position:fixed;left:" + std::to_string(x) + "px;top:" + std::to_string(y) +
         "px;width:" + std::to_string(width) + "px;height:" + std::to_string(height) + "px;background:" + colour +
         "\"></div>";
}

/// xcompmgr, the compositing manager, for as long as this lives.
class Compositor {
 public:
  Compositor() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Compositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  pid_t pid_ = -1;
};

bool composited() {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(world->x));
  return XGetSelectionOwner(world->x, XInternAtom(world->x, name.c_str(), False)) != 0;
}

void move_pointer(int x, int y) {
  XWarpPointer(world->x, 0, DefaultRootWindow(world->x), 0, 0, 0, 0, x, y);
  XSync(world->x, False);
}

void click() {
  XTestFakeButtonEvent(world->x, 1, True, 0);
  XTestFakeButtonEvent(world->x, 1, False, 0);
  XSync(world->x, False);
}

Window focus() {
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(world->x, &focused, &revert);
  return focused;
}

std::string wm_name(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(world->x, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(world->x, "UTF8_STRING", False);
  std::string out;
  if (XGetWindowProperty(world->x, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return out;
}

class PopupWindowE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(world->x, nullptr) << "no display";
    if (!world->popup.exists()) {
      auto made = off_main_loop([] { return popup::ensure_popup_window(world->app); });
      ASSERT_TRUE(made) << fmt_app_error(made.error());
      // Every event passes here before GTK hands it to a widget: a press on the popup is
      // counted whichever of its widgets and X windows takes it.
      gdk_event_handler_set(
          +[](GdkEvent* event, gpointer) {
            GtkWidget* widget = event->type == GDK_BUTTON_PRESS ? gtk_get_event_widget(event) : nullptr;
            if (widget != nullptr && gtk_widget_get_toplevel(widget) == gtk_widget_get_toplevel(world->view)) {
              ++world->popup_presses;
            }
            gtk_main_do_event(event);
          },
          nullptr, nullptr);
      ASSERT_TRUE(serve_until([] { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(world->view)) == FALSE; }))
          << "the test page has loaded";
    }
    if (!world->below) {
      world->below = std::make_unique<Beneath>();
      ASSERT_TRUE(serve_until([] { return is_viewable(world->below->xid()) && focus() == world->below->xid(); }))
          << "the window below is mapped and focused";
    }
  }

  /// Shows the popup as a capture start does, and waits until X has mapped it.
  void show() {
    off_main_loop([] {
      popup::show_popup(world->app);
      return 0;
    });
    ASSERT_TRUE(serve_until([] { return is_viewable(world->popup_xid()); })) << "the popup is mapped";
  }

  /// One tracker pass, posted to the loop as the hover task posts it, the loop served meanwhile.
  void pass() {
    bool done = false;
    world->loop.post([&done] {
      world->tracker.pass();
      done = true;
    });
    ASSERT_TRUE(serve_until([&] { return done; })) << "the pass ran on the loop";
    XSync(world->x, False);
  }

  static void set_zones(std::vector<double> zones) { *world->zones.lock() = std::move(zones); }
};

TEST_F(PopupWindowE2e, ItIsMadeHiddenOverrideRedirectAndTransparentAtTheBottomCentre) {
  const Window popup = world->popup_xid();
  const XWindowAttributes a = attributes(popup);
  EXPECT_EQ(a.map_state, IsUnmapped) << "created hidden";
  EXPECT_TRUE(a.override_redirect) << "no window manager ever manages or focuses it";
  EXPECT_EQ(a.depth, 32) << "an RGBA visual";
  EXPECT_EQ(wm_name(popup), "Velno · grabación");
  EXPECT_EQ((Rect{a.x, a.y, a.width, a.height}), (Rect{kPopupX, kPopupY, 240, 240}));

  auto visible = off_main_loop([] { return world->popup.is_visible(); });
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible);
  auto position = off_main_loop([] { return world->popup.outer_position(); });
  ASSERT_TRUE(position);
  EXPECT_EQ(*position, (platform::PhysicalPosition{kPopupX, kPopupY}));
  auto size = off_main_loop([] { return world->popup.outer_size(); });
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (platform::PhysicalSize{240, 240}));
  auto monitor = off_main_loop([] { return world->popup.monitor_at({kPopupX + 1.0, kPopupY + 1.0}); });
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(monitor->has_value());
  EXPECT_EQ(**monitor, (platform::Monitor{{0, 0}, {kScreenWidth, kScreenHeight}, 1.0}));
  auto outside = off_main_loop([] { return world->popup.monitor_at({kScreenWidth + 5.0, 10.0}); });
  ASSERT_TRUE(outside);
  EXPECT_FALSE(outside->has_value()) << "no nearest-monitor guess for a point on none";
}

TEST_F(PopupWindowE2e, ShownItLetsEveryClickThroughToTheWindowBelowAndTakesNoFocus) {
  set_zones({});
  show();
  EXPECT_EQ(settled_region(kNoInput), kNoInput) << "an empty input region";
  EXPECT_EQ(focus(), world->below->xid()) << "showing does not take the focus";

  move_pointer(kPopupX + 120, kPopupY + 120);
  pass();
  EXPECT_FALSE(world->hovering.load());
  EXPECT_EQ(settled_region(kNoInput), kNoInput);

  const int before = world->below->presses();
  const int popup_before = world->popup_presses;
  click();
  EXPECT_TRUE(serve_until([&] { return world->below->presses() == before + 1; }))
      << "the click went through to the window below";
  EXPECT_EQ(world->popup_presses, popup_before);
  serve_for(200ms);
  EXPECT_EQ(focus(), world->below->xid());
}

TEST_F(PopupWindowE2e, OverAGrownZoneItTakesClicksAndTheFocusStaysBelow) {
  // The zone is painted, as a notice card is: without a compositor only painted pixels are
  // part of the window at all.
  paint(block(10, 10, 100, 50, "#3a6"));
  show();
  const std::vector<Rect> painted{{10, 10, 100, 50}};
  ASSERT_EQ(settled_outline(painted), painted);
  // One zone at (10, 10), 100 x 50 CSS px, grown by 20 px: it spans x -10..129, y -10..79.
  set_zones({10, 10, 100, 50, 7, 7, 7});
  struct Case {
    const char* name;
    int dx, dy;
    bool hovering;
  };
  const Case cases[] = {
      {"the grown top-left corner", -10, -10, true}, {"the last column inside", 129, 40, true},
      {"the first column past it", 130, 40, false},  {"the last row inside", 60, 79, true},
      {"the first row past it", 60, 80, false},      {"far from the zone", 200, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    move_pointer(kPopupX + c.dx, kPopupY + c.dy);
    pass();
    EXPECT_EQ(world->hovering.load(), c.hovering);
    const auto& want = c.hovering ? kWholeWindow : kNoInput;
    EXPECT_EQ(settled_region(want), want) << (c.hovering ? "the whole window takes clicks" : "clicks pass through");
  }

  move_pointer(kPopupX + 50, kPopupY + 30);
  pass();
  ASSERT_TRUE(world->hovering.load());
  const int below_before = world->below->presses();
  const int popup_before = world->popup_presses;
  click();
  EXPECT_TRUE(serve_until([&] { return world->popup_presses == popup_before + 1; })) << "the popup took the click";
  serve_for(200ms);
  EXPECT_EQ(world->below->presses(), below_before);
  EXPECT_EQ(focus(), world->below->xid()) << "clicking the popup leaves the focus where it was";
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(gtk_widget_get_toplevel(world->view))));
  paint("");
}

// Without a compositing manager nothing blends the transparent window with what lies below, so
// it must consist of the pixels its page paints and no others: no dark square while the page
// paints nothing, the block alone while it paints one. A compositor starting makes the window
// whole again (it blends it), and the outline comes back when the compositor ends.
TEST_F(PopupWindowE2e, WithoutACompositorOnlyWhatThePagePaintsIsOnTheScreen) {
  ASSERT_FALSE(composited());
  paint("");
  off_main_loop([] {
    popup::hide_popup(world->app);
    return 0;
  });
  ASSERT_TRUE(serve_until([] { return !is_viewable(world->popup_xid()); }));
  // The window below is one plain colour there, as beside the popup; once it has painted the
  // area the popup left, the screen shows just that.
  const std::uint32_t plain = screen_pixel(kPopupX - 20, kPopupY + 120);
  const Shot beneath{std::vector<std::uint32_t>(240 * 240, plain)};
  Shot hidden;
  ASSERT_TRUE(serve_until([&] { return (hidden = screen_at_popup()) == beneath; })) << "the window below repainted";
  keep(hidden, "0-hidden");

  show();
  EXPECT_EQ(settled_outline({}), std::vector<Rect>{}) << "nothing painted, nothing of the window";
  Shot idle;
  EXPECT_TRUE(serve_until([&] { return (idle = screen_at_popup()) == beneath; }))
      << "the screen shows the window below, no dark square";
  keep(idle, "1-shown-painting-nothing");
  EXPECT_EQ(differing(idle, beneath), std::nullopt);

  // A pill-sized block at the bottom centre.
  paint(block(76, 200, 88, 26, "#2a8"));
  const std::vector<Rect> pill{{76, 200, 88, 26}};
  EXPECT_EQ(settled_outline(pill), pill);
  // The block in its own colour, and nothing else changed.
  auto just_the_block = [&beneath](const Shot& shot) {
    return differing(shot, beneath) == Rect{76, 200, 88, 26} && shot.at(76, 200) == 0x22AA88U &&
           shot.at(163, 225) == 0x22AA88U;
  };
  Shot drawn;
  EXPECT_TRUE(serve_until([&] { return just_the_block(drawn = screen_at_popup()); }));
  keep(drawn, "2-shown-painting-a-pill");
  EXPECT_EQ(drawn.at(120, 212), 0x22AA88U) << "the block's own colour";
  EXPECT_EQ(drawn.at(120, 100), beneath.at(120, 100)) << "above the block: the window below";

  paint("");
  EXPECT_EQ(settled_outline({}), std::vector<Rect>{}) << "the page painting nothing again";
  EXPECT_TRUE(serve_until([&] { return screen_at_popup() == beneath; }));

  paint(block(76, 200, 88, 26, "#2a8"));
  ASSERT_EQ(settled_outline(pill), pill);
  {
    Compositor compositor;
    ASSERT_TRUE(serve_until(composited)) << "xcompmgr composites the screen";
    EXPECT_EQ(settled_outline(kWholeWindow), kWholeWindow) << "composited, the window is whole";
    Shot blended;
    EXPECT_TRUE(serve_until([&] { return just_the_block(blended = screen_at_popup()); }))
        << "the compositor shows the window below through the transparent pixels";
    keep(blended, "3-composited-painting-a-pill");
  }
  ASSERT_TRUE(serve_until([] { return !composited(); }));
  EXPECT_EQ(settled_outline(pill), pill) << "the compositor gone, the outline is back";
  Shot after;
  EXPECT_TRUE(serve_until([&] { return just_the_block(after = screen_at_popup()); }));
  keep(after, "4-compositor-ended-painting-a-pill");
  paint("");
  EXPECT_EQ(settled_outline({}), std::vector<Rect>{});
}

// Without a compositor the window is cut to the page's pixels, and X gives a window the pointer
// only where it is: the grown zone beside a notice card must still take the clicks, as a
// composited popup does, while nothing but the card shows there.
TEST_F(PopupWindowE2e, WithoutACompositorTheGrownZoneBesideACardTakesClicksAndShowsNothing) {
  ASSERT_FALSE(composited());
  // Where the page puts its notice card: 210 px wide, its bottom 14 px above the window's.
  paint(block(15, 160, 210, 66, "#3a6"));
  show();
  const std::vector<Rect> card{{15, 160, 210, 66}};
  ASSERT_EQ(settled_outline(card), card);
  set_zones({15, 160, 210, 66});
  const Shot beneath{std::vector<std::uint32_t>(240 * 240, screen_pixel(kPopupX - 20, kPopupY + 120))};
  struct Case {
    const char* name;
    int dx, dy;
    bool taken;
  };
  // The card spans x 15..224, y 160..225; grown by 20 px, x -5..244, y 140..245: past the
  // window's left, right and bottom edges.
  const Case cases[] = {
      {"on the card", 100, 190, true},
      {"20 px above the card", 100, 140, true},
      {"21 px above the card", 100, 139, false},
      {"17 px left of the card, beside the window", -2, 190, true},
      {"20 px left of the card", -5, 190, true},
      {"21 px left of the card", -6, 190, false},
      {"17 px right of the card, beside the window", 241, 190, true},
      {"20 px right of the card", 244, 190, true},
      {"21 px right of the card", 245, 190, false},
      {"15 px below the card, below the window", 100, 240, true},
      {"in the grown corner below the window", -5, 245, true},
      {"21 px below the card", 100, 246, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    move_pointer(kPopupX + c.dx, kPopupY + c.dy);
    pass();
    EXPECT_EQ(world->hovering.load(), c.taken);
    const int below_before = world->below->presses();
    const int popup_before = world->popup_presses;
    click();
    if (c.taken) {
      EXPECT_TRUE(serve_until([&] { return world->popup_presses == popup_before + 1; })) << "the popup took the click";
      EXPECT_EQ(world->below->presses(), below_before) << "the window below got nothing";
    } else {
      EXPECT_TRUE(serve_until([&] { return world->below->presses() == below_before + 1; }))
          << "the click went through to the window below";
      EXPECT_EQ(world->popup_presses, popup_before);
    }
    Shot shot;
    EXPECT_TRUE(serve_until([&] {
      return differing(shot = screen_at_popup(), beneath) == Rect{15, 160, 210, 66};
    })) << "the card shows, and nothing around it";
    if (c.taken && c.dy == 140 && c.dx == 100) keep(shot, "5-grown-zone-taking-clicks");
  }
  EXPECT_EQ(focus(), world->below->xid()) << "clicking the popup leaves the focus where it was";

  // Moved while it takes clicks: the grown zone moves with it.
  move_pointer(kPopupX + 100, kPopupY + 140);
  pass();
  ASSERT_TRUE(world->hovering.load());
  constexpr int kLeft = kPopupX - 300;
  auto moved = off_main_loop([] { return world->popup.set_position({kLeft, kPopupY}); });
  ASSERT_TRUE(moved);
  ASSERT_TRUE(serve_until([] { return attributes(world->popup_xid()).x == kLeft; })) << "the popup moved";
  // The window that takes the grown zone's clicks follows once GTK has seen the move: on a
  // loaded machine that comes after the popup's own move is visible.
  ASSERT_TRUE(serve_until([] { return input_only_window_at(kLeft - 20, kPopupY - 20); }))
      << "the click catcher followed";
  move_pointer(kLeft + 100, kPopupY + 140);
  const int below_before = world->below->presses();
  const int popup_before = world->popup_presses;
  click();
  EXPECT_TRUE(serve_until([&] { return world->popup_presses == popup_before + 1; }))
      << "the popup took a click 20 px above the card at its new place";
  EXPECT_EQ(world->below->presses(), below_before);
  move_pointer(kPopupX + 100, kPopupY + 140);
  ASSERT_TRUE(off_main_loop([] { return world->popup.set_position({kPopupX, kPopupY}); }));
  ASSERT_TRUE(serve_until([] { return attributes(world->popup_xid()).x == kPopupX; }));

  // Hidden while it takes clicks: click-through stays off, yet nothing of it may take a click.
  pass();
  ASSERT_TRUE(world->hovering.load());
  off_main_loop([] {
    popup::hide_popup(world->app);
    return 0;
  });
  ASSERT_TRUE(serve_until([] { return !is_viewable(world->popup_xid()); }));
  ASSERT_EQ(settled_region(kWholeWindow), kWholeWindow);
  const int below_hidden = world->below->presses();
  const int popup_hidden = world->popup_presses;
  click();
  EXPECT_TRUE(serve_until([&] { return world->below->presses() == below_hidden + 1; }))
      << "the click where the hidden popup was reached the window below";
  EXPECT_EQ(world->popup_presses, popup_hidden);
  set_zones({});
  paint("");
}

// Without a compositor nothing blends a half-transparent pixel with what lies below: the screen
// shows the colour the page leaves in the window, which for such a pixel is its colour times its
// opacity, a darker one. A pill fading in or out must show in its own colours, never darker, and
// as much of it as it is opaque.
TEST_F(PopupWindowE2e, WithoutACompositorAFadingPillShowsOnlyItsOwnColours) {
  ASSERT_FALSE(composited());
  paint("");
  show();
  ASSERT_EQ(settled_outline({}), std::vector<Rect>{});
  const std::uint32_t plain = screen_pixel(kPopupX - 20, kPopupY + 120);
  const Shot beneath{std::vector<std::uint32_t>(240 * 240, plain)};
  // The window below is light: a darkened pixel stands out against it.
  ASSERT_GE(plain & 0xFF, 0xC0U);
  // A light pill with a darker border and round corners; its pixels, anti-aliased edges
  // included, are never darker than the border in any channel.
  const std::uint32_t border = 0xD8D4C8;
  auto own_colour = [border](std::uint32_t pixel) {
    for (int shift : {16, 8, 0}) {
      if (((pixel >> shift) & 0xFF) + 12 < ((border >> shift) & 0xFF)) return false;
    }
    return true;
  };
  const Rect pill{76, 200, 88, 26};
  struct Case {
    double opacity;
    const char* name;
  };
  const Case cases[] = {{1.0, "1-00"}, {0.75, "0-75"}, {0.5, "0-50"}, {0.25, "0-25"}, {0.1, "0-10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paint(
        "<div style=\"position:fixed;left:76px;top:200px;width:86px;height:24px;border:1px solid #d8d4c8;"
        "border-radius:8px;background:#fbfaf5;opacity:" +
        std::to_string(c.opacity) + "\"></div>");
    // The share of the pill's pixels on the screen follows its opacity.
    auto shown_share = [&](const Shot& shot) {
      int shown = 0;
      for (int y = pill.y; y < pill.y + pill.height; ++y) {
        for (int x = pill.x; x < pill.x + pill.width; ++x) shown += shot.at(x, y) != plain ? 1 : 0;
      }
      return static_cast<double>(shown) / (pill.width * pill.height);
    };
    Shot shot;
    EXPECT_TRUE(serve_until([&] {
      shot = screen_at_popup();
      const double share = shown_share(shot);
      return share > c.opacity - 0.12 && share < c.opacity + 0.12;
    })) << "about "
        << c.opacity << " of the pill shows; the last screen showed " << shown_share(shot);
    keep(shot, std::string{"6-pill-at-opacity-"} + c.name);
    int darker = 0;
    std::uint32_t darkest = 0xFFFFFF;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 240; ++x) {
        const std::uint32_t pixel = shot.at(x, y);
        if (pixel == plain) continue;
        EXPECT_TRUE(x >= pill.x && x < pill.x + pill.width && y >= pill.y && y < pill.y + pill.height)
            << "a pixel beside the pill at " << x << "," << y;
        if (!own_colour(pixel)) {
          ++darker;
          darkest = std::min(darkest, pixel);
        }
      }
    }
    EXPECT_EQ(darker, 0) << "pixels darker than the pill's own colours, e.g. " << std::hex << darkest;
  }
  paint("");
  EXPECT_EQ(settled_outline({}), std::vector<Rect>{});
}

TEST_F(PopupWindowE2e, AShowLetsClicksThroughAndTheNextPassOverAZoneTakesThemAgain) {
  show();
  set_zones({10, 10, 100, 50});
  move_pointer(kPopupX + 50, kPopupY + 30);
  pass();
  ASSERT_TRUE(world->hovering.load());
  ASSERT_EQ(settled_region(kWholeWindow), kWholeWindow);

  show();  // the cursor has not moved: the hovering flag will not change
  EXPECT_EQ(settled_region(kNoInput), kNoInput) << "every show lets clicks through";
  pass();
  EXPECT_TRUE(world->hovering.load());
  EXPECT_EQ(settled_region(kWholeWindow), kWholeWindow) << "the notice under the cursor can be clicked again";
}

TEST_F(PopupWindowE2e, HiddenItStopsHoveringAndAShowLetsClicksThroughAgain) {
  show();
  set_zones({10, 10, 100, 50});
  move_pointer(kPopupX + 50, kPopupY + 30);
  pass();
  ASSERT_TRUE(world->hovering.load());

  off_main_loop([] {
    popup::hide_popup(world->app);
    return 0;
  });
  ASSERT_TRUE(serve_until([] { return attributes(world->popup_xid()).map_state == IsUnmapped; }));
  pass();
  EXPECT_FALSE(world->hovering.load());
  EXPECT_EQ(settled_region(kWholeWindow), kWholeWindow) << "click-through is left as it was while hidden";

  move_pointer(kPopupX + 200, kPopupY + 200);
  show();
  EXPECT_EQ(settled_region(kNoInput), kNoInput);
  EXPECT_EQ(attributes(world->popup_xid()).x, kPopupX) << "showing does not move it";
}

TEST_F(PopupWindowE2e, ItIsRaisedAboveTheWindowBelowAtEveryShow) {
  show();
  // Stack the window below on top, then show again.
  XRaiseWindow(world->x, world->below->xid());
  XSync(world->x, False);
  auto stacked_above = [] {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(world->x, DefaultRootWindow(world->x), &root, &parent, &children, &count);
    int popup_at = -1;
    int below_at = -1;
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
      if (children[i] == world->popup_xid()) popup_at = static_cast<int>(i);
      if (children[i] == world->below->xid()) below_at = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return popup_at > below_at && below_at >= 0;
  };
  ASSERT_FALSE(stacked_above());
  show();
  EXPECT_TRUE(serve_until(stacked_above, 2s));
}

}  // namespace
}  // namespace velno

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (auto gtk = velno::platform::init_gtk(argc, argv); !gtk) {
    std::fprintf(stderr, "%s\n", velno::fmt_app_error(gtk.error()).c_str());
    return 1;
  }
  velno::World world;
  velno::world = &world;
  const int code = RUN_ALL_TESTS();
  velno::world = nullptr;
  return code;
}
