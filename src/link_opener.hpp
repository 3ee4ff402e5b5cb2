// Links the person follows or a page opens: the opener's checks first, then the desktop's
// handler; when a link is not opened, the person is told why in a desktop notification.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/opener.hpp"
#include "platform/opener_scope.hpp"

namespace velno {

struct AppHandle;

/// The notification body for a link that was not opened ("No se abrió el enlace: ...").
std::string refused_link_notice(platform::UrlRefusal reason);
/// The notification body for a link no program of the desktop could open.
std::string unopened_link_notice();

/// Why a folder did not open, as the notification says it.
enum class FolderFailure : std::uint8_t { missing, outside_scope, no_program };
/// The notification body for a folder that was not opened ("No se abrió la carpeta: ...").
std::string unopened_folder_notice(FolderFailure failure);

/// An opener in front of the desktop's: a URL outside `scope` is refused here, logged and told
/// to the person, and never reaches `inner`; a URL `inner` fails to launch is told too. A folder
/// `inner` refuses or cannot open is logged and told the same way. Any thread, as the port.
/// `inner` and `app` must outlive it.
class LinkOpener final : public platform::Opener {
 public:
  LinkOpener(platform::Opener& inner, AppHandle& app, platform::OpenerScope scope)
      : inner_{inner}, app_{app}, scope_{std::move(scope)} {}

  Result<void> open_url(std::string_view url) override;
  Result<void> open_folder(const std::filesystem::path& folder) override;

 private:
  platform::Opener& inner_;
  AppHandle& app_;
  platform::OpenerScope scope_;
};

}  // namespace velno
