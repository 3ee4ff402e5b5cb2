// A relauncher for tests: records each relaunch's arguments and fails it like a failed exec
// (a real one would not return).
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/relauncher.hpp"

namespace velno::testing {

class FakeRelauncher final : public platform::Relauncher {
 public:
  explicit FakeRelauncher(std::vector<std::string>& journal) : journal_{journal} {}

  Result<void> relaunch(const std::vector<std::string>& args) override {
    journal_.push_back("relaunch");
    launches.push_back(args);
    return fail(AppError::io(std::error_code{error, std::generic_category()}));
  }

  int error = ENOENT;
  std::vector<std::vector<std::string>> launches;

 private:
  std::vector<std::string>& journal_;
};

}  // namespace velno::testing
