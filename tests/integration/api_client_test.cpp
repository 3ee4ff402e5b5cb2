// The service client against the local stand-in: headers as received, the status tables of
// the account calls, decoding, transport failures, redirects and proxies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "api/client.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using testing::ServiceTest;
using ::testing::StartsWith;

class ApiClientTest : public ServiceTest {
 protected:
  ApiClient client() { return ApiClient{config()}; }
  // The password holds a non-ASCII letter and two quotes. The body checks therefore see its UTF-8
  // bytes and its JSON escapes.
  Credentials ana() { return Credentials{"ana@example.es", Secret{std::string_view{"contraseña \"1\""}}}; }
  void add_ana() { service_->add_account({"ana@example.es", "contraseña \"1\"", true, false, true, "u_ana"}); }
  // Logs in once to get a real access token, then clears the recorded requests so the test counts
  // only its own. If the login fails, the expectation fails and an empty Secret comes back.
  Secret token_of_ana() {
    add_ana();
    ApiClient c = client();
    auto tokens = login(c, ana());
    EXPECT_TRUE(tokens) << fmt_app_error(tokens.error());
    service_->clear_requests();
    return tokens ? tokens->access_token : Secret{};
  }
  // Queues one scripted answer for a method and path; headers are added to the answer as given.
  void script(std::string method, std::string path, int status, std::string body = {},
              fake_service::Headers headers = {}) {
    ScriptedAnswer answer;
    answer.method = std::move(method);
    answer.path = std::move(path);
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    service_->script(answer);
  }
  // Turns an outcome into "ok" or the formatted error text, so a table compares one string per
  // row. The template covers calls that return a value.
  std::string failure(const Result<void>& r) { return r ? "ok" : fmt_app_error(r.error()); }
  template <class T>
  std::string failure(const Result<T>& r) {
    return r ? "ok" : fmt_app_error(r.error());
  }
};

// Four calls of different shapes in a fixed order: sign-up, login, a bearer GET and a bodyless
// bearer POST. The indices below rely on that order.
TEST_F(ApiClientTest, DefaultHeadersAsReceived) {
  add_ana();
  ApiClient c = client();
  ASSERT_TRUE(signup(c, Credentials{"new@example.es", Secret{std::string_view{"pw"}}}));
  auto tokens = login(c, ana());
  ASSERT_TRUE(tokens);
  ASSERT_TRUE(fetch_me(c, tokens->access_token));
  ASSERT_TRUE(post_onboarding_complete(c, tokens->access_token));

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 4U);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.target);
    // Every request carries the same fixed Accept and client headers, and none sends User-Agent or
    // Expect.
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("X-Velnora-Client"), "0.0.2");
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    EXPECT_EQ(r.header("Expect"), std::nullopt);
  }
  // JSON bodies: compact, declared order, exact escapes, with their type and length.
  EXPECT_EQ(requests[0].body, R"({"email":"new@example.es","password":"pw"})");
  EXPECT_EQ(requests[1].body, R"({"email":"ana@example.es","password":"contraseña \"1\""})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // The length counts the body's bytes, including the two-byte letter and the escaped quotes.
  EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(requests[1].body.size()));
  // Login sends credentials in its body, not a bearer header.
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  // Bearer calls; the bodyless POST carries no content type.
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + std::string{tokens->access_token.view()});
  EXPECT_EQ(requests[2].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].header("Content-Type"), std::nullopt);
  // A bodyless POST may send Content-Length 0 or no length at all; value_or("0") accepts both.
  EXPECT_THAT(requests[3].header("Content-Length").value_or("0"), "0");
  EXPECT_EQ(requests[3].body, "");
}

TEST_F(ApiClientTest, LargeBodyIsSentWithoutExpectContinue) {
  ApiClient c = client();
  // libcurl asks for "100 Continue" from 1 MiB on (recordings are larger than that).
  const std::string long_password(std::size_t{2} << 20, 'p');
  ASSERT_TRUE(signup(c, Credentials{"big@example.es", Secret{long_password}}));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  const std::string expected = R"({"email":"big@example.es","password":")" + long_password + R"("})";
  // EXPECT_TRUE with == is used so that a mismatch does not print two strings of 2 MiB.
  EXPECT_TRUE(requests[0].body == expected) << "the body arrived whole";
}

