#include "commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "audio/level.hpp"
#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/fake_window_host.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recording_responder.hpp"
#include "platform/linux/xdg_known_folders.hpp"
#include "popup/state.hpp"
#include "shared_state.hpp"

namespace velno::commands {
namespace {

using testing::make_call;
using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;

// Runs one handler on a fresh call and answers what it answered.
template <class Handler>
std::vector<Answer> run(std::string name, std::string_view args, Handler handler) {
  std::shared_ptr<RecordingResponder> responder;
  Call call = make_call(std::move(name), args, responder);
  handler(call);
  return responder->answers();
}

std::vector<Answer> ok(std::string json) { return {Answer{true, std::move(json)}}; }

class PopupStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    popup::processing_flag() = false;
    popup::hovering_flag() = false;
    popup::set_popup_nudge_sink({});
    audio::input_level() = 0.0F;
  }
  void set_notice(Call& c) { popup_set_notice(c, notice_); }
  void get_notice(Call& c) { popup_get_notice(c, notice_); }
  void set_zones(Call& c) { popup_set_zones(c, zones_); }

  SharedState state_;
  Guarded<std::string> notice_;
  Guarded<std::vector<double>> zones_;
};

TEST(CoreCommands, PingAnswersPongWithAnyArgumentsAndLogsOnce) {
  testing::LogCapture capture;
  EXPECT_EQ(run("ping", R"({"anything":[1,2]})", ping), ok("\"pong\""));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DEBUG velno_lib::commands: ping invoked"}));
  EXPECT_EQ(run("app_version", "{}", app_version), ok("\"0.0.2\""));
}

TEST(CoreCommands, UserDataDirIsTheApplicationFolder) {
  testing::FakeKnownFolders folders;
  folders.roaming = std::filesystem::path{u8"/home/año/.local/share"};
  install_known_folders(folders);
  // The folder as UTF-8 text whatever the platform's code page (Windows joins with a backslash).
  std::string want;
  json::append_quoted(want, file_ops::path_text(*folders.roaming / "Velno"));
  EXPECT_EQ(want.find("a\xc3\xb1o"), 7U);
  set_active_account("u_1");
  EXPECT_EQ(run("user_data_dir", "{}", user_data_dir), ok(want));
  set_active_account(std::nullopt);
  EXPECT_EQ(run("user_data_dir", "{}", user_data_dir), ok(want)) << "the same folder for every account";
  folders.roaming.reset();
  EXPECT_EQ(run("user_data_dir", "{}", user_data_dir),
            (std::vector<Answer>{
                {false, R"({"kind":"config","message":"invalid configuration: no %APPDATA% data_dir available"})"}}));
  static const platform::XdgKnownFolders xdg;
  install_known_folders(xdg);
}

TEST_F(PopupStateTest, StartValues) {
  state_.manage(std::make_shared<popup::PopupConfigStore>());
  EXPECT_EQ(run("popup_get_config", "{}", [&](Call& c) { popup_get_config(c, state_); }), ok("\"\""));
  EXPECT_EQ(run("popup_get_notice", "{}", [&](Call& c) { get_notice(c); }), ok("\"\""));
  EXPECT_EQ(run("popup_audio_level", "{}", popup_audio_level), ok("0.0"));
  EXPECT_EQ(run("popup_processing", "{}", popup_processing), ok("false"));
  EXPECT_EQ(run("popup_hovering", "{}", popup_hovering), ok("false"));
}

