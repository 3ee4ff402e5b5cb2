#include "platform/linux/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log.hpp"
#include "platform/linux/process_program.hpp"
#include "platform/linux/pty_master.hpp"
#include "platform/linux/x11_client_pid.hpp"
#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_focus.hpp"
#include "platform/linux/x11_window_ping.hpp"

namespace velno::platform {
namespace {

constexpr std::string_view kTarget = "velno_lib::inject";

constexpr KeySym kNoSymbol = 0;  // NoSymbol, without the macro's cast

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// The keysym X uses for a character: Latin-1 ones are their own code, others are Unicode
/// keysyms (0x1000000 + code point); the control characters a text can carry are keys.
KeySym keysym_for(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
  }
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x1000000 + static_cast<KeySym>(c);
}

std::optional<KeySym> keysym_for_virtual_key(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    default: return std::nullopt;
  }
}

/// One X key event, standing for `records` of the plan. A silent step sends nothing.
struct KeyStep {
  KeySym sym = kNoSymbol;
  bool press = false;
  std::size_t records = 0;
  bool silent = false;
};

bool is_unicode(const KeyInput& r, std::uint16_t unit, bool up) {
  return (r.flags & key_flags::unicode) != 0 && r.scan == unit && ((r.flags & key_flags::key_up) != 0) == up;
}

/// The plan as key steps, up to the first record that cannot be translated.
std::vector<KeyStep> to_steps(std::span<const KeyInput> plan) {
  std::vector<KeyStep> steps;
  std::size_t i = 0;
  while (i < plan.size()) {
    const KeyInput& r = plan[i];
    const bool up = (r.flags & key_flags::key_up) != 0;
    if ((r.flags & key_flags::unicode) == 0) {
      const auto sym = keysym_for_virtual_key(r.virtual_key);
      if (!sym) break;
      steps.push_back({*sym, !up, 1, false});
      ++i;
      continue;
    }
    const std::uint16_t unit = r.scan;
    if (is_high_surrogate(unit)) {
      // Down and up of the high surrogate, then of the low one: one character.
      if (up || i + 3 >= plan.size() || !is_unicode(plan[i + 1], unit, true)) break;
      const std::uint16_t low = plan[i + 2].scan;
      if (!is_low_surrogate(low) || !is_unicode(plan[i + 2], low, false) || !is_unicode(plan[i + 3], low, true)) break;
      const char32_t c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
      steps.push_back({keysym_for(c), true, 3, false});
      steps.push_back({keysym_for(c), false, 1, false});
      i += 4;
      continue;
    }
    if (is_low_surrogate(unit)) break;
    // "\r\n" is one line break: the carriage return's records go in without a key.
    const std::size_t next_down = up ? i + 1 : i + 2;
    const bool cr_before_lf = unit == u'\r' && next_down < plan.size() && is_unicode(plan[next_down], u'\n', false);
    steps.push_back({keysym_for(unit), !up, 1, cr_before_lf});
    ++i;
  }
  return steps;
}

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

/// Where a keysym is on the keyboard now.
struct KeyPlace {
  KeyCode code = 0;
  bool shift = false;
};

/// The keyboard mapping as a send finds it. Keycodes that an earlier send bound and still holds
/// (`held`) count as spare, and their symbols as absent.
class Keymap {
 public:
  Keymap(Display* display, const std::map<std::uint8_t, unsigned long>& held) : display_{display}, held_{held} {
    XDisplayKeycodes(display, &min_code_, &max_code_);
    int width = 0;
    KeySym* rows = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &width);
    width_ = width;
    if (rows != nullptr) {
      for (int code = min_code_; code <= max_code_; ++code) {
        bool empty = true;
        for (int k = 0; k < width_; ++k) {
          if (rows[(code - min_code_) * width_ + k] != kNoSymbol) empty = false;
        }
        if (empty || held.contains(static_cast<std::uint8_t>(code))) spare_.push_back(static_cast<KeyCode>(code));
      }
      XFree(rows);
    }
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group_ = state.group;
  }

  /// The key with `sym` at level 1 (no Shift) or 2 (Shift) of the active group.
  std::optional<KeyPlace> find(KeySym sym) const {
    std::optional<KeyPlace> shifted;
    for (int code = min_code_; code <= max_code_; ++code) {
      const auto kc = static_cast<KeyCode>(code);
      if (held_.contains(kc)) continue;
      if (XkbKeycodeToKeysym(display_, kc, static_cast<int>(group_), 0) == sym) return KeyPlace{kc, false};
      if (!shifted && XkbKeycodeToKeysym(display_, kc, static_cast<int>(group_), 1) == sym)
        shifted = KeyPlace{kc, true};
    }
    return shifted;
  }

  const std::vector<KeyCode>& spare() const { return spare_; }
  int width() const { return width_; }

 private:
  Display* display_;
  const std::map<std::uint8_t, unsigned long>& held_;
  int min_code_ = 0;
  int max_code_ = 0;
  int width_ = 0;
  unsigned group_ = 0;
  std::vector<KeyCode> spare_;
};

