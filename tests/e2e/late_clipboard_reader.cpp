// A window that pastes late, as a busy application does: it takes the keyboard focus, and on
// Ctrl+V does nothing for the given milliseconds before it asks the clipboard's owner for the
// text (UTF8_STRING). It prints "focused" once it has the focus, then "pasted <hex of the UTF-8
// bytes>" for each text it receives, or "no text" when the owner has none, one line each. With
// "second-connection" it asks through another X connection of its own, as LibreOffice does.
//   usage: velno-late-reader DELAY_MS [second-connection]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(const unsigned char* bytes, unsigned long size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned long i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

void print_answer(Display* display, Window window, Atom property, const XSelectionEvent& answer) {
  if (answer.property == None) {
    print_line("no text");
    return;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                     &data);
  print_line("pasted " + hex(data, data != nullptr ? count : 0));
  if (data != nullptr) XFree(data);
}

}  // namespace

int main(int argc, char** argv) {
  const bool second_connection = argc == 3 && std::string{argv[2]} == "second-connection";
  if (argc != 2 && !second_connection) {
    std::fputs("usage: velno-late-reader DELAY_MS [second-connection]\n", stderr);
    return 2;
  }
  const auto delay = std::chrono::milliseconds{std::atoi(argv[1])};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("late-reader: cannot open the display\n", stderr);
    return 1;
  }
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "VELNO_LATE_PASTE", False);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 200, 0, 0, 0xFFFFFF);
  XStoreName(display, window, "velno late reader");
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XMapWindow(display, window);
  // The connection and window that ask for the text; the events of a second one are read after
  // each request.
  Display* reading = second_connection ? XOpenDisplay(nullptr) : display;
  if (reading == nullptr) {
    std::fputs("late-reader: cannot open a second connection\n", stderr);
    return 1;
  }
  const Window requestor =
      second_connection ? XCreateSimpleWindow(reading, DefaultRootWindow(reading), 0, 0, 1, 1, 0, 0, 0) : window;

  bool focused = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify: XSetInputFocus(display, window, RevertToParent, CurrentTime); break;
      case FocusIn:
        if (!focused) print_line("focused");
        focused = true;
        break;
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        if (sym == XK_v && (event.xkey.state & ControlMask) != 0) {
          std::this_thread::sleep_for(delay);  // busy: nothing is read meanwhile
          XConvertSelection(reading, clipboard, utf8, property, requestor, event.xkey.time);
          XFlush(reading);
          if (second_connection) {
            XEvent answer;
            do XNextEvent(reading, &answer);
            while (answer.type != SelectionNotify);
            print_answer(reading, requestor, property, answer.xselection);
          }
        }
        break;
      }
      case SelectionNotify: print_answer(display, window, property, event.xselection); break;
      default: break;
    }
  }
}
