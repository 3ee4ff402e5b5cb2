// Text injection: puts a transcript into the focused application through the clipboard and a
// synthetic Ctrl+V, else by typing it, else leaves it on the clipboard; then puts the user's
// previous clipboard back unless something newer replaced the transcript.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "error.hpp"
#include "inject/allotment.hpp"
#include "inject/terminal.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace velno::inject {

class PasteQueue;
class Sleeper;

enum class InjectOutcome : std::uint8_t {
  pasted = 0,             // Ctrl+V was delivered
  typed = 1,              // the text was typed by the Unicode fallback
  left_on_clipboard = 2,  // on the clipboard, not delivered
};

/// How the person pastes, in the window that had the focus, a text left on the clipboard.
enum class PasteKey : std::uint8_t {
  ctrl_v,             // any window but a terminal
  ctrl_shift_v,       // a terminal whose own paste key is Ctrl+Shift+V
  terminal_other,     // a terminal with no common key for the clipboard (xterm, rxvt)
  primary_selection,  // such a terminal, with the text on the primary selection too: Shift+Insert
                      // and the middle button paste it
  yank,               // Emacs, whose C-y pastes the clipboard
};

/// Why a text did not reach the window, where that changes what the person is told.
enum class Undelivered : std::uint8_t {
  not_taken,   // refused, or left for the person to paste
  unanswered,  // Ctrl+V went in and is not answered yet: the window may still paste it itself
  kept_aside,  // not put on the clipboard: an earlier Ctrl+V there is still unanswered
  ignored,     // the window handled the Ctrl+V and did not paste: that key is no paste there
  // Not put on the clipboard: an earlier Ctrl+V in another window of the same application is
  // still unanswered, and which of its windows reads cannot be told (GTK reads through one
  // hidden window per process), so this text would land in the other window.
  kept_aside_for_application,
};

/// A paste's outcome and, for a text left on the clipboard, how the person pastes it.
struct PasteResult {
  InjectOutcome outcome = InjectOutcome::left_on_clipboard;
  PasteKey paste_key = PasteKey::ctrl_v;
  Undelivered undelivered = Undelivered::not_taken;
  friend bool operator==(const PasteResult&, const PasteResult&) = default;
};

/// What the clipboard held before a paste: nothing readable, a text (possibly empty), or an image.
struct EmptyClipboard {
  friend bool operator==(const EmptyClipboard&, const EmptyClipboard&) = default;
};
using ClipboardSnapshot = std::variant<EmptyClipboard, std::string, platform::RgbaImage>;

/// Opens the clipboard, trying up to 6 times 5 ms apart while another application holds it;
/// the error is the last attempt's text. Close it again by dropping the access.
tl::expected<std::unique_ptr<platform::ClipboardAccess>, std::string> open_clipboard(platform::Clipboard& clipboard,
                                                                                     Sleeper& sleeper);

/// Runs pastes over the two services. Blocks and sleeps: call it on the blocking pool only,
/// never on the main loop's thread or an async worker. It holds no lock; two pastes at once
/// would mix their clipboard writes and keys, so the dictation flow runs them through queue().
class Injector {
 public:
  Injector(platform::Clipboard& clipboard, platform::Keyboard& keyboard, Sleeper& sleeper);
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  /// The pastes of this injector's clipboard and keyboard, one at a time (paste_queue.hpp).
  PasteQueue& queue() { return *queue_; }

  /// Snapshot, set and confirm within 100 ms, settle 60 ms, Ctrl+V, else typing, else the text
  /// stays on the clipboard. `Unexpected` "clipboard set: <detail>" when the clipboard cannot
  /// be written. Where the clipboard cannot tell who reads it, Ctrl+V is delivered when the
  /// keys went in, and the snapshot comes back 300 ms later (at least 360 ms in all). Where it
  /// can, the text is owed (allotment.hpp) to the window the keys go to, known before they go:
  /// Ctrl+V is delivered only when that window's application was answered the text within 3 s
  /// of the keys, and the snapshot comes back 100 ms after that read for everyone else, while
  /// that application is still answered the text for a while. Otherwise the window is asked
  /// whether it handles its input: one that does ignored the Ctrl+V (the text stays on the
  /// clipboard for the person); one that does not (stopped, busy) still has it waiting, and will
  /// paste this text when it wakes, whatever the clipboard holds then. A terminal, known by the
  /// focused client's class, gets no Ctrl+V: it is typed its text on one line (one_line), with
  /// no control character nor tab (terminal_text), so nothing it gets runs. Emacs is served so
  /// too, but keeps its line breaks: such a text stays on the clipboard for its C-y. A text
  /// holding a control character (C0 but tab and the line breaks, DEL, C1) is never typed,
  /// anywhere: those would be keys. A text left for the person stays until they paste it (a
  /// read seen from the focused application), then their clipboard comes back; where reads are
  /// not seen, or they never paste it, it comes back when the next paste begins. While an
  /// earlier Ctrl+V is waiting in a window, a paste into that same window, or another window of
  /// its application, waits for its answer (bounded), else the text is kept aside; a paste into
  /// any other application goes at once.
  Result<PasteResult> paste(std::string_view text);