/// Binds a spare keycode to a character at both levels (the same character with Shift or Caps
/// Lock).
void bind_spare(Display* display, int width, KeyCode code, KeySym sym) {
  std::vector<KeySym> row(static_cast<std::size_t>(width < 2 ? 2 : width), kNoSymbol);
  row[0] = sym;
  row[1] = sym;
  XChangeKeyboardMapping(display, code, static_cast<int>(row.size()), row.data(), 1);
}

/// Empties the keycodes in `held` that still carry the symbol we bound (another program may
/// have taken one over since).
void empty_held(Display* display, const std::map<std::uint8_t, unsigned long>& held) {
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  for (const auto& [code, sym] : held) {
    if (code < min_code || code > max_code) continue;
    int width = 0;
    KeySym* row = XGetKeyboardMapping(display, code, 1, &width);
    const bool ours = row != nullptr && width > 0 && row[0] == sym;
    if (row != nullptr) XFree(row);
    if (!ours) continue;
    std::vector<KeySym> empty(static_cast<std::size_t>(width), kNoSymbol);
    XChangeKeyboardMapping(display, code, width, empty.data(), 1);
  }
  XSync(display, False);
}

/// Caps Lock released for the time of a send, so that characters come out as they are in the
/// text (it would also turn the bound spare keycodes' letters upper case); locked again after.
class CapsLockReleased {
 public:
  explicit CapsLockReleased(Display* display) : display_{display} {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0) {
      was_locked_ = XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0) != False;
      XSync(display, False);
    }
  }
  ~CapsLockReleased() {
    if (!was_locked_) return;
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    XSync(display_, False);
  }
  CapsLockReleased(const CapsLockReleased&) = delete;
  CapsLockReleased& operator=(const CapsLockReleased&) = delete;

 private:
  Display* display_;
  bool was_locked_ = false;
};

/// A run of steps typed under one set of spare-keycode bindings.
struct Batch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::map<KeySym, KeyCode> bindings;
};

}  // namespace

X11Keyboard::~X11Keyboard() {
  if (clearer_.joinable()) {
    clearer_.request_stop();
    clearer_.join();
  }
  if (held_.empty()) return;
  if (DisplayPtr display{XOpenDisplay(nullptr), &XCloseDisplay}) empty_held(display.get(), held_);
}

void X11Keyboard::clear_when_due(std::stop_token stop) {
  std::unique_lock lock{mutex_};
  while (!stop.stop_requested()) {
    if (held_.empty()) {
      wake_.wait(lock, stop, [this] { return !held_.empty(); });
      continue;
    }
    const auto due = clear_at_;
    if (wake_.wait_until(lock, stop, due, [this, due] { return clear_at_ != due; })) continue;  // held longer
    if (stop.stop_requested()) return;
    if (DisplayPtr display{XOpenDisplay(nullptr), &XCloseDisplay}) empty_held(display.get(), held_);
    held_.clear();
  }
}

std::optional<FocusedWindow> X11Keyboard::focused_window() {
  DisplayPtr display{XOpenDisplay(nullptr), &XCloseDisplay};
  if (!display) return std::nullopt;
  // The focus may move and windows go away while we look: their errors are this connection's.
  const x11::ErrorTrap trap{display.get()};
  const auto focused = x11::focused_window(display.get());
  if (!focused) return std::nullopt;
  FocusedWindow window;
  // An application embedded in a host (a terminal in a tab host) is known by its own class and
  // process, not the host's.
  window.window_class = x11::window_class(display.get(), focused->client);
  if (!window.window_class) window.window_class = x11::window_class(display.get(), focused->top_level);
  if (!window.window_class) window.window_class = x11::window_class(display.get(), focused->focus);
  auto pid = x11::client_pid(display.get(), focused->client);
  if (!pid) pid = x11::client_pid(display.get(), focused->top_level);
  window.holds_terminal_master = pid && holds_pty_master(*pid);
  window.id = focused->top_level;
  if (pid) {
    window.pid = *pid;
    window.program = process_program(*pid);
  }
  window.client = x11::client_of(display.get(), focused->client);
  return window;
}

