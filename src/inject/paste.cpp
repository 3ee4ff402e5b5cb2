#include "inject/paste.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/utf8.hpp"
#include "inject/paste_queue.hpp"
#include "inject/sleeper.hpp"
#include "inject/terminal.hpp"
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
// Where the clipboard shows who reads it (X11), a paste counts as delivered only once the
// focused window has fetched the text. A busy window fetches late: an editor stopped for 1 s
// fetched 1.1-1.3 s after the keys, and 1-2.5 s when sixteen busy processes shared its two
// cores.
constexpr auto kFetchBound = 3000ms;
constexpr auto kFetchPoll = 10ms;
// After the fetch, before the restore: a window may ask for a second form of the text.
constexpr auto kAfterFetch = 100ms;
// After its first fetch the focused application is still answered the text, while everyone
// else already gets the snapshot: Chromium reads before the page's paste handler and again
// after it, and a page's handler may take seconds (4 s pastes here with 2 s to spare). The cost:
// the person's own Ctrl+V in that application within this time pastes the transcript again.
constexpr auto kServeFocused = 6000ms;
// A paste into a window whose earlier Ctrl+V is unanswered waits this long for its answer: a
// window stopped 5 s answers 2 s after the earlier paste gave up on it.
constexpr auto kAnswerBound = 5000ms;
// A window that did not fetch is asked whether it handles its input at all; a GTK window
// answers in a few milliseconds, a stopped one never.
constexpr auto kAskBound = 500ms;
// A window that answers its ping has handled the Ctrl+V before it: a read it made then is on
// its way.
constexpr auto kAfterAnswer = 100ms;
// How long a waiting Ctrl+V is watched for after its paste: then its text stays on the clipboard.
constexpr auto kWatchLimit = std::chrono::milliseconds{std::chrono::minutes{5}};
constexpr auto kWatchPoll = 20ms;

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

/// Typing a line break presses Return, which in a terminal runs what was typed so far.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

