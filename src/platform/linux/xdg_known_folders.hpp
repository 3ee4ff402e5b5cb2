// Known folders from the XDG base-directory rules, read from the environment only.
#pragma once

#include "platform/known_folders.hpp"

namespace velno::platform {

/// Roaming application data: $XDG_DATA_HOME when set and absolute, else $HOME/.local/share.
/// User profile: $HOME. A variable that is unset, empty or relative counts as unresolvable.
class XdgKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> roaming_app_data() const override;
  std::optional<std::filesystem::path> user_profile() const override;
};

}  // namespace velno::platform
