// The opener's allow lists (URL schemes and folders) and the checks every open request passes
// before it reaches the desktop. Pure rules, no platform headers; the adapters call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace velno::platform {

struct FolderScope {
  enum class Reach : bool { folder_only, with_descendants };
  std::filesystem::path root;  // absolute; resolved when checked, so it may hold symlinks
  Reach reach = Reach::with_descendants;
};

struct OpenerScope {
  std::vector<std::string> url_schemes{"http", "https", "mailto", "tel"};  // lower case, no ":"
  std::vector<FolderScope> folders;
};

/// The scheme of `url` in lower case when it starts with one (a letter, then letters, digits,
/// "+", "-" or ".", then ":"); nullopt otherwise.
std::optional<std::string> url_scheme(std::string_view url);

/// Why a URL is not opened, in words a person can be told.
enum class UrlRefusal : std::uint8_t {
  too_long,
  malformed,           // no scheme, not UTF-8, no host or not a plain one, a port that is no number
  scheme_not_allowed,  // not in the scope
  hidden_characters,   // a space, a control or an invisible format character
  credentials,         // a user name or password before the host
  international_host,  // a host outside ASCII or with an "xn--" label: a possible look-alike
  mail_link,           // more than plain addresses with a subject and a body
  phone_link,          // not a phone number with its parameters
};

struct UrlRefused {
  UrlRefusal reason;
  std::string detail;  // English, for the log; never quotes the URL (it may carry a token)
};

/// Whether `url` may be opened: at most 2,048 characters of valid UTF-8; its scheme is in the
/// scope; no space, control character or Unicode format character (bidirectional marks and
/// the like, escaped or not); an http or https URL names a plain ASCII host, with no user
/// name or password and no "xn--" label; a mail link holds only plain addresses (none with
/// ? & = # or %, decoded) and a subject and body, with no control character, escaped or not;
/// a phone link is a number with its parameters as RFC 3966 writes them, a "#" escaped as
/// %23 — the links the pages open. Any thread.
tl::expected<void, UrlRefused> examine_url(std::string_view url, const OpenerScope& scope);

/// examine_url as a `Config` error with the reason.
Result<void> check_url(std::string_view url, const OpenerScope& scope);

/// Whether the resolved `folder` is a root of the scope, or lies below a root that reaches
/// its descendants. Compares whole path components; both sides must already be resolved, and
/// a path with "." or ".." components or a relative path never matches.
bool folder_in_scope(const std::filesystem::path& folder, std::span<const FolderScope> resolved_scope);

/// Resolves `folder` (it must exist and hold no NUL; symlinks and ".." followed) and the
/// scope's roots (a root that does not exist matches nothing), and answers the resolved folder
/// when it is a folder inside the scope. `Config` when refused, `Io` when `folder` cannot be
/// resolved.
Result<std::filesystem::path> resolve_folder_in_scope(const std::filesystem::path& folder, const OpenerScope& scope);

}  // namespace velno::platform