/// A control character typed is a key, not text (Ctrl+C, Ctrl+O, Escape, Delete), and the
/// transcript comes from the network: C0 but tab and the line breaks (ruled on above), DEL, C1.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); i += utf8::code_point_step(text, i)) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F.
    if (byte == 0xC2 && utf8::sequence_length(text, i) == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

/// The text with every line break (CR LF, CR) as a line feed.
std::string with_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

/// Whether the clipboard shows `text`: X11's reads every line break back as a line feed, so a
/// transcript with a carriage return never read back byte for byte.
bool reads_back_as(std::string_view shown, std::string_view text) {
  return shown == text || with_line_feeds(shown) == with_line_feeds(text);
}

/// How the person pastes a text left for such a window; a terminal of a class we do not know
/// pastes with a key we do not know either.
PasteKey terminal_key(TerminalPaste terminal) {
  switch (terminal) {
    case TerminalPaste::ctrl_shift_v: return PasteKey::ctrl_shift_v;
    case TerminalPaste::yank: return PasteKey::yank;
    case TerminalPaste::own_menu:
    case TerminalPaste::unknown: break;
  }
  return PasteKey::terminal_other;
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

Injector::Injector(platform::Clipboard& clipboard, platform::Keyboard& keyboard, Sleeper& sleeper)
    : clipboard_{clipboard},
      keyboard_{keyboard},
      sleeper_{sleeper},
      allotment_{std::make_shared<Allotment>(sleeper)},
      queue_{std::make_unique<PasteQueue>(*this)} {
  reads_seen_ = clipboard_.serve_through(allotment_);
}

Injector::~Injector() {
  // The clipboard's owner outlives us and may still serve a text owed (a browser reads again
  // after its page's handler): the rule goes on in real time.
  allotment_->detach_clock();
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
    if (shown && reads_back_as(*shown, text)) return true;
    if (sleeper_.now() >= deadline) return false;
    sleeper_.sleep_for(kCommitPoll);
  }
}

bool Injector::wait_for_read(Allotment::Id owed, std::chrono::milliseconds bound) {
  const auto deadline = sleeper_.now() + bound;
  for (;;) {
    if (allotment_->seen(owed).reads > 0) return true;
    if (sleeper_.now() >= deadline) return false;
    sleeper_.sleep_for(kFetchPoll);
  }
}

Result<InjectOutcome> Injector::paste_transcript(std::string_view text) {
  return paste(text).map([](const PasteResult& result) { return result.outcome; });
}

bool Injector::has_waiting() const { return !unanswered_.empty() || (left_ && left_->owed); }

bool Injector::is_window_of(const Unanswered& unanswered, const std::optional<platform::FocusedWindow>& window) const {
  if (!unanswered.window || !window) return !unanswered.window && !window;
  // Where the windows themselves are known, only the same window is; else their classes.
  if (unanswered.window->id != 0 && window->id != 0) return unanswered.window->id == window->id;
  return unanswered.window->window_class == window->window_class;
}

bool Injector::is_application_of(const Unanswered& unanswered,
                                 const std::optional<platform::FocusedWindow>& window) const {
  if (!unanswered.window || !window) return false;
  return same_application(application_of(*unanswered.window), application_of(*window));
}

bool Injector::has_answered(const Unanswered& unanswered) { return allotment_->seen(unanswered.owed).reads > 0; }

bool Injector::wait_for_answer(const Unanswered& unanswered, std::chrono::milliseconds bound) {
  const auto deadline = sleeper_.now() + bound;
  for (;;) {
    if (has_answered(unanswered)) return true;
    if (sleeper_.now() >= deadline) return false;
    sleeper_.sleep_for(kFetchPoll);
  }
}

void Injector::settle(std::size_t index) {
  Unanswered settled = std::move(unanswered_[index]);
  unanswered_.erase(unanswered_.begin() + static_cast<std::ptrdiff_t>(index));
  answered_.push_back(settled.owed);
  const auto shown = read_text();
  if (shown && reads_back_as(*shown, settled.text)) {
    restore_clipboard(std::move(settled.snapshot), settled.text);
    return;
  }
  // A later paste took what the clipboard held before it, this text, as its own snapshot: it
  // hands the person's clipboard back instead.
  for (auto& later : unanswered_) {
    if (const auto* kept = std::get_if<std::string>(&later.snapshot); kept && reads_back_as(*kept, settled.text)) {
      later.snapshot = std::move(settled.snapshot);
      return;
    }
  }
  if (left_) {
    if (const auto* kept = std::get_if<std::string>(&left_->snapshot); kept && reads_back_as(*kept, settled.text)) {
      left_->snapshot = std::move(settled.snapshot);
      return;
    }
  }
  log::debug(kTarget, "clipboard changed since the waiting paste; skipping restore");
}

void Injector::settle_answered(bool ask_windows) {
  for (std::size_t i = 0; i < unanswered_.size();) {
    const Unanswered& unanswered = unanswered_[i];
    if (has_answered(unanswered)) {
      log::debug(kTarget, "a window pasted the text of its waiting Ctrl+V");
      settle(i);
      continue;
    }
    if (ask_windows && unanswered.window &&
        keyboard_.ask_window(*unanswered.window, 0ms) == platform::WindowAnswer::gone) {
      log::debug(kTarget, "the window of a waiting Ctrl+V is gone");
      allotment_->end(unanswered.owed);
      settle(i);
      continue;
    }
    if (sleeper_.now() - unanswered.since >= kWatchLimit) {
      log::warn(kTarget, "a window has not pasted its text for minutes; it stays on the clipboard",
                {log::value("waited_ms", std::int64_t{kWatchLimit.count()})});
      allotment_->end(unanswered.owed);
      unanswered_.erase(unanswered_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

void Injector::leave_for_person(std::string_view text, ClipboardSnapshot& snapshot) {
  std::optional<Allotment::Id> owed;
  if (reads_seen_) owed = allotment_->leave(std::string{text}, kServeFocused);
  left_ = Left{std::string{text}, std::move(snapshot), owed, sleeper_.now(), std::nullopt};
}

void Injector::check_left() {
  if (!left_ || !left_->owed) return;
  if (allotment_->taken_since(*left_->owed)) {
    // Whatever the person copied since stays.
    allotment_->end(*left_->owed);
    left_.reset();
    return;
  }
  if (allotment_->seen(*left_->owed).reads > 0) {
    if (!left_->read_at) left_->read_at = sleeper_.now();
    // It may ask for a second form of the text first.
    if (sleeper_.now() - *left_->read_at < kAfterFetch) return;
    log::debug(kTarget, "the person pasted the text left for them; their clipboard comes back");
    Left left = std::move(*left_);
    left_.reset();
    // Their application may read again (a browser does after its page's handler): it is still
    // answered the text until the next paste.
    answered_.push_back(*left.owed);
    restore_clipboard(std::move(left.snapshot), left.text);
    return;
  }
  if (sleeper_.now() - left_->since >= kWatchLimit) {
    // No longer watched; the next paste gives the clipboard back.
    allotment_->end(*left_->owed);
    left_->owed.reset();
  }
}

void Injector::give_back_left() {
  if (!left_) return;
  Left left = std::move(*left_);
  left_.reset();
  if (left.owed) {
    const bool taken = allotment_->taken_since(*left.owed);
    allotment_->end(*left.owed);
    if (taken) return;
  }
  restore_clipboard(std::move(left.snapshot), left.text);
}

bool Injector::watch_unanswered(std::chrono::milliseconds span, const std::function<bool()>& stop) {
  const auto until = sleeper_.now() + span;
  settle_answered(true);
  check_left();
  while (has_waiting() && sleeper_.now() < until && !(stop && stop())) {
    sleeper_.sleep_for(kWatchPoll);
    settle_answered(false);
    check_left();
  }
  return has_waiting();
}

Result<PasteResult> Injector::paste(std::string_view text) {
  // The window the keys go to, before anything else: the person may move on meanwhile.
  const auto window = keyboard_.focused_window();
  settle_answered(false);
  check_left();
  give_back_left();
  for (const Allotment::Id owed : std::exchange(answered_, {})) allotment_->end(owed);

  std::optional<ClipboardSnapshot> earlier;
  auto same = std::find_if(unanswered_.begin(), unanswered_.end(),
                           [&](const Unanswered& unanswered) { return is_window_of(unanswered, window); });
  const bool same_window = same != unanswered_.end();
  if (!same_window) {
    same = std::find_if(unanswered_.begin(), unanswered_.end(),
                        [&](const Unanswered& unanswered) { return is_application_of(unanswered, window); });
  }
  if (same != unanswered_.end()) {
    // That window pastes what it was kept when it wakes: this text sent to it now would land
    // there too, the earlier one maybe never. So would a read of another window of its
    // application, which the clipboard cannot tell from the first one's. A window that handles
    // its input again and still has not read ignored its Ctrl+V: nothing waits there any more.
    const bool alive =
        same->window && keyboard_.ask_window(*same->window, kAskBound) == platform::WindowAnswer::answers;
    const bool answered = wait_for_answer(*same, alive ? kAfterAnswer : kAnswerBound);
    const bool ignored = alive && !answered;
    if (!alive && !answered) {
      if (same_window) {
        log::warn(kTarget, "the focused window has not answered the previous Ctrl+V; transcript kept aside",
                  {log::value("timeout_ms", std::int64_t{kAnswerBound.count()})});
        return PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::kept_aside};
      }
      log::warn(kTarget,
                "another window of the focused application has not answered the previous Ctrl+V; transcript kept "
                "aside",
                {log::value("timeout_ms", std::int64_t{kAnswerBound.count()})});
      return PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::kept_aside_for_application};
    }
    const auto shown = read_text();
    if (ignored) {
      allotment_->end(same->owed);
      unanswered_.erase(same);
    } else if (shown && reads_back_as(*shown, same->text)) {
      // It took the earlier text: the person's clipboard from before that one comes back after
      // this paste.
      earlier = std::move(same->snapshot);
      allotment_->end(same->owed);
      unanswered_.erase(same);
    } else {
      settle(static_cast<std::size_t>(same - unanswered_.begin()));
      for (const Allotment::Id owed : std::exchange(answered_, {})) allotment_->end(owed);
    }
  }

  ClipboardSnapshot snapshot = earlier ? std::move(*earlier) : take_snapshot();
  std::optional<Allotment::Id> waiting;
  auto result = deliver(text, snapshot, window, waiting);
  if (!result) return result;
  if (result->undelivered == Undelivered::unanswered && waiting) {
    unanswered_.push_back(Unanswered{std::string{text}, std::move(snapshot), window, *waiting, sleeper_.now()});
  }
  return result;
}

Result<PasteResult> Injector::deliver(std::string_view text, ClipboardSnapshot& snapshot,
                                      const std::optional<platform::FocusedWindow>& window,
                                      std::optional<Allotment::Id>& waiting) {
  // In a terminal Ctrl+V is a key the shell takes literally: it would stay pending there and
  // swallow the start of the person's next paste. No Ctrl+V goes there, and nothing it gets,
  // typed or pasted by the person later, can be a key: the person's own paste may not be
  // bracketed, and what is, a control character can end.
  const std::optional<TerminalPaste> found = window ? terminal_paste(*window) : std::nullopt;
  const bool is_terminal = found.has_value();
  const TerminalPaste terminal = found.value_or(TerminalPaste::unknown);
  // A terminal's program runs a line at its line break, bracketed or not; Emacs's yank does not.
  const std::string keyless = !is_terminal                      ? std::string{}
                              : terminal == TerminalPaste::yank ? terminal_text(text)
                                                                : one_line(terminal_text(text));
  if (is_terminal) text = keyless;

  auto set =
      with_open_clipboard(clipboard_, sleeper_, [text](platform::ClipboardAccess& c) { return c.write_text(text); });
  if (!set) return fail(AppError::unexpected("clipboard set: " + set.error()));

  if (!wait_for_commit(text)) {
    log::warn(kTarget, "clipboard did not commit our text in time; aborting paste to avoid stale content",
              {log::value("timeout_ms", std::int64_t{kCommitTimeout.count()})});
    return PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v};
  }

  sleeper_.sleep_for(kSettle);

  if (is_terminal) {
    const PasteKey key = terminal_key(terminal);
    const std::string window_class = window->window_class ? window->window_class->name : std::string{};
    if (terminal == TerminalPaste::unknown) {
      log::debug(kTarget, "the focused window's process runs a pseudo-terminal; taken for a terminal",
                 {log::value("window_class", window_class)});
    } else if (terminal == TerminalPaste::yank) {
      log::debug(kTarget, "the focused window takes Ctrl+V as a command; served as a terminal",
                 {log::value("window_class", window_class)});
    }
    if (has_line_break(text)) {
      log::warn(kTarget, "the focused window is a terminal and the transcript holds a line break; left on clipboard",
                {log::value("window_class", window_class)});
      return leave_for_terminal(text, snapshot, terminal, key);
    }
    log::debug(kTarget, "the focused window is a terminal; typing the transcript",
               {log::value("window_class", window_class)});
    const auto records = unicode_typing_inputs(text);
    const platform::KeyPlan typing(records.begin(), records.end());
    if (typing.empty() || keyboard_.send(typing) == typing.size()) {
      sleeper_.sleep_for(kRestoreDelay);
      restore_clipboard(std::move(snapshot), text);
      log::debug(kTarget, "transcript injected via character typing");
      return PasteResult{InjectOutcome::typed, key};
    }
    log::warn(kTarget, "character typing also blocked; transcript left on clipboard");
    return leave_for_terminal(text, snapshot, terminal, key);
  }

  // Owed to the window the keys go to, from before they go: its application's reads are
  // answered this text, whoever has the focus by then.
  const std::optional<Allotment::Id> owed =
      reads_seen_ ? std::optional{allotment_->owe(window, std::string{text}, kServeFocused)} : std::nullopt;
  const platform::KeyPlan ctrl_v = ctrl_v_inputs();
  if (keyboard_.send(ctrl_v) != ctrl_v.size()) {
    if (owed) allotment_->end(*owed);
    log::warn(kTarget, "Ctrl+V keystroke was not delivered; trying character typing fallback");
    return type_or_leave(text, snapshot, PasteKey::ctrl_v, !owed);
  }
  if (!owed) {
    sleeper_.sleep_for(kRestoreDelay);
    restore_clipboard(std::move(snapshot), text);
    log::debug(kTarget, "transcript pasted via Ctrl+V");
    return PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v};
  }
  if (wait_for_read(*owed, kFetchBound)) {
    answered_.push_back(*owed);
    sleeper_.sleep_for(kAfterFetch);
    restore_clipboard(std::move(snapshot), text);
    log::debug(kTarget, "transcript pasted via Ctrl+V");
    return PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v};
  }
  // A window that handles its input has handled the Ctrl+V too, and did not read: Ctrl+V is no
  // paste there. The text stays for the person, and nothing waits in that window. One that
  // asked what the clipboard holds is pasting, though (a browser whose page handles the paste
  // event reads the text only after it, from another process than the one that answers).
  const bool asked = allotment_->seen(*owed).requests > 0;
  if (window && !asked && keyboard_.ask_window(*window, kAskBound) == platform::WindowAnswer::answers) {
    if (wait_for_read(*owed, kAfterAnswer)) {
      answered_.push_back(*owed);
      sleeper_.sleep_for(kAfterFetch);
      restore_clipboard(std::move(snapshot), text);
      log::debug(kTarget, "transcript pasted via Ctrl+V");
      return PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v};
    }
    allotment_->end(*owed);
    log::warn(kTarget,
              "the focused window handles its input but did not fetch the text after Ctrl+V; transcript left "
              "on clipboard");
    leave_for_person(text, snapshot);
    return PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::ignored};
  }
  // The Ctrl+V is still waiting in the window, which may serve it at any later time: it is
  // answered its own text then, whatever the clipboard holds. Typing it too would land it
  // twice. The transcript stays on the clipboard, and nothing is typed.
  log::warn(kTarget, "the focused window did not fetch the text after Ctrl+V; transcript left on clipboard",
            {log::value("timeout_ms", std::int64_t{kFetchBound.count()})});
  waiting = owed;
  return PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered};
}

