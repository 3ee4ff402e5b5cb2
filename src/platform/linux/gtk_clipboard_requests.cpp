// Requests other applications make for what we put on the clipboard, and the person's key
// presses: each is told to the server with the application behind it, as far as the X server
// tells it. What anyone is answered is the server's choice.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/linux/gtk_clipboard_parts.hpp"
#include "platform/linux/x11_client_pid.hpp"
#include "platform/linux/x11_focus.hpp"

namespace velno::platform::gtk_clipboard {
namespace {

std::mutex server_mutex;
std::shared_ptr<ClipboardServer> current_server;

// The selection request GTK is handling: its requestor window and target, noted before GTK
// serves it. Our own process's reads are served without a request.
struct Request {
  Window requestor = 0;
  GdkAtom target = GDK_NONE;
};
std::optional<Request> request_in_hand;

/// Runs `query` with X errors trapped: the windows asked about may be gone meanwhile.
template <class Query>
auto trapped(Query query) -> decltype(query()) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  auto answer = query();
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return answer;
}

/// The application that made `window` (0: this process).
ClipboardApplication application_of(Display* display, Window window) {
  if (window == 0) return ClipboardApplication{std::int64_t{::getpid()}, x11::own_client(display)};
  return trapped([&] {
    ClipboardApplication application;
    if (const auto pid = x11::client_pid(display, window)) application.pid = *pid;
    application.client = x11::client_of(display, window);
    return application;
  });
}

/// The application that has the keyboard focus now, as the keyboard adapter knows a window's:
/// the focused client's process and connection. nullopt when no window has the focus.
std::optional<ClipboardApplication> focused_application(Display* display) {
  return trapped([display]() -> std::optional<ClipboardApplication> {
    const auto focused = x11::focused_window(display);
    if (!focused) return std::nullopt;
    ClipboardApplication application;
    auto pid = x11::client_pid(display, focused->client);
    if (!pid) pid = x11::client_pid(display, focused->top_level);
    if (pid) application.pid = *pid;
    application.client = x11::client_of(display, focused->client);
    return application;
  });
}

/// Puts one request to the server; its answer, if any.
std::optional<std::string> put_request(Window requestor, bool for_text) {
  const auto to = server();
  Display* display = x_display();
  if (!to || display == nullptr) return std::nullopt;
  ClipboardRequest request;
  request.reader = application_of(display, requestor);
  request.focused = focused_application(display);
  request.for_text = for_text;
  return to->answer(request);
}

gboolean note_request(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  const auto* event = static_cast<const GdkEventSelection*>(g_value_get_boxed(&values[1]));
  if (event == nullptr || event->type != GDK_SELECTION_REQUEST || event->requestor == nullptr) return TRUE;
  if (event->selection != GDK_SELECTION_CLIPBOARD) return TRUE;
  request_in_hand = Request{gdk_x11_window_get_xid(event->requestor), event->target};
  // GTK answers the list of forms and the like itself; a text form comes to answer_text_request.
  GdkAtom target = event->target;
  const GdkAtom multiple = gdk_atom_intern_static_string("MULTIPLE");
  if (target != multiple && !gtk_targets_include_text(&target, 1)) (void)put_request(request_in_hand->requestor, false);
  return TRUE;
}

// Key presses anywhere on the display, as the server reports them to this connection: before
// the request of an application that pastes on that key, since it reads only after it got it.
int xinput_opcode = -1;

GdkFilterReturn note_key_press(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type == GenericEvent && event->xcookie.extension == xinput_opcode &&
      event->xcookie.evtype == XI_RawKeyPress) {
    if (const auto to = server(); to) {
      Display* display = x_display();
      to->key_pressed(display != nullptr ? focused_application(display) : std::nullopt);
      renew_when_owed_no_more();
    }
  }
  return GDK_FILTER_CONTINUE;
}

/// Raw key presses come to a client that asks for them on the root window, without taking the
/// keys from anyone.
void watch_key_presses() {
  Display* display = x_display();
  if (display == nullptr) return;
  int event_base = 0;
  int error_base = 0;
  if (XQueryExtension(display, "XInputExtension", &xinput_opcode, &event_base, &error_base) == 0) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) return;
  gdk_window_add_filter(nullptr, note_key_press, nullptr);
}

}  // namespace

void set_server(std::shared_ptr<ClipboardServer> server) {
  std::lock_guard lock{server_mutex};
  current_server = std::move(server);
}

std::shared_ptr<ClipboardServer> server() {
  std::lock_guard lock{server_mutex};
  return current_server;
}

void watch_requests() {
  static const bool watching = [] {
    watch_key_presses();
    const guint signal = g_signal_lookup("selection-request-event", GTK_TYPE_WIDGET);
    return signal != 0 && g_signal_add_emission_hook(signal, 0, note_request, nullptr, nullptr) != 0;
  }();
  (void)watching;
}

std::string answer_text_request(GtkSelectionData* selection, const std::string& owned, bool own_read) {
  std::optional<Request> request;
  std::swap(request, request_in_hand);
  const GdkAtom multiple = gdk_atom_intern_static_string("MULTIPLE");
  const bool asked =
      request && (request->target == gtk_selection_data_get_target(selection) || request->target == multiple);
  // Without a request, a read of this process: the paste's own, or one of our widgets'.
  if (!asked && own_read) return owned;
  auto answer = put_request(asked ? request->requestor : 0, true);
  if (!answer) return owned;
  return std::move(*answer);
}

}  // namespace velno::platform::gtk_clipboard
