/*
 * Tests the compressed asset table compiled into the program. It checks exact path lookup, that
 * every file decompresses, that hashed file names and CSP hashes match the files, how corrupt data
 * is reported, and MIME types by extension. csp_hash recomputes a SHA-256 source expression with
 * OpenSSL, and contents fetches and decompresses one file. Together they let the tests compare the
 * stored hashes with digests of the actual bytes.
 */
#include "assets.hpp"

#include <openssl/evp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace velno {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The CSP source expression of `bytes`: 'sha256-<standard Base64 of the digest>'.
std::string csp_hash(const std::string& bytes) {
  // EVP_MAX_MD_SIZE fits any digest; length receives the 32 bytes that SHA-256 writes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 of 32 bytes is 44 characters, plus the NUL that EVP_EncodeBlock writes, so 64 bytes
  // leaves room. Zero-filling also keeps the buffer terminated.
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string{reinterpret_cast<const char*>(base64)} + "'";
}

std::string contents(std::string_view path) {
  const auto* asset = assets::embedded_assets().find(path);
  // A missing path or a failed decompression gives an empty string, which later assertions then
  // catch.
  if (asset == nullptr) return {};
  auto bytes = assets::decompress(*asset);
  return bytes ? *bytes : std::string{};
}

TEST(EmbeddedAssets, LookupMatchesWholePathsExactly) {
  const auto& table = assets::embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  ASSERT_NE(table.find("/popup.html"), nullptr);

  struct Case {
    const char* name;
    std::string_view path;
  };
  // Lookup does no normalisation. Changed case, a missing leading slash, a query string, a ..
  // segment and a partial name all miss.
  const Case absent[] = {
      {"capitals", "/INDEX.HTML"},
      {"no leading slash", "index.html"},
      {"a prefix", "/index.htm"},
      {"with a query", "/index.html?x=1"},
      {"a traversal", "/assets/../index.html"},
      {"stem without the content hash", "/assets/main.js"},
      {"empty", ""},
  };
  for (const auto& c : absent) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.find(c.path), nullptr);
  }
}

TEST(EmbeddedAssets, EveryFileDecodesAndHashedNamesFollowThePagesBuild) {
  const auto& table = assets::embedded_assets();
  // Names under /assets/ must be a stem, a hyphen, an 8-character hash and a lower-case extension.
  const std::regex hashed{R"(/assets/[A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+)"};
  for (const auto& asset : table.files) {
    SCOPED_TRACE(std::string{asset.path});
    auto bytes = assets::decompress(asset);
    ASSERT_TRUE(bytes) << fmt_app_error(bytes.error());
    EXPECT_FALSE(bytes->empty());
    if (asset.path.starts_with("/assets/")) {
      EXPECT_TRUE(std::regex_match(std::string{asset.path}, hashed));
    }
  }
}

TEST(EmbeddedAssets, PagesLoadTheirScriptsFromTheTable) {
  const std::string index = contents("/index.html");
  std::smatch script;
  // The src of the first module script is looked up, so the page's script must ship in the table.
  ASSERT_TRUE(std::regex_search(index, script, std::regex{R"re(<script type="module"[^>]*src="([^"]+)")re"}));
  EXPECT_NE(assets::embedded_assets().find(script[1].str()), nullptr) << script[1];
}

TEST(EmbeddedAssets, GlobalHashesAreTheDigestsOfTheScriptFiles) {
  const auto& table = assets::embedded_assets();
  std::vector<std::string> expected;
  // Every .js under /assets/ contributes one hash. The stored global list must match these as a
  // set, with order ignored.
  for (const auto& asset : table.files) {
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".js"))
      expected.push_back(csp_hash(contents(asset.path)));
  }
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> global(table.hashes.global.begin(), table.hashes.global.end());
  EXPECT_THAT(global, UnorderedElementsAreArray(expected));
  // 53 = 8 for 'sha256- plus 44 Base64 characters plus the closing quote.
  for (const auto& hash : global) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(EmbeddedAssets, PageHashesCoverTheInlineScripts) {
  const auto& hashes = assets::embedded_assets().hashes;
  const std::string index = contents("/index.html");
  std::smatch inline_script;
  ASSERT_TRUE(std::regex_search(index, inline_script, std::regex{R"(<script>([\s\S]*?)</script>)"}));
  const auto page = hashes.for_page("/index.html");
  EXPECT_THAT(std::vector<std::string>(page.begin(), page.end()), ElementsAre(csp_hash(inline_script[1].str())));
  EXPECT_THAT(hashes.for_page("/popup.html"), IsEmpty());
  EXPECT_THAT(hashes.for_page("/unknown.html"), IsEmpty());
}

TEST(AssetDecoding, CorruptAndTruncatedStreamsAreErrors) {
  const std::string real{assets::embedded_assets().find("/index.html")->data};
  struct Case {
    const char* name;
    std::string data;
  };
  // Half a stream, bytes that are not a stream, and a valid stream followed by extra bytes must
  // each fail as unexpected, with the asset path in the message.
  const Case cases[] = {
      {"truncated", real.substr(0, real.size() / 2)},
      {"garbage", std::string(64, '\xFF')},
      {"trailing bytes", real + "extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = assets::decompress(assets::EmbeddedAsset{"/index.html", c.data});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), ErrorKind::unexpected);
    EXPECT_THAT(fmt_app_error(bytes.error()), ::testing::HasSubstr("/index.html"));
  }
}

TEST(AssetMime, ByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // A dot that appears only in a directory name gives no extension, so /assets.dir/file falls back
  // to application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/main-AbCd1234.js", "text/javascript"},
      {"/assets/main-AbCd1234.css", "text/css"},
      {"/assets/inter-latin-wght-normal-AbCd1234.woff2", "font/woff2"},
      {"/assets/bg-cafe-AbCd1234.jpg", "image/jpeg"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/noextension", "application/octet-stream"},
      {"/assets.dir/file", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.path});
    EXPECT_EQ(assets::mime_type(c.path), c.type);
  }
}

}  // namespace
}  // namespace velno
