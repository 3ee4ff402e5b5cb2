#include "platform/opener_scope.hpp"

#include <algorithm>
#include <system_error>

#include "common/file_ops.hpp"

namespace velno::platform {

namespace {

namespace fs = std::filesystem;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_space_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// The part after "//" up to the path, query or fragment.
std::string_view authority_of(std::string_view hierarchical) {
  if (!hierarchical.starts_with("//")) return {};
  hierarchical.remove_prefix(2);
  return hierarchical.substr(0, hierarchical.find_first_of("/?#"));
}

// The components of an absolute, already resolved path; nullopt for anything else. A
// trailing separator adds no component.
std::optional<std::vector<std::string>> resolved_components(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = file_ops::path_text(part);
    if (text.empty()) continue;
    if (text == "." || text == "..") return std::nullopt;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(url[0])) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(to_lower(c));
  }
  return scheme;
}

Result<void> check_url(std::string_view url, const OpenerScope& scope) {
  const auto scheme = url_scheme(url);
  if (!scheme) return fail(AppError::config("opener: the URL has no scheme"));
  if (std::find(scope.url_schemes.begin(), scope.url_schemes.end(), *scheme) == scope.url_schemes.end()) {
    // The scheme's characters are limited to [a-z0-9+.-]; only its length needs a bound.
    const std::string shown = scheme->size() > 32 ? scheme->substr(0, 32) + "..." : *scheme;
    return fail(AppError::config("opener: the URL scheme \"" + shown + "\" is not allowed"));
  }
  if (has_space_or_control(url)) return fail(AppError::config("opener: the URL holds a space or a control character"));
  if (*scheme == "http" || *scheme == "https") {
    if (authority_of(url.substr(scheme->size() + 1)).empty()) {
      return fail(AppError::config("opener: the URL names no host"));
    }
  }
  return {};
}

bool folder_in_scope(const fs::path& folder, std::span<const FolderScope> resolved_scope) {
  const auto wanted = resolved_components(folder);
  if (!wanted) return false;
  return std::any_of(resolved_scope.begin(), resolved_scope.end(), [&](const FolderScope& entry) {
    const auto root = resolved_components(entry.root);
    if (!root || root->size() > wanted->size()) return false;
    if (!std::equal(root->begin(), root->end(), wanted->begin())) return false;
    return root->size() == wanted->size() || entry.reach == FolderScope::Reach::with_descendants;
  });
}

Result<fs::path> resolve_folder_in_scope(const fs::path& folder, const OpenerScope& scope) {
  if (!folder.is_absolute()) return fail(AppError::config("opener: the folder path is not absolute"));
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fail(AppError::io(ec));
  if (!fs::is_directory(resolved, ec)) return fail(AppError::config("opener: the path is not a folder"));

  // Roots are resolved too, so a scope under a symlinked home folder still admits its own
  // folders; a root that does not exist admits nothing.
  std::vector<FolderScope> resolved_scope;
  for (const auto& entry : scope.folders) {
    if (!entry.root.is_absolute()) continue;
    fs::path root = fs::canonical(entry.root, ec);
    if (ec) continue;
    resolved_scope.push_back(FolderScope{std::move(root), entry.reach});
  }
  if (!folder_in_scope(resolved, resolved_scope)) {
    return fail(AppError::config("opener: the folder is outside the opener scope"));
  }
  return resolved;
}

}  // namespace velno::platform
