// A local stand-in of the remote service over HTTPS on 127.0.0.1: accounts, rotating
// single-use refresh tokens, onboarding and the client-version gate, the dictation upload
// (strict multipart and WAV checks, idempotency), the history with its statistics and the
// personalization, each per account; plus a control surface for tests (scripted answers,
// expiring tokens, refused connections, transcripts and seeds, a request log). The
// same class serves in-process tests and the velno-fake-service executable, which exposes
// the control surface under "/__fake/". Test tool only: never part of the product.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"

namespace velno::fake_service {

struct Options {
  std::filesystem::path cert_file;  // PEM chain for localhost and 127.0.0.1
  std::filesystem::path key_file;
  std::uint16_t port = 0;                // 0: any free port
  bool confirm_signups = false;          // new accounts may sign in at once
  std::string min_client_version;        // empty: no version gate
  std::chrono::seconds hang_limit{600};  // a hung answer is dropped after this at the latest
  bool control_surface = false;          // serve "/__fake/..." (the executable turns it on)
  // Empty: everything lives in memory and each start begins empty (what tests use). Else the
  // accounts, their tokens and data are read from this file at start, when it exists, and
  // written back (private to the user) after every request that may change them.
  std::filesystem::path state_file;
};

struct Account {
  std::string email;
  std::string password;
  bool confirmed = true;
  bool onboarded = false;
  bool with_user = true;  // false: sign-in and refresh answers carry no "user"
  std::string user_id;    // empty: one is made up
};

using Headers = std::vector<std::pair<std::string, std::string>>;

/// A canned answer that takes precedence over the normal handling of matching requests.
struct ScriptedAnswer {
  enum class Action : std::uint8_t {
    answer,             // send status, headers and body
    drop,               // read the request, close the connection without an answer
    hang,               // never answer (until the service stops or the hang limit)
    reset_during_body,  // send the head and half the body, then close
    hold,               // wait for release_held(), then handle the request normally
    drip,               // send the head, then the body one byte per `delay` (never ends early)
  };
  std::string method;   // "GET", "POST", ...
  std::string path;     // matched against the raw path (without the query)
  bool prefix = false;  // match paths that begin with `path`
  int times = 1;
  int status = 200;
  Headers headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  Action action = Action::answer;
};

/// What the service read of a dictation upload's WAV part.
struct WavSummary {
  std::uint16_t format_tag = 0;  // 1: PCM
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint32_t header_bytes = 0;  // bytes before the samples
  std::uint32_t data_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::string sha256;  // of the whole part, lower-case hex
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string content;
};

/// A multipart/form-data body as the service parsed it, strictly (RFC 7578).
struct MultipartSummary {
  std::string boundary;
  std::vector<MultipartPart> parts;  // in the order received
  std::optional<WavSummary> wav;     // the "file" part, when it is a WAV at all
  std::string error;                 // empty: the body is a valid dictation upload
};

struct RecordedRequest {
  std::uint64_t seq = 0;
  int client_port = 0;
  std::string method;
  std::string target;                                      // as received, query included
  std::vector<std::string> segments;                       // the raw path split on "/", then each decoded
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded, blanks kept
  Headers headers;                                         // as received, repeats included
  std::string body;
  std::optional<MultipartSummary> multipart;  // POST /v1/dictate only
  int status = 0;                             // 0: no answer was sent
  /// The first value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

/// The next dictation's transcript; unset members take the service's defaults.
struct Transcript {
  std::string raw;
  std::optional<std::string> corrected = std::nullopt;  // default: first letter upper-cased, final "."
  std::string provider = "groq";
  std::string model = "fake-model";
  std::optional<std::uint64_t> latency_ms = std::nullopt;  // default: as measured
};

/// A dictation put straight into an account's history.
struct SeedDictation {
  std::string text;
  std::string created_at;  // RFC 3339 in UTC ("Z"), with or without a fraction
  std::uint64_t duration_ms = 0;
  std::string status = "done";
  std::optional<std::string> provider = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::int64_t> latency_ms = std::nullopt;
};

/// A learned profile trait put straight into an account's personalization.
struct SeedTrait {
  std::string observacion;
  std::int64_t vitalidad = 4;
};

class FakeService {
 public:
  /// Loads the certificate and the state file (when one is named), binds 127.0.0.1 and starts
  /// serving. An unreadable state file is an error: it is never silently replaced.
  static Result<std::unique_ptr<FakeService>> start(Options options);
  ~FakeService();  // stops serving; hung and held answers are released
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:<port>"

  void reset();  // accounts, tokens, scripts, gates and the request log
  void add_account(const Account& account);
  void confirm_account(const std::string& email);
  void expire_access_tokens();
  void revoke_refresh_tokens();
  void set_min_client_version(std::string version);
  void script(ScriptedAnswer answer);
  /// After `after_requests` more answered requests, the next `count` connections are closed
  /// during the TLS handshake (the client sees a failed connection step).
  void refuse_connections(int after_requests, int count);
  /// Lets every held request go on to its normal handling.
  void release_held();
  /// Blocks until `count` requests are held or `timeout` passed; false on time-out.
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout);

  /// Transcripts used by the next dictations, in order (then the default one).
  void queue_transcript(Transcript transcript);
  /// False for an unknown account or a `created_at` that is not RFC 3339 in UTC.
  bool add_history(const std::string& email, const std::vector<SeedDictation>& items);
  /// False for an unknown account.
  bool add_traits(const std::string& email, const std::vector<SeedTrait>& traits);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  /// Blocks until the log holds at least `count` requests or `timeout` passed.
  bool wait_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  /// The current refresh token of an account (tests that need to know what was issued).
  std::optional<std::string> refresh_token_of(const std::string& email) const;

 private:
  struct Impl;
  explicit FakeService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velno::fake_service
