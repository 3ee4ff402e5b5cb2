// The account commands against the local stand-in, with a fake credential store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/mod.hpp"
#include "common/paths.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using Op = testing::FakeCredentials::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kEmail = "ana@example.es";
constexpr const char* kPassword = "secreto";

// Fixture helpers over the service: one registers the account with a chosen onboarding state and
// with or without a user object in the login answer, and sign_in logs in through the real command,
// returning an empty SessionInfo after a non-fatal failure.
class AccountCommandsTest : public testing::ServiceTest {
 protected:
  void add_ana(bool onboarded = false, bool with_user = true) {
    service_->add_account({kEmail, kPassword, true, onboarded, with_user, "u_ana"});
  }
  SessionInfo sign_in() {
    auto info = auth_login(context(), kEmail, kPassword);
    EXPECT_TRUE(info) << fmt_app_error(info.error());
    return info ? *info : SessionInfo{};
  }
  // Makes the service answer this method and path with just the given status, for the given number
  // of requests.
  void script_status(std::string method, std::string path, int status, int times = 1) {
    ScriptedAnswer answer;
    answer.method = std::move(method);
    answer.path = std::move(path);
    answer.status = status;
    answer.times = times;
    service_->script(answer);
  }
  // An empty string when the request had no Authorization header.
  std::string bearer_of(const fake_service::RecordedRequest& r) { return r.header("Authorization").value_or(""); }
};

// What every signed-out answer and sign-out event is compared against.
const SessionInfo kSignedOut{false, std::nullopt, false};

// ---------------------------------------------------------------------------------------
// auth_login

TEST_F(AccountCommandsTest, LoginStoresInstallsEmitsAndAnswers) {
  add_ana();
  const SessionInfo info = sign_in();
  // The account is not yet onboarded, so the third field is true; for an onboarded account the
  // same login answers false.
  EXPECT_EQ(info, (SessionInfo{true, kEmail, true}));
  // The store holds the refresh token the service currently has for the account.
  EXPECT_EQ(credentials_.refresh_token(), service_->refresh_token_of(kEmail));
  EXPECT_EQ(active_account(), "u_ana");
  // Exactly one event, equal to the answer.
  EXPECT_THAT(events(), ElementsAre(SessionInfo{true, kEmail, true}));
  auto session = snapshot_session(state_);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u_ana");
  // Sign-in and the account read each came on their own connection.
  const auto requests = service_->requests();
  // Two requests, sign-in and account read; no refresh follows the login.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_NE(requests[0].client_port, requests[1].client_port);
  // The account read uses the access token now kept in the session state.
  EXPECT_EQ(bearer_of(requests[1]), "Bearer " + std::string{session->access_token.view()});
}

TEST_F(AccountCommandsTest, LoginWithoutUserObjectSetsNoAccount) {
  // Without a user object in the login answer no user id is known, so no account is set and
  // user-scoped storage has nothing to resolve.
  add_ana(false, false);
  const SessionInfo info = sign_in();
  EXPECT_EQ(info, (SessionInfo{true, std::nullopt, true}));
  EXPECT_EQ(active_account(), std::nullopt);
  EXPECT_THAT(user_storage_dir().error().detail(), "no active account for user-scoped local storage");
}

