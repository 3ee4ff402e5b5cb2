// A page's command call as the command layer delivers it, its one-shot answer, and the
// argument reader whose failures are the command layer's own texts. Argument values are
// never echoed: passwords pass through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.hpp"
#include "error.hpp"

namespace velno::commands {

/// Receives exactly one answer. Implementations may be called from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  /// `json` is the compact JSON success value.
  virtual void resolve(std::string json) = 0;
  /// `json` is the compact JSON failure value: an error payload object or a text.
  virtual void reject(std::string json) = 0;
};

class Call {
 public:
  Call(std::string name, json::Value args, std::shared_ptr<Responder> responder)
      : name_{std::move(name)}, args_{std::move(args)}, responder_{std::move(responder)} {}

  const std::string& name() const { return name_; }
  const json::Value& args() const { return args_; }

  /// Each answers once; any later answer of the same call is ignored.
  void answer_json(std::string json);
  void answer_null() { answer_json("null"); }
  void answer_text(std::string_view text);
  void answer_bool(bool value) { answer_json(value ? "true" : "false"); }
  /// The JSON of a success, or the error's payload object.
  void answer_result(const Result<std::string>& outcome);
  /// The error's payload object {"kind","message"}.
  void answer_error(const AppError& error);
  /// A payload built directly (the poisoned-settings answer).
  void answer_payload(AppErrorPayload payload);
  /// The error's message alone, as a JSON string.
  void answer_error_message(const AppError& error);
  /// A failure text of the command layer, as a JSON string.
  void answer_layer_text(std::string_view text);

  bool answered() const { return answered_->load(); }
  /// Shared with every copy of this call; true once it is answered. Any thread.
  std::shared_ptr<const std::atomic<bool>> answered_flag() const { return answered_; }

 private:
  bool claim();

  std::string name_;
  json::Value args_;
  std::shared_ptr<Responder> responder_;
  std::shared_ptr<std::atomic<bool>> answered_ = std::make_shared<std::atomic<bool>>(false);
};

/// The command layer's text for a name that is not a command.
std::string not_found_text(std::string_view command);
/// The command layer's text for shared state that is not registered.
std::string missing_state_text(std::string_view command);

/// An argument that cannot be read: the command layer's text naming key and command.
struct ArgError {
  std::string text;
};
template <class T>
using ArgResult = tl::expected<T, ArgError>;

ArgResult<std::string> text_arg(const Call& call, std::string_view key);
/// Missing or null: nullopt.
ArgResult<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key);
ArgResult<bool> bool_arg(const Call& call, std::string_view key);
ArgResult<std::uint32_t> u32_arg(const Call& call, std::string_view key);
/// A JSON array of numbers, integers and fractions alike, each as a 64-bit float.
ArgResult<std::vector<double>> number_list_arg(const Call& call, std::string_view key);
/// The value under `key`, which must be present and not null; its record reader checks it.
ArgResult<const json::Value*> record_arg(const Call& call, std::string_view key);
/// The failure text for a record argument whose reader refused it.
ArgError record_arg_error(const Call& call, std::string_view key, const AppError& reader_error);

}  // namespace velno::commands
