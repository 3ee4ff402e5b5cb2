// The one error type of the native side (kind, message, debug form) and the payload a failed
// command answers. Raising operations choose the variant and its detail text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "common/types.hpp"

namespace velno {

// Declared order is the stable order of the kinds; do not reorder.
enum class ErrorKind : std::uint8_t {
  io,
  serialization,
  config,
  unexpected,
  audio_too_short,
  audio_too_large,
  invalid_api_key,
  rate_limited,
  provider_rejected,
  provider_unavailable,
  unauthorized,
  auth_failed,
  no_network,
  session_expired,
  conflict,
  upgrade_required,
};

/// The fixed snake_case text of a kind ("io", "no_network", ...).
std::string_view kind_text(ErrorKind kind);

/// Why the service refused a dictation, when it is something a person can act on; carried by a
/// `provider_unavailable` error so that the notice can say it. `none` for every other failure.
enum class Refusal : std::uint8_t { none, audio_too_short, audio_too_long, rate_limited, quota_exceeded };

class AppError {
 public:
  /// An operating-system error passed on unchanged (errno value).
  static AppError io(std::error_code code);
  /// An I/O failure without an OS code, described by its own text.
  static AppError io_text(std::string text);
  /// A JSON reading or writing failure; `text` is the reader's or writer's description.
  static AppError serialization(std::string text);
  static AppError config(std::string detail);
  static AppError unexpected(std::string detail);
  static AppError audio_too_short(std::uint64_t bytes);
  static AppError audio_too_large(std::uint64_t bytes, std::uint64_t max);
  static AppError invalid_api_key(Provider provider);
  static AppError rate_limited(Provider provider, std::optional<std::uint64_t> retry_after_secs);
  static AppError provider_rejected(Provider provider, std::uint16_t code, std::string body);
  static AppError provider_unavailable(std::string detail, Refusal refusal = Refusal::none);
  static AppError unauthorized(std::string detail);
  static AppError auth_failed(std::string detail);
  static AppError no_network(std::string detail);
  static AppError session_expired(std::string detail);
  static AppError conflict(std::string detail);
  static AppError upgrade_required();

  ErrorKind kind() const { return kind_; }
  /// The carried text: the detail of a text variant, the I/O or JSON error text, or the body
  /// of a rejection; empty for the other variants.
  const std::string& detail() const { return text_; }
  Refusal refusal() const { return refusal_; }

  friend std::string fmt_app_error(const AppError& error);
  friend std::string fmt_app_error_debug(const AppError& error);
  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  explicit AppError(ErrorKind kind) : kind_{kind} {}
  static AppError with_text(ErrorKind kind, std::string text);

  ErrorKind kind_;
  std::string text_;
  int os_code_ = 0;  // io only; 0 for an error that has no OS code
  std::uint64_t bytes_ = 0;
  std::uint64_t max_ = 0;
  Provider provider_ = Provider::groq;
  std::optional<std::uint64_t> retry_after_secs_;
  std::uint16_t status_ = 0;
  Refusal refusal_ = Refusal::none;
};

/// The message: the English prefix of the variant followed by its detail.
std::string fmt_app_error(const AppError& error);
/// The debug form, used only in the message of a fatal stop.
std::string fmt_app_error_debug(const AppError& error);
/// "Groq", "Openai" or "Mistral".
std::string_view fmt_provider_debug(Provider provider);

template <class T>
using Result = tl::expected<T, AppError>;

/// Wraps an error for returning from a function that answers a `Result`.
inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected<AppError>{std::move(error)}; }

struct AppErrorPayload {
  std::string kind;
  std::string message;
  friend bool operator==(const AppErrorPayload&, const AppErrorPayload&) = default;
};

AppErrorPayload to_error_payload(const AppError& error);
/// The compact JSON object {"kind":...,"message":...}.
std::string error_payload_to_json(AppErrorPayload payload);

}  // namespace velno
