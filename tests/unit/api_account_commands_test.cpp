/*
 * Tests that the account commands answer through the dispatcher without touching the network, the
 * credential store or the windows when they can't go on. Each test dispatches a named command with
 * JSON arguments, runs the fixture runtime until idle and compares the recorded answers. Alongside
 * the answers it checks three side channels: clients made, credential operations and emitted
 * window events. SetUp manages a shared SessionState and registers the commands before any call.
 * The active account is a process-wide value, so it is cleared both before and after every test.
 */
#include "api/account_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/session.hpp"
#include "common/paths.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/recording_responder.hpp"

namespace velno::api {
namespace {

using testing::make_call;
using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;
using Emitted = testing::FakeWindowHost::Emitted;
using Op = testing::FakeCredentials::Op;

constexpr const char* kSignedOutJson = R"({"logged_in":false,"email":null,"needs_onboarding":false})";

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The active account outlives a single test, so it is reset here and in TearDown to keep one
    // test's sign-in from leaking into the next.
    set_active_account(std::nullopt);
    // Commands look up the SessionState through the fixture; the bare-fixture test shows every
    // command answering an error when this step is skipped.
    f_.state.manage(state_);
    register_account_commands(dispatcher_);
  }
  void TearDown() override { set_active_account(std::nullopt); }

  // Dispatches one call and returns what the responder recorded. The responder is read only after
  // the runtime has run to idle, so answers sent from work the command queued are included.
  std::vector<Answer> call(std::string name, std::string_view args = "{}") {
    std::shared_ptr<RecordingResponder> responder;
    commands::dispatch_or_answer_not_found(dispatcher_, make_call(std::move(name), args, responder));
    f_.runtime.run_until_idle();
    return responder->answers();
  }

  // Installs a session straight into memory, touching neither the service nor the credential
  // store. Its user_id "u_1" is the active account that the failed-logout test expects to survive.
  void sign_in_locally(std::optional<std::string> email, bool needs_onboarding) {
    Session session;
    session.access_token = Secret{std::string_view{"at_1"}};
    session.user_id = "u_1";
    session.email = std::move(email);
    session.needs_onboarding = needs_onboarding;
    replace_session(*state_, std::move(session));
  }

  // Declaration order matters: dispatcher_ is built from f_.app, so f_ must be constructed first.
  testing::AppFixture f_;
  std::shared_ptr<SessionState> state_ = std::make_shared<SessionState>();
  commands::Dispatcher dispatcher_{f_.app};
};

// Argument decoding errors are answered as a JSON string naming the key and the command, before
// any client, store access or event happens.
TEST_F(AccountCommandsTest, UnreadableArgumentsAreAnsweredByTheCommandLayerAlone) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"login without email", "auth_login", R"({"password":"pw"})",
       "invalid args `email` for command `auth_login`: missing required key email"},
      {"login with a numeric password", "auth_login", R"({"email":"a@x.es","password":5})",
       "invalid args `password` for command `auth_login`: invalid type: integer `5`, expected a string"},
      {"signup without password", "auth_signup", R"({"email":"a@x.es"})",
       "invalid args `password` for command `auth_signup`: missing required key password"},
      {"recover with a null email", "auth_recover", R"({"email":null})",
       "invalid args `email` for command `auth_recover`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the expected text in quotes to form the JSON string the layer answers. The texts hold
    // backticks but no quotes or backslashes, so no escaping is needed.
    std::string quoted = "\"";
    (quoted += c.text) += "\"";
    EXPECT_EQ(call(c.command, c.args), (std::vector<Answer>{{false, quoted}}));
  }
  EXPECT_EQ(f_.clients_made.load(), 0) << "nothing was sent";
  EXPECT_TRUE(f_.credentials.ops().empty());
  EXPECT_TRUE(f_.windows.emitted().empty());
}

// Uses a second fixture whose state is never managed. Every command, session_status included,
// fails with the layer's text even though the arguments are valid.
TEST_F(AccountCommandsTest, WithoutTheSessionStateEveryCommandAnswersTheLayersText) {
  testing::AppFixture bare;
  commands::Dispatcher dispatcher{bare.app};
  register_account_commands(dispatcher);
  for (const char* command :
       {"auth_signup", "auth_login", "auth_recover", "auth_logout", "auth_complete_onboarding", "session_status"}) {
    SCOPED_TRACE(command);
    std::shared_ptr<RecordingResponder> responder;
    commands::dispatch_or_answer_not_found(dispatcher,
                                           make_call(command, R"({"email":"a@x.es","password":"pw"})", responder));
    bare.runtime.run_until_idle();
    EXPECT_EQ(responder->answers(),
              (std::vector<Answer>{{false, "\"state not managed for command `" + std::string{command} + "`\""}}));
  }
  EXPECT_EQ(bare.clients_made.load(), 0);
  EXPECT_TRUE(bare.credentials.ops().empty());
}

