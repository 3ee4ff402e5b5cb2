// Autostart through the XDG autostart folder: a desktop entry
// $XDG_CONFIG_HOME/autostart/com.velno.app.desktop (else ~/.config/autostart/...) that the
// session starts at log-in; it exists exactly while autostart is enabled.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"

namespace velno::platform {

class XdgAutostart final : public Autostart {
 public:
  /// `launch_argument` follows the running executable's path on the entry's Exec line.
  explicit XdgAutostart(std::string launch_argument) : launch_argument_{std::move(launch_argument)} {}

  tl::expected<bool, std::string> is_enabled() override;
  tl::expected<void, std::string> enable() override;
  tl::expected<void, std::string> disable() override;
  tl::expected<std::size_t, std::string> remove_leftovers(SystemTime before) override;

 private:
  std::string launch_argument_;
};

/// The entry's bytes for `executable` started with `launch_argument`: each Exec argument is
/// quoted and escaped as desktop entries require. Fails for a path that is not UTF-8 or holds
/// a control character other than tab, line feed and carriage return.
tl::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& executable,
                                                            std::string_view launch_argument);

/// The running executable's path from the target of /proc/self/exe. The kernel adds
/// " (deleted)" once that file was replaced (a package upgrade while Velno runs); the entry
/// names the path itself, where the new executable now is.
std::filesystem::path executable_from_proc_link(const std::filesystem::path& target);

}  // namespace velno::platform
