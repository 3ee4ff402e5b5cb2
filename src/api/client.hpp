// The service client: the base URL rule, ApiClient (a base URL plus an HTTPS client with the
// default headers), the answer rules shared by every call, the mapping of failures to
// AppError, and the account calls. Every call blocks until its answer has arrived: run it
// off the main thread. An ApiClient serves one operation on one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client_factory.hpp"
#include "api/http.hpp"
#include "api/models.hpp"
#include "error.hpp"

namespace velno::api {

/// The service's default base URL: the build setting VELNO_API_BASE, an https origin.
std::string_view default_api_base();
/// The application's version text, sent as "X-Velnora-Client".
std::string_view client_version();
/// The root certificates built into the application (Debian's public web root set; a
/// development build adds the local stand-in's authority for that run).
std::string_view public_web_roots();

/// The effective base URL for the settings' `api_base` (nullopt: absent, or the settings
/// lock was poisoned): always `default_base`; a trimmed `api_base` is used only when it is
/// byte for byte the same text.
std::string effective_base_url(const std::optional<std::string>& api_base, std::string_view default_base);

struct ClientConfig {
  std::string base_url{default_api_base()};
  std::string_view root_pem = public_web_roots();
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds stall_timeout{300};
  /// Shared by the clients of one factory (its roots are then the pool's); null: a client
  /// with nothing shared, its own connection made for it and closed with it.
  std::shared_ptr<ConnectionPool> pool = nullptr;
};

class ApiClient {
 public:
  /// Stops the process with a fatal message when libcurl cannot create a handle, which
  /// does not happen on a supported system.
  explicit ApiClient(const ClientConfig& config);

  const std::string& base_url() const { return base_url_; }
  /// True when the client's connection goes back to a pool that later clients draw on.
  bool shares_connections() const { return shares_connections_; }

  /// Sends method + base URL + `path` (already encoded, beginning "/v1/") with the default
  /// headers, an optional bearer token, an optional body and further headers. Blocks.
  tl::expected<HttpResponse, TransportError> send(Method method, std::string_view path, const Secret* bearer,
                                                  std::optional<HttpBody> body = std::nullopt,
                                                  std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  std::string base_url_;
  bool shares_connections_ = false;
  std::unique_ptr<HttpClient> http_;
};

/// The product's factory: `read_api_base` copies the settings' `api_base` (nullopt when the
/// lock is poisoned or the member is absent) and is called once per client. Every client it
/// builds draws on one connection pool, so an operation finds the connection, TLS session and
/// root store that an earlier one left (a departure from one new connection per operation). The
/// pool's roots are read in the background from the factory's making on.
ClientFactory make_client_factory(std::function<std::optional<std::string>()> read_api_base);

/// A factory of clients for `config` that share one connection pool made from its roots (the
/// pool of `config` when it has one), whose roots are read in the background from now on.
/// Called on any thread.
ClientFactory pooled_client_factory(ClientConfig config);

// ---------------------------------------------------------------------------------------
// Addressing

/// `prefix` (ending in "/") followed by `id` as one percent-encoded path segment. An empty id
/// would address the collection itself, turning the delete of one item into the delete of
/// all, so it is refused without a request, with the answer a 404 gets: `Conflict` "No se
/// encontró el elemento (quizá ya no existe)".
Result<std::string> item_path(std::string_view prefix, std::string_view id);

// ---------------------------------------------------------------------------------------
// Answer rules

/// NoNetwork for a failed connection step or a time-out, else Unexpected "http: <text>".
AppError map_transport_error(const TransportError& error);
/// The answer of a non-success resource call under `context` ("leer el historial").
AppError map_status_error(const HttpResponse& response, std::string_view context);
/// The body's non-empty string member "detail", else `fallback`.
std::string read_error_detail(std::string_view body, std::string_view fallback);
/// A 2xx body that does not decode, through map_transport_error.
AppError map_decode_error(const AppError& decode_error);

using SendResult = tl::expected<HttpResponse, TransportError>;

/// Success: decode the whole body with `decode`; any other status: map_status_error.
template <class Decode>
auto decode_answer(const SendResult& sent, std::string_view context, Decode decode)
    -> decltype(decode(std::string_view{})) {
  if (!sent) return fail(map_transport_error(sent.error()));
  if (sent->status < 200 || sent->status > 299) return fail(map_status_error(*sent, context));
  auto decoded = decode(sent->body.view());
  if (!decoded) return fail(map_decode_error(decoded.error()));
  return decoded;
}
/// Success: nothing (the body is left unread); any other status: map_status_error.
Result<void> check_answer(const SendResult& sent, std::string_view context);

// ---------------------------------------------------------------------------------------
// Account calls (their status tables differ from the resource rule)

Result<void> signup(ApiClient& client, const Credentials& credentials);
Result<TokenResponse> login(ApiClient& client, const Credentials& credentials);
Result<void> recover(ApiClient& client, const RecoverRequest& request);
/// Any non-success: SessionExpired "el servidor rechazó el refresh token".
Result<TokenResponse> refresh_tokens(ApiClient& client, const RefreshRequest& request);
Result<MeResponse> fetch_me(ApiClient& client, const Secret& access_token);
Result<void> post_onboarding_complete(ApiClient& client, const Secret& access_token);

}  // namespace velno::api