struct StatusRow {
  const char* call;
  int status;
  const char* message;
};

// Maps each call to its path and a closure that runs it on a new client. token_of_ana runs first,
// so me and onboarding send a real bearer token.
TEST_F(ApiClientTest, AccountCallStatusTables) {
  const Secret token = token_of_ana();
  std::map<std::string, std::pair<std::string, std::function<std::string()>>> calls{
      {"signup",
       {"/v1/auth/signup",
        [&] {
          ApiClient c = client();
          return failure(signup(c, ana()));
        }}},
      {"login",
       {"/v1/auth/login",
        [&] {
          ApiClient c = client();
          return failure(login(c, ana()));
        }}},
      {"recover",
       {"/v1/auth/recover",
        [&] {
          ApiClient c = client();
          return failure(recover(c, RecoverRequest{"ana@example.es"}));
        }}},
      {"refresh",
       {"/v1/auth/refresh",
        [&] {
          ApiClient c = client();
          // The literal token does not matter: every row answers from the script.
          return failure(refresh_tokens(c, {Secret{std::string_view{"rt"}}}));
        }}},
      {"me",
       {"/v1/me",
        [&] {
          ApiClient c = client();
          return failure(fetch_me(c, token));
        }}},
      {"onboarding",
       {"/v1/onboarding/complete",
        [&] {
          ApiClient c = client();
          return failure(post_onboarding_complete(c, token));
        }}},
  };
  // The mappings differ per call. Login alone has its own texts for 401 and 403. A 426 means
  // "upgrade" for login, me and onboarding, but only a status for signup and recover. Refresh
  // turns every failure into "session expired". Each 2xx status (201, 204, 202) is ok.
  const StatusRow rows[] = {
      {"signup", 400, "authentication failed: el servidor respondió HTTP 400"},
      {"signup", 401, "authentication failed: el servidor respondió HTTP 401"},
      {"signup", 409, "authentication failed: el servidor respondió HTTP 409"},
      {"signup", 426, "authentication failed: el servidor respondió HTTP 426"},
      {"signup", 201, "ok"},
      {"recover", 403, "authentication failed: el servidor respondió HTTP 403"},
      {"recover", 426, "authentication failed: el servidor respondió HTTP 426"},
      {"recover", 204, "ok"},
      {"login", 401, "authentication failed: credenciales inválidas"},
      {"login", 403, "authentication failed: debes confirmar tu correo antes de entrar"},
      {"login", 404, "authentication failed: el servidor respondió HTTP 404"},
      {"login", 409, "authentication failed: el servidor respondió HTTP 409"},
      {"login", 426, "client too old: upgrade required"},
      {"login", 429, "authentication failed: el servidor respondió HTTP 429"},
      {"login", 500, "authentication failed: el servidor respondió HTTP 500"},
      {"login", 304, "authentication failed: el servidor respondió HTTP 304"},
      {"refresh", 400, "session expired: el servidor rechazó el refresh token"},
      {"refresh", 401, "session expired: el servidor rechazó el refresh token"},
      {"refresh", 426, "session expired: el servidor rechazó el refresh token"},
      {"refresh", 500, "session expired: el servidor rechazó el refresh token"},
      {"me", 401, "unauthorized: token inválido o caducado"},
      {"me", 403, "provider unavailable: no se pudo leer la cuenta (HTTP 403)"},
      {"me", 404, "provider unavailable: no se pudo leer la cuenta (HTTP 404)"},
      {"me", 426, "client too old: upgrade required"},
      {"me", 429, "provider unavailable: no se pudo leer la cuenta (HTTP 429)"},
      {"me", 500, "provider unavailable: no se pudo leer la cuenta (HTTP 500)"},
      {"onboarding", 401, "unauthorized: token inválido o caducado"},
      {"onboarding", 403, "provider unavailable: no se pudo marcar el onboarding (HTTP 403)"},
      {"onboarding", 426, "client too old: upgrade required"},
      {"onboarding", 500, "provider unavailable: no se pudo marcar el onboarding (HTTP 500)"},
      {"onboarding", 202, "ok"},
  };
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(std::string{row.call} + " " + std::to_string(row.status));
    // The row's call name looks up its path and closure; at() throws on a name missing from calls.
    const auto& [path, run] = calls.at(row.call);
    // Bodies of failed account calls are never read: a "detail" must not leak into the text.
    script("POST", path, row.status, R"({"detail":"no debe leerse"})");
    script("GET", path, row.status, R"({"detail":"no debe leerse"})");
    EXPECT_EQ(run(), row.message);
    service_->reset();
    add_ana();
  }
}

