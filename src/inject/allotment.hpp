// Who is owed which text on the clipboard. A paste owes its text to the window its keys were sent
// to, known before the keys went out, never by the focus read later: that window's application
// is answered that text at its reads, whatever the clipboard holds meanwhile, so a Ctrl+V that
// waits in a stopped window pastes its own text when it wakes, and the person's clipboard can come
// back for everyone else at once. The clipboard's owner asks this at every request it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "inject/sleeper.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace velno::inject {

/// Whether two applications are one: by their processes where both are known, else by their
/// connections to the display.
bool same_application(const platform::ClipboardApplication& a, const platform::ClipboardApplication& b);

/// The application of a window, as the clipboard's requests show it.
platform::ClipboardApplication application_of(const platform::FocusedWindow& window);

/// Thread-safe: the paste's thread writes it, the clipboard's owner asks it from its own.
class Allotment final : public platform::ClipboardServer {
 public:
  using Id = std::uint64_t;

  explicit Allotment(Sleeper& clock) : clock_{&clock} {}

  /// Its clock is going away: from now on it tells real time. The clipboard's owner may still
  /// ask it after the injector that made it has ended.
  void detach_clock();

  /// From now on the application of `window` is answered `text` at each read, until its first
  /// read and for `after_first_read` more, ending early at a key the person presses in that
  /// application after that read (their own paste gets their own clipboard; a key elsewhere ends
  /// nothing), or at end(). An unknown window (nullopt) is whichever application has the focus
  /// as it reads.
  Id owe(const std::optional<platform::FocusedWindow>& window, std::string text,
         std::chrono::milliseconds after_first_read);

  /// `text` is left on the clipboard for the person: their paste of it is counted, and from
  /// that read on their application is owed it for `after_first_read` (a browser reads again
  /// after its page's handler) while their own clipboard comes back for everyone else.
  Id leave(std::string text, std::chrono::milliseconds after_first_read);

  struct Seen {
    std::uint64_t requests = 0;  // of the application, any form asked for
    std::uint64_t reads = 0;     // answered this text
    bool known = false;          // false once ended (or never made)
  };
  Seen seen(Id id);
  /// Whether the clipboard was taken by another owner since `id` was made.
  bool taken_since(Id id);
  void end(Id id);

  // The clipboard owner's questions.
  std::optional<std::string> answer(const platform::ClipboardRequest& request) override;
  void key_pressed(const std::optional<platform::ClipboardApplication>& focused) override;
  void clipboard_taken() override;
  std::chrono::milliseconds owed_for() override;

 private:
  struct Entry {
    std::optional<platform::ClipboardApplication> application;  // nullopt: the focused one's
    std::string text;
    std::chrono::milliseconds after_first_read{0};
    bool left = false;    // left for the person: owed to whoever pastes it, from their read on
    bool closed = false;  // a key pressed in its application after its read, or the text gone
    std::uint64_t requests = 0;
    std::uint64_t reads = 0;
    std::optional<Sleeper::Clock::time_point> first_read;
    Sleeper::Clock::time_point last_read{};
    std::uint64_t takings = 0;  // clipboard takings when it was made
  };
  bool is_owed(const Entry& entry, Sleeper::Clock::time_point now) const;
  bool reads_for(const Entry& entry, const platform::ClipboardRequest& request) const;

  Sleeper::Clock::time_point now() const;

  Sleeper* clock_;  // guarded by mutex_
  std::mutex mutex_;
  std::map<Id, Entry> entries_;  // oldest first
  Id next_ = 1;
  std::uint64_t takings_ = 0;
};

}  // namespace velno::inject
