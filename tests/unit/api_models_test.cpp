/*
 * Tests JSON encoding of request bodies and decoding of token and profile responses. Encoders must
 * produce compact output, with members in declared order and strings escaped. Decoders accept
 * either an object keyed by name or a positional array, and they refuse duplicate keys, nulls and
 * wrong types where a value is required.
 */
#include "api/models.hpp"

#include <gtest/gtest.h>

namespace velno::api {
namespace {

TEST(RequestBodies, CompactInDeclaredOrder) {
  // The e-mail is sent exactly as given, trailing space and capitals included. The quote,
  // backslash and newline in the password come out JSON-escaped.
  EXPECT_EQ(encode_credentials({"Ana@Example.es ", Secret{std::string_view{"p\"w\\\n"}}}).view(),
            R"({"email":"Ana@Example.es ","password":"p\"w\\\n"})");
  EXPECT_EQ(encode_recover_request({"ana@example.es"}), R"({"email":"ana@example.es"})");
  EXPECT_EQ(encode_refresh_request({Secret{std::string_view{"rt_1"}}}).view(), R"({"refresh_token":"rt_1"})");
}

TEST(TokenResponse, Forms) {
  auto full = decode_token_response(R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e"}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->access_token.view(), "a");
  EXPECT_EQ(full->refresh_token.view(), "r");
  ASSERT_TRUE(full->user);
  EXPECT_EQ(full->user->id, "u");
  EXPECT_EQ(full->user->email, "e");

  // Member order does not matter. An object user may omit id and may set email to null, and both
  // read as nullopt.
  auto partial_user = decode_token_response(R"({"refresh_token":"r","access_token":"a","user":{"email":null}})");
  ASSERT_TRUE(partial_user);
  ASSERT_TRUE(partial_user->user);
  EXPECT_EQ(partial_user->user->id, std::nullopt);
  EXPECT_EQ(partial_user->user->email, std::nullopt);

  // The array form is positional: access token, refresh token, then the user as its own [id,
  // email] array.
  auto arrays = decode_token_response(R"(["a","r",["u",null]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->user->id, "u");

  EXPECT_FALSE(decode_token_response(R"(["a","r"])")) << "every element of the array form is present";
  // A null token, a user that is not an object, or an id that is not a string each fail the whole
  // decode.
  EXPECT_FALSE(decode_token_response(R"({"access_token":"a","refresh_token":null})"));
  EXPECT_FALSE(decode_token_response(R"({"access_token":"a","refresh_token":"r","user":"u"})"));
  EXPECT_FALSE(decode_token_response(R"({"access_token":"a","refresh_token":"r","user":{"id":1}})"));
}

TEST(TokenResponse, ErrorsNeverQuoteTheTokens) {
  // A repeated member makes decoding fail. The check is that the error detail never contains the
  // token text, so any message built from it does not carry the token.
  auto error = decode_token_response(R"({"access_token":"secret-token","access_token":"secret-token"})");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().detail().find("secret-token"), std::string::npos) << error.error().detail();
}

TEST(MeResponse, DefaultsAndStrictness) {
  struct Row {
    const char* body;
    std::optional<bool> needs_onboarding;  // nullopt: a decoding failure
  };
  // A missing needs_onboarding defaults to false in both forms, and unknown members are ignored. A
  // null, a number, extra array items, a duplicate key, an empty body or a bare JSON value all
  // fail.
  const Row rows[] = {
      {R"({"needs_onboarding":true})", true},
      {R"({"needs_onboarding":false,"x":1})", false},
      {R"({})", false},
      {"[]", false},
      {"[true]", true},
      {R"({"needs_onboarding":null})", std::nullopt},
      {R"({"needs_onboarding":1})", std::nullopt},
      {"[null]", std::nullopt},
      {"[true,false]", std::nullopt},
      {R"({"needs_onboarding":true,"needs_onboarding":true})", std::nullopt},
      {"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto decoded = decode_me_response(row.body);
    ASSERT_EQ(decoded.has_value(), row.needs_onboarding.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->needs_onboarding, *row.needs_onboarding);
    }
  }
}

}  // namespace
}  // namespace velno::api