// 200 answers whose bodies must decode or fail.
TEST_F(ApiClientTest, SuccessBodiesDecodeStrictly) {
  struct Row {
    const char* name;
    const char* path;
    const char* body;
    const char* outcome;  // "ok" or the start of the message
  };
  // Login accepts the array form, a null user and unknown members. It rejects a missing field, a
  // duplicate, a wrong type and an empty body. For /v1/me, a missing member and an empty array
  // pass, but null does not.
  const Row rows[] = {
      {"token answer", "/v1/auth/login", R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e"}})",
       "ok"},
      {"token answer in array form", "/v1/auth/login", R"(["a","r",["u","e"]])", "ok"},
      {"user null", "/v1/auth/login", R"({"access_token":"a","refresh_token":"r","user":null})", "ok"},
      {"extra members", "/v1/auth/login", R"({"access_token":"a","refresh_token":"r","x":[1,{}]})", "ok"},
      {"missing refresh token", "/v1/auth/login", R"({"access_token":"a"})",
       "unexpected: http: error decoding response body: missing field `refresh_token`"},
      {"empty body", "/v1/auth/login", "", "unexpected: http: error decoding response body: "},
      {"token given twice", "/v1/auth/login", R"({"access_token":"a","access_token":"b","refresh_token":"r"})",
       "unexpected: http: error decoding response body: duplicate field `access_token`"},
      {"token as a number", "/v1/auth/login", R"({"access_token":1,"refresh_token":"r"})",
       "unexpected: http: error decoding response body: invalid type: integer `1`"},
      {"refresh without refresh token", "/v1/auth/refresh", R"({"access_token":"a","user":null})",
       "unexpected: http: error decoding response body: missing field `refresh_token`"},
      {"me without the member", "/v1/me", R"({"email":"x"})", "ok"},
      {"me null", "/v1/me", R"({"needs_onboarding":null})", "unexpected: http: error decoding response body: "},
      {"me twice", "/v1/me", R"({"needs_onboarding":true,"needs_onboarding":true})",
       "unexpected: http: error decoding response body: duplicate field `needs_onboarding`"},
      {"me empty array", "/v1/me", "[]", "ok"},
  };
  const Secret token{std::string_view{"at"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = row.path;
    // Only /v1/me is a GET; the two auth paths are POSTs.
    script(path == "/v1/me" ? "GET" : "POST", path, 200, row.body);
    ApiClient c = client();
    std::string outcome;
    if (path == "/v1/auth/login") outcome = failure(login(c, ana()));
    if (path == "/v1/auth/refresh") outcome = failure(refresh_tokens(c, {Secret{std::string_view{"r"}}}));
    if (path == "/v1/me") outcome = failure(fetch_me(c, token));
    // A prefix match, since decoder messages go on with detail. The empty-body and "me null" rows
    // check only the common start.
    EXPECT_THAT(outcome, StartsWith(row.outcome));
  }
}

TEST_F(ApiClientTest, MeAnswerIsRead) {
  const Secret token = token_of_ana();
  ApiClient c = client();
  auto me = fetch_me(c, token);
  ASSERT_TRUE(me) << fmt_app_error(me.error());
  EXPECT_TRUE(me->needs_onboarding);
}

TEST_F(ApiClientTest, RefusedConnectionIsNoNetwork) {
  const ClientConfig dead = config();
  service_.reset();  // nothing listens on that port any more
  ApiClient c{dead};
  auto result = signup(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::no_network) << fmt_app_error(result.error());
  service_ = testing::start_fake_service(testing::trusted_certificates());  // for TearDown
}

TEST_F(ApiClientTest, UntrustedCertificateIsNoNetwork) {
  auto untrusted = testing::start_fake_service(testing::untrusted_certificates());
  ClientConfig other = config();
  other.base_url = untrusted->base_url();
  ApiClient c{other};
  auto result = signup(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::no_network) << fmt_app_error(result.error());
  EXPECT_TRUE(untrusted->requests().empty());
}

TEST_F(ApiClientTest, TheSystemStoreIsNotConsulted) {
  // OpenSSL's default locations would trust the test authority; the client must not look.
  const std::string ca_file = (testing::trusted_certificates().cert.parent_path() / "ca-only.pem").string();
  { std::ofstream{ca_file} << testing::test_ca_pem(); }
  // OpenSSL's default file now trusts the test authority, and its default directory is unset.
  testing::ScopedEnv env{{"SSL_CERT_FILE", ca_file}, {"SSL_CERT_DIR", std::nullopt}};
  ClientConfig public_only = config();
  // This root set leaves out the test authority. If the client read the environment's store, the
  // handshake would succeed.
  public_only.root_pem = public_web_roots();
  ApiClient c{public_only};
  auto result = signup(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::no_network) << fmt_app_error(result.error());
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ApiClientTest, ConnectionClosedDuringHandshakeIsNoNetwork) {
  service_->refuse_connections(0, 1);
  ApiClient c = client();
  auto result = signup(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::no_network) << fmt_app_error(result.error());
  ApiClient again = client();
  EXPECT_TRUE(signup(again, ana())) << "only one connection was to be refused";
}

TEST_F(ApiClientTest, BrokenConnectionAfterTheRequestIsUnexpected) {
  // Both actions break the connection only after the request went out. That is reported as
  // unexpected, not as no_network.
  for (auto action : {ScriptedAnswer::Action::drop, ScriptedAnswer::Action::reset_during_body}) {
    SCOPED_TRACE(static_cast<int>(action));
    ScriptedAnswer answer;
    answer.method = "POST";
    answer.path = "/v1/auth/login";
    answer.action = action;
    service_->script(answer);
    ApiClient c = client();
    auto result = login(c, ana());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::unexpected);
    EXPECT_THAT(fmt_app_error(result.error()), StartsWith("unexpected: http: "));
  }
}

