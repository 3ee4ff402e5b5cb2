#include "error.hpp"

#include <array>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace velno {

namespace {

constexpr std::array<std::string_view, 16> kKindTexts{
    "io",
    "serialization",
    "config",
    "unexpected",
    "audio_too_short",
    "audio_too_large",
    "invalid_api_key",
    "rate_limited",
    "provider_rejected",
    "provider_unavailable",
    "unauthorized",
    "auth_failed",
    "no_network",
    "session_expired",
    "conflict",
    "upgrade_required",
};

constexpr std::array<std::string_view, 16> kVariantNames{
    "Io",
    "Serialization",
    "Config",
    "Unexpected",
    "AudioTooShort",
    "AudioTooLarge",
    "InvalidApiKey",
    "RateLimited",
    "ProviderRejected",
    "ProviderUnavailable",
    "Unauthorized",
    "AuthFailed",
    "NoNetwork",
    "SessionExpired",
    "Conflict",
    "UpgradeRequired",
};

std::size_t index_of(ErrorKind kind) { return static_cast<std::size_t>(kind); }

std::string optional_debug(const std::optional<std::uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string_view kind_text(ErrorKind kind) { return kKindTexts[index_of(kind)]; }

AppError AppError::io(std::error_code code) {
  AppError e{ErrorKind::io};
  e.os_code_ = code.value();
  e.text_ = code.message();
  return e;
}

AppError AppError::io_text(std::string text) { return with_text(ErrorKind::io, std::move(text)); }

AppError AppError::with_text(ErrorKind kind, std::string text) {
  AppError e{kind};
  e.text_ = std::move(text);
  return e;
}

AppError AppError::serialization(std::string text) { return with_text(ErrorKind::serialization, std::move(text)); }
AppError AppError::config(std::string d) { return with_text(ErrorKind::config, std::move(d)); }
AppError AppError::unexpected(std::string d) { return with_text(ErrorKind::unexpected, std::move(d)); }
AppError AppError::provider_unavailable(std::string d, Refusal refusal) {
  AppError e = with_text(ErrorKind::provider_unavailable, std::move(d));
  e.refusal_ = refusal;
  return e;
}
AppError AppError::unauthorized(std::string d) { return with_text(ErrorKind::unauthorized, std::move(d)); }
AppError AppError::auth_failed(std::string d) { return with_text(ErrorKind::auth_failed, std::move(d)); }
AppError AppError::no_network(std::string d) { return with_text(ErrorKind::no_network, std::move(d)); }
AppError AppError::session_expired(std::string d) { return with_text(ErrorKind::session_expired, std::move(d)); }
AppError AppError::conflict(std::string d) { return with_text(ErrorKind::conflict, std::move(d)); }

AppError AppError::audio_too_short(std::uint64_t bytes) {
  AppError e{ErrorKind::audio_too_short};
  e.bytes_ = bytes;
  return e;
}

AppError AppError::audio_too_large(std::uint64_t bytes, std::uint64_t max) {
  AppError e{ErrorKind::audio_too_large};
  e.bytes_ = bytes;
  e.max_ = max;
  return e;
}

AppError AppError::invalid_api_key(Provider provider) {
  AppError e{ErrorKind::invalid_api_key};
  e.provider_ = provider;
  return e;
}

AppError AppError::rate_limited(Provider provider, std::optional<std::uint64_t> retry_after_secs) {
  AppError e{ErrorKind::rate_limited};
  e.provider_ = provider;
  e.retry_after_secs_ = retry_after_secs;
  return e;
}

AppError AppError::provider_rejected(Provider provider, std::uint16_t code, std::string body) {
  AppError e{ErrorKind::provider_rejected};
  e.provider_ = provider;
  e.status_ = code;
  e.text_ = std::move(body);
  return e;
}

AppError AppError::upgrade_required() { return AppError{ErrorKind::upgrade_required}; }

std::string_view fmt_provider_debug(Provider provider) {
  switch (provider) {
    case Provider::groq: return "Groq";
    case Provider::openai: return "Openai";
    case Provider::mistral: return "Mistral";
  }
  return "Groq";
}

std::string fmt_app_error(const AppError& e) {
  switch (e.kind_) {
    case ErrorKind::io:
      if (e.os_code_ != 0) return "I/O error: " + e.text_ + " (os error " + std::to_string(e.os_code_) + ")";
      return "I/O error: " + e.text_;
    case ErrorKind::serialization: return "serialization error: " + e.text_;
    case ErrorKind::config: return "invalid configuration: " + e.text_;
    case ErrorKind::unexpected: return "unexpected: " + e.text_;
    case ErrorKind::audio_too_short:
      return "audio too short (" + std::to_string(e.bytes_) + " bytes); minimum is ~0.1 s of 16 kHz mono";
    case ErrorKind::audio_too_large:
      return "audio too large (" + std::to_string(e.bytes_) + " bytes); provider max is " + std::to_string(e.max_);
    case ErrorKind::invalid_api_key:
      return "invalid api key for provider " + std::string{fmt_provider_debug(e.provider_)};
    case ErrorKind::rate_limited:
      return "rate limited by " + std::string{fmt_provider_debug(e.provider_)} + " (retry after " +
             optional_debug(e.retry_after_secs_) + " s)";
    case ErrorKind::provider_rejected:
      return std::string{fmt_provider_debug(e.provider_)} + " rejected request: HTTP " + std::to_string(e.status_);
    case ErrorKind::provider_unavailable: return "provider unavailable: " + e.text_;
    case ErrorKind::unauthorized: return "unauthorized: " + e.text_;
    case ErrorKind::auth_failed: return "authentication failed: " + e.text_;
    case ErrorKind::no_network: return "no network connection: " + e.text_;
    case ErrorKind::session_expired: return "session expired: " + e.text_;
    case ErrorKind::conflict: return e.text_;
    case ErrorKind::upgrade_required: return "client too old: upgrade required";
  }
  return e.text_;
}

std::string fmt_app_error_debug(const AppError& e) {
  const std::string name{kVariantNames[index_of(e.kind_)]};
  const std::string provider{fmt_provider_debug(e.provider_)};
  switch (e.kind_) {
    case ErrorKind::io:
      if (e.os_code_ != 0) {
        return name + "(Os { code: " + std::to_string(e.os_code_) + ", message: " + utf8::debug_quoted(e.text_) + " })";
      }
      return name + "(Custom { error: " + utf8::debug_quoted(e.text_) + " })";
    case ErrorKind::serialization: return name + "(Error(" + utf8::debug_quoted(e.text_) + "))";
    case ErrorKind::audio_too_short: return name + "(" + std::to_string(e.bytes_) + ")";
    case ErrorKind::audio_too_large:
      return name + " { bytes: " + std::to_string(e.bytes_) + ", max: " + std::to_string(e.max_) + " }";
    case ErrorKind::invalid_api_key: return name + "(" + provider + ")";
    case ErrorKind::rate_limited:
      return name + " { provider: " + provider + ", retry_after_secs: " + optional_debug(e.retry_after_secs_) + " }";
    case ErrorKind::provider_rejected:
      return name + " { provider: " + provider + ", code: " + std::to_string(e.status_) +
             ", body: " + utf8::debug_quoted(e.text_) + " }";
    case ErrorKind::upgrade_required: return name;
    default: return name + "(" + utf8::debug_quoted(e.text_) + ")";
  }
}

AppErrorPayload to_error_payload(const AppError& error) {
  return AppErrorPayload{std::string{kind_text(error.kind())}, fmt_app_error(error)};
}

std::string error_payload_to_json(AppErrorPayload payload) {
  std::string out;
  json::Writer{out}.begin_object().key("kind").string(payload.kind).key("message").string(payload.message).end_object();
  return out;
}

}  // namespace velno
