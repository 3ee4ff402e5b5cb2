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

std::string copy_of(Guarded<std::string>& text) { return *text.lock(); }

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
  void set_notice(Call& c) { popup_set_notice(c, notice_, runtime_); }
  void set_config(Call& c) { popup_set_config(c, state_, runtime_); }
  // Lets every nudge frame that is open end.
  void end_frames() { runtime_.advance(popup::kNudgeFrame * 2); }
  void get_notice(Call& c) { popup_get_notice(c, notice_); }
  void set_zones(Call& c) { popup_set_zones(c, zones_); }

  testing::ManualRuntime runtime_;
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
  EXPECT_EQ(run("popup_set_config", R"({"json":"not json {"})", [&](Call& c) { set_config(c); }), ok("null"));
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
      {"popup_set_config", R"({"json":"{}"})", [&](Call& c) { set_config(c); }, 1},
      {"popup_set_config", R"({"json":"{}"})", [&](Call& c) { set_config(c); }, 1},  // unchanged
      {"popup_set_notice", R"({"json":"{\"kind\":\"aviso\"}"})", [&](Call& c) { set_notice(c); }, 2},
      {"popup_set_notice", R"({"json":"{\"kind\":\"aviso\"}"})", [&](Call& c) { set_notice(c); }, 2},
      {"popup_set_notice", R"({"json":""})", [&](Call& c) { set_notice(c); }, 3},
      {"popup_set_notice", R"({"json":1})", [&](Call& c) { set_notice(c); }, 3},
      {"popup_set_config", R"({})", [&](Call& c) { set_config(c); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.command} + " " + c.args);
    run(c.command, c.args, c.handler);
    end_frames();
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

// A page that sets the configuration or the notice in a burst: one nudge per kind at once, one
// more per kind at the frame's end, each after the last value was stored.
TEST_F(PopupStateTest, ABurstOfSetsNudgesAHandfulOfTimesAndThePopupReadsTheLastValues) {
  state_.manage(std::make_shared<popup::PopupConfigStore>());
  struct Seen {
    std::string config;
    std::string notice;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> nudges;  // the manual runtime runs the frames' ends on this thread
  popup::set_popup_nudge_sink([&] {
    nudges.push_back({copy_of(state_.get<popup::PopupConfigStore>()->text), copy_of(notice_)});
  });
  const auto config_args = [](int i) { return R"({"json":"{\"grabTiempo\":)" + std::to_string(i) + R"(}"})"; };
  const auto notice_args = [](int i) { return R"({"json":"{\"title\":)" + std::to_string(i) + R"(}"})"; };
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(run("popup_set_config", config_args(i), [&](Call& c) { set_config(c); }), ok("null"));
    ASSERT_EQ(run("popup_set_notice", notice_args(i), [&](Call& c) { set_notice(c); }), ok("null"));
  }
  EXPECT_EQ(nudges, (std::vector<Seen>{{R"({"grabTiempo":1})", ""}, {R"({"grabTiempo":1})", R"({"title":1})"}}));
  end_frames();
  const Seen last{R"({"grabTiempo":1000})", R"({"title":1000})"};
  ASSERT_EQ(nudges.size(), 4U);
  EXPECT_EQ(nudges[2], last);
  EXPECT_EQ(nudges[3], last);
  EXPECT_EQ(run("popup_get_config", "{}", [&](Call& c) { popup_get_config(c, state_); }),
            ok(R"("{\"grabTiempo\":1000}")"));
  EXPECT_EQ(run("popup_get_notice", "{}", [&](Call& c) { get_notice(c); }), ok(R"("{\"title\":1000}")"));

  // The same value again and again: nothing to tell.
  for (int i = 0; i < 1000; ++i) run("popup_set_config", config_args(1000), [&](Call& c) { set_config(c); });
  end_frames();
  EXPECT_EQ(nudges.size(), 4U);

  // A page that sets a new value every millisecond for a second: about one nudge a frame.
  nudges.clear();
  for (int i = 1; i <= 1000; ++i) {
    run("popup_set_config", config_args(2000 + i), [&](Call& c) { set_config(c); });
    runtime_.advance(std::chrono::milliseconds{1});
  }
  end_frames();
  const auto frames = 1000 / popup::kNudgeFrame.count();
  EXPECT_GE(nudges.size(), static_cast<std::size_t>(frames - 1));
  EXPECT_LE(nudges.size(), static_cast<std::size_t>(frames + 2));
  ASSERT_FALSE(nudges.empty());
  EXPECT_EQ(nudges.back().config, R"({"grabTiempo":3000})");
  popup::set_popup_nudge_sink({});
}

TEST_F(PopupStateTest, AnOversizedConfigurationIsRefusedAndTheStoredOneStays) {
  state_.manage(std::make_shared<popup::PopupConfigStore>());
  const std::string at_limit(kMaxPopupConfigBytes, 'a');
  EXPECT_EQ(run("popup_set_config", R"({"json":")" + at_limit + R"("})", [&](Call& c) { set_config(c); }), ok("null"));
  for (const std::size_t size : {kMaxPopupConfigBytes + 1, std::size_t{4} << 20}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(
        run("popup_set_config", R"({"json":")" + std::string(size, 'b') + R"("})", [&](Call& c) { set_config(c); }),
        (std::vector<Answer>{{false,
                              "\"invalid args `json` for command `popup_set_config`: the text is larger "
                              "than the limit of 65536 bytes\""}}));
  }
  EXPECT_EQ(*state_.get<popup::PopupConfigStore>()->text.lock(), at_limit);
}

// The popup page copies the notice on every poll: 4 MB notices cost seconds of CPU.
TEST_F(PopupStateTest, AnOversizedNoticeIsRefusedAndTheStoredOneStays) {
  const std::string at_limit(kMaxPopupNoticeBytes, 'a');
  EXPECT_EQ(run("popup_set_notice", R"({"json":")" + at_limit + R"("})", [&](Call& c) { set_notice(c); }), ok("null"));
  for (const std::size_t size : {kMaxPopupNoticeBytes + 1, std::size_t{4} << 20}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(
        run("popup_set_notice", R"({"json":")" + std::string(size, 'b') + R"("})", [&](Call& c) { set_notice(c); }),
        (std::vector<Answer>{{false,
                              "\"invalid args `json` for command `popup_set_notice`: the text is larger "
                              "than the limit of 65536 bytes\""}}));
  }
  EXPECT_EQ(copy_of(notice_), at_limit);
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
