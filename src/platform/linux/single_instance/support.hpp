// What the parts of the single instance share: the log target, OS error texts and deadlines.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"

namespace velno::platform::single_instance {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::string_view kTarget = "velno_lib";

// strerror is not thread-safe; the listener thread reports errors too.
inline std::string errno_text(int err) { return std::generic_category().message(err); }

inline AppError os_error(std::string_view what, int err) {
  return AppError::io_text(std::string{what} + ": " + errno_text(err));
}

// Milliseconds left until `deadline` for poll(), at least 0 and at most a minute (poll takes an int).
inline int millis_left(SteadyClock::time_point deadline) {
  constexpr std::chrono::milliseconds::rep kLongestPoll = 60'000;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min(left, kLongestPoll));
}

}  // namespace velno::platform::single_instance