TEST_F(PopupStateTest, ConfigAndNoticeAreStoredAsSent) {
  state_.manage(std::make_shared<popup::PopupConfigStore>());
  EXPECT_EQ(run("popup_set_config", R"({"json":"not json {"})", [&](Call& c) { popup_set_config(c, state_); }),
            ok("null"));
  EXPECT_EQ(run("popup_get_config", "{}", [&](Call& c) { popup_get_config(c, state_); }), ok("\"not json {\""));
  EXPECT_EQ(run("popup_set_notice", R"({"json":"{\"kind\":\"error\"}"})", [&](Call& c) { set_notice(c); }), ok("null"));
  EXPECT_EQ(run("popup_get_notice", "{}", [&](Call& c) { get_notice(c); }), ok(R"("{\"kind\":\"error\"}")"));
  EXPECT_EQ(run("popup_set_notice", R"({"json":""})", [&](Call& c) { set_notice(c); }), ok("null"));
  EXPECT_EQ(run("popup_get_notice", "{}", [&](Call& c) { get_notice(c); }), ok("\"\""));
  // An unreadable argument keeps the stored value.
  EXPECT_EQ(run("popup_set_notice", R"({"json":1})", [&](Call& c) { set_notice(c); }),
            (std::vector<Answer>{{false,
                                  "\"invalid args `json` for command `popup_set_notice`: invalid type: integer "
                                  "`1`, expected a string\""}}));
}

TEST_F(PopupStateTest, WhatThePagePollsNudgesItWhenSetAndOnlyThen) {
  state_.manage(std::make_shared<popup::PopupConfigStore>());
  std::atomic<int> nudges{0};
  popup::set_popup_nudge_sink([&nudges] { ++nudges; });
  struct Case {
    const char* command;
    const char* args;
    std::function<void(Call&)> handler;
    int nudges;  // so far
  };
  const Case cases[] = {
      {"popup_get_config", "{}", [&](Call& c) { popup_get_config(c, state_); }, 0},
      {"popup_get_notice", "{}", [&](Call& c) { get_notice(c); }, 0},
      {"popup_processing", "{}", popup_processing, 0},
      {"popup_set_zones", R"({"zones":[1,2,3,4]})", [&](Call& c) { set_zones(c); }, 0},
      {"popup_set_config", R"({"json":"{}"})", [&](Call& c) { popup_set_config(c, state_); }, 1},
      {"popup_set_notice", R"({"json":"{\"kind\":\"aviso\"}"})", [&](Call& c) { set_notice(c); }, 2},
      {"popup_set_notice", R"({"json":""})", [&](Call& c) { set_notice(c); }, 3},
      {"popup_set_notice", R"({"json":1})", [&](Call& c) { set_notice(c); }, 3},
      {"popup_set_config", R"({})", [&](Call& c) { popup_set_config(c, state_); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.command} + " " + c.args);
    run(c.command, c.args, c.handler);
    EXPECT_EQ(nudges.load(), c.nudges);
  }
  popup::set_processing(true);
  EXPECT_TRUE(popup::processing_flag().load());
  EXPECT_EQ(nudges.load(), 4);
  popup::set_processing(false);
  EXPECT_EQ(nudges.load(), 5);
  popup::set_popup_nudge_sink({});
  popup::nudge_popup();
  EXPECT_EQ(nudges.load(), 5) << "no sink, no nudge";
}

TEST_F(PopupStateTest, MissingConfigStoreIsTheLayerText) {
  EXPECT_EQ(run("popup_get_config", "{}", [&](Call& c) { popup_get_config(c, state_); }),
            (std::vector<Answer>{{false, "\"state not managed for command `popup_get_config`\""}}));
}

TEST_F(PopupStateTest, ZonesAreStoredWholeAndRefusedWholly) {
  EXPECT_EQ(run("popup_set_zones", R"({"zones":[1,2,3,4,5.5,6,7]})", [&](Call& c) { set_zones(c); }), ok("null"));
  EXPECT_EQ(*zones_.lock(), (std::vector<double>{1, 2, 3, 4, 5.5, 6, 7}));
  for (const char* bad : {R"({"zones":[1,true]})", R"({"zones":[1,"2"]})", R"({})", R"({"zones":null})"}) {
    SCOPED_TRACE(bad);
    const auto answers = run("popup_set_zones", bad, [&](Call& c) { set_zones(c); });
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_NE(answers[0].json.find("`zones`"), std::string::npos) << answers[0].json;
    EXPECT_EQ(zones_.lock()->size(), 7U) << "previous zones stay";
  }
  std::string many = R"({"zones":[)";
  for (int i = 0; i < 300000; ++i) many += (i ? ",1" : "1");
  many += "]}";
  EXPECT_EQ(run("popup_set_zones", many, [&](Call& c) { set_zones(c); }), ok("null"));
  EXPECT_EQ(zones_.lock()->size(), 300000U);
  EXPECT_EQ(run("popup_set_zones", R"({"zones":[]})", [&](Call& c) { set_zones(c); }), ok("null"));
  EXPECT_TRUE(zones_.lock()->empty());
}

TEST_F(PopupStateTest, PoisonedLocksDropWritesAndReadEmpty) {
  *notice_.lock() = "kept";
  try {
    auto guard = notice_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(run("popup_set_notice", R"({"json":"new"})", [&](Call& c) { set_notice(c); }), ok("null"));
  EXPECT_EQ(run("popup_get_notice", "{}", [&](Call& c) { get_notice(c); }), ok("\"\""));
  EXPECT_EQ(*notice_.lock(), "kept") << "the failed holder's value stays; the new one was dropped";
}

TEST_F(PopupStateTest, AudioLevelIsTheShortestFloatOrNull) {
  struct Case {
    float level;
    std::string want;
  };
  for (const auto& c :
       {Case{0.1F, "0.1"}, Case{1.0F, "1.0"}, Case{0.0F, "0.0"}, Case{std::numeric_limits<float>::quiet_NaN(), "null"},
        Case{std::numeric_limits<float>::infinity(), "null"}}) {
    audio::input_level() = c.level;
    EXPECT_EQ(run("popup_audio_level", "{}", popup_audio_level), ok(c.want));
  }
}

TEST(PopupOpenApp, BringsMainForwardAndIgnoresFailures) {
  testing::FakeWindowHost host;
  host.fail_window_ops = true;
  EXPECT_EQ(run("popup_open_app", "{}", [&](Call& c) { popup_open_app(c, host); }), ok("null"));
  EXPECT_EQ(host.ops, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  host.ops.clear();
  host.windows.erase("main");
  EXPECT_EQ(run("popup_open_app", "{}", [&](Call& c) { popup_open_app(c, host); }), ok("null"));
  EXPECT_TRUE(host.ops.empty());
}

TEST(ShowNotification, TitledVelnoWithTheBodyUnchanged) {
  testing::AppFixture f;
  const std::string body =
      "Texto copiado al portapapeles. Pégalo con Ctrl+V (la ventana activa no aceptó el pegado "
      "automático). <b>&amp;</b> " +
      std::string(5000, 'x');
  testing::LogCapture log;
  show_notification(f.app, body);
  EXPECT_EQ(f.notifier.shown(), (std::vector<testing::FakeNotifier::Shown>{{"Velno", body}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(ShowNotification, ARefusalIsOnlyLogged) {
  testing::AppFixture f;
  f.notifier.refuse("notifications are switched off");
  testing::LogCapture log;
  show_notification(f.app, "Error interno al pegar el texto.");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN velno_lib::commands: failed to show notification "
                                                   "error=notifications are switched off"}));
}

}  // namespace
}  // namespace velno::commands
