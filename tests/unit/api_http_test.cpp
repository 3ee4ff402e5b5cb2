/*
 * Tests the HTTP helpers by table: which header values are accepted, how an identifier is
 * percent-encoded into one path segment, how form bodies are urlencoded, and how a URL reduces to
 * a scheme, host and port origin. Each table row runs under SCOPED_TRACE, so a failure names its
 * row.
 */
#include "api/http.hpp"

#include <gtest/gtest.h>

namespace velno::api {
namespace {

// Bytes above ASCII, such as the two UTF-8 bytes of ñ, are accepted. Every control byte is
// refused, including tab and DEL (0x7f), as well as CR and LF.
TEST(HeaderValues, ControlCharactersAreRefused) {
  struct Row {
    const char* name;
    std::string value;
    bool valid;
  };
  const Row rows[] = {
      {"plain token", "eyJhbGciOi.J9-_~+/=", true},
      {"non-ASCII", "añb", true},
      {"carriage return", "a\rb", false},
      {"line feed", "a\nb", false},
      {"NUL", std::string{"a\0b", 3}, false},
      {"tab", "a\tb", false},
      {"escape", "a\x1b[0m", false},
      {"DEL", "a\x7f", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_header_value(row.value), row.valid);
  }
}

TEST(PathSegments, AnIdentifierFillsOneSegment) {
  struct Row {
    const char* name;
    std::string_view id;
    std::string_view encoded;
  };
  // Only letters, digits and -_~ stay literal. Every other byte, dots included, becomes an
  // upper-case %XX of its value, so the two UTF-8 bytes of ñ give two escapes.
  const Row rows[] = {
      {"unreserved kept", "abc-XYZ_019~", "abc-XYZ_019~"},
      {"separators", "a/b?c#d", "a%2Fb%3Fc%23d"},
      {"backslash", "a\\b", "a%5Cb"},
      // A dot segment would be removed by URL normalisation and change the path.
      {"dot", ".", "%2E"},
      {"dot dot", "..", "%2E%2E"},
      {"dots inside", "v1.2", "v1%2E2"},
      {"space plus percent", "a b+c%", "a%20b%2Bc%25"},
      {"multi-byte", "ñ", "%C3%B1"},
      {"control and NUL", std::string_view{"a\0\n", 3}, "a%00%0A"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encode_path_segment(row.id), row.encoded);
  }
}

// Unlike path segments, form encoding writes space as + and keeps * - . _ literal, but it escapes
// ~ as %7E.
TEST(FormUrlencoding, SpaceAsPlusAndUpperCaseEscapes) {
  EXPECT_EQ(form_urlencode("hola mundo"), "hola+mundo");
  EXPECT_EQ(form_urlencode("a+b=c&d"), "a%2Bb%3Dc%26d");
  EXPECT_EQ(form_urlencode("*-._~"), "*-._%7E");
  EXPECT_EQ(form_urlencode("Europe/Madrid"), "Europe%2FMadrid");
  EXPECT_EQ(form_urlencode("canción"), "canci%C3%B3n");
  // The pair overload joins key=value with & in the given order and encodes values too. An empty
  // value still keeps its = sign.
  EXPECT_EQ(form_urlencode({{"limit", "20"}, {"before", "2024-03-07T10:20:30Z"}, {"q", ""}}),
            "limit=20&before=2024-03-07T10%3A20%3A30Z&q=");
}

TEST(Origins, SchemeHostAndEffectivePort) {
  // The host is lower-cased, and a missing port takes the scheme default. So https with :443
  // equals https with no port, while :8443 gives a different origin.
  EXPECT_EQ(origin_of("https://api.example.com/v1/me"), (Origin{"https", "api.example.com", 443}));
  EXPECT_EQ(origin_of("https://API.Example.com:443/x"), (Origin{"https", "api.example.com", 443}));
  EXPECT_EQ(origin_of("https://127.0.0.1:8443"), (Origin{"https", "127.0.0.1", 8443}));
  EXPECT_EQ(origin_of("http://api.example.com/"), (Origin{"http", "api.example.com", 80}));
  EXPECT_NE(origin_of("https://api.example.com"), origin_of("https://api.example.com:8443"));
  // Text that does not parse as a URL yields nullopt rather than a partial origin.
  EXPECT_EQ(origin_of("not a url"), std::nullopt);
}

}  // namespace
}  // namespace velno::api
