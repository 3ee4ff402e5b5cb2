// Records every logged event while alive, whatever the filter, as
// "LEVEL target: message name=value ..." (no time, no padding).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"

namespace velno::testing {

// Registers itself on construction and sets the observer to null on destruction, not back to any
// earlier one; copying is deleted so exactly one object unregisters.
class LogCapture final : public log::Observer {
 public:
  LogCapture() { log::set_observer(this); }
  ~LogCapture() override { log::set_observer(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void on_event(const log::Event& event) override {
    // The time is reset so format_line prints the fixed placeholder, which the next erase cuts by
    // length; any other time text would be cut wrongly.
    log::Event timeless = event;
    timeless.time.reset();
    std::string line = log::format_line(timeless, true, false);
    line.erase(0, std::string_view{"<unknown time> "}.size());
    line.erase(0, line.find_first_not_of(' '));  // level padding
    line.pop_back();                             // line feed
    std::lock_guard lock{mutex_};
    lines_.push_back(std::move(line));
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock{mutex_};
    return lines_;
  }
  // Matches whole formatted lines exactly, so a partial message never counts.
  bool contains(const std::string& line) const {
    std::lock_guard lock{mutex_};
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void clear() {
    std::lock_guard lock{mutex_};
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velno::testing
