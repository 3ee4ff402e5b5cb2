/*
 * Tests the command dispatcher: exact-name lookup, sync handlers versus async tasks, the answers
 * for unknown commands and for commands without a handler, registration rules, and the core
 * commands over fixture state. Each call goes through make_call with a RecordingResponder and then
 * through dispatch_or_answer_not_found. The runtime is then run until idle, so async tasks have
 * finished before the answers are read.
 */
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/app_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "hotkey/state.hpp"
#include "popup/state.hpp"
#include "settings.hpp"

namespace velno::commands {
namespace {

using testing::make_call;
using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;

class DispatcherTest : public ::testing::Test {
 protected:
  // make_call fills responder, which keeps the answers after the call has been handed to the
  // dispatcher.
  std::vector<Answer> call(std::string name, std::string_view args = "{}") {
    std::shared_ptr<RecordingResponder> responder;
    dispatch_or_answer_not_found(dispatcher_, make_call(std::move(name), args, responder));
    f_.runtime.run_until_idle();
    return responder->answers();
  }

  testing::AppFixture f_;
  // Declared after f_ so that f_.app already exists when the dispatcher is built from it.
  Dispatcher dispatcher_{f_.app};
};

TEST_F(DispatcherTest, NamesMatchExactlyOrAreNotFoundWithoutRunningAnything) {
  int runs = 0;
  dispatcher_.on_sync("ping", [&](Call& c, AppHandle&) {
    ++runs;
    c.answer_text("pong");
  });
  // Names that differ by case, spacing or length, or that are empty, are all not found, and the
  // handler never runs.
  for (const char* name : {"Ping", "ping ", " ping", "popup_se", "pin", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name), (std::vector<Answer>{{false, "\"command " + std::string{name} + " not found\""}}));
  }
  EXPECT_EQ(runs, 0);
  std::shared_ptr<RecordingResponder> responder;
  // dispatch on its own only returns false and does not answer; the not-found answer comes from
  // dispatch_or_answer_not_found.
  EXPECT_FALSE(dispatcher_.dispatch(make_call("Ping", "{}", responder)));
  EXPECT_TRUE(responder->answers().empty()) << "a refused call is released unanswered";
  EXPECT_EQ(call("ping"), (std::vector<Answer>{{true, "\"pong\""}}));
}

TEST_F(DispatcherTest, SyncHandlersAnswerBeforeDispatchReturns) {
  // A sync handler answers inside dispatch, so the answer is there without running the runtime.
  dispatcher_.on_sync("popup_processing", [](Call& c, AppHandle&) { c.answer_bool(true); });
  std::shared_ptr<RecordingResponder> responder;
  EXPECT_TRUE(dispatcher_.dispatch(make_call("popup_processing", "{}", responder)));
  EXPECT_EQ(responder->answers(), (std::vector<Answer>{{true, "true"}}));
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromTheirTask) {
  auto handler = [](Call c, AppHandle&) -> runtime::Task<void> {
    c.answer_text("started");
    co_return;
  };
  dispatcher_.on_async("start_capture", handler);
  std::shared_ptr<RecordingResponder> responder;
  EXPECT_TRUE(dispatcher_.dispatch(make_call("start_capture", "{}", responder)));
  // An async handler answers only once its task runs, which happens inside run_until_idle.
  EXPECT_TRUE(responder->answers().empty()) << "nothing is answered before the task runs";
  f_.runtime.run_until_idle();
  EXPECT_EQ(responder->answers(), (std::vector<Answer>{{true, "\"started\""}}));
}

TEST_F(DispatcherTest, CommandsWithoutAHandlerSayTheyAreNotAvailable) {
  // These names are known to the dispatcher but have no handler registered, so they are answered
  // with an "unexpected" error payload instead of not-found.
  EXPECT_EQ(call("session_status"),
            (std::vector<Answer>{{false, R"({"kind":"unexpected","message":"unexpected: command session_status is not )"
                                         R"(available in this build yet"})"}}));
  EXPECT_EQ(call("popup_show"),
            (std::vector<Answer>{{false, R"({"kind":"unexpected","message":"unexpected: command popup_show is not )"
                                         R"(available in this build yet"})"}}));
}

TEST_F(DispatcherTest, RegistrationMustMatchTheTable) {
  // Registration throws for an unknown name and for a name registered with the wrong kind:
  // start_capture only accepts on_async and ping only accepts on_sync.
  EXPECT_THROW(dispatcher_.on_sync("no_such_command", [](Call&, AppHandle&) {}), std::logic_error);
  EXPECT_THROW(dispatcher_.on_sync("start_capture", [](Call&, AppHandle&) {}), std::logic_error);
  EXPECT_THROW(dispatcher_.on_async("ping", [](Call, AppHandle&) -> runtime::Task<void> { co_return; }),
               std::logic_error);
}

class CoreCommandsTest : public DispatcherTest {
 protected:
  void SetUp() override {
    register_core_commands(dispatcher_);
    // The core handlers read these three shared states from f_.state.
    f_.state.manage(std::make_shared<SettingsState>(default_settings()));
    f_.state.manage(std::make_shared<hotkey::PauseState>());
    f_.state.manage(std::make_shared<popup::PopupConfigStore>());
  }
};

TEST_F(CoreCommandsTest, SettingsAnswersIncludingThePoisonedLock) {
  EXPECT_EQ(
      call("get_settings"),
      (std::vector<Answer>{{true, R"({"version":1,"hotkey":"Ctrl+Space","input_device":null,"language":"es",)"
                                  R"("autostart":false,"theme":"system","delete_audio_after_send":false,)"
                                  R"("audio_retention_days":null,"api_base":null,"last_seen_review_version":0})"}}));
  // The arguments key must be camelCase newSettings; the snake_case spelling is reported as
  // missing.
  EXPECT_EQ(call("update_settings", R"({"new_settings":{}})"),
            (std::vector<Answer>{{false,
                                  "\"invalid args `newSettings` for command `update_settings`: missing "
                                  "required key newSettings\""}}));
  const auto bad_theme = call("update_settings", R"({"newSettings":{"theme":"blue"}})");
  ASSERT_EQ(bad_theme.size(), 1U);
  EXPECT_FALSE(bad_theme[0].ok);
  // rfind with position 0 only tests for a prefix, so the rest of the variant message is not
  // fixed.
  EXPECT_EQ(bad_theme[0].json.rfind("\"invalid args `newSettings` for command `update_settings`: unknown variant", 0),
            0U)
      << bad_theme[0].json;

  auto settings = f_.state.get<SettingsState>();
  // The exception unwinds while the guard is held, which poisons the settings lock; every later
  // get_settings call answers with a config error.
  try {
    auto guard = settings->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::vector<Answer> poisoned{{false, R"({"kind":"config","message":"settings mutex poisoned"})"}};
  EXPECT_EQ(call("get_settings"), poisoned);
}

TEST_F(CoreCommandsTest, HotkeyQuestions) {
  EXPECT_EQ(call("hotkey_paused"), (std::vector<Answer>{{true, "false"}}));
  // The pause state is shared, so changing the flag directly shows up in the next answer.
  f_.state.get<hotkey::PauseState>()->paused = true;
  EXPECT_EQ(call("hotkey_paused"), (std::vector<Answer>{{true, "true"}}));
  // hotkey_status does not depend on the pause flag; it turns true only after a chord has been
  // registered with the fixture's shortcuts.
  EXPECT_EQ(call("hotkey_status"), (std::vector<Answer>{{true, "false"}}));
  ASSERT_TRUE(f_.shortcuts.register_chord(*hotkey::parse_chord("Ctrl+Space")));
  EXPECT_EQ(call("hotkey_status"), (std::vector<Answer>{{true, "true"}}));
}

TEST_F(CoreCommandsTest, PingIsAnsweredWhileAnAsyncCommandWaits) {
  runtime::Oneshot<int> gate = runtime::oneshot<int>();
  // The receiver sits behind a shared_ptr so the lambda can be copied at registration; the task
  // waits until gate sends.
  auto slow = [rx = std::make_shared<runtime::Receiver<int>>(std::move(gate.receiver))](
                  Call c, AppHandle&) -> runtime::Task<void> {
    (void)co_await std::move(*rx).receive();
    c.answer_null();
  };
  dispatcher_.on_async("transcribe_recording", slow);
  std::shared_ptr<RecordingResponder> slow_answers;
  dispatch_or_answer_not_found(dispatcher_, make_call("transcribe_recording", R"({"uuid":"u"})", slow_answers));
  // After this run the slow task is parked on the gate, so the sync calls below are answered while
  // it waits.
  f_.runtime.run_until_idle();
  EXPECT_EQ(call("ping"), (std::vector<Answer>{{true, "\"pong\""}}));
  EXPECT_EQ(call("popup_processing"), (std::vector<Answer>{{true, "false"}}));
  EXPECT_TRUE(slow_answers->answers().empty());
  (void)gate.sender.send(1);
  f_.runtime.run_until_idle();
  EXPECT_EQ(slow_answers->answers(), (std::vector<Answer>{{true, "null"}}));
}

}  // namespace
}  // namespace velno::commands
