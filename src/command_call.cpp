/*
 * Implements a call's one-shot answer and the readers of its arguments. Every answer method ends
 * in `claim()`, which flips the answered flag that all copies of the call share, so only the first
 * answer reaches the responder. Success answers resolve with compact JSON. Failure answers reject
 * with either an error payload object or a quoted text. The argument readers each find a key in
 * the arguments object through `lookup`, then check the JSON type, and build an `ArgError` text
 * that names the key, the command and a description of the offending value.
 */
#include "command_call.hpp"

namespace velno::commands {

namespace {

// Every argument failure has this shape; key "uuid" in "delete_recording" with problem "missing
// required key uuid" gives "invalid args `uuid` for command `delete_recording`: missing required
// key uuid".
ArgError arg_error(const Call& call, std::string_view key, std::string_view problem) {
  return ArgError{"invalid args `" + std::string{key} + "` for command `" + call.name() + "`: " + std::string{problem}};
}

// The value under `key`; a missing key, or arguments that are not an object, fail.
ArgResult<const json::Value*> lookup(const Call& call, std::string_view key) {
  // Arguments that are null, an array or a scalar fail for every key before any lookup is tried,
  // so no reader can find a value inside them.
  if (call.args().type() != json::Value::Type::object) {
    return tl::unexpected{arg_error(call, key, "the arguments are not a JSON object")};
  }
  const json::Value* value = call.args().find(key);
  if (value == nullptr) return tl::unexpected{arg_error(call, key, "missing required key " + std::string{key})};
  return value;
}

ArgError type_problem(const Call& call, std::string_view key, const json::Value& value, std::string_view expected) {
  return arg_error(call, key, "invalid type: " + json::describe(value) + ", expected " + std::string{expected});
}

}  // namespace

// The exchange returns the flag's previous value, so among racing threads and copies of this call
// exactly one caller sees false and gets true back; every later caller gets false and its answer
// is dropped.
bool Call::claim() { return !answered_->exchange(true); }

// The text is handed on as it stands, so callers must pass serialized JSON; it is not parsed or
// checked here.
void Call::answer_json(std::string json) {
  if (claim()) responder_->resolve(std::move(json));
}

// Quoting turns the text into a JSON string literal before resolving, so answer_text("ok")
// resolves with "\"ok\"".
void Call::answer_text(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  answer_json(std::move(out));
}

// A success string is passed as raw JSON, not quoted, so the outcome must already hold serialized
// JSON.
void Call::answer_result(const Result<std::string>& outcome) {
  if (outcome) {
    answer_json(*outcome);
  } else {
    answer_error(outcome.error());
  }
}

void Call::answer_error(const AppError& error) { answer_payload(to_error_payload(error)); }

void Call::answer_payload(AppErrorPayload payload) {
  if (claim()) responder_->reject(error_payload_to_json(std::move(payload)));
}

// Rejects with the formatted message alone, as a JSON string, instead of the {"kind","message"}
// object that answer_error sends.
void Call::answer_error_message(const AppError& error) { answer_layer_text(fmt_app_error(error)); }

// Claiming first means a late second answer returns before any text is built.
void Call::answer_layer_text(std::string_view text) {
  if (!claim()) return;
  std::string out;
  json::append_quoted(out, text);
  responder_->reject(std::move(out));
}

// For command "foo" this gives "command foo not found".
std::string not_found_text(std::string_view command) { return "command " + std::string{command} + " not found"; }

std::string missing_state_text(std::string_view command) {
  return "state not managed for command `" + std::string{command} + "`";
}

ArgResult<std::string> text_arg(const Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return tl::unexpected{value.error()};
  if ((*value)->type() != json::Value::Type::string)
    return tl::unexpected{type_problem(call, key, **value, "a string")};
  return (*value)->text();
}

// Only object arguments can yield nullopt. Non-object arguments fall through to text_arg and fail
// with the not-an-object text, and a present non-null value that is not a string fails with the
// type text.
ArgResult<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key) {
  if (call.args().type() == json::Value::Type::object) {
    const json::Value* value = call.args().find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
  }
  auto text = text_arg(call, key);
  if (!text) return tl::unexpected{text.error()};
  return std::optional{std::move(*text)};
}

// Only a JSON boolean passes; the string "true" or the number 1 fail with the type text.
ArgResult<bool> bool_arg(const Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return tl::unexpected{value.error()};
  if ((*value)->type() != json::Value::Type::boolean) {
    return tl::unexpected{type_problem(call, key, **value, "a boolean")};
  }
  return (*value)->as_bool();
}

// Range checking is left to read_u32. The message tells a refused integer ("invalid value") apart
// from a value of any other JSON type ("invalid type").
ArgResult<std::uint32_t> u32_arg(const Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return tl::unexpected{value.error()};
  auto number = json::read_u32(**value);
  if (!number) {
    return tl::unexpected{arg_error(call, key,
                                    (*value)->type() == json::Value::Type::integer
                                        ? "invalid value: " + json::describe(**value) + ", expected u32"
                                        : "invalid type: " + json::describe(**value) + ", expected u32")};
  }
  return *number;
}

// Integers and fractions both pass and are widened through as_double. An empty array gives an
// empty vector. The first element that is not a number fails the whole list with expected "f64".
ArgResult<std::vector<double>> number_list_arg(const Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return tl::unexpected{value.error()};
  if ((*value)->type() != json::Value::Type::array) {
    return tl::unexpected{type_problem(call, key, **value, "a sequence of numbers")};
  }
  std::vector<double> numbers;
  numbers.reserve((*value)->children().size());
  for (const auto& item : (*value)->children()) {
    if (item.type() != json::Value::Type::integer && item.type() != json::Value::Type::floating) {
      return tl::unexpected{type_problem(call, key, item, "f64")};
    }
    numbers.push_back(item.as_double());
  }
  return numbers;
}

// Only null is refused here; any other type, even a string, is passed on for the record's own
// reader to check.
ArgResult<const json::Value*> record_arg(const Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return tl::unexpected{value.error()};
  if ((*value)->is_null()) return tl::unexpected{type_problem(call, key, **value, "a map")};
  return *value;
}

ArgError record_arg_error(const Call& call, std::string_view key, const AppError& reader_error) {
  // The reader's own text without the "serialization error: " prefix of its message.
  return arg_error(call, key, reader_error.detail());
}

}  // namespace velno::commands