TEST_F(ApiClientTest, StalledServiceIsNoNetwork) {
  ScriptedAnswer answer;
  answer.method = "POST";
  answer.path = "/v1/auth/login";
  // hang sends nothing back. A 1 s stall timeout keeps the test short.
  answer.action = ScriptedAnswer::Action::hang;
  service_->script(answer);
  ClientConfig quick = config();
  quick.stall_timeout = std::chrono::seconds{1};  // the product waits 300 s
  ApiClient c{quick};
  auto result = login(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::no_network) << fmt_app_error(result.error());
}

TEST_F(ApiClientTest, DrippingServiceIsEndedAsStalled) {
  ScriptedAnswer answer;
  answer.method = "POST";
  answer.path = "/v1/auth/login";
  answer.action = ScriptedAnswer::Action::drip;
  // At one byte every 50 ms, a 1 s period carries about 20 bytes, far below the 4096 the rule
  // needs. Bytes keep arriving, yet the transfer is still ended as stalled.
  answer.delay = std::chrono::milliseconds{50};  // 20 bytes a second: never silent, never progressing
  service_->script(answer);
  ClientConfig quick = config();
  quick.stall_timeout = std::chrono::seconds{1};
  ApiClient c{quick};
  const auto started = std::chrono::steady_clock::now();
  auto result = login(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_app_error(result.error()), "no network connection: transfer stalled: fewer than 4096 bytes in 1 s");
  // Ended at the end of the first or second period, long before the drip would finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{10});
}