WindowAnswer X11Keyboard::ask_window(const FocusedWindow& window, std::chrono::milliseconds bound) {
  DisplayPtr display{XOpenDisplay(nullptr), &XCloseDisplay};
  const x11::ErrorTrap trap{display.get()};
  const std::optional<pid_t> pid = window.pid ? std::optional<pid_t>{static_cast<pid_t>(*window.pid)} : std::nullopt;
  return x11::ask_window(display.get(), static_cast<Window>(window.id), pid, bound);
}

std::size_t X11Keyboard::send(std::span<const KeyInput> plan) {
  const std::lock_guard lock{mutex_};
  DisplayPtr display{XOpenDisplay(nullptr), &XCloseDisplay};
  if (!display) {
    log::debug(kTarget, "no X display for synthetic input");
    return 0;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    log::debug(kTarget, "X server has no XTEST extension; synthetic input refused");
    return 0;
  }

  const std::vector<KeyStep> steps = to_steps(plan);
  const Keymap keymap{display.get(), held_};
  const std::optional<KeyPlace> shift = keymap.find(XK_Shift_L);

  // Where each step's key is: on the keymap, or on a spare keycode of its batch.
  std::vector<KeyPlace> places(steps.size());
  std::vector<Batch> batches{Batch{}};
  std::map<KeySym, KeyPlace> native;
  std::map<KeySym, KeyPlace> last_pressed;
  std::size_t usable = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const KeyStep& step = steps[i];
    if (step.silent) {
      ++usable;
      continue;
    }
    if (!step.press) {
      auto it = last_pressed.find(step.sym);
      if (it == last_pressed.end()) {
        auto here = keymap.find(step.sym);
        if (!here) break;  // releasing a key never pressed and not on the keymap
        it = last_pressed.emplace(step.sym, *here).first;
      }
      places[i] = it->second;
      ++usable;
      continue;
    }
    auto found = native.find(step.sym);
    if (found == native.end()) {
      if (auto here = keymap.find(step.sym); here && (!here->shift || shift)) {
        found = native.emplace(step.sym, *here).first;
      }
    }
    if (found != native.end()) {
      places[i] = found->second;
    } else {
      Batch* batch = &batches.back();
      auto bound = batch->bindings.find(step.sym);
      if (bound == batch->bindings.end()) {
        if (keymap.spare().empty()) break;
        if (batch->bindings.size() == keymap.spare().size()) {
          batch->end = i;
          batches.push_back(Batch{i, i, {}});
          batch = &batches.back();
        }
        bound = batch->bindings.emplace(step.sym, keymap.spare()[batch->bindings.size()]).first;
      }
      places[i] = KeyPlace{bound->second, false};
    }
    last_pressed[step.sym] = places[i];
    ++usable;
  }
  batches.back().end = usable;

  const CapsLockReleased caps_lock{display.get()};
  std::size_t inserted = 0;
  bool stopped = false;
  Bindings bound;  // what the spare keycodes hold now, from this send
  for (std::size_t b = 0; b < batches.size() && !stopped; ++b) {
    const Batch& batch = batches[b];
    // Clients fetch the keymap after they read the key events: the previous batch's keys get
    // a moment before its keycodes are taken over.
    if (b > 0 && !batch.bindings.empty()) std::this_thread::sleep_for(options_.keymap_settle);
    for (const auto& [sym, code] : batch.bindings) {
      bind_spare(display.get(), keymap.width(), code, sym);
      bound[code] = sym;
    }
    XSync(display.get(), False);
    if (!batch.bindings.empty()) std::this_thread::sleep_for(options_.keymap_settle);

    for (std::size_t i = batch.begin; i < batch.end; ++i) {
      const KeyStep& step = steps[i];
      if (!step.silent) {
        const KeyPlace& place = places[i];
        bool ok = true;
        if (place.shift && step.press) ok = XTestFakeKeyEvent(display.get(), shift->code, True, CurrentTime) != 0;
        ok = ok && XTestFakeKeyEvent(display.get(), place.code, step.press ? True : False, CurrentTime) != 0;
        if (ok && place.shift && !step.press)
          ok = XTestFakeKeyEvent(display.get(), shift->code, False, CurrentTime) != 0;
        XFlush(display.get());
        if (!ok) {
          stopped = true;
          break;
        }
        std::this_thread::sleep_for(options_.key_gap);
      }
      inserted += step.records;
    }
    XSync(display.get(), False);
  }
  // Kept for a window that reads its keys late; emptied once the hold has passed.
  for (const auto& [code, sym] : bound) held_[code] = sym;
  if (!bound.empty()) {
    clear_at_ = std::chrono::steady_clock::now() + options_.binding_hold;
    if (!clearer_.joinable()) clearer_ = std::jthread{[this](std::stop_token stop) { clear_when_due(stop); }};
    wake_.notify_all();
  }
  return inserted;
}

}  // namespace velno::platform
