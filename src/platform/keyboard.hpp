// Synthetic keyboard input: the core builds a plan of key records, the service inserts them.
// Which keys a paste or a typing needs is the injection core's choice.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velno::platform {

/// One key record, as the Windows keyboard input records carry it.
struct KeyInput {
  std::uint16_t virtual_key = 0;  // a virtual-key code; 0 in a Unicode record
  std::uint16_t scan = 0;         // in a Unicode record: the UTF-16 code unit to type
  std::uint32_t flags = 0;        // KeyFlags bits; 0 is a key press
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

namespace key_flags {
inline constexpr std::uint32_t key_up = 0x2;
inline constexpr std::uint32_t unicode = 0x4;
}  // namespace key_flags

namespace virtual_keys {
inline constexpr std::uint16_t control = 0x11;
inline constexpr std::uint16_t v = 0x56;
}  // namespace virtual_keys

using KeyPlan = std::vector<KeyInput>;

/// The class of the window that has the keyboard focus (X11's WM_CLASS: its instance name and
/// its class name), as the application set it.
struct WindowClass {
  std::string instance;
  std::string name;
  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

/// The window that has the keyboard focus, as a paste needs to know it.
struct FocusedWindow {
  std::optional<WindowClass> window_class;  // nullopt when it has none
  /// Its process holds the master side of a pseudo-terminal: it runs a terminal of its own
  /// (false where that cannot be learned).
  bool holds_terminal_master = false;
  /// The top-level window itself (0 where the system does not tell) and its process (nullopt
  /// where that cannot be learned): two windows of one class are two windows.
  std::uint64_t id = 0;
  std::optional<std::int64_t> pid = std::nullopt;
  /// The file name of its process's executable ("emacs-gtk"); empty where that cannot be learned.
  std::string program{};
  /// The display connection that made the application's own window (0 where there is none or
  /// the system does not tell): what identifies the application where its process is unknown.
  std::uint64_t client = 0;
  friend bool operator==(const FocusedWindow&, const FocusedWindow&) = default;
};

/// Whether a window's application is handling its input: one that did not react to a key may
/// have ignored it (alive) or not have read it yet (stopped, or busy for longer than asked).
enum class WindowAnswer : std::uint8_t {
  answers,  // it handled a question sent after the keys, so it has handled the keys too
  silent,   // stopped, or no answer within the bound
  gone,     // its window or process is no more
  unknown,  // the system cannot tell
};

/// The service. Any thread but the main loop's; a call blocks until its records are inserted.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// Inserts the records in order, as one batch, and answers how many went in: all of them,
  /// fewer when the service stopped part-way, 0 when synthetic input is refused. A Unicode
  /// character outside the Basic Multilingual Plane is its two surrogates' four records, high
  /// surrogate first.
  virtual std::size_t send(std::span<const KeyInput> plan) = 0;
  /// The top-level window that has the keyboard focus now. nullopt when no window has it, or
  /// where the system tells nothing of it (Windows).
  virtual std::optional<FocusedWindow> focused_window() = 0;
  /// Asks `window` whether its application handles its input, waiting up to `bound` for the
  /// answer; a zero bound asks only whether it is still there and not stopped.
  virtual WindowAnswer ask_window(const FocusedWindow& window, std::chrono::milliseconds bound) = 0;
};

}  // namespace velno::platform
