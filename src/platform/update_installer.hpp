// The last step of an update: handing a verified package to the system's installer. The
// updater (updater/updater) fetches, checks and verifies; the adapter only runs the package.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace velno::platform {

/// install() runs on the blocking pool, only after the whole file has been verified against
/// the key built into the application and its version found newer than the running one. The
/// file lies in a private folder (mode 0700) that the updater removes once install() returns,
/// so an adapter that needs the file longer copies it or runs it to completion first.
///
/// Linux: packages are not installed by the application; the adapter answers "not supported
/// on this platform". Windows (interface only here, see docs/updates.md): the adapter starts
/// the package's installer in passive mode, waits until it has taken over, and returns; the
/// page then asks the process-control service to restart.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  /// `version` is the verified version. An error's detail is the text shown to the page.
  virtual Result<void> install(const std::filesystem::path& package, std::string_view version) = 0;
};

}  // namespace velno::platform
