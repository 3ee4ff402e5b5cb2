// Synthetic keyboard input on Windows: one SendInput call per plan.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/keyboard.hpp"

namespace velno::platform {

/// What one plan becomes for SendInput: key records (virtual key, scan, flags) and, for each,
/// the number of plan records that are fully sent once it is in.
struct SendPlan {
  std::vector<KeyInput> records;
  std::vector<std::size_t> done_after;
};

/// Virtual-key records go as they are. Unicode records go as Unicode keys, except line breaks:
/// a line feed is the Return key (edit controls take no Unicode line feed), and a carriage
/// return is Return unless a line feed follows it, when it adds nothing.
SendPlan translate_plan(std::span<const KeyInput> plan);

/// The count of plan records that went in when SendInput inserted `inserted` records.
std::size_t plan_records_sent(const SendPlan& sent, std::size_t inserted, std::size_t plan_size);

/// Any thread; answers 0 when the system refuses synthetic input (a higher-integrity window
/// has the focus, or the desktop is locked).
class SendInputKeyboard final : public Keyboard {
 public:
  std::size_t send(std::span<const KeyInput> plan) override;
  /// Windows gives no class that tells how a window pastes: nullopt.
  std::optional<FocusedWindow> focused_window() override { return std::nullopt; }
  WindowAnswer ask_window(const FocusedWindow&, std::chrono::milliseconds) override { return WindowAnswer::unknown; }
};

}  // namespace velno::platform
