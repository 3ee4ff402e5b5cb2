/*
 * Tells whether a window's application is handling its input. process_state reads the state letter
 * from /proc/<pid>/stat. ask_window checks that first and returns at once for a stopped or gone
 * process. Otherwise, on the caller's connection and under an error trap, it checks that the
 * window still exists and lists _NET_WM_PING among its WM_PROTOCOLS, sends it a numbered ping, and
 * reads events until the matching reply arrives or the bound runs out.
 */
#include "platform/linux/x11_window_ping.hpp"

#include <X11/Xatom.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <string>

#include "platform/linux/x11_error_trap.hpp"

namespace velno::platform::x11 {
namespace {

// A failed read of WM_PROTOCOLS counts as not taking part, the same as a list without the ping
// atom.
bool takes_part_in_ping(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == ping;
  if (protocols != nullptr) XFree(protocols);
  return found;
}

}  // namespace

WindowAnswer process_state(pid_t pid) {
  std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
  std::string line;
  if (!stat || !std::getline(stat, line)) return WindowAnswer::gone;
  // "pid (comm) S ...": the command may hold spaces and parentheses; the state follows the last ')'.
  const auto close = line.rfind(')');
  // Example: for "42 (a (b)) S 1 ..." rfind lands on the ')' after b and close + 2 is 'S', which
  // counts as answers. A line that ends at that ')' or one character after it has no state letter
  // and gives unknown.
  if (close == std::string::npos || close + 2 >= line.size()) return WindowAnswer::unknown;
  const char state = line[close + 2];
  if (state == 'T' || state == 't') return WindowAnswer::silent;
  if (state == 'Z' || state == 'X') return WindowAnswer::gone;
  return WindowAnswer::answers;
}

WindowAnswer ask_window(Display* display, Window window, std::optional<pid_t> pid, std::chrono::milliseconds bound) {
  const WindowAnswer state = pid ? process_state(*pid) : WindowAnswer::unknown;
  if (state == WindowAnswer::silent || state == WindowAnswer::gone) return state;
  if (display == nullptr || window == 0 || bound.count() <= 0) return state;

  // A window gone meanwhile answers its requests with errors: this connection's own, no other's.
  const ErrorTrap trap{display};
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XWindowAttributes attributes{};
  const bool there = XGetWindowAttributes(display, window, &attributes) != 0;
  // A window that cannot be read is gone. One that exists but does not list the ping keeps the
  // process state, which is unknown when no pid was given.
  if (!there || !takes_part_in_ping(display, window, ping)) return there ? state : WindowAnswer::gone;
  // The client sends the message back to the root window for the window manager; any client
  // that selects structure events on the root sees it too.
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  // Each ping carries its own number in the timestamp slot, so a late reply to an earlier ping
  // from this process is not taken for this one.
  static std::atomic<long> next_stamp{1};
  const long stamp = next_stamp.fetch_add(1);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);

  // The answer starts as silent, so running out of time without a matching reply answers silent.
  // Every other event read in this loop is taken off the queue and dropped.
  WindowAnswer answer = WindowAnswer::silent;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (answer == WindowAnswer::silent) {
    while (XPending(display) > 0) {
      XEvent reply{};
      XNextEvent(display, &reply);
      if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
          static_cast<Atom>(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == stamp) {
        answer = WindowAnswer::answers;
      }
    }
    // The time left is measured again after each drain. With a 200 ms bound and 150 ms already
    // spent, poll waits at most 50 ms. Poll's result is not checked: the loop simply drains and
    // measures again.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (answer == WindowAnswer::answers || left.count() <= 0) break;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  return answer;
}

}  // namespace velno::platform::x11
