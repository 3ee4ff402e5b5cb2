// Known folders from the Windows shell: FOLDERID_RoamingAppData and FOLDERID_Profile,
// asked afresh on every call (SHGetKnownFolderPath).
#pragma once

#include "platform/known_folders.hpp"

namespace velno::platform {

class ShellKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> roaming_app_data() const override;
  std::optional<std::filesystem::path> user_profile() const override;
};

}  // namespace velno::platform
