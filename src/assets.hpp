// The embedded page files: the table of brotli-compressed files keyed by URL path, and the
// script hashes the content-security policy needs. The table itself is generated from the
// pages' build (ui/scripts/embed-assets.mjs); this module owns its lookup and decoding.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velno::assets {

/// One file of the page build. `data` is the whole file as one brotli stream.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/main-1a2b3c4d.js"
  std::string_view data;
};

/// The script hashes of one page: each a source expression "'sha256-<base64>'".
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

/// The hashes handed with the assets: the global ones apply to every page.
struct CspHashes {
  std::span<const std::string_view> global;
  std::span<const PageHashes> pages;  // sorted by page path

  /// The page's own hashes; empty for a page that has none.
  std::span<const std::string_view> for_page(std::string_view page) const;
};

/// Immutable: `files` is sorted by path (byte order), so a lookup is a binary search with
/// exact, case-sensitive matching and needs no start-up work. Any thread.
struct AssetTable {
  std::span<const EmbeddedAsset> files;
  CspHashes hashes;

  /// The asset whose path is exactly `path`, or nullptr.
  const EmbeddedAsset* find(std::string_view path) const;
};

/// The file's bytes, brotli-decoded. `Unexpected` when the stream is corrupt or truncated.
Result<std::string> decompress(const EmbeddedAsset& asset);

/// The MIME type served for a path, by its extension; "application/octet-stream" otherwise.
std::string_view mime_type(std::string_view path);

/// The table generated from this build's pages.
const AssetTable& embedded_assets();

}  // namespace velno::assets
