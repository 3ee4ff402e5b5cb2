#include "platform/linux/x11_shortcuts.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Xlib last: its macros (Bool, Status, None, ...) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11_error_trap.hpp"

namespace velno::platform {

namespace {

using Outcome = tl::expected<void, std::string>;

// Runs `requests` and answers the first X error they caused (0: none). Grab errors arrive
// asynchronously: the trap waits for the server's answers.
template <class F>
unsigned char trapped(Display* display, F requests) {
  x11::ErrorTrap trap{display};
  requests();
  return trap.sync();
}

std::string error_text(Display* display, unsigned char code) {
  std::array<char, 160> text{};
  XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// ---------------------------------------------------------------------------------------
// Keys. A chord's key is a web key code, which names a physical key; XKB names physical keys
// too ("<SPCE>", "<AC01>"), so a chord follows the key's place, not the symbol the layout
// prints on it.

constexpr auto kNamedKeys = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"Space", "SPCE"},          {"Tab", "TAB"},           {"Enter", "RTRN"},
    {"Escape", "ESC"},          {"Backspace", "BKSP"},    {"Delete", "DELE"},
    {"Insert", "INS"},          {"Home", "HOME"},         {"End", "END"},
    {"PageUp", "PGUP"},         {"PageDown", "PGDN"},     {"ArrowUp", "UP"},
    {"ArrowDown", "DOWN"},      {"ArrowLeft", "LEFT"},    {"ArrowRight", "RGHT"},
    {"Minus", "AE11"},          {"Equal", "AE12"},        {"BracketLeft", "AD11"},
    {"BracketRight", "AD12"},   {"Backslash", "BKSL"},    {"Backslash", "AC12"},
    {"Semicolon", "AC10"},      {"Quote", "AC11"},        {"Backquote", "TLDE"},
    {"Comma", "AB08"},          {"Period", "AB09"},       {"Slash", "AB10"},
    {"IntlBackslash", "LSGT"},  {"NumpadAdd", "KPAD"},    {"NumpadSubtract", "KPSU"},
    {"NumpadMultiply", "KPMU"}, {"NumpadDivide", "KPDV"}, {"NumpadDecimal", "KPDL"},
    {"NumpadEnter", "KPEN"},    {"PrintScreen", "PRSC"},  {"Pause", "PAUS"},
    {"ContextMenu", "MENU"},    {"ContextMenu", "COMP"},
});

std::string two_digits(unsigned n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// The XKB key names that may carry `code`, most usual first.
std::vector<std::string> xkb_names_for(std::string_view code) {
  std::vector<std::string> names;
  for (const auto& [web, xkb] : kNamedKeys) {
    if (web == code) names.emplace_back(xkb);
  }
  if (!names.empty()) return names;
  if (code.size() == 4 && code.starts_with("Key")) {
    // The letter rows of the key grid: AD (Q row), AC (A row), AB (Z row).
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRows{{
        {"AD", "QWERTYUIOP"},
        {"AC", "ASDFGHJKL"},
        {"AB", "ZXCVBNM"},
    }};
    for (const auto& [row, letters] : kRows) {
      if (const auto at = letters.find(code[3]); at != std::string_view::npos) {
        return {std::string{row} + two_digits(static_cast<unsigned>(at) + 1)};
      }
    }
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    const unsigned digit = static_cast<unsigned>(code[5] - '0');
    return {"AE" + two_digits(digit == 0 ? 10 : digit)};
  }
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return {"KP" + std::string{code[6]}};
  }
  if ((code.size() == 2 || code.size() == 3) && code[0] == 'F') {
    unsigned n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return {};
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n >= 1 && n <= 24) return {"FK" + two_digits(n)};
  }
  return {};
}

std::string_view key_name(const char (&name)[XkbKeyNameLength]) {
  return std::string_view{name, ::strnlen(name, XkbKeyNameLength)};
}

// What the server's keyboard looks like now: key names (and aliases) to keycodes, and the
// modifier bits that Alt, Super and Num Lock sit on.
struct Keymap {
  std::map<std::string, unsigned, std::less<>> keycodes;
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;

