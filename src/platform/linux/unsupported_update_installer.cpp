/*
 * Refuses every install, whatever the package and version, with an unexpected error naming
 * kInstallNotSupported.
 */
#include "platform/linux/unsupported_update_installer.hpp"

namespace velno::platform {

Result<void> UnsupportedUpdateInstaller::install(const std::filesystem::path&, std::string_view) {
  return fail(AppError::unexpected(std::string{kInstallNotSupported}));
}

}  // namespace velno::platform
