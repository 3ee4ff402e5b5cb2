// Starting the application again in place of the running process (process control's restart).
#pragma once

#include <string>
#include <vector>

#include "error.hpp"

namespace velno::platform {

class Relauncher {
 public:
  virtual ~Relauncher() = default;
  /// Replaces this process with a new run of its own executable, given `args` (the first is
  /// the program name as launched). Returns only when that failed, with the system's reason;
  /// the process then goes on as before. Main thread.
  virtual Result<void> relaunch(const std::vector<std::string>& args) = 0;
};

}  // namespace velno::platform