TEST_F(ApiClientTest, OverLongAnswersAreRefusedBeforeTheyAreParsed) {
  // One with its length announced, one sent in chunks whose length only shows as it comes.
  struct Case {
    const char* name;
    bool announced;
  };
  for (const Case& c : {Case{"announced", true}, Case{"chunked", false}}) {
    SCOPED_TRACE(c.name);
    ScriptedAnswer answer;
    answer.method = "POST";
    answer.path = "/v1/auth/login";
    // 5U << 20 is 5242880 digits in brackets, a valid JSON array. Only its size, over the
    // 4194304-byte limit, can refuse it.
    answer.body = "[" + std::string(5U << 20, '1') + "]";
    // Chunked encoding leaves out Content-Length, so the size shows only as bytes arrive.
    if (!c.announced) answer.headers.emplace_back("Transfer-Encoding", "chunked");
    service_->script(answer);
    // Named c2 because c names the loop's Case.
    ApiClient c2 = client();
    auto result = login(c2, ana());
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_app_error(result.error()),
              "unexpected: http: service answer is larger than the limit of 4194304 bytes");
  }
}

TEST_F(ApiClientTest, InvalidHeaderValuesAreRefusedBeforeSending) {
  // CR LF that would add a header, a NUL, a tab and DEL. The NUL needs an explicit length of 7, or
  // the literal would end at it.
  const std::string_view bads[] = {"abc\r\nX-Injected: 1", std::string_view{"abc\0def", 7}, "tab\there", "del\x7f"};
  for (std::string_view bad : bads) {
    SCOPED_TRACE(::testing::PrintToString(std::string{bad}));
    ApiClient c = client();
    auto result = fetch_me(c, Secret{bad});
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_app_error(result.error()), "unexpected: http: invalid header value");
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ApiClientTest, PathSegmentsStayWhole) {
  ApiClient c = client();
  const std::string id = "a/b?c#d e%";
  auto sent = c.send(Method::get, "/v1/history/" + encode_path_segment(id), nullptr);
  ASSERT_TRUE(sent);
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].segments, (std::vector<std::string>{"v1", "history", id}));
  EXPECT_TRUE(requests[0].query.empty());
}

// ---------------------------------------------------------------------------------------
// Redirects

TEST_F(ApiClientTest, SameOriginRedirectKeepsTheToken) {
  const Secret token = token_of_ana();
  // A relative Location stays on the same origin, so the follow-up keeps the bearer header.
  script("GET", "/v1/me", 302, "", {{"Location", "/v1/me?moved=1"}});
  ApiClient c = client();
  auto me = fetch_me(c, token);
  ASSERT_TRUE(me) << fmt_app_error(me.error());
  const auto requests = requests_to("/v1/me");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].target, "/v1/me?moved=1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + std::string{token.view()});
}

TEST_F(ApiClientTest, RedirectToAnotherOriginDropsTheToken) {
  const Secret token = token_of_ana();
  auto other = testing::start_fake_service(testing::trusted_certificates());
  script("GET", "/v1/me", 302, "", {{"Location", other->base_url() + "/v1/me"}});
  ApiClient c = client();
  auto me = fetch_me(c, token);
  ASSERT_FALSE(me);
  EXPECT_EQ(fmt_app_error(me.error()), "unauthorized: token inválido o caducado");
  const auto received = other->requests();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
}

