// Every decoder of the service's answer bodies on the same bytes: the account answers, the
// history page and statistics, the personalization lists, the created id, the dictation
// answer and the "detail" of an error body. A record the pages receive is written (to_json)
// as text that decodes back to the same record; no decoder's error quotes a string value of
// the body (tokens and dictated text travel in these bodies).
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/history.hpp"
#include "api/models.hpp"
#include "api/personalization.hpp"
#include "api/upload.hpp"
#include "common/json.hpp"
#include "fuzz_support.hpp"

namespace {

namespace api = velno::api;
using velno::fuzz::check;

enum class Pass : std::uint8_t { original, blinded };

// Decodes `body` and keeps the error text of a failure.
template <class Decode>
void decode(std::string_view body, Decode decode_body, std::vector<std::string>& errors) {
  auto decoded = decode_body(body);
  if (!decoded) errors.push_back(decoded.error().detail());
}

// The same for a record the pages receive; on the original body, what decodes is written and
// must decode back to the same value.
template <class Decode>
void decode_and_write(std::string_view body, Decode decode_body, std::vector<std::string>& errors, Pass pass,
                      std::string_view what) {
  auto decoded = decode_body(body);
  if (!decoded) {
    errors.push_back(decoded.error().detail());
    return;
  }
  if (pass == Pass::blinded) return;
  const std::string written = api::to_json(*decoded);
  auto again = decode_body(written);
  check(again.has_value(), what, again ? written : again.error().detail());
  check(*again == *decoded, what, written);
}

// Every decoder on `body`; the error texts of those that fail.
std::vector<std::string> decode_all(std::string_view body, Pass pass) {
  std::vector<std::string> errors;
  decode(body, api::decode_token_response, errors);
  decode(body, api::decode_me_response, errors);
  decode(body, api::decode_created_id, errors);
  decode(body, api::decode_dictate_response, errors);
  decode_and_write(body, api::decode_history_page, errors, pass, "a history page does not read back as written");
  decode_and_write(body, api::decode_history_stats, errors, pass, "history statistics do not read back as written");
  decode_and_write(body, api::decode_profile, errors, pass, "a profile does not read back as written");
  decode_and_write(body, api::decode_profile_traits, errors, pass, "profile traits do not read back as written");
  decode_and_write(body, api::decode_preferences, errors, pass, "preferences do not read back as written");
  decode_and_write(body, api::decode_dictionary_entries, errors, pass,
                   "dictionary entries do not read back as written");
  decode_and_write(body, api::decode_injections, errors, pass, "injections do not read back as written");
  return errors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = velno::fuzz::as_text(data, size);
  decode_all(body, Pass::original);
  (void)api::read_error_detail(body, "fallback");

  auto tree = velno::json::parse(body);
  if (tree && !velno::fuzz::key_holds_marker(*tree)) {
    for (const std::string& error : decode_all(velno::fuzz::blinded(*tree), Pass::blinded)) {
      check(!velno::fuzz::holds_marker(error), "a decoder's error quotes a value", error);
    }
  }
  return 0;
}
