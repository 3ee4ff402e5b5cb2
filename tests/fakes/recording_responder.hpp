// A responder that records every answer it is given, and a helper that builds calls.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command_call.hpp"

namespace velno::testing {

class RecordingResponder final : public commands::Responder {
 public:
  struct Answer {
    bool ok;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  void resolve(std::string json) override { add(Answer{true, std::move(json)}); }
  void reject(std::string json) override { add(Answer{false, std::move(json)}); }

  std::vector<Answer> answers() const {
    std::lock_guard lock{mutex_};
    return answers_;
  }

 private:
  void add(Answer answer) {
    std::lock_guard lock{mutex_};
    answers_.push_back(std::move(answer));
  }
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
};

/// A call with `args_json` parsed strictly; the responder is returned through `out`.
inline commands::Call make_call(std::string name, std::string_view args_json,
                                std::shared_ptr<RecordingResponder>& out) {
  out = std::make_shared<RecordingResponder>();
  auto args = json::parse(args_json);
  return commands::Call{std::move(name), args ? std::move(*args) : json::Value{}, out};
}

}  // namespace velno::testing
