/*
 * Tests each AppError variant's kind text, user message and debug form, the numeric order of
 * ErrorKind, escaping in the debug form, and the JSON error payload built from kind and message.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace velno {
namespace {

// kind is what kind_text gives, message is fmt_app_error's output and debug is
// fmt_app_error_debug's output for error.
struct ErrorCase {
  const char* name;
  AppError error;
  std::string_view kind;
  std::string message;
  std::string debug;
};

TEST(AppError, KindMessageAndDebugFormOfEveryVariant) {
  // The cases fix some details: an OS io error adds "(os error N)"; provider_rejected hides the
  // body in the message but shows it in the debug form; conflict has no prefix; an empty
  // unexpected detail keeps the trailing space; rate_limited prints None or Some(n).
  const ErrorCase cases[] = {
      {"io from the OS", AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "io",
       "I/O error: No such file or directory (os error 2)",
       "Io(Os { code: 2, message: \"No such file or directory\" })"},
      {"io with own text", AppError::io_text("failed to write whole buffer"), "io",
       "I/O error: failed to write whole buffer", "Io(Custom { error: \"failed to write whole buffer\" })"},
      {"serialization", AppError::serialization("missing field `uuid` at line 3 column 1"), "serialization",
       "serialization error: missing field `uuid` at line 3 column 1",
       "Serialization(Error(\"missing field `uuid` at line 3 column 1\"))"},
      {"config", AppError::config("no active account for user-scoped local storage"), "config",
       "invalid configuration: no active account for user-scoped local storage",
       "Config(\"no active account for user-scoped local storage\")"},
      {"unexpected with empty detail keeps the blank", AppError::unexpected(""), "unexpected",
       "unexpected: ", "Unexpected(\"\")"},
      {"audio too short", AppError::audio_too_short(1234), "audio_too_short",
       "audio too short (1234 bytes); minimum is ~0.1 s of 16 kHz mono", "AudioTooShort(1234)"},
      {"audio too large", AppError::audio_too_large(1234, 5678), "audio_too_large",
       "audio too large (1234 bytes); provider max is 5678", "AudioTooLarge { bytes: 1234, max: 5678 }"},
      {"invalid api key", AppError::invalid_api_key(Provider::groq), "invalid_api_key",
       "invalid api key for provider Groq", "InvalidApiKey(Groq)"},
      {"rate limited without retry", AppError::rate_limited(Provider::groq, std::nullopt), "rate_limited",
       "rate limited by Groq (retry after None s)", "RateLimited { provider: Groq, retry_after_secs: None }"},
      {"rate limited with retry", AppError::rate_limited(Provider::openai, 30), "rate_limited",
       "rate limited by Openai (retry after Some(30) s)",
       "RateLimited { provider: Openai, retry_after_secs: Some(30) }"},
      {"provider rejected hides the body", AppError::provider_rejected(Provider::mistral, 503, "secret body"),
       "provider_rejected", "Mistral rejected request: HTTP 503",
       "ProviderRejected { provider: Mistral, code: 503, body: \"secret body\" }"},
      {"provider unavailable", AppError::provider_unavailable("no se pudo leer la cuenta (HTTP 403)"),
       "provider_unavailable", "provider unavailable: no se pudo leer la cuenta (HTTP 403)",
       "ProviderUnavailable(\"no se pudo leer la cuenta (HTTP 403)\")"},
      {"unauthorized", AppError::unauthorized("token inválido o caducado"), "unauthorized",
       "unauthorized: token inválido o caducado", "Unauthorized(\"token inválido o caducado\")"},
      {"auth failed", AppError::auth_failed("credenciales inválidas"), "auth_failed",
       "authentication failed: credenciales inválidas", "AuthFailed(\"credenciales inválidas\")"},
      {"no network", AppError::no_network("x"), "no_network", "no network connection: x", "NoNetwork(\"x\")"},
      {"session expired", AppError::session_expired("x"), "session_expired", "session expired: x",
       "SessionExpired(\"x\")"},
      {"conflict has no prefix", AppError::conflict("Ya existe un elemento con ese valor"), "conflict",
       "Ya existe un elemento con ese valor", "Conflict(\"Ya existe un elemento con ese valor\")"},
      {"upgrade required", AppError::upgrade_required(), "upgrade_required", "client too old: upgrade required",
       "UpgradeRequired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_text(c.error.kind()), c.kind);
    EXPECT_EQ(fmt_app_error(c.error), c.message);
    EXPECT_EQ(fmt_app_error_debug(c.error), c.debug);
  }
}

TEST(AppError, KindTextsFollowVariantOrder) {
  const std::string_view expected[] = {"io",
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
                                       "upgrade_required"};
  // Casting each index to ErrorKind relies on the variants being numbered 0 to 15 in this order,
  // so inserting a variant in the middle shifts every later kind.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(kind_text(static_cast<ErrorKind>(i)), expected[i]) << i;
  }
}

TEST(AppError, DebugFormEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(fmt_app_error_debug(AppError::config("a\"b\\c\nd\te\x01")), R"(Config("a\"b\\c\nd\te\u{1}"))");
}

TEST(AppError, UpgradeRequiredMessageIsAlways32Characters) {
  // "client too old: upgrade required" is 6+1+3+1+4+1+7+1+8 = 32 characters.
  EXPECT_EQ(fmt_app_error(AppError::upgrade_required()).size(), 32U);
}

TEST(ErrorPayload, CarriesKindAndMessageInThatOrder) {
  const AppError error = AppError::config("no active account for user-scoped local storage");
  // The payload holds the kind text and the display message, not the debug form.
  const AppErrorPayload payload = to_error_payload(error);
  EXPECT_EQ(payload.kind, "config");
  EXPECT_EQ(payload.message, "invalid configuration: no active account for user-scoped local storage");
  EXPECT_EQ(error_payload_to_json(payload),
            R"({"kind":"config","message":"invalid configuration: no active account for user-scoped local storage"})");
  EXPECT_EQ(error_payload_to_json(to_error_payload(AppError::upgrade_required())),
            R"({"kind":"upgrade_required","message":"client too old: upgrade required"})");
}

TEST(ErrorPayload, EscapesTheMessageAsJson) {
  // JSON escaping backslashes the quotes and turns the newline into \n, while "ñ" passes through
  // as raw bytes.
  EXPECT_EQ(error_payload_to_json(to_error_payload(AppError::conflict("dice \"hola\"\nñ"))),
            "{\"kind\":\"conflict\",\"message\":\"dice \\\"hola\\\"\\nñ\"}");
}

TEST(Provider, DebugNamesDifferFromJsonNames) {
  // Debug names are capitalized, unlike the lowercase names used in JSON.
  EXPECT_EQ(fmt_provider_debug(Provider::groq), "Groq");
  EXPECT_EQ(fmt_provider_debug(Provider::openai), "Openai");
  EXPECT_EQ(fmt_provider_debug(Provider::mistral), "Mistral");
}

}  // namespace
}  // namespace velno