TEST_F(ApiClientTest, CredentialBodiesNeverGoToAnotherOrigin) {
  add_ana();
  auto other = testing::start_fake_service(testing::trusted_certificates());
  // 307 and 308 keep the method and body, so following them would send the password to the other
  // origin. The client instead reports the redirect status as an ordinary failure.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    script("POST", "/v1/auth/login", status, "", {{"Location", other->base_url() + "/v1/auth/login"}});
    ApiClient c = client();
    auto result = login(c, ana());
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_app_error(result.error()),
              "authentication failed: el servidor respondió HTTP " + std::to_string(status));
  }
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(ApiClientTest, SameOriginRedirectKeepsTheBody) {
  add_ana();
  script("POST", "/v1/auth/login", 307, "", {{"Location", "/v1/auth/login"}});
  ApiClient c = client();
  auto result = login(c, ana());
  ASSERT_TRUE(result) << fmt_app_error(result.error());
  const auto requests = requests_to("/v1/auth/login");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(ApiClientTest, RedirectToPlainHttpIsNotFollowed) {
  const Secret token = token_of_ana();
  // Same host and port, but plain http: the redirect is not followed, and 301 shows as me's status
  // text.
  script("GET", "/v1/me", 301, "", {{"Location", "http://127.0.0.1:" + std::to_string(service_->port()) + "/v1/me"}});
  ApiClient c = client();
  auto me = fetch_me(c, token);
  ASSERT_FALSE(me);
  EXPECT_EQ(fmt_app_error(me.error()), "provider unavailable: no se pudo leer la cuenta (HTTP 301)");
  EXPECT_EQ(requests_to("/v1/me").size(), 1U);
}

TEST_F(ApiClientTest, AtMostTenRedirects) {
  const Secret token = token_of_ana();
  ScriptedAnswer loop;
  loop.method = "GET";
  loop.path = "/v1/me";
  loop.status = 302;
  loop.headers = {{"Location", "/v1/me"}};
  // Eleven 302 answers. The original request and ten follows all get one, and an eleventh follow
  // would exceed the limit, so there are 11 requests and an error.
  loop.times = 11;
  service_->script(loop);
  ApiClient c = client();
  auto me = fetch_me(c, token);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), ErrorKind::unexpected);
  EXPECT_THAT(fmt_app_error(me.error()), StartsWith("unexpected: http: "));
  EXPECT_EQ(requests_to("/v1/me").size(), 11U);

  service_->clear_requests();
  // With ten 302 answers, the tenth follow gets the real answer. That makes 11 requests again, and
  // this time the call succeeds.
  loop.times = 10;
  service_->script(loop);
  ApiClient again = client();
  EXPECT_TRUE(fetch_me(again, token)) << "ten redirects are followed";
  EXPECT_EQ(requests_to("/v1/me").size(), 11U);
}

// ---------------------------------------------------------------------------------------
// Proxies from the environment

TEST_F(ApiClientTest, HttpsProxyFromTheEnvironmentIsUsed) {
  // Each spelling is tried alone: every proxy variable is cleared first, then only this name is
  // set.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(name);
    testing::ConnectProxy proxy{testing::ConnectProxy::Mode::tunnel};
    testing::ScopedEnv env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},
                           {"all_proxy", std::nullopt},   {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
    testing::ScopedEnv proxy_env{{name, "http://127.0.0.1:" + std::to_string(proxy.port())}};
    ApiClient c = client();
    ASSERT_EQ(failure(recover(c, RecoverRequest{"ana@example.es"})), "ok");
    EXPECT_EQ(proxy.connect_targets(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(service_->port())}));
  }
}

TEST_F(ApiClientTest, NoProxyBypassesTheProxy) {
  testing::ConnectProxy proxy{testing::ConnectProxy::Mode::tunnel};
  testing::ScopedEnv env{{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                         {"https_proxy", std::nullopt},
                         {"NO_PROXY", "127.0.0.1"},
                         {"no_proxy", std::nullopt}};
  ApiClient c = client();
  ASSERT_TRUE(signup(c, ana()));
  EXPECT_TRUE(proxy.connect_targets().empty());
}

TEST_F(ApiClientTest, RefusedProxyTunnelIsNoNetwork) {
  testing::ConnectProxy proxy{testing::ConnectProxy::Mode::refuse};
  testing::ScopedEnv env{{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                         {"https_proxy", std::nullopt},
                         {"NO_PROXY", std::nullopt},
                         {"no_proxy", std::nullopt}};
  ApiClient c = client();
  auto result = signup(c, ana());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::no_network) << fmt_app_error(result.error());
  EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
}  // namespace velno::api
