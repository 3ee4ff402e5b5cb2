/*
 * Tests the in-memory session store together with the active account it updates. replace_session
 * installs a session, sets the active account from the user id or else the e-mail, and notifies
 * installed listeners. clear_session empties both the session and the active account. The fixture
 * resets the active account before and after each test, because that value is set through free
 * functions rather than held by the per-test SessionState.
 */
#include "api/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "fakes/log_capture.hpp"

namespace velno::api {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Uses a fixed access token "at", so each test varies only the identity fields and the onboarding
// flag.
Session make_session(std::optional<std::string> user_id, std::optional<std::string> email, bool onboarding = false) {
  Session s;
  s.access_token = Secret{std::string_view{"at"}};
  s.user_id = std::move(user_id);
  s.email = std::move(email);
  s.needs_onboarding = onboarding;
  return s;
}

class SessionStateTest : public ::testing::Test {
 protected:
  void SetUp() override { set_active_account(std::nullopt); }
  void TearDown() override { set_active_account(std::nullopt); }
  SessionState state_;
};

TEST_F(SessionStateTest, InstallingSetsTheActiveAccount) {
  struct Row {
    const char* name;
    std::optional<std::string> user_id;
    std::optional<std::string> email;
    std::optional<std::string> account;
  };
  const Row rows[] = {
      {"user id first", "u_1", "ana@example.es", "u_1"},
      {"e-mail without a user id", std::nullopt, "ana@example.es", "ana@example.es"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Seeding a stale account checks that installing overwrites it, and that a session with
    // neither id nor e-mail clears it to nullopt instead of keeping the old value.
    set_active_account("stale");
    replace_session(state_, make_session(row.user_id, row.email));
    EXPECT_EQ(active_account(), row.account);
    ASSERT_NE(snapshot_session(state_), std::nullopt);
  }
  clear_session(state_);
  EXPECT_EQ(active_account(), std::nullopt);
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
}

TEST_F(SessionStateTest, InfoAndTokens) {
  // With no session, the info reads as signed out with no e-mail. Asking for a token fails as
  // unauthorized rather than returning an empty token.
  EXPECT_EQ(session_info(snapshot_session(state_)), (SessionInfo{false, std::nullopt, false}));
  auto missing = require_access_token(state_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "unauthorized: no hay sesión iniciada");
  EXPECT_EQ(current_access_token(state_), std::nullopt);

  replace_session(state_, make_session("u_1", std::nullopt, true));
  // The e-mail stays nullopt, because this session has only a user id and the e-mail is not filled
  // from it.
  EXPECT_EQ(session_info(snapshot_session(state_)), (SessionInfo{true, std::nullopt, true}));
  EXPECT_EQ(require_access_token(state_)->view(), "at");
}

TEST_F(SessionStateTest, SessionFromTokens) {
  TokenResponse tokens;
  tokens.access_token = Secret{std::string_view{"a"}};
  tokens.refresh_token = Secret{std::string_view{"r"}};
  Session bare = session_from_tokens(tokens);
  EXPECT_EQ(bare.access_token.view(), "a");
  EXPECT_EQ(bare.user_id, std::nullopt);
  EXPECT_FALSE(bare.needs_onboarding);
  // The user in a token response supplies the e-mail. With no id, user_id stays nullopt, and
  // onboarding defaults to false.
  tokens.user = GoTrueUser{std::nullopt, "ana@example.es"};
  Session with_user = session_from_tokens(tokens);
  EXPECT_EQ(with_user.user_id, std::nullopt);
  EXPECT_EQ(with_user.email, "ana@example.es");
}

TEST_F(SessionStateTest, InstalledListenersHearOfAccounts) {
  std::vector<std::pair<std::string, bool>> heard;
  state_.add_installed_listener(
      [&](const std::string& account, bool changed) { heard.emplace_back(account, changed); });
  // Listeners get the account and whether it differs from the previous one. The repeat install of
  // u_1 reports false, and the session with no account is not reported at all.
  replace_session(state_, make_session("u_1", "a@x.es"));
  replace_session(state_, make_session("u_1", "a@x.es"));  // a refresh of the same account
  replace_session(state_, make_session(std::nullopt, std::nullopt));
  replace_session(state_, make_session("u_2", std::nullopt));
  EXPECT_THAT(heard, ElementsAre(std::pair<std::string, bool>{"u_1", true}, std::pair<std::string, bool>{"u_1", false},
                                 std::pair<std::string, bool>{"u_2", true}));
}

// A failing sender does not stop emit_session_changed. Each payload is still passed on, and the
// failure is logged as one warning line with the error text.
TEST(SessionChanged, PayloadAndFailedEmit) {
  testing::LogCapture log;
  std::vector<SessionInfo> sent;
  emit_session_changed(
      [&](const SessionInfo& info) -> Result<void> {
        sent.push_back(info);
        return {};
      },
      true, "ana@example.es", true);
  emit_session_changed(
      [&](const SessionInfo& info) -> Result<void> {
        sent.push_back(info);
        return fail(AppError::unexpected("window gone"));
      },
      false, std::nullopt, false);
  EXPECT_THAT(sent, ElementsAre(SessionInfo{true, "ana@example.es", true}, SessionInfo{false, std::nullopt, false}));
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN velno_lib::api: failed to emit SessionChanged error=unexpected: window gone"));
}

}  // namespace
}  // namespace velno::api