  /// paste(), its outcome only.
  Result<InjectOutcome> paste_transcript(std::string_view text);

  /// Puts `snapshot` back if the clipboard still holds exactly `pasted`; failures are logged.
  void restore_clipboard(ClipboardSnapshot snapshot, std::string_view pasted);

  /// Text first, then image, else empty; errors on the way are not reported.
  ClipboardSnapshot take_snapshot();

  /// True while a Ctrl+V is still waiting in some window.
  bool has_unanswered() const { return !unanswered_.empty(); }
  /// True while a Ctrl+V is still waiting in some window, or a text left for the person is
  /// watched for their paste.
  bool has_waiting() const;

  /// For up to `span`, or until `stop` answers true: a window that pastes its waiting text at
  /// last gives the person's clipboard back (once the clipboard holds that text no more, the
  /// pastes made since hand it on); one that is gone too; one that stays silent for minutes
  /// leaves its text on the clipboard for good. A text left for the person gives their clipboard
  /// back once they pasted it. Answers has_waiting().
  bool watch_unanswered(std::chrono::milliseconds span, const std::function<bool()>& stop);

 private:
  tl::expected<std::string, std::string> read_text();
  bool wait_for_commit(std::string_view text);
  /// True once the application `owed` was made for has read it, within `bound`.
  bool wait_for_read(Allotment::Id owed, std::chrono::milliseconds bound);
  Result<PasteResult> deliver(std::string_view text, ClipboardSnapshot& snapshot,
                              const std::optional<platform::FocusedWindow>& window,
                              std::optional<Allotment::Id>& waiting);
  /// A text a terminal must not get by keys: on the clipboard, and where the terminal has no
  /// Ctrl+Shift+V nor C-y (xterm, rxvt, one we do not know) on the primary selection too.
  PasteResult leave_for_terminal(std::string_view text, ClipboardSnapshot& snapshot, TerminalPaste terminal,
                                 PasteKey key);
  Result<PasteResult> type_or_leave(std::string_view text, ClipboardSnapshot& snapshot, PasteKey paste_key,
                                    bool line_breaks_typed);
  /// The text stays on the clipboard for the person, who gets `snapshot` back after their paste.
  void leave_for_person(std::string_view text, ClipboardSnapshot& snapshot);
  /// Gives the person's clipboard back once they pasted the text left for them; forgets it when
  /// another owner took the clipboard meanwhile.
  void check_left();
  /// At the next paste: the text left is given back whether or not it was pasted.
  void give_back_left();

  platform::Clipboard& clipboard_;
  platform::Keyboard& keyboard_;
  Sleeper& sleeper_;
  std::shared_ptr<Allotment> allotment_;
  bool reads_seen_ = false;
  std::unique_ptr<PasteQueue> queue_;

  /// A Ctrl+V sent and not answered yet: its text is waiting in that window.
  struct Unanswered {
    std::string text;
    ClipboardSnapshot snapshot;  // what the clipboard held before it
    std::optional<platform::FocusedWindow> window;
    Allotment::Id owed = 0;                       // its text, kept for that window's application
    std::chrono::steady_clock::time_point since;  // as the sleeper tells time
  };
  bool is_window_of(const Unanswered& unanswered, const std::optional<platform::FocusedWindow>& window) const;
  bool is_application_of(const Unanswered& unanswered, const std::optional<platform::FocusedWindow>& window) const;
  bool has_answered(const Unanswered& unanswered);
  /// Waits up to `bound` for the window's answer; false when it stays silent.
  bool wait_for_answer(const Unanswered& unanswered, std::chrono::milliseconds bound);
  /// Gives the person's clipboard back after `unanswered` is settled, and forgets it.
  void settle(std::size_t index);
  /// Settles every waiting Ctrl+V that was answered or whose window is gone.
  void settle_answered(bool ask_windows);

  std::vector<Unanswered> unanswered_;
  // Texts still owed after their read: the application may read again (a browser does after its
  // page's handler); they end when the next paste begins.
  std::vector<Allotment::Id> answered_;

  /// A text left on the clipboard for the person, and what it replaced.
  struct Left {
    std::string text;
    ClipboardSnapshot snapshot;
    std::optional<Allotment::Id> owed;  // where their paste is seen
    std::chrono::steady_clock::time_point since;
    std::optional<std::chrono::steady_clock::time_point> read_at;
  };
  std::optional<Left> left_;
};

}  // namespace velno::inject
