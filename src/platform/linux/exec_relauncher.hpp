// Restart on Linux: execv of the executable at the path this process was started from, so that
// a package upgrade that replaced that file takes effect; of the running image (/proc/self/exe)
// when that file is gone, so that a restart still works after an uninstall or a move.
#pragma once

#include <string>
#include <utility>

#include "platform/relauncher.hpp"

namespace velno::platform {

/// The path /proc/self/exe names now, or an empty text when it cannot be read or its file has
/// been deleted already. Read it at start-up, before an upgrade can replace the file.
std::string executable_path_now();

/// Which file a restart runs: `started_from` when a file is there that is not the running
/// image (an upgrade replaced it), else `running_image`. Blocks on the file system briefly.
std::string restart_target(const std::string& started_from, const std::string& running_image);

class ExecRelauncher final : public Relauncher {
 public:
  /// `started_from`: the executable's path at start-up (executable_path_now(), called when the
  /// relauncher is made); `running_image`: the image this process runs. Tests pass their own.
  explicit ExecRelauncher(std::string started_from = executable_path_now(),
                          std::string running_image = "/proc/self/exe")
      : started_from_{std::move(started_from)}, running_image_{std::move(running_image)} {}
  Result<void> relaunch(const std::vector<std::string>& args) override;

 private:
  std::string started_from_;
  std::string running_image_;
};

}  // namespace velno::platform
