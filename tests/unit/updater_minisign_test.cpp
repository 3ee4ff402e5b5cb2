// The minisign formats as read (keys, signature files) and the manifest and version rules.
// Signature verification itself is proved against real minisign output in the integration
// tests (updater_test.cpp).
#include "updater/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"

namespace velno::updater {
namespace {

using ::testing::HasSubstr;

// A public-key file as minisign 0.11 writes it (113 bytes; the secret key was discarded).
constexpr std::string_view kComment = "untrusted comment: minisign public key 39A3B5DA7AFD232A";
constexpr std::string_view kKeyLine = "RWQqI/162rWjOcq9zttHMaG9UGUKPXuDewUzHkaZcSnKXoAr5h3y9OPQ";

std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// Built by appending: GCC 12 warns of an out-of-bounds copy, wrongly, in `std::string{...} + "..."`
// once the standard headers come precompiled.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

std::string key_file(std::string_view comment, std::string_view key_line, std::string_view eol = "\n") {
  return joined({comment, eol, key_line, eol});
}

TEST(PublicKey, ReadsTheKeyLineWhateverTheFileLength) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"as minisign writes it (113 bytes)", key_file(kComment, kKeyLine)},
      {"a comment one byte longer (114 bytes)", key_file(joined({kComment, "!"}), kKeyLine)},
      {"another comment", key_file("untrusted comment: release key", kKeyLine)},
      {"CRLF line ends", key_file(kComment, kKeyLine, "\r\n")},
      {"no final line end", joined({kComment, "\n", kKeyLine})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(base64(c.file));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key_id_text(key->key_id), "39A3B5DA7AFD232A");
  }
  EXPECT_EQ(base64(key_file(kComment, kKeyLine)).size(), 152U);
}

TEST(PublicKey, RefusesWhatIsNotAnEd25519KeyLine) {
  struct Case {
    const char* name;
    std::string base64_file;
    const char* error;
  };
  const std::string raw_key = joined({"Ed", std::string(40, '\x01')});
  const Case cases[] = {
      {"not Base64", "not base64!", "not Base64"},
      {"only a comment line", base64(joined({kComment, "\n"})), "no key line"},
      {"key line not Base64", base64(key_file(kComment, "RWQ*")), "key line is not Base64"},
      {"41 bytes", base64(key_file(kComment, base64(raw_key.substr(0, 41)))), "holds 41 bytes, not 42"},
      {"43 bytes", base64(key_file(kComment, base64(raw_key + "x"))), "holds 43 bytes, not 42"},
      {"signature tag", base64(key_file(kComment, base64("ED" + raw_key.substr(2)))), "not an Ed25519 minisign key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(c.base64_file);
    ASSERT_FALSE(key);
    EXPECT_THAT(key.error(), HasSubstr(c.error));
  }
}

// A signature file as minisign writes it (prehashed), for the reader's rules.
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQqI/162rWjOcQ4icGNOKPHKyWMvMgTCF3wFHWq+7Cp97jsHD90FqzvfO5lggpNehopmmPJesvDL8/oIB8vtL7Xd/g5qmGEEQY=\n"
    "trusted comment: version:0.0.3\n"
    "VZFzCvMdqQGHs9+ok4lGng3ZvbbOR5KnKrn4wRxOSXp5ZITOhFbPwzOZeIC6QI0nkx67hu0kqdgJ0nsn6a11Bg==\n";

TEST(SignatureFile, ReadsTheFourLines) {
  auto signature = parse_signature(kSignature);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->form, SignatureForm::prehashed);
  EXPECT_EQ(key_id_text(signature->key_id), "39A3B5DA7AFD232A");
  EXPECT_EQ(signature->trusted_comment, "version:0.0.3");
}