  unsigned chord_bits() const { return ControlMask | ShiftMask | alt | super; }
};

unsigned modifier_of(Display* display, KeySym keysym, unsigned fallback) {
  const unsigned bits = XkbKeysymToModifiers(display, keysym);
  return bits != 0 ? bits : fallback;
}

Keymap load_keymap(Display* display) {
  Keymap keymap;
  keymap.alt = modifier_of(display, XK_Alt_L, Mod1Mask);
  keymap.super = modifier_of(display, XK_Super_L, Mod4Mask);
  keymap.num_lock = modifier_of(display, XK_Num_Lock, Mod2Mask);
  XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (xkb == nullptr) return keymap;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names != nullptr) {
    if (xkb->names->keys != nullptr) {
      for (unsigned code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const std::string_view name = key_name(xkb->names->keys[code].name);
        if (!name.empty()) keymap.keycodes.emplace(name, code);
      }
    }
    for (int i = 0; xkb->names->key_aliases != nullptr && i < xkb->names->num_key_aliases; ++i) {
      const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
      if (auto real = keymap.keycodes.find(key_name(alias.real)); real != keymap.keycodes.end()) {
        keymap.keycodes.emplace(key_name(alias.alias), real->second);
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return keymap;
}

// One chord as the server sees it: a keycode and the modifier bits that must be down.
struct GrabSpec {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  unsigned num_lock = 0;
  friend bool operator==(const GrabSpec&, const GrabSpec&) = default;
};

tl::expected<GrabSpec, std::string> grab_spec(const Keymap& keymap, const hotkey::Chord& chord) {
  std::optional<unsigned> keycode;
  for (const std::string& name : xkb_names_for(chord.key)) {
    if (auto it = keymap.keycodes.find(name); it != keymap.keycodes.end()) {
      keycode = it->second;
      break;
    }
  }
  if (!keycode) return tl::unexpected{"the key " + chord.key + " is not on this keyboard"};
  GrabSpec spec{.keycode = *keycode, .modifiers = 0, .num_lock = keymap.num_lock};
  if (chord.modifiers.ctrl) spec.modifiers |= ControlMask;
  if (chord.modifiers.shift) spec.modifiers |= ShiftMask;
  if (chord.modifiers.alt) spec.modifiers |= keymap.alt;
  if (chord.modifiers.super) spec.modifiers |= keymap.super;
  return spec;
}

// The lock keys change the event's modifier bits; a grab must hold for each of their states.
std::array<unsigned, 4> lock_variants(const GrabSpec& spec) {
  return {0U, static_cast<unsigned>(LockMask), spec.num_lock, LockMask | spec.num_lock};
}

struct Grab {
  hotkey::Chord chord;
  GrabSpec spec;
};

// A server busy accepting other clients refuses a local connection with EAGAIN (its listen
// queue is full) rather than making it wait; such a refusal is worth a few quick retries.
Display* open_display(const char* name) {
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    if (Display* display = XOpenDisplay(name)) return display;
    if (errno != EAGAIN || attempt == 20) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

class X11GlobalShortcuts::Impl {
 public:
  Impl(MainLoop& loop, const std::string& display_name) : loop_{loop} {
    const char* name = display_name.empty() ? nullptr : display_name.c_str();
    display_ = open_display(name);
    if (display_ == nullptr) {
      unavailable_ = std::string{"cannot open X display '"} + XDisplayName(name) + "'";
      return;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      unavailable_ = std::string{"eventfd: "} + std::strerror(errno);
      XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    // From now on an error of this connection is caught, never left to Xlib's default handler,
    // which would end the process.
    connection_errors_.emplace(display_);
    // Without it a held key sends release-press pairs that look like separate taps.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    int opcode = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
      XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    } else {
      xkb_event_base_ = -1;
    }
    keymap_ = load_keymap(display_);
    root_ = XDefaultRootWindow(display_);
    thread_ = std::thread{[this] { run(); }};
  }

  ~Impl() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock{queue_mutex_};
        stopping_ = true;
      }
      wake();
      thread_.join();
    }
    if (display_ != nullptr) {
      // Every answer is in before the trap goes; closing the connection releases its grabs.
      connection_errors_.reset();
      XCloseDisplay(display_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void set_handler(Handler handler) {
    std::lock_guard lock{handler_mutex_};
    handler_ = std::move(handler);
  }

  Outcome register_chord(const hotkey::Chord& chord) {
    return on_thread([this, chord] { return grab(chord); });
  }

  bool is_registered(const hotkey::Chord& chord) {
    std::lock_guard lock{registry_mutex_};
    return std::find(registered_.begin(), registered_.end(), chord) != registered_.end();
  }

  Outcome unregister_all() {
    if (display_ == nullptr) return {};  // nothing can be registered without a connection
    return on_thread([this] { return ungrab_all(); });
  }

 private:
  // Any thread: hands `work` to the event thread and waits for its answer.
  template <class F>
  Outcome on_thread(F work) {
    if (display_ == nullptr) return tl::unexpected{unavailable_};
    auto task = std::make_shared<std::packaged_task<Outcome()>>(std::move(work));
    std::future<Outcome> answer = task->get_future();
    {
      std::lock_guard lock{queue_mutex_};
      if (ended_) return tl::unexpected{std::string{"the X connection has ended"}};
      queue_.emplace_back([task] { (*task)(); });
    }
    wake();
    return answer.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the thread; nothing else can fail here.
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // ----- event thread ---------------------------------------------------------------------

  void run() {
    const int x_fd = XConnectionNumber(display_);
    for (;;) {
      std::deque<std::function<void()>> requests;
      bool stop = false;
      {
        std::lock_guard lock{queue_mutex_};
        requests.swap(queue_);
        stop = stopping_;
      }
      for (auto& request : requests) request();
      if (stop) break;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      // A server that went away: Xlib's I/O error handling takes over at the next XPending.
    }
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock{queue_mutex_};
      ended_ = true;
      left.swap(queue_);
    }
    for (auto& request : left) request();
  }

  Outcome grab(const hotkey::Chord& chord) {
    const std::string text = hotkey::format_chord(chord);
    for (const Grab& held : grabs_) {
      if (held.chord == chord) return tl::unexpected{text + " is already registered"};
    }
    auto spec = grab_spec(keymap_, chord);
    if (!spec) return tl::unexpected{"cannot register " + text + ": " + spec.error()};
    const unsigned char error = trapped(display_, [&] {
      for (unsigned lock_bits : lock_variants(*spec)) {
        XGrabKey(display_, static_cast<int>(spec->keycode), spec->modifiers | lock_bits, root_, False, GrabModeAsync,
                 GrabModeAsync);
      }
    });
    if (error != 0) {
      // Some variants may have been granted: give those back too.
      ungrab(*spec);
      if (error == BadAccess) {
        return tl::unexpected{"cannot register " + text + ": another application holds this key combination (" +
                              error_text(display_, error) + ")"};
      }
      return tl::unexpected{"cannot register " + text + ": " + error_text(display_, error)};
    }
    grabs_.push_back(Grab{chord, *spec});
    publish();
    return {};
  }

  // Errors of an ungrab are swallowed: a grab that is already gone is what we wanted.
  unsigned char ungrab(const GrabSpec& spec) {
    return trapped(display_, [&] {
      for (unsigned lock_bits : lock_variants(spec)) {
        XUngrabKey(display_, static_cast<int>(spec.keycode), spec.modifiers | lock_bits, root_);
      }
    });
  }

  Outcome ungrab_all() {
    unsigned char first_error = 0;
    for (const Grab& held : grabs_) {
      const unsigned char error = ungrab(held.spec);
      if (first_error == 0) first_error = error;
    }
    grabs_.clear();
    held_.clear();
    publish();
    if (first_error != 0) return tl::unexpected{"cannot release the key grabs: " + error_text(display_, first_error)};
    return {};
  }

  // After a keyboard mapping change: a chord whose key or modifiers moved is released and
  // forgotten, so that the next registration grabs it where it is now.
  void remap() {
    keymap_ = load_keymap(display_);
    std::vector<Grab> kept;
    for (Grab& held : grabs_) {
      auto spec = grab_spec(keymap_, held.chord);
      if (spec && *spec == held.spec) {
        kept.push_back(std::move(held));
        continue;
      }
      ungrab(held.spec);
      held_.erase(held.spec.keycode);
    }
    grabs_ = std::move(kept);
    publish();
  }

  void publish() {
    std::vector<hotkey::Chord> chords;
    for (const Grab& held : grabs_) chords.push_back(held.chord);
    std::lock_guard lock{registry_mutex_};
    registered_ = std::move(chords);
  }

  void handle(XEvent& event) {
    if (event.type == KeyPress) {
      const unsigned keycode = event.xkey.keycode;
      const unsigned modifiers = event.xkey.state & keymap_.chord_bits();
      for (const Grab& held : grabs_) {
        if (held.spec.keycode != keycode || held.spec.modifiers != modifiers) continue;
        // Auto-repeat sends more presses before the one release: only the first counts.
        if (held_.emplace(keycode, held.chord).second) deliver(held.chord, KeyState::pressed);
        return;
      }
    } else if (event.type == KeyRelease) {
      // Matched by key alone: the modifiers may be released first.
      if (auto it = held_.find(event.xkey.keycode); it != held_.end()) {
        const hotkey::Chord chord = std::move(it->second);
        held_.erase(it);
        deliver(chord, KeyState::released);
      }
    } else if (event.type == MappingNotify) {
      if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier) {
        XRefreshKeyboardMapping(&event.xmapping);
        remap();
      }
    } else if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
      auto* xkb_event = reinterpret_cast<XkbEvent*>(&event);
      if (xkb_event->any.xkb_type == XkbMapNotify) {
        XkbRefreshKeyboardMapping(&xkb_event->map);
        remap();
      } else if (xkb_event->any.xkb_type == XkbNewKeyboardNotify) {
        remap();
      }
    }
  }

  void deliver(const hotkey::Chord& chord, KeyState state) {
    Handler handler;
    {
      std::lock_guard lock{handler_mutex_};
      handler = handler_;
    }
    if (!handler) return;
    loop_.post([handler = std::move(handler), chord, state] { handler(chord, state); });
  }

  MainLoop& loop_;
  std::mutex handler_mutex_;
  Handler handler_;
  std::mutex registry_mutex_;
  std::vector<hotkey::Chord> registered_;  // what is_registered answers from

  std::string unavailable_;  // why there is no connection
  Display* display_ = nullptr;
  Window root_ = 0;
  int xkb_event_base_ = -1;
  std::optional<x11::ErrorTrap> connection_errors_;  // the connection's whole life
  int wake_fd_ = -1;

  // Event thread only.
  Keymap keymap_;
  std::vector<Grab> grabs_;
  std::map<unsigned, hotkey::Chord> held_;  // keycode of a chord that is down → that chord

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread thread_;
};

X11GlobalShortcuts::X11GlobalShortcuts(MainLoop& loop, const std::string& display_name)
    : impl_{std::make_unique<Impl>(loop, display_name)} {}

X11GlobalShortcuts::~X11GlobalShortcuts() = default;

void X11GlobalShortcuts::set_handler(Handler handler) { impl_->set_handler(std::move(handler)); }

tl::expected<void, std::string> X11GlobalShortcuts::register_chord(const hotkey::Chord& chord) {
  return impl_->register_chord(chord);
}

bool X11GlobalShortcuts::is_registered(const hotkey::Chord& chord) { return impl_->is_registered(chord); }

tl::expected<void, std::string> X11GlobalShortcuts::unregister_all() { return impl_->unregister_all(); }

}  // namespace velno::platform
