/*
 * Builds the service client and the answer rules that every call shares. ApiClient joins a base
 * URL to an already-encoded path and hands the request to an HttpClient. The factories give each
 * operation a fresh client over one shared connection pool. Transport failures, non-2xx statuses
 * and bodies that do not decode become AppError. The account calls each send one request and apply
 * their own status table before decoding. A factory starts its pool's root reading when it is
 * made, and every send blocks its caller's thread.
 */
#include "api/client.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/json.hpp"
#include "common/utf8.hpp"

#ifndef VELNO_API_BASE
#error "VELNO_API_BASE must be set by the build"
#endif

namespace velno::api {

namespace {

// This is fixed at build time, and effective_base_url falls back to it for any setting that is not
// exactly this text.
constexpr std::string_view kDefaultApiBase = VELNO_API_BASE;
constexpr std::string_view kVersion = VELNO_VERSION;

// This is the answer both to a 404 without a usable detail and to an empty item id, so the pages
// cannot tell the two apart.
constexpr std::string_view kNotFound = "No se encontró el elemento (quizá ya no existe)";

// The range is inclusive, so 200 and 299 pass while 199 and 300 do not; a redirect that
// HttpClient::send did not follow ends here as a failure.
bool is_success(long status) { return status >= 200 && status <= 299; }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// Labels the bytes as JSON for the Content-Type header that HttpClient builds from content_type.
HttpBody json_body(Secret bytes) { return HttpBody{"application/json", std::move(bytes)}; }

// A non-2xx answer of sign-up, sign-in and recovery, apart from sign-in's own rows.
AppError server_answered(long status) {
  // For example, a 500 gives AuthFailed "el servidor respondió HTTP 500".
  return AppError::auth_failed("el servidor respondió HTTP " + std::to_string(status));
}

}  // namespace

std::string_view default_api_base() { return kDefaultApiBase; }
std::string_view client_version() { return kVersion; }

// Every path returns text equal to default_base: a padded copy of the default is trimmed back to
// it, and any other value is replaced by it.
std::string effective_base_url(const std::optional<std::string>& api_base, std::string_view default_base) {
  if (!api_base) return std::string{default_base};
  const std::string_view trimmed = trim(*api_base);
  if (trimmed == default_base) return std::string{trimmed};
  // Blank or any other value is ignored silently: the base URL is fixed by the build.
  return std::string{default_base};
}

// shares_connections_ is read from the config's own pool before HttpClient::create, which makes a
// private pool when the config has none.
ApiClient::ApiClient(const ClientConfig& config)
    : base_url_{config.base_url},
      shares_connections_{config.pool != nullptr},
      http_{HttpClient::create(HttpConfig{.version = std::string{client_version()},
                                          .root_pem = config.root_pem,
                                          .connect_timeout = config.connect_timeout,
                                          .stall_timeout = config.stall_timeout,
                                          .pool = config.pool})} {
  // create returns null only when a pool or a curl handle cannot be made, so the process stops
  // rather than keep a client without transport.
  if (!http_) {
    std::fputs("fatal: initialising the HTTP client must not fail on supported environments\n", stderr);
    std::abort();
  }
}

// The path is appended unchanged, so callers encode ids and queries themselves, and the bearer
// must outlive the call.
tl::expected<HttpResponse, TransportError> ApiClient::send(Method method, std::string_view path, const Secret* bearer,
                                                           std::optional<HttpBody> body,
                                                           std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest request;
  request.method = method;
  request.url = base_url_ + std::string{path};
  request.bearer = bearer;
  request.body = std::move(body);
  request.headers = std::move(headers);
  return http_->send(request);
}

namespace {

// Takes the config's pool when there is one, otherwise builds one from its root_pem; either way
// the pool must exist before its roots are read.
std::shared_ptr<ConnectionPool> pool_for(const ClientConfig& config) {
  auto pool = config.pool != nullptr ? config.pool : ConnectionPool::create(config.root_pem);
  if (pool == nullptr) {
    std::fputs("fatal: initialising the HTTP client must not fail on supported environments\n", stderr);
    std::abort();
  }
  // A factory is made at start-up: the roots are read beside the rest of it, not by the first call.
  pool->read_roots_in_background();
  return pool;
}

}  // namespace

// The pool is made once, here; each call of the returned function copies the config, reads the
// setting again and sets the base URL. A changed setting therefore reaches the next client while
// every client keeps the one pool.
ClientFactory make_client_factory(std::function<std::optional<std::string>()> read_api_base) {
  ClientConfig shared;
  shared.pool = pool_for(shared);
  return [read = std::move(read_api_base), shared = std::move(shared)] {
    ClientConfig config = shared;
    config.base_url = effective_base_url(read(), default_api_base());
    return ApiClient{config};
  };
}

// Unlike make_client_factory, this keeps the base URL and timeouts of config for every client.
ClientFactory pooled_client_factory(ClientConfig config) {
  config.pool = pool_for(config);
  return [config = std::move(config)] { return ApiClient{config}; };
}

// For example, prefix "/v1/history/" and id "a/b" give "/v1/history/a%2Fb"; the slash is encoded,
// so an id cannot reach another path.
Result<std::string> item_path(std::string_view prefix, std::string_view id) {
  if (id.empty()) return fail(AppError::conflict(std::string{kNotFound}));
  return std::string{prefix} + encode_path_segment(id);
}

// Only the connect and timeout stages read as a missing network; invalid headers, oversize answers
// and the like are Unexpected.
AppError map_transport_error(const TransportError& error) {
  switch (error.stage) {
    case TransportError::Stage::connect:
    case TransportError::Stage::timeout: return AppError::no_network(error.text);
    case TransportError::Stage::other: break;
  }
  return AppError::unexpected("http: " + error.text);
}

// The decode failure becomes a Stage::other error, so the result is Unexpected "http: error
// decoding response body: …".
AppError map_decode_error(const AppError& decode_error) {
  return map_transport_error(
      TransportError{TransportError::Stage::other, "error decoding response body: " + decode_error.detail()});
}

std::string read_error_detail(std::string_view body, std::string_view fallback) {
  // Invalid UTF-8 would make the strict reader refuse the whole body; the replacement
  // character keeps the rest readable.
  const std::string text = utf8::lossy(body);
  auto parsed = json::parse(text);
  // A body that is not JSON, or not an object, falls back.
  if (!parsed || parsed->type() != json::Value::Type::object) return std::string{fallback};
  const json::Value* detail = parsed->find("detail");
  // An empty or non-string detail also falls back, so the page never shows a blank message.
  if (detail == nullptr || detail->type() != json::Value::Type::string || detail->text().empty()) {
    return std::string{fallback};
  }
  return detail->text();
}

// For example, a 503 under "leer el historial" gives ProviderUnavailable "no se pudo leer el
// historial (HTTP 503)".
AppError map_status_error(const HttpResponse& response, std::string_view context) {
  switch (response.status) {
    case 401: return AppError::unauthorized("token inválido o caducado");
    case 404: return AppError::conflict(read_error_detail(response.body.view(), kNotFound));
    case 409: return AppError::conflict(read_error_detail(response.body.view(), "Ya existe un elemento con ese valor"));
    case 426: return AppError::upgrade_required();
    default:
      return AppError::provider_unavailable("no se pudo " + std::string{context} + " (HTTP " +
                                            std::to_string(response.status) + ")");
  }
}

// Works like decode_answer but ignores the body of a success, so a 204 passes.
Result<void> check_answer(const SendResult& sent, std::string_view context) {
  if (!sent) return fail(map_transport_error(sent.error()));
  if (!is_success(sent->status)) return fail(map_status_error(*sent, context));
  return {};
}

// Sign-up has no rows of its own: every non-2xx status, 401 and 426 included, is AuthFailed with
// its number.
Result<void> signup(ApiClient& client, const Credentials& credentials) {
  auto sent = client.send(Method::post, "/v1/auth/signup", nullptr, json_body(encode_credentials(credentials)));
  if (!sent) return fail(map_transport_error(sent.error()));
  if (!is_success(sent->status)) return fail(server_answered(sent->status));
  return {};
}

// Sign-in's own rows come first, so 401, 403 and 426 never reach the generic text; only a 2xx body
// is decoded.
Result<TokenResponse> login(ApiClient& client, const Credentials& credentials) {
  auto sent = client.send(Method::post, "/v1/auth/login", nullptr, json_body(encode_credentials(credentials)));
  if (!sent) return fail(map_transport_error(sent.error()));
  switch (sent->status) {
    case 401: return fail(AppError::auth_failed("credenciales inválidas"));
    case 403: return fail(AppError::auth_failed("debes confirmar tu correo antes de entrar"));
    case 426: return fail(AppError::upgrade_required());
    default: break;
  }
  if (!is_success(sent->status)) return fail(server_answered(sent->status));
  auto decoded = decode_token_response(sent->body.view());
  if (!decoded) return fail(map_decode_error(decoded.error()));
  return decoded;
}

Result<void> recover(ApiClient& client, const RecoverRequest& request) {
  auto sent =
      client.send(Method::post, "/v1/auth/recover", nullptr, json_body(Secret{encode_recover_request(request)}));
  if (!sent) return fail(map_transport_error(sent.error()));
  if (!is_success(sent->status)) return fail(server_answered(sent->status));
  return {};
}

// Every non-2xx status, 401 and 426 included, is SessionExpired; only transport failures and
// undecodable bodies map otherwise.
Result<TokenResponse> refresh_tokens(ApiClient& client, const RefreshRequest& request) {
  auto sent = client.send(Method::post, "/v1/auth/refresh", nullptr, json_body(encode_refresh_request(request)));
  if (!sent) return fail(map_transport_error(sent.error()));
  if (!is_success(sent->status)) return fail(AppError::session_expired("el servidor rechazó el refresh token"));
  auto decoded = decode_token_response(sent->body.view());
  if (!decoded) return fail(map_decode_error(decoded.error()));
  return decoded;
}

// The access token is sent as the bearer; 401 and 426 are taken out before any other non-2xx
// status becomes ProviderUnavailable.
Result<MeResponse> fetch_me(ApiClient& client, const Secret& access_token) {
  auto sent = client.send(Method::get, "/v1/me", &access_token);
  if (!sent) return fail(map_transport_error(sent.error()));
  switch (sent->status) {
    case 401: return fail(AppError::unauthorized("token inválido o caducado"));
    case 426: return fail(AppError::upgrade_required());
    default: break;
  }
  if (!is_success(sent->status)) {
    return fail(
        AppError::provider_unavailable("no se pudo leer la cuenta (HTTP " + std::to_string(sent->status) + ")"));
  }
  auto decoded = decode_me_response(sent->body.view());
  if (!decoded) return fail(map_decode_error(decoded.error()));
  return decoded;
}

// The POST has no body, so HttpClient sends an empty one with a blank Content-Type, and a 2xx body
// is left unread.
Result<void> post_onboarding_complete(ApiClient& client, const Secret& access_token) {
  auto sent = client.send(Method::post, "/v1/onboarding/complete", &access_token);
  if (!sent) return fail(map_transport_error(sent.error()));
  switch (sent->status) {
    case 401: return fail(AppError::unauthorized("token inválido o caducado"));
    case 426: return fail(AppError::upgrade_required());
    default: break;
  }
  if (!is_success(sent->status)) {
    return fail(
        AppError::provider_unavailable("no se pudo marcar el onboarding (HTTP " + std::to_string(sent->status) + ")"));
  }
  return {};
}

}  // namespace velno::api
