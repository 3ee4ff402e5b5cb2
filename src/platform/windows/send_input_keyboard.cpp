#include "platform/windows/send_input_keyboard.hpp"

#include <windows.h>

namespace velno::platform {
namespace {

constexpr std::uint16_t kLineFeed = 0x0A;
constexpr std::uint16_t kCarriageReturn = 0x0D;

bool is_unicode(const KeyInput& record, std::uint16_t unit) {
  return (record.flags & key_flags::unicode) != 0 && record.scan == unit;
}

/// Whether the carriage return at `at` is followed by a line feed: the records after it that
/// are the same carriage return (its release) are skipped.
bool line_feed_follows(std::span<const KeyInput> plan, std::size_t at) {
  std::size_t next = at + 1;
  while (next < plan.size() && is_unicode(plan[next], kCarriageReturn)) ++next;
  return next < plan.size() && is_unicode(plan[next], kLineFeed);
}

}  // namespace

SendPlan translate_plan(std::span<const KeyInput> plan) {
  SendPlan out;
  out.records.reserve(plan.size());
  out.done_after.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    KeyInput record = plan[i];
    const bool line_break = is_unicode(record, kLineFeed) || is_unicode(record, kCarriageReturn);
    if (line_break) {
      if (is_unicode(record, kCarriageReturn) && line_feed_follows(plan, i)) continue;
      record = KeyInput{VK_RETURN, 0, record.flags & key_flags::key_up};
    }
    out.records.push_back(record);
    out.done_after.push_back(i + 1);
  }
  return out;
}

std::size_t plan_records_sent(const SendPlan& sent, std::size_t inserted, std::size_t plan_size) {
  if (inserted >= sent.records.size()) return plan_size;
  // Records that became nothing count as sent once the record before them is in.
  return inserted == 0 ? 0 : sent.done_after[inserted - 1];
}

std::size_t SendInputKeyboard::send(std::span<const KeyInput> plan) {
  if (plan.empty()) return 0;
  const SendPlan sent = translate_plan(plan);
  if (sent.records.empty()) return plan.size();
  std::vector<INPUT> inputs(sent.records.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = sent.records[i].virtual_key;
    inputs[i].ki.wScan = sent.records[i].scan;
    inputs[i].ki.dwFlags = sent.records[i].flags;
    inputs[i].ki.time = 0;
    inputs[i].ki.dwExtraInfo = 0;
  }
  const UINT inserted = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return plan_records_sent(sent, inserted, plan.size());
}

}  // namespace velno::platform
