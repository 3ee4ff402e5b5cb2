// Where the user's roaming application data and profile folder live.
#pragma once

#include <filesystem>
#include <optional>

namespace velno::platform {

/// Both queries are asked afresh on every call and may be answered from any thread. nullopt
/// means the folder cannot be resolved; what that means is the caller's decision.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  virtual std::optional<std::filesystem::path> user_profile() const = 0;
};

/// The platform's own folders (XDG rules on Linux, the shell's known folders on Windows):
/// the default of install_known_folders. Lives for the whole process.
const KnownFolders& system_known_folders();

}  // namespace velno::platform
