// One running instance per user: a later launch hands its working folder and arguments to
// the instance that runs, which is called back on its main thread, and then ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.hpp"

namespace velno::platform {

struct Launch {
  std::string working_folder;     // empty when it could not be read
  std::vector<std::string> args;  // the whole command line, the executable's path first
  friend bool operator==(const Launch&, const Launch&) = default;
};

/// Runs on the main thread, once per hand-over, in the instance that holds the claim.
using SecondInstanceHandler = std::function<void(Launch)>;

class SingleInstance {
 public:
  enum class Outcome {
    first,          // this process holds the claim; later launches reach the handler
    handed_over,    // another instance has the launch: end this process with exit code 0
    running_beside  // another instance holds the claim but cannot take the launch (it is stopped,
                    // or nothing serves its claim): this one can neither start nor hand over
  };

  virtual ~SingleInstance() = default;
  /// Called once, at start-up, before the main loop runs. Blocks for at most the adapter's
  /// hand-over timeout. An error means neither claim nor hand-over could be tried.
  virtual Result<Outcome> start(const Launch& self, SecondInstanceHandler on_second_instance) = 0;

  /// Gives the claim up (no more hand-overs, nothing left for a later launch to find), so
  /// that a process replacing this one can take it. Main thread; nothing when not held.
  virtual void release() = 0;
  /// Takes the claim back after release(), with the handler given to start(), when the
  /// replacement never came. Main thread. `first` when held again.
  virtual Result<Outcome> reclaim() = 0;
};

}  // namespace velno::platform
