/*
 * Parses the release manifest JSON into a Manifest and supplies the small checks the updater
 * applies around it: ordering of versions, the single version token in a signature's trusted
 * comment, and an https-only URL test. parse_manifest opens the top-level object against a fixed
 * list of member names and reads each member by its index in that list. It then reads every
 * platforms entry through read_package, which uses the same index scheme. The first failure
 * returns its text, and no partial Manifest is ever returned.
 */
#include "updater/manifest.hpp"

#include <array>
#include <tuple>

#include "api/http.hpp"
#include "common/json.hpp"

namespace velno::updater {

namespace {

using namespace std::string_view_literals;

// Record fields are addressed by index into these arrays, so index 0 in read_package means "url"
// and index 3 in parse_manifest means "platforms". Reordering an array silently changes what each
// index reads.
constexpr std::array kManifestFields{"version"sv, "notes"sv, "pub_date"sv, "platforms"sv};
constexpr std::array kPackageFields{"url"sv, "signature"sv};

// Reads one platforms entry. Both members are required strings, and the first missing or mistyped
// one ends the read with the reader's detail text.
tl::expected<PlatformPackage, std::string> read_package(const json::Value& value) {
  auto record = json::Record::open(value, "struct PlatformPackage", kPackageFields);
  if (!record) return tl::unexpected{record.error().detail()};
  auto url = record->required(0, json::read_string);
  if (!url) return tl::unexpected{url.error().detail()};
  auto signature = record->required(1, json::read_string);
  if (!signature) return tl::unexpected{signature.error().detail()};
  return PlatformPackage{std::move(*url), std::move(*signature)};
}

}  // namespace

tl::expected<Manifest, std::string> parse_manifest(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed) return tl::unexpected{parsed.error().detail()};
  auto record = json::Record::open(*parsed, "struct Manifest", kManifestFields);
  if (!record) return tl::unexpected{record.error().detail()};

  Manifest manifest;
  auto version = record->required(0, json::read_string);
  if (!version) return tl::unexpected{version.error().detail()};
  // The published string is kept as it stands, while compare_versions uses the parsed triple. A
  // version that does not parse as three numbers rejects the whole manifest.
  auto semantic = parse_version(*version);
  if (!semantic) return tl::unexpected{std::string{"the version is not major.minor.patch"}};
  manifest.version = std::move(*version);
  manifest.parsed_version = *semantic;
  auto notes = record->optional(1, json::read_string);
  if (!notes) return tl::unexpected{notes.error().detail()};
  manifest.notes = std::move(*notes);
  auto date = record->optional(2, json::read_string);
  if (!date) return tl::unexpected{date.error().detail()};
  manifest.pub_date = std::move(*date);

  // Read without a reader so its type can be checked here: anything but a JSON object is refused
  // as not "a map".
  auto platforms = record->required(3);
  if (!platforms) return tl::unexpected{platforms.error().detail()};
  const json::Value& map = **platforms;
  if (map.type() != json::Value::Type::object) return tl::unexpected{json::type_error(map, "a map").detail()};
  // keys(), children() and key_ends() are parallel by index. An entry's error is prefixed with its
  // key, as in "platform linux-x86_64: ...". A repeated key is refused at the position where that
  // key ends; emplace would otherwise keep the first entry silently.
  for (std::size_t i = 0; i < map.keys().size(); ++i) {
    auto package = read_package(map.children()[i]);
    if (!package) return tl::unexpected{"platform " + map.keys()[i] + ": " + package.error()};
    if (!manifest.platforms.emplace(map.keys()[i], std::move(*package)).second) {
      return tl::unexpected{json::error_at("duplicate platform `" + map.keys()[i] + "`", map.key_ends()[i]).detail()};
    }
  }
  return manifest;
}

// std::tie compares lexicographically: major first, then minor, then patch. For 1.10.0 against
// 1.9.5 the result is 1, because 10 > 9 at minor.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  const auto left = std::tie(a.major, a.minor, a.patch);
  const auto right = std::tie(b.major, b.minor, b.patch);
  if (left < right) return -1;
  return left == right ? 0 : 1;
}

// Each token starting with "version:" is counted, and matches keeps only the last such token's
// result. "file:x version:1.2.3" against "1.2.3" is true. Two version tokens give false even if
// both match, and none leaves named at 0, which also gives false.
bool names_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kKey = "version:";
  int named = 0;
  bool matches = false;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \t");
    const std::string_view token = rest.substr(0, end);
    if (token.starts_with(kKey)) {
      ++named;
      matches = token.substr(kKey.size()) == version;
    }
    rest.remove_prefix(token.size());
  }
  return named == 1 && matches;
}

// The case-sensitive prefix test comes first. origin_of must then succeed and report scheme https
// with a non-empty host, so a URL with an empty host is refused.
bool is_https_url(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  const auto origin = api::origin_of(url);
  return origin && origin->scheme == "https" && !origin->host.empty();
}

}  // namespace velno::updater
