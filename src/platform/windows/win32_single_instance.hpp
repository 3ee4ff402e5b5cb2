// Single instance on Windows: the named mutex "<id>-sim" is the claim, and a hidden
// (message-only) window of class "<id>-sic" and title "<id>-siw" receives the hand-over as
// WM_COPYDATA with the data tag 1542.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"

namespace velno::platform {

class MainLoop;

namespace copy_data {
inline constexpr std::uintptr_t kTag = 1542;
inline constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;
/// The text working folder "|" arguments joined by "|", ended by a zero byte.
std::string encode(const Launch& launch);
/// The text up to its first zero byte (or its end), invalid UTF-8 replaced by U+FFFD, split
/// at every "|": the first piece is the working folder, the others are the arguments.
Launch parse(std::string_view payload);
}  // namespace copy_data

struct Win32SingleInstanceOptions {
  std::string app_id = "com.velno.app";                // stem of the mutex, class and title
  std::chrono::milliseconds hand_over_timeout{10000};  // each side's wait for the other
  std::size_t max_payload_bytes = copy_data::kMaxPayloadBytes;
};

/// start() runs on the main thread before the main loop. The first instance then receives
/// hand-overs on a thread of its own (the window's message loop): it accepts only
/// WM_COPYDATA with the tag and at most max_payload_bytes of data, posts the handler to
/// `main_loop` and answers the sender once the handler has run there.
class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(Win32SingleInstanceOptions options, MainLoop& main_loop);
  /// Destroys the window and releases the mutex.
  ~Win32SingleInstance() override;
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  Result<Outcome> start(const Launch& self, SecondInstanceHandler on_second_instance) override;
  /// Closes the window (its thread ends) and then the mutex.
  void release() override;
  Result<Outcome> reclaim() override;

 private:
  struct Claim;
  Win32SingleInstanceOptions options_;
  MainLoop& main_loop_;
  std::unique_ptr<Claim> claim_;
  // What start() was given, for reclaim().
  std::optional<Launch> self_;
  SecondInstanceHandler handler_;
};

/// This process's launch: its working folder ("" when unreadable) and its command line split
/// as Windows splits it (CommandLineToArgvW), the executable's path as launched first.
Launch windows_this_launch();

}  // namespace velno::platform
