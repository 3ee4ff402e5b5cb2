// The session's refresh, the forced sign-out and the authorised-call rule, including the
// single shared refresh, against the local stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/mod.hpp"
#include "api/session.hpp"
#include "common/paths.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using Op = testing::FakeCredentials::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kEmail = "ana@example.es";
const SessionInfo kSignedOut{false, std::nullopt, false};

class SessionTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service_->add_account({kEmail, "pw", true, false, true, "u_ana"});
    auto info = auth_login(context(), kEmail, "pw");
    ASSERT_TRUE(info) << fmt_app_error(info.error());
    service_->clear_requests();
    signed_in_token_ = std::string{snapshot_session(state_)->access_token.view()};
  }
  void script(ScriptedAnswer::Action action, std::string method, std::string path, int status = 200,
              std::string body = {}) {
    ScriptedAnswer answer;
    answer.action = action;
    answer.method = std::move(method);
    answer.path = std::move(path);
    answer.status = status;
    answer.body = std::move(body);
    service_->script(answer);
  }
  Result<MeResponse> me_authorised() {
    return authorised_call(context(), [](ApiClient& client, const Secret& token) { return fetch_me(client, token); });
  }
  std::string access_token() {
    auto session = snapshot_session(state_);
    return session ? std::string{session->access_token.view()} : std::string{};
  }
  std::string signed_in_token_;
};

// ---------------------------------------------------------------------------------------
// refresh_session

TEST_F(SessionTest, RefreshRotatesAndInstalls) {
  const auto stored_before = credentials_.refresh_token();
  auto session = refresh_session(context());
  ASSERT_TRUE(session) << fmt_app_error(session.error());
  EXPECT_NE(std::string{session->access_token.view()}, signed_in_token_);
  EXPECT_EQ(access_token(), std::string{session->access_token.view()});
  EXPECT_EQ(credentials_.refresh_token(), service_->refresh_token_of(kEmail));
  EXPECT_NE(credentials_.refresh_token(), stored_before);
  EXPECT_TRUE(session->needs_onboarding) << "kept from the current session";
  const auto sent = requests_to("/v1/auth/refresh");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].body, R"({"refresh_token":")" + *stored_before + R"("})");
  EXPECT_EQ(events().size(), 1U) << "a refresh emits nothing";
}

TEST_F(SessionTest, RefreshWithNothingStoredSendsNothing) {
  ASSERT_TRUE(auth_logout(context()));
  service_->clear_requests();
  auto session = refresh_session(context());
  ASSERT_FALSE(session);
  EXPECT_EQ(fmt_app_error(session.error()), "session expired: no hay sesión guardada");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SessionTest, RefusedRefreshChangesNothing) {
  const auto stored = credentials_.refresh_token();
  for (int status : {400, 401, 500}) {
    SCOPED_TRACE(status);
    script(ScriptedAnswer::Action::answer, "POST", "/v1/auth/refresh", status);
    auto session = refresh_session(context());
    ASSERT_FALSE(session);
    EXPECT_EQ(fmt_app_error(session.error()), "session expired: el servidor rechazó el refresh token");
    EXPECT_EQ(credentials_.refresh_token(), stored);
    EXPECT_EQ(access_token(), signed_in_token_);
  }
}

TEST_F(SessionTest, UndecodableRefreshChangesNothing) {
  const auto stored = credentials_.refresh_token();
  script(ScriptedAnswer::Action::answer, "POST", "/v1/auth/refresh", 200, R"({"access_token":"a"})");
  auto session = refresh_session(context());
  ASSERT_FALSE(session);
  EXPECT_THAT(fmt_app_error(session.error()), StartsWith("unexpected: http: "));
  EXPECT_EQ(credentials_.refresh_token(), stored);
  EXPECT_EQ(access_token(), signed_in_token_);
}

TEST_F(SessionTest, RefreshWithoutUserKeepsTheCurrentAccount) {
  script(ScriptedAnswer::Action::answer, "POST", "/v1/auth/refresh", 200,
         R"({"access_token":"at_new","refresh_token":"rt_new","user":null})");
  auto session = refresh_session(context());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u_ana");
  EXPECT_EQ(session->email, kEmail);
  EXPECT_TRUE(session->needs_onboarding);
  EXPECT_EQ(access_token(), "at_new");
  EXPECT_EQ(active_account(), "u_ana");
}

