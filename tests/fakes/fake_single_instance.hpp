// A single-instance service for tests: records start, release and reclaim in a journal
// shared with other fakes, and can be told to fail the reclaim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"

namespace velno::testing {

class FakeSingleInstance final : public platform::SingleInstance {
 public:
  explicit FakeSingleInstance(std::vector<std::string>& journal) : journal_{journal} {}

  Result<Outcome> start(const platform::Launch&, platform::SecondInstanceHandler) override {
    journal_.push_back("start");
    held = true;
    return Outcome::first;
  }
  void release() override {
    journal_.push_back("release");
    held = false;
  }
  Result<Outcome> reclaim() override {
    journal_.push_back("reclaim");
    if (reclaim_error) return fail(*reclaim_error);
    held = true;
    return Outcome::first;
  }

  bool held = true;
  std::optional<AppError> reclaim_error;

 private:
  std::vector<std::string>& journal_;
};

}  // namespace velno::testing
