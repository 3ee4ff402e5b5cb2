// The update readers on any bytes, as the release server delivers them: the manifest, the
// signature text it carries and the Base64 key file. A manifest accepted has a version that
// reads back as the same numbers; a signature accepted has a one-line trusted comment; the
// version rule and the key reader never fail on their input.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

using velno::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);

  auto manifest = velno::updater::parse_manifest(text);
  if (manifest) {
    const auto again = velno::parse_version(manifest->version);
    check(again.has_value() && *again == manifest->parsed_version, "an accepted version does not read back");
    for (const auto& [platform, package] : manifest->platforms) {
      (void)velno::updater::parse_signature(package.signature);
      (void)velno::updater::is_https_url(package.url);
    }
  }

  auto signature = velno::updater::parse_signature(text);
  if (signature) {
    check(signature->trusted_comment.find('\n') == std::string::npos, "a trusted comment spans lines");
    (void)velno::updater::names_version(signature->trusted_comment, "0.0.3");
  }
  (void)velno::updater::parse_public_key(text);
  (void)velno::updater::names_version(text, "0.0.3");
  return 0;
}
