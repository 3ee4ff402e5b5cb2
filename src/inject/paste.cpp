#include "inject/paste.hpp"

#include <chrono>
#include <utility>

#include "inject/sleeper.hpp"
#include "inject/typing.hpp"
#include "log.hpp"

namespace velno::inject {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "velno_lib::inject";

constexpr int kOpenAttempts = 6;
constexpr auto kOpenRetryGap = 5ms;
constexpr auto kCommitTimeout = 100ms;
constexpr auto kCommitPoll = 10ms;
constexpr auto kSettle = 60ms;
constexpr auto kRestoreDelay = 300ms;

template <class T>
using ServiceResult = tl::expected<T, std::string>;

/// Opens the clipboard, runs `op` on the access and closes it again.
template <class Op>
auto with_open_clipboard(platform::Clipboard& clipboard, Sleeper& sleeper, Op op)
    -> decltype(op(std::declval<platform::ClipboardAccess&>())) {
  auto access = open_clipboard(clipboard, sleeper);
  if (!access) return tl::unexpected{std::move(access.error())};
  return op(**access);
}

}  // namespace

tl::expected<std::unique_ptr<platform::ClipboardAccess>, std::string> open_clipboard(platform::Clipboard& clipboard,
                                                                                     Sleeper& sleeper) {
  auto access = clipboard.open();
  for (int attempt = 1; !access && attempt < kOpenAttempts; ++attempt) {
    sleeper.sleep_for(kOpenRetryGap);
    access = clipboard.open();
  }
  return access;
}

ServiceResult<std::string> Injector::read_text() {
  return with_open_clipboard(clipboard_, sleeper_, [](platform::ClipboardAccess& c) { return c.read_text(); });
}

ClipboardSnapshot Injector::take_snapshot() {
  if (auto text = read_text()) return ClipboardSnapshot{std::move(*text)};
  auto image = with_open_clipboard(clipboard_, sleeper_, [](platform::ClipboardAccess& c) { return c.read_image(); });
  if (image) return ClipboardSnapshot{std::move(*image)};
  return ClipboardSnapshot{EmptyClipboard{}};
}

bool Injector::wait_for_commit(std::string_view text) {
  const auto deadline = sleeper_.now() + kCommitTimeout;
  for (;;) {
    const auto shown = read_text();
    if (shown && *shown == text) return true;
    if (sleeper_.now() >= deadline) return false;
    sleeper_.sleep_for(kCommitPoll);
  }
}

Result<InjectOutcome> Injector::paste_transcript(std::string_view text) {
  ClipboardSnapshot snapshot = take_snapshot();

  auto set =
      with_open_clipboard(clipboard_, sleeper_, [text](platform::ClipboardAccess& c) { return c.write_text(text); });
  if (!set) return fail(AppError::unexpected("clipboard set: " + set.error()));

  if (!wait_for_commit(text)) {
    log::warn(kTarget, "clipboard did not commit our text in time; aborting paste to avoid stale content",
              {log::value("timeout_ms", std::int64_t{kCommitTimeout.count()})});
    return InjectOutcome::left_on_clipboard;
  }

  sleeper_.sleep_for(kSettle);

  const platform::KeyPlan ctrl_v = ctrl_v_inputs();
  if (keyboard_.send(ctrl_v) == ctrl_v.size()) {
    sleeper_.sleep_for(kRestoreDelay);
    restore_clipboard(std::move(snapshot), text);
    log::debug(kTarget, "transcript pasted via Ctrl+V");
    return InjectOutcome::pasted;
  }

  log::warn(kTarget, "Ctrl+V keystroke was not delivered; trying character typing fallback");
  const auto records = unicode_typing_inputs(text);
  const platform::KeyPlan typing(records.begin(), records.end());
  const bool typed = typing.empty() || keyboard_.send(typing) == typing.size();
  if (typed) {
    sleeper_.sleep_for(kRestoreDelay);
    restore_clipboard(std::move(snapshot), text);
    log::debug(kTarget, "transcript injected via character typing");
    return InjectOutcome::typed;
  }

  log::warn(kTarget, "character typing also blocked; transcript left on clipboard");
  return InjectOutcome::left_on_clipboard;
}

void Injector::restore_clipboard(ClipboardSnapshot snapshot, std::string_view pasted) {
  const auto current = read_text();
  if (!current) {
    log::debug(kTarget, "could not read clipboard pre-restore; skipping", {log::value("error", current.error())});
    return;
  }
  if (*current != pasted) {
    log::debug(kTarget, "clipboard changed since paste; skipping restore");
    return;
  }
  if (auto* text = std::get_if<std::string>(&snapshot)) {
    auto written =
        with_open_clipboard(clipboard_, sleeper_, [text](platform::ClipboardAccess& c) { return c.write_text(*text); });
    if (!written)
      log::warn(kTarget, "failed to restore previous clipboard text", {log::value("error", written.error())});
  } else if (auto* image = std::get_if<platform::RgbaImage>(&snapshot)) {
    auto written = with_open_clipboard(clipboard_, sleeper_,
                                       [image](platform::ClipboardAccess& c) { return c.write_image(*image); });
    if (!written) {
      log::warn(kTarget, "failed to restore previous clipboard image", {log::value("error", written.error())});
    }
  }
}

}  // namespace velno::inject
