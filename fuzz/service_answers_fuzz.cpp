// Every decoder of the service's answer bodies on the same bytes: the account answers, the
// history page and statistics, the personalization lists, the created id, the dictation
// answer and the "detail" of an error body. A record the pages receive is written (to_json)
// as text that decodes back to the same record; no decoder's error quotes a string value of
// the body (tokens and dictated text travel in these bodies).
#include <cstdint>
#include <string>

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

// Decodes `body`; whatever decodes is written and must decode back to the same value.
template <class Decode>
void round_trip(std::string_view body, Decode decode, std::string_view what) {
  auto decoded = decode(body);
  if (!decoded) return;
  const std::string written = api::to_json(*decoded);
  auto again = decode(written);
  check(again.has_value(), what, again ? written : again.error().detail());
  check(*again == *decoded, what, written);
}

// Every decoder on `body`; the error texts of those that fail.
std::vector<std::string> decode_all(std::string_view body) {
  std::vector<std::string> errors;
  const auto keep = [&errors](const auto& result) {
    if (!result) errors.push_back(result.error().detail());
  };
  keep(api::decode_token_response(body));
  keep(api::decode_me_response(body));
  keep(api::decode_history_page(body));
  keep(api::decode_history_stats(body));
  keep(api::decode_profile(body));
  keep(api::decode_profile_traits(body));
  keep(api::decode_preferences(body));
  keep(api::decode_dictionary_entries(body));
  keep(api::decode_injections(body));
  keep(api::decode_created_id(body));
  keep(api::decode_dictate_response(body));
  return errors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = velno::fuzz::as_text(data, size);
  decode_all(body);
  (void)api::read_error_detail(body, "fallback");

  round_trip(body, api::decode_history_page, "a history page does not read back as written");
  round_trip(body, api::decode_history_stats, "history statistics do not read back as written");
  round_trip(body, api::decode_profile, "a profile does not read back as written");
  round_trip(body, api::decode_profile_traits, "profile traits do not read back as written");
  round_trip(body, api::decode_preferences, "preferences do not read back as written");
  round_trip(body, api::decode_dictionary_entries, "dictionary entries do not read back as written");
  round_trip(body, api::decode_injections, "injections do not read back as written");

  auto tree = velno::json::parse(body);
  if (tree && !velno::fuzz::key_holds_marker(*tree)) {
    for (const std::string& error : decode_all(velno::fuzz::blinded(*tree))) {
      check(!velno::fuzz::holds_marker(error), "a decoder's error quotes a value", error);
    }
  }
  return 0;
}