TEST(SignatureFile, RefusesMalformedFiles) {
  const std::string text{kSignature};
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"three lines", text.substr(0, text.rfind("VZFz")), "four lines"},
      {"five lines", text + "extra\n", "four lines"},
      {"no untrusted comment", replace("untrusted comment: ", "comment: "), "not an untrusted comment"},
      {"no trusted comment", replace("trusted comment: version", "comment: version"), "not a trusted comment"},
      {"unknown algorithm", replace("RUQq", "RVQq"), "unknown algorithm"},
      {"short signature line", replace("RUQqI/162rWj", "RUQq"), "Base64 of 74 bytes"},
      {"short global signature", replace("VZFzCvMd", ""), "Base64 of 64 bytes"},
      {"too long", text + std::string(kMaxSignatureText, 'x'), "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = parse_signature(c.text);
    ASSERT_FALSE(signature);
    EXPECT_THAT(signature.error(), HasSubstr(c.error));
  }
}

TEST(VersionRules, TrustedCommentMustNameTheVersionExactlyOnce) {
  struct Case {
    const char* comment;
    bool names;
  };
  const Case cases[] = {
      {"version:0.0.3", true},
      {"timestamp:1\tversion:0.0.3\tfile:velno.exe", true},
      {"  version:0.0.3  ", true},
      {"version:0.0.30", false},
      {"version:0.0.", false},
      {"xversion:0.0.3", false},
      {"version:0.0.3 version:0.0.3", false},
      {"version:0.0.1 version:0.0.3", false},
      {"timestamp:1\tfile:velno.exe", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(names_version(c.comment, "0.0.3"), c.names);
  }
}

TEST(VersionRules, ComparesPartByPartAsNumbers) {
  EXPECT_LT(compare_versions({0, 0, 2}, {0, 0, 10}), 0);
  EXPECT_GT(compare_versions({0, 1, 0}, {0, 0, 99}), 0);
  EXPECT_GT(compare_versions({1, 0, 0}, {0, 99, 99}), 0);
  EXPECT_EQ(compare_versions({0, 0, 2}, {0, 0, 2}), 0);
}

TEST(Manifest, ReadsOurFormat) {
  auto manifest = parse_manifest(R"({"version":"0.0.3","notes":null,"pub_date":"2026-12-01T10:00:00Z","extra":1,
    "platforms":{"windows-x86_64":{"url":"https://h/p.exe","signature":"s","size":3},"linux-x86_64":{"url":"https://h/p","signature":"t"}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.0.3");
  EXPECT_EQ(manifest->parsed_version, (SemanticVersion{0, 0, 3}));
  EXPECT_EQ(manifest->notes, std::nullopt);
  EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
  ASSERT_EQ(manifest->platforms.size(), 2U);
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://h/p");
  EXPECT_EQ(manifest->platforms.at("windows-x86_64").signature, "s");
}

TEST(Manifest, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"no version", R"({"platforms":{}})", "missing field `version`"},
      {"numeric version", R"({"version":3,"platforms":{}})", "invalid type"},
      {"pre-release", R"({"version":"0.0.3-rc.1","platforms":{}})", "not major.minor.patch"},
      {"leading zero", R"({"version":"0.0.03","platforms":{}})", "not major.minor.patch"},
      {"no platforms", R"({"version":"0.0.3"})", "missing field `platforms`"},
      {"platforms a list", R"({"version":"0.0.3","platforms":[]})", "invalid type"},
      {"platform twice",
       R"({"version":"0.0.3","platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"u","signature":"s"}}})",
       "duplicate platform `a`"},
      {"package without signature", R"({"version":"0.0.3","platforms":{"a":{"url":"u"}}})",
       "missing field `signature`"},
      {"trailing bytes", R"({"version":"0.0.3","platforms":{}} x)", "trailing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_manifest(c.json);
    ASSERT_FALSE(manifest);
    EXPECT_THAT(manifest.error(), HasSubstr(c.error));
  }
}

TEST(Manifest, HttpsUrlsOnly) {
  EXPECT_TRUE(is_https_url("https://releases.example/x/latest.json"));
  EXPECT_TRUE(is_https_url("https://127.0.0.1:8443/p.exe"));
  EXPECT_FALSE(is_https_url("http://releases.example/latest.json"));
  EXPECT_FALSE(is_https_url("HTTPS://releases.example/latest.json"));
  EXPECT_FALSE(is_https_url("file:///etc/passwd"));
  EXPECT_FALSE(is_https_url("https://"));
}

}  // namespace
}  // namespace velno::updater