PasteResult Injector::leave_for_terminal(std::string_view text, ClipboardSnapshot& snapshot, TerminalPaste terminal,
                                         PasteKey key) {
  leave_for_person(text, snapshot);
  if (terminal == TerminalPaste::ctrl_shift_v || terminal == TerminalPaste::yank) {
    return PasteResult{InjectOutcome::left_on_clipboard, key};
  }
  // xterm and rxvt paste the primary selection with Shift+Insert and the middle button, and so
  // does the middle button in a terminal we do not know.
  if (auto primary = clipboard_.write_primary(text); !primary) {
    log::debug(kTarget, "could not put the transcript on the primary selection",
               {log::value("error", primary.error())});
    return PasteResult{InjectOutcome::left_on_clipboard, key};
  }
  return PasteResult{InjectOutcome::left_on_clipboard, PasteKey::primary_selection};
}

Result<PasteResult> Injector::type_or_leave(std::string_view text, ClipboardSnapshot& snapshot, PasteKey paste_key,
                                            bool line_breaks_typed) {
  if (!line_breaks_typed && has_line_break(text)) {
    // Where Ctrl+V is refused, as where it is no paste, Return could run what was typed.
    log::warn(kTarget, "transcript holds a line break; not typed, left on clipboard");
    leave_for_person(text, snapshot);
    return PasteResult{InjectOutcome::left_on_clipboard, paste_key};
  }
  if (has_control_character(text)) {
    log::warn(kTarget, "transcript holds a control character; not typed, left on clipboard");
    leave_for_person(text, snapshot);
    return PasteResult{InjectOutcome::left_on_clipboard, paste_key};
  }
  const auto records = unicode_typing_inputs(text);
  const platform::KeyPlan typing(records.begin(), records.end());
  const bool typed = typing.empty() || keyboard_.send(typing) == typing.size();
  if (typed) {
    sleeper_.sleep_for(kRestoreDelay);
    restore_clipboard(std::move(snapshot), text);
    log::debug(kTarget, "transcript injected via character typing");
    return PasteResult{InjectOutcome::typed, paste_key};
  }

  log::warn(kTarget, "character typing also blocked; transcript left on clipboard");
  leave_for_person(text, snapshot);
  return PasteResult{InjectOutcome::left_on_clipboard, paste_key};
}

void Injector::restore_clipboard(ClipboardSnapshot snapshot, std::string_view pasted) {
  const auto current = read_text();
  if (!current) {
    log::debug(kTarget, "could not read clipboard pre-restore; skipping", {log::value("error", current.error())});
    return;
  }
  if (!reads_back_as(*current, pasted)) {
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
