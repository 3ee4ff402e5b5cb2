// Linux: the application does not install its own updates (the distribution's packages do).
#pragma once

#include "platform/update_installer.hpp"

namespace velno::platform {

inline constexpr std::string_view kInstallNotSupported = "not supported on this platform";

class UnsupportedUpdateInstaller final : public UpdateInstaller {
 public:
  Result<void> install(const std::filesystem::path& package, std::string_view version) override;
};

}  // namespace velno::platform
