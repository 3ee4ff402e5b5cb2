// The account commands as the pages call them, through the dispatcher, against the local
// stand-in: the JSON answers and the "session-changed" events the window host receives.
#include "api/account_commands.hpp"

#include <gtest/gtest.h>

#include "api/session.hpp"
#include "common/paths.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using testing::make_call;
using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;
using Emitted = testing::FakeWindowHost::Emitted;

constexpr const char* kEmail = "ana@example.es";

class AccountCommandDispatch : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    f_.app.make_client = factory();
    f_.state.manage(session_);
    register_account_commands(dispatcher_);
  }

  // Dispatches one command and then drains the runtime. This way, commands that answer from a
  // runtime task have answered before the recorded answers are read.
  std::vector<Answer> call(std::string name, std::string_view args = "{}") {
    std::shared_ptr<RecordingResponder> responder;
    commands::dispatch_or_answer_not_found(dispatcher_, make_call(std::move(name), args, responder));
    f_.runtime.run_until_idle();
    return responder->answers();
  }
  // Builds the expected record of one emitted event, so that the name and the payload are compared
  // together.
  static Emitted session_changed(std::string payload) {
    return Emitted{std::string{events::kSessionChanged}, std::move(payload)};
  }

  // Declared before dispatcher_, which is built from f_.app. Members initialise in declaration
  // order, so swapping them would hand the dispatcher an unbuilt app.
  testing::AppFixture f_;
  // Shared on purpose: SetUp puts it in the app state, and the test clears it directly to act out
  // a restart.
  std::shared_ptr<SessionState> session_ = std::make_shared<SessionState>();
  commands::Dispatcher dispatcher_{f_.app};
};

TEST_F(AccountCommandDispatch, SignUpSignInOnboardRebuildAndSignOut) {
  const std::string credentials = R"({"email":"ana@example.es","password":"clave con espacios "})";
  EXPECT_EQ(call("auth_signup", credentials), (std::vector<Answer>{{true, "null"}}));
  service_->confirm_account(kEmail);

  EXPECT_EQ(call("auth_login", credentials),
            (std::vector<Answer>{{true, R"({"logged_in":true,"email":"ana@example.es","needs_onboarding":true})"}}));
  // Kept to show later that rebuilding the session replaced this token.
  const auto stored = f_.credentials.refresh_token();
  EXPECT_EQ(stored, service_->refresh_token_of(kEmail));
  EXPECT_TRUE(active_account().has_value());

  EXPECT_EQ(call("auth_complete_onboarding"), (std::vector<Answer>{{true, "null"}}));

  // As after a restart: nothing in memory, the refresh token in the store.
  clear_session(*session_);
  EXPECT_EQ(call("session_status"),
            (std::vector<Answer>{{true, R"({"logged_in":true,"email":"ana@example.es","needs_onboarding":false})"}}));
  EXPECT_NE(f_.credentials.refresh_token(), stored) << "the refresh rotated the stored token";
  EXPECT_EQ(f_.credentials.refresh_token(), service_->refresh_token_of(kEmail));

  // Signing out removes the refresh token from the store, and the next status reports no e-mail.
  EXPECT_EQ(call("auth_logout"), (std::vector<Answer>{{true, "null"}}));
  EXPECT_EQ(f_.credentials.refresh_token(), std::nullopt);
  EXPECT_EQ(call("session_status"),
            (std::vector<Answer>{{true, R"({"logged_in":false,"email":null,"needs_onboarding":false})"}}));

  // Exactly three events: login, onboarding and logout, in that order.
  EXPECT_EQ(f_.windows.emitted(),
            (std::vector<Emitted>{
                session_changed(R"({"logged_in":true,"email":"ana@example.es","needs_onboarding":true})"),
                session_changed(R"({"logged_in":true,"email":"ana@example.es","needs_onboarding":false})"),
                session_changed(R"({"logged_in":false,"email":null,"needs_onboarding":false})"),
            }))
      << "session_status emits nothing, also when it rebuilds the session";
}

TEST_F(AccountCommandDispatch, ServiceRefusalsReachThePageAsErrorPayloads) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* payload;
  };
  // The account already exists with another password. A login with "otra" fails, and a second
  // sign-up gets HTTP 409.
  service_->add_account({kEmail, "clave", true, false, true, "u_ana"});
  const Case cases[] = {
      {"wrong password", "auth_login", R"({"email":"ana@example.es","password":"otra"})",
       R"({"kind":"auth_failed","message":"authentication failed: credenciales inválidas"})"},
      {"sign-up of an existing account", "auth_signup", R"({"email":"ana@example.es","password":"x"})",
       R"({"kind":"auth_failed","message":"authentication failed: el servidor respondió HTTP 409"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args), (std::vector<Answer>{{false, c.payload}}));
  }
  // With a minimum version above this client's, the login is refused as upgrade_required rather
  // than auth_failed.
  service_->set_min_client_version("9.0.0");
  EXPECT_EQ(
      call("auth_login", R"({"email":"ana@example.es","password":"clave"})"),
      (std::vector<Answer>{{false, R"({"kind":"upgrade_required","message":"client too old: upgrade required"})"}}));
  // No refusal above emitted an event or left a refresh token behind.
  EXPECT_TRUE(f_.windows.emitted().empty());
  EXPECT_EQ(f_.credentials.refresh_token(), std::nullopt);
}

}  // namespace
}  // namespace velno::api
