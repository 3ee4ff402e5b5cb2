// The release manifest ("latest.json", our format: docs/updates.md) and the version rules of
// an update: which version is newer, and which version a signature's trusted comment names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app_context.hpp"

namespace velno::updater {

struct PlatformPackage {
  std::string url;        // https
  std::string signature;  // the minisign signature file's text
};

struct Manifest {
  std::string version;  // "major.minor.patch"
  SemanticVersion parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage, std::less<>> platforms;  // "linux-x86_64", "windows-x86_64", ...
};

/// Reads the manifest strictly (no repeated member, right types); members we do not know are
/// skipped. Error: the reader's text.
tl::expected<Manifest, std::string> parse_manifest(std::string_view json_text);

/// <0, 0 or >0 as `a` is older than, equal to or newer than `b`.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

/// Our signing convention: the trusted comment holds, among tokens separated by blanks or
/// tabs, exactly one "version:<version>", and it names `version` exactly.
bool names_version(std::string_view trusted_comment, std::string_view version);

/// True for an absolute https URL with a host.
bool is_https_url(std::string_view url);

}  // namespace velno::updater
