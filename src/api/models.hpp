// The request and answer records of the account calls, with their JSON forms. Answers are
// read strictly (unknown members skipped, a member given twice refused, the array form
// accepted); requests are written compactly in declared order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "error.hpp"

namespace velno::api {

struct GoTrueUser {
  std::optional<std::string> id;
  std::optional<std::string> email;
};

struct TokenResponse {
  Secret access_token;
  Secret refresh_token;
  std::optional<GoTrueUser> user;  // absent or null: none
};

struct MeResponse {
  bool needs_onboarding = false;  // absent: false
};

/// The body of sign-up and sign-in, exactly as the page sent it.
struct Credentials {
  std::string email;
  Secret password;
};

struct RecoverRequest {
  std::string email;
};

struct RefreshRequest {
  Secret refresh_token;
};

/// Decoding failures are `Serialization` errors with the reader's text (never a value).
Result<TokenResponse> decode_token_response(std::string_view body);
Result<MeResponse> decode_me_response(std::string_view body);

Secret encode_credentials(const Credentials& credentials);
std::string encode_recover_request(const RecoverRequest& request);
Secret encode_refresh_request(const RefreshRequest& request);

}  // namespace velno::api
