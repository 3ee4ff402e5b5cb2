/*
 * Manages a desktop entry in the user's XDG autostart folder that starts the running executable
 * with a launch argument. entry_path picks the folder from XDG_CONFIG_HOME or HOME.
 * autostart_entry_text builds the entry, with each Exec argument escaped by exec_argument. enable
 * writes it with replace_file_atomically, disable unlinks it, and is_enabled checks that it
 * exists. remove_leftovers deletes this entry's stale temporaries left in the folder, as
 * recognised by is_temporary_name_of.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/paths.hpp"
#include "common/utf8.hpp"

namespace velno::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "com.velno.app.desktop";

std::optional<fs::path> absolute_from_env(const char* name) {
  // getenv is safe here: the process never changes its environment after start-up.
  const char* value = std::getenv(name);
  // An unset, empty or relative value is treated as absent, so the lookup falls through to the
  // next variable.
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path{value};
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// XDG_CONFIG_HOME wins. For example, with only HOME=/home/u set, the result is
// /home/u/.config/autostart/ followed by the entry name.
tl::expected<fs::path, std::string> entry_path() {
  if (auto config = absolute_from_env("XDG_CONFIG_HOME")) return *config / "autostart" / kEntryName;
  if (auto home = absolute_from_env("HOME")) return *home / ".config" / "autostart" / kEntryName;
  return tl::unexpected{std::string{"no autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"}};
}

// Any of these characters makes exec_argument wrap the whole argument in double quotes.
bool is_reserved(char c) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return kReserved.find(c) != std::string_view::npos;
}

// One Exec argument in the desktop-entry form: quoted when it holds a reserved character
// (with " ` $ \ escaped inside the quotes), "%" doubled so it is no field code, then the
// string escapes of the value itself (\\ \n \t \r).
tl::expected<std::string, std::string> exec_argument(std::string_view arg) {
  if (!utf8::is_valid(arg)) return tl::unexpected{std::string{"not valid UTF-8"}};
  bool needs_quotes = arg.empty();
  for (char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab, newline and carriage return are let through, and the escape pass below writes them as
    // \t, \n and \r. Every other control byte and DEL is refused.
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
      return tl::unexpected{std::string{"holds a control character"}};
    }
    if (is_reserved(c)) needs_quotes = true;
  }
  std::string quoted;
  if (needs_quotes) quoted.push_back('"');
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  if (needs_quotes) quoted.push_back('"');

  // Worked example: a$b is quoted to "a\$b", then this pass doubles the backslash to "a\\$b". 50%
  // has no reserved character, so it only becomes 50%%. An empty argument becomes "".
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

// Ends with the error's number as the settings' own I/O errors do, so the page can tell a
// refusal of the folder from a full disk.
std::string os_error_text(std::string_view what, const fs::path& path, int error) {
  // The message reads, for example, "remove <path>: Permission denied (os error N)", with N the
  // raw errno value.
  return std::string{what} + " " + path.string() + ": " + std::error_code{error, std::generic_category()}.message() +
         " (os error " + std::to_string(error) + ")";
}

}  // namespace

tl::expected<std::string, std::string> autostart_entry_text(const fs::path& executable,
                                                            std::string_view launch_argument) {
  auto program = exec_argument(executable.native());
  if (!program) return tl::unexpected{"executable path " + program.error()};
  auto argument = exec_argument(launch_argument);
  if (!argument) return tl::unexpected{"launch argument " + argument.error()};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velno\n"
         "Exec=" +
         *program + " " + *argument +
         "\n"
         "Terminal=false\n";
}

// When the running binary has been replaced or deleted, the /proc/self/exe link target ends in "
// (deleted)". Stripping that suffix gives back the path the program was started from.
fs::path executable_from_proc_link(const fs::path& target) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string_view text{target.native()};
  if (text.ends_with(kDeleted)) text.remove_suffix(kDeleted.size());
  return fs::path{std::string{text}};
}

tl::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return tl::unexpected{path.error()};
  std::error_code ec;
  const bool exists = fs::exists(*path, ec);
  if (ec) return tl::unexpected{os_error_text("check", *path, ec.value())};
  return exists;
}

tl::expected<void, std::string> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return tl::unexpected{path.error()};
  std::error_code ec;
  // The executable is resolved and the text is built before any folder is created, so a bad path
  // or argument leaves the disk untouched.
  const fs::path executable = executable_from_proc_link(fs::read_symlink("/proc/self/exe", ec));
  if (ec) return tl::unexpected{"cannot find the running executable: " + ec.message()};
  auto text = autostart_entry_text(executable, launch_argument_);
  if (!text) return tl::unexpected{text.error()};
  // The folder is created only when needed, with private permissions, and the entry is then
  // replaced in one step rather than edited in place.
  if (auto created = create_private_dirs(path->parent_path()); !created) {
    return tl::unexpected{"create " + path->parent_path().string() + ": " + fmt_app_error(created.error())};
  }
  if (auto written = replace_file_atomically(*path, *text); !written) {
    return tl::unexpected{"write " + path->string() + ": " + fmt_app_error(written.error())};
  }
  return {};
}

tl::expected<void, std::string> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return tl::unexpected{path.error()};
  // ENOENT counts as success: an entry that is already absent means autostart is already off.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return tl::unexpected{os_error_text("remove", *path, errno)};
  return {};
}

tl::expected<std::size_t, std::string> XdgAutostart::remove_leftovers(SystemTime before) {
  auto path = entry_path();
  if (!path) return tl::unexpected{path.error()};
  const fs::path folder = path->parent_path();
  std::error_code ec;
  fs::directory_iterator it{folder, ec};
  // A missing folder simply means there is nothing to clean, so the call returns zero rather than
  // an error.
  if (ec == std::errc::no_such_file_or_directory) return 0;
  std::size_t removed = 0;
  std::optional<std::string> failure;
  const uid_t uid = ::geteuid();
  for (; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
    const fs::path file = it->path();
    // The folder is every program's: only our own entry's temporaries, and only this user's.
    if (!is_temporary_name_of(kEntryName, file.filename().native())) continue;
    struct stat info {};
    // lstat rather than stat, so a symbolic link named like a temporary is skipped instead of
    // followed. Files owned by other users are skipped too.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid) continue;
    const SystemTime modified{std::chrono::seconds{info.st_mtim.tv_sec} +
                              std::chrono::nanoseconds{info.st_mtim.tv_nsec}};
    // Files modified at or after `before` are kept, because another save may still be writing
    // them.
    if (modified >= before) continue;  // may be a save under way
    if (::unlink(file.c_str()) != 0) {
      // Only the first failure is kept, and the loop goes on removing the rest. A file that
      // vanished in the meantime is not a failure and is not counted.
      if (errno != ENOENT && !failure) failure = os_error_text("remove", file, errno);
      continue;
    }
    ++removed;
  }
  // An error while advancing the iterator ends the loop and is reported as a listing error. Any
  // failure makes the call return an error even if some files were removed.
  if (ec && !failure) failure = os_error_text("list", folder, ec.value());
  if (failure) return tl::unexpected{*failure};
  return removed;
}

}  // namespace velno::platform
