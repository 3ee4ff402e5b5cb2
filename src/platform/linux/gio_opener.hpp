// The opener on GIO: URLs and folders go to the user's default handler through
// g_app_info_launch_default_for_uri, which starts the handler directly (never a shell).
#pragma once

#include <functional>
#include <string>

#include "platform/opener.hpp"
#include "platform/opener_scope.hpp"

namespace velno::platform {

/// Starts the default handler of a URI that has passed the scope checks.
using UriLauncher = std::function<Result<void>(const std::string& uri)>;

/// GIO's launch of the default handler; `Io` with GIO's text when there is none or it fails.
Result<void> gio_launch_default(const std::string& uri);

/// Refusals are logged here (target velno_lib) with their reason; launch failures are only
/// answered. Any thread.
class GioOpener final : public Opener {
 public:
  explicit GioOpener(OpenerScope scope, UriLauncher launch = gio_launch_default)
      : scope_{std::move(scope)}, launch_{std::move(launch)} {}

  Result<void> open_url(std::string_view url) override;
  Result<void> open_folder(const std::filesystem::path& folder) override;

 private:
  OpenerScope scope_;
  UriLauncher launch_;
};

}  // namespace velno::platform