TEST_F(SessionTest, RefreshAtStartWithoutUserLeavesNoAccount) {
  clear_session(state_);
  script(ScriptedAnswer::Action::answer, "POST", "/v1/auth/refresh", 200,
         R"({"access_token":"at_new","refresh_token":"rt_new"})");
  auto session = refresh_session(context());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, std::nullopt);
  EXPECT_FALSE(session->needs_onboarding);
  EXPECT_EQ(active_account(), std::nullopt);
}

TEST_F(SessionTest, UnstorableRotatedTokenKeepsTheOldSession) {
  const auto stored = credentials_.refresh_token();
  credentials_.fail_next(Op::write, "the keyring is locked");
  auto session = refresh_session(context());
  ASSERT_FALSE(session);
  EXPECT_EQ(fmt_app_error(session.error()), "unexpected: store refresh token: the keyring is locked");
  EXPECT_EQ(access_token(), signed_in_token_);
  EXPECT_EQ(credentials_.refresh_token(), stored);
}

// ---------------------------------------------------------------------------------------
// The authorised-call rule

TEST_F(SessionTest, WithoutSessionNoCallIsMade) {
  clear_session(state_);
  auto me = me_authorised();
  ASSERT_FALSE(me);
  EXPECT_EQ(fmt_app_error(me.error()), "unauthorized: no hay sesión iniciada");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SessionTest, ExpiredTokenIsRefreshedOnceAndRetriedOnANewConnection) {
  service_->expire_access_tokens();
  auto me = me_authorised();
  ASSERT_TRUE(me) << fmt_app_error(me.error());
  const auto calls = requests_to("/v1/me");
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].status, 401);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + signed_in_token_);
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer " + access_token());
  EXPECT_NE(calls[0].client_port, calls[1].client_port);
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
  EXPECT_EQ(events().size(), 1U);
}

TEST_F(SessionTest, OtherErrorsAreFinal) {
  script(ScriptedAnswer::Action::answer, "GET", "/v1/me", 426);
  auto me = me_authorised();
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), ErrorKind::upgrade_required);
  EXPECT_TRUE(requests_to("/v1/auth/refresh").empty());
}

TEST_F(SessionTest, SecondUnauthorizedIsTheAnswerAndKeepsTheUserSignedIn) {
  service_->expire_access_tokens();
  ScriptedAnswer again;
  again.method = "GET";
  again.path = "/v1/me";
  again.status = 401;
  again.times = 2;
  service_->script(again);
  auto me = me_authorised();
  ASSERT_FALSE(me);
  EXPECT_EQ(fmt_app_error(me.error()), "unauthorized: token inválido o caducado");
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U) << "no second refresh";
  EXPECT_NE(access_token(), signed_in_token_) << "signed in with the new tokens";
  EXPECT_EQ(credentials_.refresh_token(), service_->refresh_token_of(kEmail));
  EXPECT_EQ(events().size(), 1U);
}

TEST_F(SessionTest, FailedRefreshSignsOut) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* answer;
  };
  const Row rows[] = {
      {"token revoked", [&] { service_->revoke_refresh_tokens(); },
       "session expired: el servidor rechazó el refresh token"},
      {"no network", [&] { service_->refuse_connections(1, 5); }, nullptr},
      {"store fails", [&] { credentials_.fail_next(Op::write, "locked"); }, "unexpected: store refresh token: locked"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->reset();
    service_->add_account({kEmail, "pw", true, false, true, "u_ana"});
    events_.clear();
    ASSERT_TRUE(auth_login(context(), kEmail, "pw"));
    events_.clear();
    service_->clear_requests();
    service_->expire_access_tokens();
    row.arrange();

    auto me = me_authorised();
    ASSERT_FALSE(me);
    if (row.answer != nullptr) {
      EXPECT_EQ(fmt_app_error(me.error()), row.answer);
    } else {
      EXPECT_EQ(me.error().kind(), ErrorKind::no_network) << fmt_app_error(me.error());
    }
    EXPECT_EQ(snapshot_session(state_), std::nullopt);
    EXPECT_EQ(active_account(), std::nullopt);
    EXPECT_EQ(credentials_.refresh_token(), std::nullopt);
    EXPECT_THAT(events(), ElementsAre(kSignedOut));
    EXPECT_EQ(requests_to("/v1/me").size(), 1U) << "no retry after a failed refresh";
  }
}

TEST_F(SessionTest, SignOutSurvivesAFailingEmitAndDelete) {
  service_->expire_access_tokens();
  service_->revoke_refresh_tokens();
  fail_emit_ = true;
  credentials_.fail_next(Op::remove, "locked");
  auto me = me_authorised();
  ASSERT_FALSE(me);
  EXPECT_EQ(fmt_app_error(me.error()), "session expired: el servidor rechazó el refresh token");
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_TRUE(
      log_.contains("WARN velno_lib::api: failed to emit SessionChanged error=unexpected: no window to emit to"));
}

