// Known folders a test sets directly; nullopt makes a folder unresolvable.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/known_folders.hpp"

namespace velno::testing {

class FakeKnownFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> profile;

  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming; }
  std::optional<std::filesystem::path> user_profile() const override { return profile; }
};

}  // namespace velno::testing
