// The Linux build's own folders: the XDG rules.
#include "platform/linux/xdg_known_folders.hpp"

namespace velno::platform {

const KnownFolders& system_known_folders() {
  static const XdgKnownFolders folders;
  return folders;
}

}  // namespace velno::platform
