// Opening a URL or a folder in the user's default handler. Which URLs and folders may be
// opened is data the composition root hands to the adapter (opener_scope.hpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace velno::platform {

/// Any thread; each call blocks briefly while the handler process is started and returns once
/// it is launched, not when it has finished. A request outside the scope is refused with a
/// `Config` error and launches nothing; a failure to launch is `Io`.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open_url(std::string_view url) = 0;
  /// `folder` must be absolute; it is resolved (symlinks, "..") before the scope check.
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace velno::platform