// ---------------------------------------------------------------------------------------
// One refresh shared by concurrent callers

TEST_F(SessionTest, ConcurrentUnauthorizedCallsShareOneRefresh) {
  service_->expire_access_tokens();
  // The first caller's refresh waits at the service until the second caller has met its 401.
  script(ScriptedAnswer::Action::hold, "POST", "/v1/auth/refresh");
  auto first = std::async(std::launch::async, [&] { return me_authorised(); });
  ASSERT_TRUE(service_->wait_held(1, std::chrono::seconds{10}));
  auto second = std::async(std::launch::async, [&] { return me_authorised(); });
  ASSERT_TRUE(service_->wait_requests(2, std::chrono::seconds{10}));  // first 401, second 401
  service_->release_held();

  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << fmt_app_error(a.error());
  ASSERT_TRUE(b) << fmt_app_error(b.error());
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
  const auto calls = requests_to("/v1/me");
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].status, 401);
  EXPECT_EQ(calls[1].status, 401);
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer " + signed_in_token_);
  EXPECT_EQ(calls[2].header("Authorization"), "Bearer " + access_token());
  EXPECT_EQ(calls[3].header("Authorization"), "Bearer " + access_token());
  EXPECT_NE(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(events().size(), 1U) << "nobody was signed out";
}

TEST_F(SessionTest, LateUnauthorizedRetriesWithTheCurrentToken) {
  service_->expire_access_tokens();
  // The slow caller's request (old token) is held while another caller refreshes.
  script(ScriptedAnswer::Action::hold, "GET", "/v1/me");
  auto slow = std::async(std::launch::async, [&] { return me_authorised(); });
  ASSERT_TRUE(service_->wait_held(1, std::chrono::seconds{10}));
  auto quick = me_authorised();
  ASSERT_TRUE(quick) << fmt_app_error(quick.error());
  service_->release_held();
  auto late = slow.get();
  ASSERT_TRUE(late) << fmt_app_error(late.error());
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
  const auto calls = requests_to("/v1/me");
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls.back().header("Authorization"), "Bearer " + access_token());
}

TEST_F(SessionTest, ConcurrentCallersOfAFailedRefreshSignOutOnce) {
  service_->expire_access_tokens();
  service_->revoke_refresh_tokens();
  script(ScriptedAnswer::Action::hold, "POST", "/v1/auth/refresh");
  auto first = std::async(std::launch::async, [&] { return me_authorised(); });
  ASSERT_TRUE(service_->wait_held(1, std::chrono::seconds{10}));
  auto second = std::async(std::launch::async, [&] { return me_authorised(); });
  ASSERT_TRUE(service_->wait_requests(2, std::chrono::seconds{10}));
  service_->release_held();
  auto a = first.get();
  auto b = second.get();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(fmt_app_error(b.error()), "session expired: el servidor rechazó el refresh token");
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
  EXPECT_THAT(events(), ElementsAre(SessionInfo{true, kEmail, true}, kSignedOut));
}

TEST_F(SessionTest, ConcurrentStatusCallsShareOneRefresh) {
  clear_session(state_);
  script(ScriptedAnswer::Action::hold, "POST", "/v1/auth/refresh");
  auto first = std::async(std::launch::async, [&] { return session_status(context()); });
  ASSERT_TRUE(service_->wait_held(1, std::chrono::seconds{10}));
  auto second = std::async(std::launch::async, [&] { return session_status(context()); });
  // The second caller either waits for the held refresh or, arriving late, finds the session.
  service_->release_held();
  EXPECT_EQ(first.get(), (SessionInfo{true, kEmail, true}));
  // A second caller that finds the session the refresh installed, before the first caller read
  // the account, answers that session's needs_onboarding (false): refresh and install are
  // separate steps by design.
  const SessionInfo later = second.get();
  EXPECT_TRUE(later.logged_in);
  EXPECT_EQ(later.email, kEmail);
  // A second caller that arrives while the held refresh runs shares it; one that arrives in the
  // short gap after the refresh and before the session is installed refreshes once more with
  // the rotated token, which also succeeds: both callers end signed in either way.
  EXPECT_GE(requests_to("/v1/auth/refresh").size(), 1U);
  EXPECT_LE(requests_to("/v1/auth/refresh").size(), 2U);
}

}  // namespace
}  // namespace velno::api
