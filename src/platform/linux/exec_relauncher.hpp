// Restart on Linux: execv of /proc/self/exe, so the same executable runs again even when its
// path has changed since it started.
#pragma once

#include <string>

#include "platform/relauncher.hpp"

namespace velno::platform {

class ExecRelauncher final : public Relauncher {
 public:
  /// `executable` is replaced by a test; the product uses /proc/self/exe.
  explicit ExecRelauncher(std::string executable = "/proc/self/exe") : executable_{std::move(executable)} {}
  Result<void> relaunch(const std::vector<std::string>& args) override;

 private:
  std::string executable_;
};

}  // namespace velno::platform
