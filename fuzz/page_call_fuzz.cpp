// What a page sends the native side, on any bytes: the command envelope {cmd, args}, then every
// argument reader (texts, flags, numbers, number lists, records and the record readers of the
// settings and personalization arguments) on every key the arguments hold. No reader's error
// quotes a string value of the arguments (passwords pass through here). The same bytes as a
// navigation target: a web view stays in place only on our own origin.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/personalization.hpp"
#include "command_call.hpp"
#include "common/json.hpp"
#include "fuzz_support.hpp"
#include "page_bridge.hpp"
#include "settings.hpp"

namespace {

namespace json = velno::json;
using velno::commands::Call;
using velno::fuzz::check;

class NoResponder final : public velno::commands::Responder {
 public:
  void resolve(std::string) override {}
  void reject(std::string) override {}
};

// Every reader on every key of the call's arguments (and one key they lack); the error texts.
std::vector<std::string> read_arguments(const Call& call) {
  std::vector<std::string> errors;
  const auto keep = [&errors](const auto& result) {
    if (!result) errors.push_back(result.error().text);
  };
  std::vector<std::string> keys = call.args().keys();
  keys.emplace_back("absent-key");
  for (const std::string& key : keys) {
    keep(velno::commands::text_arg(call, key));
    keep(velno::commands::optional_text_arg(call, key));
    keep(velno::commands::bool_arg(call, key));
    keep(velno::commands::u32_arg(call, key));
    keep(velno::commands::number_list_arg(call, key));
    auto record = velno::commands::record_arg(call, key);
    keep(record);
    if (!record) continue;
    const auto keep_record = [&](const auto& result) {
      if (!result) errors.push_back(velno::commands::record_arg_error(call, key, result.error()).text);
    };
    keep_record(velno::parse_settings(**record));
    keep_record(velno::api::read_preference_input(**record));
    keep_record(velno::api::read_dictionary_input(**record));
    keep_record(velno::api::read_injection_input(**record));
    keep_record(velno::api::read_injection_patch(**record));
  }
  return errors;
}

bool starts_with_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

void check_navigation(std::string_view uri) {
  namespace bridge = velno::bridge;
  const auto path = bridge::app_path(uri);
  if (path) check(path->starts_with('/'), "an app path does not start with /", *path);
  for (const bool new_window : {false, true}) {
    if (bridge::decide_navigation(uri, new_window) != bridge::Navigation::allow) continue;
    check(!new_window, "a new window is allowed");
    check(path.has_value(), "an allowed navigation has no app path");
    // "app://localhost" and then nothing, or a path, query or fragment.
    constexpr std::string_view kOrigin = "app://localhost";
    check(starts_with_ascii_lower(uri, kOrigin) &&
              (uri.size() == kOrigin.size() ||
               std::string_view{"/?#"}.find(uri[kOrigin.size()]) != std::string_view::npos),
          "a navigation off our origin is allowed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);
  check_navigation(text);

  auto page_call = velno::bridge::parse_page_call(text);
  if (!page_call) return 0;
  const auto responder = std::make_shared<NoResponder>();
  const Call call{page_call->cmd, page_call->args, responder};
  read_arguments(call);

  if (velno::fuzz::key_holds_marker(page_call->args) || velno::fuzz::holds_marker(page_call->cmd)) return 0;
  auto blind_args = json::parse(velno::fuzz::blinded(page_call->args));
  check(blind_args.has_value(), "blinded arguments do not read");
  const Call blind_call{page_call->cmd, std::move(*blind_args), responder};
  for (const std::string& error : read_arguments(blind_call)) {
    check(!velno::fuzz::holds_marker(error), "an argument reader's error quotes a value", error);
  }
  return 0;
}
