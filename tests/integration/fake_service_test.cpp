// The local stand-in itself: its control surface over HTTP, the version gate, and the
// executable a development run starts.
#include "fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "api/client.hpp"
#include "common/json.hpp"
#include "integration/service_support.hpp"

extern char** environ;

namespace velno::fake_service {
namespace {

using api::ApiClient;
using api::Credentials;
using api::HttpBody;
using api::Method;

Credentials ana() { return Credentials{"ana@example.es", Secret{std::string_view{"pw"}}}; }

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.cert_file = testing::trusted_certificates().cert;
    options.key_file = testing::trusted_certificates().key;
    options.control_surface = true;
    service_ = std::move(FakeService::start(options).value());
  }
  ApiClient client() const {
    api::ClientConfig config;
    config.base_url = service_->base_url();
    config.root_pem = testing::test_roots();
    return ApiClient{config};
  }
  long control(Method method, std::string_view path, std::string body = {}, std::string* answer = nullptr) {
    ApiClient c = client();
    std::optional<HttpBody> payload;
    if (!body.empty()) payload = HttpBody{"application/json", Secret{body}};
    auto sent = c.send(method, path, nullptr, std::move(payload));
    if (!sent) return -1;
    if (answer != nullptr) *answer = std::string{sent->body.view()};
    return sent->status;
  }
  std::unique_ptr<FakeService> service_;
};

TEST_F(FakeServiceTest, ControlSurfaceDrivesTheService) {
  ASSERT_EQ(control(Method::post, "/__fake/accounts", R"({"email":"ana@example.es","password":"pw","onboarded":true})"),
            200);
  ApiClient c = client();
  auto tokens = api::login(c, ana());
  ASSERT_TRUE(tokens) << fmt_app_error(tokens.error());
  EXPECT_FALSE(api::fetch_me(c, tokens->access_token)->needs_onboarding);

  ASSERT_EQ(control(Method::post, "/__fake/script", R"({"method":"GET","path":"/v1/me","status":503})"), 200);
  EXPECT_EQ(fmt_app_error(api::fetch_me(c, tokens->access_token).error()),
            "provider unavailable: no se pudo leer la cuenta (HTTP 503)");

  ASSERT_EQ(control(Method::post, "/__fake/expire-access-tokens"), 200);
  EXPECT_EQ(api::fetch_me(c, tokens->access_token).error().kind(), ErrorKind::unauthorized);

  ASSERT_EQ(control(Method::post, "/__fake/revoke-refresh-tokens"), 200);
  EXPECT_EQ(api::refresh_tokens(c, {tokens->refresh_token}).error().kind(), ErrorKind::session_expired);

  std::string listing;
  ASSERT_EQ(control(Method::get, "/__fake/requests", {}, &listing), 200);
  auto parsed = json::parse(listing);
  ASSERT_TRUE(parsed) << listing;
  ASSERT_EQ(parsed->children().size(), 5U) << "control calls are not logged";
  EXPECT_EQ(parsed->children()[0].find("target")->text(), "/v1/auth/login");
  EXPECT_EQ(parsed->children()[2].find("status")->magnitude(), 503U);

  ASSERT_EQ(control(Method::del, "/__fake/requests"), 200);
  EXPECT_TRUE(service_->requests().empty());
  ASSERT_EQ(control(Method::post, "/__fake/reset"), 200);
  EXPECT_EQ(api::login(c, ana()).error().kind(), ErrorKind::auth_failed);
}

TEST_F(FakeServiceTest, UnknownControlCallsAreRefused) {
  EXPECT_EQ(control(Method::post, "/__fake/script", R"({"method":"GET","path":"/v1/me","action":"explode"})"), 400);
  EXPECT_EQ(control(Method::post, "/__fake/nothing"), 404);
  EXPECT_EQ(control(Method::post, "/__fake/accounts", "not json"), 400);
}

TEST(FakeServiceControl, OffUnlessAsked) {
  auto service = testing::start_fake_service(testing::trusted_certificates());
  api::ClientConfig config;
  config.base_url = service->base_url();
  config.root_pem = testing::test_roots();
  ApiClient c{config};
  auto sent = c.send(Method::post, "/__fake/reset", nullptr);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 404);
}

TEST_F(FakeServiceTest, VersionGate) {
  service_->add_account({"ana@example.es", "pw", true, false, true, ""});
  struct Row {
    const char* minimum;
    bool passes;  // the client sends 0.0.2
  };
  const Row rows[] = {{"0.0.3", false}, {"0.0.2", true}, {"0.0.1", true}, {"0.0.10", false}, {"1", false}, {"", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minimum);
    service_->set_min_client_version(row.minimum);
    ApiClient c = client();
    auto tokens = api::login(c, ana());
    if (row.passes) {
      EXPECT_TRUE(tokens);
    } else {
      ASSERT_FALSE(tokens);
      EXPECT_EQ(tokens.error().kind(), ErrorKind::upgrade_required);
    }
  }
}

TEST(FakeServiceExecutable, ServesUntilTerminated) {
  const std::filesystem::path dir = testing::trusted_certificates().cert.parent_path();
  const std::string port_file = (dir / ("port-" + std::to_string(::getpid()))).string();
  std::vector<std::string> args{VELNO_FAKE_SERVICE_EXE,
                                "--cert",
                                testing::trusted_certificates().cert.string(),
                                "--key",
                                testing::trusted_certificates().key.string(),
                                "--port-file",
                                port_file,
                                "--confirm-signups"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  std::string port;
  for (int i = 0; i < 250 && port.empty(); ++i) {  // at most 5 s
    std::ifstream{port_file} >> port;
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_FALSE(port.empty()) << "no port file";
  if (!port.empty()) {
    api::ClientConfig config;
    config.base_url = "https://127.0.0.1:" + port;
    config.root_pem = testing::test_roots();
    ApiClient c{config};
    EXPECT_TRUE(api::signup(c, ana()));
    EXPECT_TRUE(api::login(c, ana())) << "--confirm-signups lets a new account sign in";
  }

  ::kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 250 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the service did not stop on SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove(port_file);
}

}  // namespace
}  // namespace velno::fake_service
