// A minimal clipboard manager for the end-to-end tests (Debian has no headless one): it owns
// CLIPBOARD_MANAGER, and when a client asks it to save the clipboard (target SAVE_TARGETS) it
// copies every target the owner offers, takes the clipboard over and serves those copies.
// Prints "ready" once it owns CLIPBOARD_MANAGER and "saved <n> targets" after each save.
// Small data only (no INCR transfers).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

Display* display = nullptr;
Window window = 0;
Atom clipboard, manager, save_targets, targets_atom, multiple, timestamp, incr, transfer;

struct Stored {
  Atom type;
  int format;
  std::vector<unsigned char> data;
  unsigned long items;
};
std::map<Atom, Stored> stored;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

/// Converts CLIPBOARD to `target` and reads the answer from our window's property.
bool fetch(Atom target, Stored& out) {
  XConvertSelection(display, clipboard, target, transfer, window, CurrentTime);
  XEvent event;
  for (;;) {  // other events meanwhile are dropped: the tests make one request at a time
    XNextEvent(display, &event);
    if (event.type == SelectionNotify && event.xselection.selection == clipboard) break;
  }
  if (event.xselection.property == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, transfer, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after,
                     &data);
  if (type == incr || data == nullptr) {
    if (data != nullptr) XFree(data);
    return false;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  const std::size_t bytes = items * unit;
  out = Stored{type, format, std::vector<unsigned char>(data, data + bytes), items};
  XFree(data);
  return true;
}

void save_clipboard() {
  stored.clear();
  Stored list;
  if (!fetch(targets_atom, list) || list.format != 32) return;
  const auto* atoms = reinterpret_cast<const Atom*>(list.data.data());
  std::vector<Atom> wanted(atoms, atoms + list.items);
  for (Atom target : wanted) {
    if (target == targets_atom || target == multiple || target == timestamp || target == save_targets) continue;
    Stored copy;
    if (fetch(target, copy)) stored[target] = std::move(copy);
  }
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  XSync(display, False);
  say("saved " + std::to_string(stored.size()) + " targets");
}

void answer(const XSelectionRequestEvent& request, bool ok) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = ok ? request.property : 0;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

void serve(const XSelectionRequestEvent& request) {
  if (request.target == targets_atom) {
    std::vector<Atom> list{targets_atom};
    for (const auto& [target, copy] : stored) list.push_back(target);
    XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    answer(request, true);
    return;
  }
  auto it = stored.find(request.target);
  if (it == stored.end()) {
    answer(request, false);
    return;
  }
  XChangeProperty(display, request.requestor, request.property, it->second.type, it->second.format, PropModeReplace,
                  it->second.data.data(), static_cast<int>(it->second.items));
  answer(request, true);
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  targets_atom = XInternAtom(display, "TARGETS", False);
  multiple = XInternAtom(display, "MULTIPLE", False);
  timestamp = XInternAtom(display, "TIMESTAMP", False);
  incr = XInternAtom(display, "INCR", False);
  transfer = XInternAtom(display, "VELNO_MANAGER_TRANSFER", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) return 1;
  say("ready");
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (request.selection == manager && request.target == save_targets) {
      save_clipboard();
      answer(request, true);
    } else if (request.selection == clipboard) {
      serve(request);
    } else {
      answer(request, false);
    }
  }
}