// A refused password, and a store write that fails after the service accepted the login, must both
// leave no session, account, stored token or event.
TEST_F(AccountCommandsTest, LoginFailuresChangeNothing) {
  add_ana();
  auto refused = auth_login(context(), kEmail, "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()), "authentication failed: credenciales inválidas");

  // Only the next write fails, and that write is the refresh-token store during this login.
  credentials_.fail_next(Op::write, "the keyring is locked");
  auto unstored = auth_login(context(), kEmail, kPassword);
  ASSERT_FALSE(unstored);
  EXPECT_EQ(fmt_app_error(unstored.error()), "unexpected: store refresh token: the keyring is locked");

  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(active_account(), std::nullopt);
  EXPECT_EQ(credentials_.refresh_token(), std::nullopt);
  EXPECT_THAT(events(), IsEmpty());
  // The token is stored before the account is read, so a failed store also stops the read.
  EXPECT_TRUE(requests_to("/v1/me").empty()) << "no account read after a failed store";
}

TEST_F(AccountCommandsTest, LoginWhoseAccountReadFailsGoesOn) {
  add_ana();
  // A failed account read after login does not fail the login: it answers signed in with the third
  // field false and logs a warning with the mapped error text.
  for (int status : {401, 426, 500}) {
    SCOPED_TRACE(status);
    // Cleared per status, so contains() only sees this iteration's warning.
    log_.clear();
    // Scripted for one request only, so just this login's account read fails.
    script_status("GET", "/v1/me", status);
    EXPECT_EQ(sign_in(), (SessionInfo{true, kEmail, false}));
    const std::string expected = status == 401   ? "unauthorized: token inválido o caducado"
                                 : status == 426 ? "client too old: upgrade required"
                                                 : "provider unavailable: no se pudo leer la cuenta (HTTP 500)";
    EXPECT_TRUE(log_.contains("WARN velno_lib::api: no se pudo leer /v1/me tras login error=" + expected))
        << ::testing::PrintToString(log_.lines());
  }
  // Even a 401 on the account read does not make login try a refresh.
  EXPECT_TRUE(requests_to("/v1/auth/refresh").empty()) << "no refresh after login";
}

TEST_F(AccountCommandsTest, LoginWithATokenTooLongForTheStoreFails) {
  ScriptedAnswer answer;
  answer.method = "POST";
  answer.path = "/v1/auth/login";
  // The refresh token is 1281 characters, more than the store takes, so login fails as unexpected
  // with nothing set up.
  answer.body = R"({"access_token":"a","refresh_token":")" + std::string(1281, 'r') + R"("})";
  service_->script(answer);
  auto result = auth_login(context(), kEmail, kPassword);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::unexpected);
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(AccountCommandsTest, LoginReplacesAnotherAccount) {
  add_ana();
  service_->add_account({"bea@example.es", "otra", true, true, true, "u_bea"});
  sign_in();
  auto info = auth_login(context(), "bea@example.es", "otra");
  ASSERT_TRUE(info);
  // Signing into a second, onboarded account replaces the first: the active account switches, and
  // the third field is false.
  EXPECT_EQ(*info, (SessionInfo{true, "bea@example.es", false}));
  EXPECT_EQ(active_account(), "u_bea");
}

// ---------------------------------------------------------------------------------------
// auth_signup, auth_recover

TEST_F(AccountCommandsTest, SignupThenConfirmThenLogin) {
  // Signup creates an unconfirmed account without signing in, so there is no session and nothing
  // is stored.
  ASSERT_TRUE(auth_signup(context(), "nueva@example.es", "pw"));
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(credentials_.refresh_token(), std::nullopt);
  auto unconfirmed = auth_login(context(), "nueva@example.es", "pw");
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(fmt_app_error(unconfirmed.error()), "authentication failed: debes confirmar tu correo antes de entrar");
  auto again = auth_signup(context(), "nueva@example.es", "pw");
  ASSERT_FALSE(again);
  // A second signup for the same email gets HTTP 409 and is reported as an authentication failure.
  EXPECT_EQ(fmt_app_error(again.error()), "authentication failed: el servidor respondió HTTP 409");
  // Once the account is confirmed, login succeeds and recovery is accepted.
  service_->confirm_account("nueva@example.es");
  EXPECT_TRUE(auth_login(context(), "nueva@example.es", "pw"));
  EXPECT_TRUE(auth_recover(context(), "nueva@example.es"));
}

// ---------------------------------------------------------------------------------------
// auth_logout

TEST_F(AccountCommandsTest, LogoutDeletesClearsAndEmits) {
  add_ana();
  sign_in();
  ASSERT_TRUE(auth_logout(context()));
  EXPECT_EQ(credentials_.refresh_token(), std::nullopt);
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(active_account(), std::nullopt);
  EXPECT_EQ(events().back(), kSignedOut);
  // No logout request is sent: the stored token is deleted, the session state is cleared and
  // signed out is emitted.
  EXPECT_EQ(requests_to("/v1/auth/logout").size(), 0U);

  // Also with no session in memory and nothing stored.
  ASSERT_TRUE(auth_logout(context()));
  // Three events: login, the first logout and this one. A logout with nothing to clear still
  // succeeds and emits signed out.
  EXPECT_EQ(events().size(), 3U);
  EXPECT_EQ(events().back(), kSignedOut);
}

TEST_F(AccountCommandsTest, LogoutWhoseDeleteFailsKeepsTheUserSignedIn) {
  add_ana();
  sign_in();
  // The stored token is deleted first. When that fails, the session in memory, the active account
  // and the event list stay as they were.
  credentials_.fail_next(Op::remove, "the keyring is locked");
  auto result = auth_logout(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_app_error(result.error()), "unexpected: delete refresh token: the keyring is locked");
  EXPECT_NE(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(active_account(), "u_ana");
  EXPECT_EQ(events().size(), 1U);

  // A store operation that throws is reported as a panicked credential task, again without signing
  // out.
  credentials_.throw_next(Op::remove);
  auto panicked = auth_logout(context());
  ASSERT_FALSE(panicked);
  EXPECT_EQ(fmt_app_error(panicked.error()), "unexpected: wait for credential task: credential task panicked");
  EXPECT_NE(snapshot_session(state_), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// session_status

TEST_F(AccountCommandsTest, StatusWithASessionAnswersWithoutTheNetwork) {
  add_ana();
  sign_in();
  service_->clear_requests();
  // Any network call would now fail, so the answer must come from memory; the store is not read
  // either.
  service_->refuse_connections(0, 100);
  const auto ops_before = credentials_.ops().size();
  EXPECT_EQ(session_status(context()), (SessionInfo{true, kEmail, true}));
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(credentials_.ops().size(), ops_before);
  EXPECT_EQ(events().size(), 1U);
}

TEST_F(AccountCommandsTest, StatusRebuildsTheSessionFromTheStoredToken) {
  add_ana(true);
  sign_in();
  const auto stored = credentials_.refresh_token();
  clear_session(state_);  // as after a restart: the store still holds the token
  const auto events_before = events().size();

  // The rebuild refreshes with the stored token and reads the account. The account is onboarded,
  // so the third field is false, and the refresh token the service rotated replaces the stored
  // one.
  EXPECT_EQ(session_status(context()), (SessionInfo{true, kEmail, false}));
  EXPECT_EQ(active_account(), "u_ana");
  EXPECT_NE(credentials_.refresh_token(), stored) << "the rotated token replaces the stored one";
  EXPECT_EQ(credentials_.refresh_token(), service_->refresh_token_of(kEmail));
  EXPECT_EQ(events().size(), events_before) << "session_status emits nothing";
}

TEST_F(AccountCommandsTest, StatusWithoutAUsableTokenAnswersSignedOut) {
  // With nothing stored, nothing is sent.
  EXPECT_EQ(session_status(context()), kSignedOut);
  EXPECT_TRUE(service_->requests().empty()) << "nothing stored: nothing sent";

  // The service refuses an unknown stored token: the answer is signed out, the token is not
  // deleted, and nothing is emitted or logged.
  credentials_.set_refresh_token("rt_unknown");
  log_.clear();
  EXPECT_EQ(session_status(context()), kSignedOut);
  EXPECT_EQ(credentials_.refresh_token(), "rt_unknown") << "the stored token stays";
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(log_.lines(), IsEmpty());

  // A store read that throws also answers signed out rather than an error.
  credentials_.throw_next(Op::read);
  EXPECT_EQ(session_status(context()), kSignedOut);
}

// The refresh succeeds but the account read fails: the rebuilt session is kept with the email and
// the third field false, and the failure is logged as a warning.
TEST_F(AccountCommandsTest, StatusWhoseAccountReadFailsKeepsTheRefreshedSession) {
  add_ana();
  sign_in();
  clear_session(state_);
  script_status("GET", "/v1/me", 500);
  EXPECT_EQ(session_status(context()), (SessionInfo{true, kEmail, false}));
  EXPECT_TRUE(log_.contains(
      "WARN velno_lib::api: no se pudo leer /v1/me al reconstruir sesión error=provider unavailable: no se pudo "
      "leer la cuenta (HTTP 500)"));
  EXPECT_EQ(session_info(snapshot_session(state_)), (SessionInfo{true, kEmail, false}));
}

// ---------------------------------------------------------------------------------------
// A start with a stored session: the main page's first calls race its session_status

class StoredSessionStartTest : public AccountCommandsTest {
 protected:
  // Signed in by an earlier process: only the stored refresh token is left.
  void SetUp() override {
    // The fixture's state_ keeps the session of the earlier sign-in; fresh_ is the new process's
    // empty state, and the stored refresh token is all that links them.
    AccountCommandsTest::SetUp();
    add_ana(true);
    sign_in();
    service_->clear_requests();
    fresh_ = std::make_unique<SessionState>();
  }
  // The new process's context: its own empty session state, the same store and service.
  SessionContext started() {
    SessionContext ctx = context();
    // The same store, client factory and event sink as the fixture; only the session state
    // differs.
    return SessionContext{*fresh_, ctx.credentials, ctx.make_client, ctx.emit};
  }
  // Method and target of every request, in the order received.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : service_->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::unique_ptr<SessionState> fresh_;
};

// A history call with no session in memory first rebuilds it from the stored token: refresh,
// account read, then the call itself, in that order.
TEST_F(StoredSessionStartTest, AnAuthorisedCallBeforeTheStatusRebuildsTheStoredSessionFirst) {
  const auto events_before = events().size();
  auto page = history_list(started(), 5, std::nullopt, std::nullopt);
  ASSERT_TRUE(page) << fmt_app_error(page.error());
  EXPECT_EQ(*page, R"({"items":[],"next_before":null})");
  EXPECT_THAT(targets(), ElementsAre("POST /v1/auth/refresh", "GET /v1/me", "GET /v1/history?limit=5"));
  EXPECT_EQ(active_account(), "u_ana");

  // The page's session_status, arriving after, finds the rebuilt session in memory.
  service_->clear_requests();
  // The rebuilt session now answers status from memory, with no request and no event.
  EXPECT_EQ(session_status(started()), (SessionInfo{true, kEmail, false}));
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_EQ(events().size(), events_before) << "the rebuild emits nothing";
}

// The refresh is held at the service until release_held, so the list call's rebuild is still in
// progress while the stats call and session_status start. All three must finish on one refresh and
// one account read.
TEST_F(StoredSessionStartTest, CallsAndStatusArrivingTogetherShareOneRebuild) {
  ScriptedAnswer hold;
  hold.action = ScriptedAnswer::Action::hold;
  hold.method = "POST";
  hold.path = "/v1/auth/refresh";
  service_->script(hold);
  auto list = std::async(std::launch::async, [&] { return history_list(started(), 5, std::nullopt, std::nullopt); });
  // Ensures the list call's refresh has reached the service before the other two calls start.
  ASSERT_TRUE(service_->wait_held(1, std::chrono::seconds{10}));
  auto stats = std::async(std::launch::async, [&] { return history_stats(started(), "Europe/Madrid"); });
  auto status = std::async(std::launch::async, [&] { return session_status(started()); });
  std::this_thread::sleep_for(std::chrono::milliseconds{200});  // the others reach their wait (or not: same outcome)
  service_->release_held();
  EXPECT_TRUE(list.get());
  EXPECT_TRUE(stats.get());
  EXPECT_EQ(status.get(), (SessionInfo{true, kEmail, false}));
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U) << "one refresh";
  EXPECT_EQ(requests_to("/v1/me").size(), 1U) << "one account read";
}

// After the start has settled as signed out, a later call neither reads the store again nor sends
// anything, even when a token has since appeared there; it fails as unauthorized.
TEST_F(StoredSessionStartTest, OnceTheStartIsSettledACallWithoutSessionReadsNothingAndSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(SessionContext)> settle;
  };
  const Case cases[] = {
      {"the rebuild found nothing stored",
       [&](SessionContext ctx) {
         EXPECT_TRUE(delete_stored_refresh_token(credentials_));
         EXPECT_EQ(session_status(ctx), kSignedOut);
         credentials_.set_refresh_token("rt_stored_later");
       }},
      {"the service refused the stored token",
       [&](SessionContext ctx) {
         credentials_.set_refresh_token("rt_unknown");
         EXPECT_EQ(session_status(ctx), kSignedOut);
       }},
      {"the page signed out",
       [&](SessionContext ctx) {
         EXPECT_TRUE(session_status(ctx).logged_in);
         EXPECT_TRUE(auth_logout(ctx));
         credentials_.set_refresh_token("rt_stored_later");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case signs in again through the fixture state to put a valid token in the store, then
    // starts from an empty session state.
    sign_in();
    fresh_ = std::make_unique<SessionState>();
    c.settle(started());
    service_->clear_requests();
    const auto ops_before = credentials_.ops().size();
    auto page = history_list(started(), 5, std::nullopt, std::nullopt);
    ASSERT_FALSE(page);
    EXPECT_EQ(fmt_app_error(page.error()), "unauthorized: no hay sesión iniciada");
    EXPECT_THAT(targets(), IsEmpty());
    // The store is not touched at all once the start has settled.
    EXPECT_EQ(credentials_.ops().size(), ops_before) << "the store is not read again";
  }
}

TEST_F(StoredSessionStartTest, AStartWithNothingStoredAnswersUnauthorizedWithoutSending) {
  // With nothing stored, the call fails before any request, and status then answers signed out.
  ASSERT_TRUE(delete_stored_refresh_token(credentials_));
  auto page = history_list(started(), 5, std::nullopt, std::nullopt);
  ASSERT_FALSE(page);
  EXPECT_EQ(fmt_app_error(page.error()), "unauthorized: no hay sesión iniciada");
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_EQ(session_status(started()), kSignedOut);
}

// ---------------------------------------------------------------------------------------
// auth_complete_onboarding

TEST_F(AccountCommandsTest, OnboardingWithoutSessionIsUnauthorized) {
  // Without a session, onboarding fails as unauthorized before sending anything.
  auto result = auth_complete_onboarding(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_app_error(result.error()), "unauthorized: no hay sesión iniciada");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(AccountCommandsTest, OnboardingCompletes) {
  add_ana();
  sign_in();
  // Completing onboarding turns the third field false, both in memory and in the emitted event.
  ASSERT_TRUE(auth_complete_onboarding(context()));
  EXPECT_EQ(events().back(), (SessionInfo{true, kEmail, false}));
  EXPECT_EQ(session_info(snapshot_session(state_)), (SessionInfo{true, kEmail, false}));
  // The only account read is the one from login.
  EXPECT_EQ(requests_to("/v1/me").size(), 1U) << "the account is not read again";
}

TEST_F(AccountCommandsTest, OnboardingFailureChangesNothing) {
  add_ana();
  sign_in();
  // A failed onboarding request leaves the third field true and emits nothing.
  script_status("POST", "/v1/onboarding/complete", 500);
  auto result = auth_complete_onboarding(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_app_error(result.error()), "provider unavailable: no se pudo marcar el onboarding (HTTP 500)");
  EXPECT_EQ(session_info(snapshot_session(state_)), (SessionInfo{true, kEmail, true}));
  EXPECT_EQ(events().size(), 1U);
}

// Sign-out happens while the onboarding request is held at the service. The request still
// succeeds, but the session stays cleared and no onboarding event follows, so the only events are
// login and sign-out.
TEST_F(AccountCommandsTest, OnboardingAfterSignOutDuringTheRequestEmitsNothing) {
  add_ana();
  sign_in();
  ScriptedAnswer hold;
  hold.method = "POST";
  hold.path = "/v1/onboarding/complete";
  hold.action = ScriptedAnswer::Action::hold;
  service_->script(hold);
  // Starts as a failure, so a thread that never assigns a result fails the check.
  Result<void> result = fail(AppError::unexpected("not run"));
  std::thread onboarding{[&] { result = auth_complete_onboarding(context()); }};
  ASSERT_TRUE(service_->wait_held(1, std::chrono::seconds{10}));
  ASSERT_TRUE(auth_logout(context()));
  service_->release_held();
  onboarding.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(events().back(), kSignedOut);
  EXPECT_EQ(events().size(), 2U);
}

}  // namespace
}  // namespace velno::api