// session_status reports only the in-memory session; an absent email becomes JSON null rather than
// being omitted.
TEST_F(AccountCommandsTest, SessionStatusAnswersTheSessionInMemoryWithoutTheServiceOrTheStore) {
  sign_in_locally("ana@x.es", true);
  EXPECT_EQ(call("session_status"),
            (std::vector<Answer>{{true, R"({"logged_in":true,"email":"ana@x.es","needs_onboarding":true})"}}));
  sign_in_locally(std::nullopt, false);
  EXPECT_EQ(call("session_status"),
            (std::vector<Answer>{{true, R"({"logged_in":true,"email":null,"needs_onboarding":false})"}}));
  EXPECT_EQ(f_.clients_made.load(), 0);
  EXPECT_TRUE(f_.credentials.ops().empty());
  EXPECT_TRUE(f_.windows.emitted().empty()) << "session_status never emits";
}

// With no session and no stored token it answers signed out without creating a client. With a
// refresh token it makes exactly one client to try a refresh; the unreachable service still yields
// a successful signed-out answer, and the token is left in the store.
TEST_F(AccountCommandsTest, SessionStatusThatCannotRebuildAnswersSignedOutAndKeepsTheStoredToken) {
  EXPECT_EQ(call("session_status"), (std::vector<Answer>{{true, kSignedOutJson}}));
  EXPECT_EQ(f_.clients_made.load(), 0) << "nothing stored: nothing sent";

  f_.credentials.set_refresh_token("rt_1");
  EXPECT_EQ(call("session_status"), (std::vector<Answer>{{true, kSignedOutJson}}))
      << "the unreachable service is not an error of this command";
  EXPECT_EQ(f_.clients_made.load(), 1) << "the refresh was tried";
  EXPECT_EQ(f_.credentials.refresh_token(), "rt_1");
  EXPECT_TRUE(f_.windows.emitted().empty());
  EXPECT_EQ(active_account(), std::nullopt);
}

// A successful logout answers null, removes the token, clears the session and the active account,
// and emits one session-changed event carrying the signed-out payload.
TEST_F(AccountCommandsTest, LogoutDeletesTheTokenForgetsTheSessionAndEmits) {
  f_.credentials.set_refresh_token("rt_1");
  sign_in_locally("ana@x.es", false);
  EXPECT_EQ(call("auth_logout"), (std::vector<Answer>{{true, "null"}}));
  EXPECT_EQ(f_.credentials.refresh_token(), std::nullopt);
  EXPECT_FALSE(snapshot_session(*state_).has_value());
  EXPECT_EQ(active_account(), std::nullopt);
  EXPECT_EQ(f_.windows.emitted(), (std::vector<Emitted>{{std::string{events::kSessionChanged}, kSignedOutJson}}));
  EXPECT_EQ(f_.clients_made.load(), 0) << "sign-out sends nothing";
}

// The token deletion runs before the session is forgotten. When the keyring remove fails, the
// error is answered as kind "unexpected" and the session, active account and event list stay as
// they were.
TEST_F(AccountCommandsTest, LogoutWhoseDeletionFailsKeepsTheUserSignedIn) {
  f_.credentials.set_refresh_token("rt_1");
  sign_in_locally("ana@x.es", false);
  f_.credentials.fail_next(Op::remove, "the keyring is locked");
  EXPECT_EQ(call("auth_logout"), (std::vector<Answer>{{false, R"({"kind":"unexpected","message":"unexpected: )"
                                                              R"(delete refresh token: the keyring is locked"})"}}));
  EXPECT_TRUE(snapshot_session(*state_).has_value());
  EXPECT_EQ(active_account(), "u_1");
  EXPECT_TRUE(f_.windows.emitted().empty());
}

// Failures are answered as an object with kind and message fields rather than as a bare string.
TEST_F(AccountCommandsTest, FailuresAreAnsweredAsTheErrorPayload) {
  // No session: the onboarding completion ends before any request.
  EXPECT_EQ(
      call("auth_complete_onboarding"),
      (std::vector<Answer>{{false, R"({"kind":"unauthorized","message":"unauthorized: no hay sesión iniciada"})"}}));
  EXPECT_EQ(f_.clients_made.load(), 0);

  // An unreachable service: the sign-in fails at the connection step and changes nothing.
  const auto answers = call("auth_login", R"({"email":"ana@x.es","password":"pw"})");
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_FALSE(answers[0].ok);
  // rfind with position 0 acts as a starts-with check. Only the prefix is compared because the
  // rest of the message is the transport's own text.
  EXPECT_EQ(answers[0].json.rfind(R"({"kind":"no_network","message":"no network connection: )", 0), 0U)
      << answers[0].json;
  EXPECT_EQ(f_.credentials.refresh_token(), std::nullopt);
  EXPECT_FALSE(snapshot_session(*state_).has_value());
  EXPECT_TRUE(f_.windows.emitted().empty());
}

}  // namespace
}  // namespace velno::api
