#include "page_bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/recording_responder.hpp"

namespace velno {
namespace {

using bridge::Navigation;

TEST(PageOrigin, OnlyOurSchemeAndHostAreOurs) {
  struct Case {
    const char* name;
    std::string_view uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"a page", "app://localhost/index.html", "/index.html"},
      {"an asset with query and fragment", "app://localhost/assets/a-12345678.js?v=1#x", "/assets/a-12345678.js"},
      {"the root", "app://localhost", "/"},
      {"scheme and host in capitals", "APP://LocalHost/popup.html", "/popup.html"},
      {"another host", "app://evil/index.html", std::nullopt},
      {"a user part", "app://localhost@evil/index.html", std::nullopt},
      {"a port", "app://localhost:8080/index.html", std::nullopt},
      {"https", "https://localhost/index.html", std::nullopt},
      {"a lookalike scheme", "apps://localhost/index.html", std::nullopt},
      {"no authority", "app:/index.html", std::nullopt},
      {"about:blank", "about:blank", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge::app_path(c.uri), c.path);
  }
}

TEST(PageNavigation, StaysOnOurPagesAndSendsLinksOut) {
  struct Case {
    const char* name;
    std::string_view uri;
    bool new_window;
    Navigation want;
  };
  const Case cases[] = {
      {"own page", "app://localhost/index.html", false, Navigation::allow},
      {"own page in a new window", "app://localhost/index.html", true, Navigation::refuse},
      {"https link", "https://example.org/", false, Navigation::open_externally},
      {"http link in a new window", "http://example.org/", true, Navigation::open_externally},
      {"mail", "mailto:ayuda@example.org", false, Navigation::open_externally},
      {"phone", "tel:+34600000000", false, Navigation::open_externally},
      {"file", "file:///etc/passwd", false, Navigation::refuse},
      {"javascript", "javascript:alert(1)", false, Navigation::refuse},
      {"data", "data:text/html,<p>x</p>", false, Navigation::refuse},
      {"another app host", "app://evil/index.html", false, Navigation::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge::decide_navigation(c.uri, c.new_window), c.want);
  }
}

TEST(PageNavigation, TheDevelopmentOriginIsOursOnlyWhenNamed) {
  constexpr std::string_view kDev = "http://localhost:1420/";
  struct Case {
    const char* name;
    std::string_view uri;
    std::string_view dev_url;
    bool new_window;
    bool own;
    Navigation want;
  };
  const Case cases[] = {
      {"dev page in a dev build", "http://localhost:1420/index.html", kDev, false, true, Navigation::allow},
      {"dev root", "http://localhost:1420", kDev, false, true, Navigation::allow},
      {"dev page with a query", "http://localhost:1420?x=1", kDev, false, true, Navigation::allow},
      {"dev page in capitals", "HTTP://LOCALHOST:1420/popup.html", kDev, false, true, Navigation::allow},
      {"dev page in a new window", "http://localhost:1420/index.html", kDev, true, true, Navigation::open_externally},
      {"dev page in a build without it", "http://localhost:1420/index.html", "", false, false,
       Navigation::open_externally},
      {"a longer port", "http://localhost:14200/index.html", kDev, false, false, Navigation::open_externally},
      {"a user part", "http://localhost:1420@evil.example/", kDev, false, false, Navigation::open_externally},
      {"another port", "http://localhost:1421/", kDev, false, false, Navigation::open_externally},
      {"https on the port", "https://localhost:1420/", kDev, false, false, Navigation::open_externally},
      {"our own pages stay ours", "app://localhost/index.html", kDev, false, false, Navigation::allow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge::is_dev_uri(c.uri, c.dev_url), c.own);
    EXPECT_EQ(bridge::decide_navigation(c.uri, c.new_window, c.dev_url), c.want);
  }
}

TEST(PageCallEnvelope, ReadsCommandAndArguments) {
  auto call = bridge::parse_page_call(R"({"cmd":"update_settings","args":{"newSettings":{"hotkey":"Alt+KeyD"}}})");
  ASSERT_TRUE(call) << fmt_app_error(call.error());
  EXPECT_EQ(call->cmd, "update_settings");
  ASSERT_EQ(call->args.type(), json::Value::Type::object);
  EXPECT_NE(call->args.find("newSettings"), nullptr);

  auto no_args = bridge::parse_page_call(R"({"cmd":"ping"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args.type(), json::Value::Type::object);
  EXPECT_TRUE(no_args->args.keys().empty());

  auto array_args = bridge::parse_page_call(R"({"args":[1,2],"cmd":"popup_set_zones"})");
  ASSERT_TRUE(array_args) << "the command's argument readers judge the arguments";
  EXPECT_EQ(array_args->args.type(), json::Value::Type::array);
}

TEST(PageCallEnvelope, RefusesWhatIsNotACall) {
  struct Case {
    const char* name;
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {"not JSON", "{cmd: ping}", "syntax error"},
      {"not an object", R"(["ping"])", "invalid type: sequence, expected a command call object"},
      {"no cmd", R"({"args":{}})", "missing field `cmd`"},
      {"cmd not a text", R"({"cmd":7})", "invalid type: integer `7`, expected a string"},
      {"cmd twice", R"({"cmd":"ping","cmd":"app_version"})", "duplicate field `cmd`"},
      {"bytes after the object", R"({"cmd":"ping"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = bridge::parse_page_call(c.json);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().kind(), ErrorKind::serialization);
    EXPECT_THAT(fmt_app_error(call.error()), ::testing::HasSubstr(c.error));
  }
}

TEST(PageCallEnvelope, ErrorsNeverQuoteTheValues) {
  auto call = bridge::parse_page_call(R"({"cmd":["secret-password"]})");
  ASSERT_FALSE(call);
  EXPECT_THAT(fmt_app_error(call.error()), ::testing::Not(::testing::HasSubstr("secret-password")));
}

TEST(PageCallEnvelope, ArgumentsThatAreNotAnObjectAreAnsweredByTheReaders) {
  testing::AppFixture fixture;
  commands::Dispatcher dispatcher{fixture.app};
  commands::register_core_commands(dispatcher);

  auto page_call = bridge::parse_page_call(R"({"cmd":"popup_set_notice","args":"text"})");
  ASSERT_TRUE(page_call);
  auto responder = std::make_shared<testing::RecordingResponder>();
  commands::dispatch_or_answer_not_found(dispatcher, commands::Call{page_call->cmd, page_call->args, responder});
  const auto answers = responder->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_THAT(answers[0].json, ::testing::HasSubstr("popup_set_notice"));
}

TEST(PageAnswers, EnvelopesWrapTheJsonUnchanged) {
  EXPECT_EQ(bridge::ok_envelope(R"("0.0.2")"), R"({"ok":true,"value":"0.0.2"})");
  EXPECT_EQ(bridge::ok_envelope("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge::error_envelope(R"({"kind":"io","message":"x"})"),
            R"({"ok":false,"error":{"kind":"io","message":"x"}})");
}

TEST(PageEvents, ScriptCarriesNameAndPayloadAsScriptSafeJson) {
  EXPECT_EQ(bridge::event_script("hotkey-status-changed", R"({"paused":true})"),
            R"(window.__velnoDeliver&&window.__velnoDeliver("hotkey-status-changed",{"paused":true});)");
  // U+2028 and U+2029 end a line in older engines' string literals: written as escapes.
  EXPECT_EQ(bridge::event_script("transcribed",
                                 "{\"text\":\"a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9"
                                 "c\"}"),
            R"(window.__velnoDeliver&&window.__velnoDeliver("transcribed",{"text":"a\u2028b\u2029c"});)");
}

TEST(PageEvents, EscapingLeavesOtherTextAlone) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", R"({"a":"ñ ¿é? 🎤"})", R"({"a":"ñ ¿é? 🎤"})"},
      {"other E2 80 characters", "\"\xE2\x80\xA6\xE2\x80\x94\"", "\"\xE2\x80\xA6\xE2\x80\x94\""},
      {"cut sequence at the end", "\"\xE2\x80", "\"\xE2\x80"},
      {"both separators", "\xE2\x80\xA8\xE2\x80\xA9", R"(\u2028\u2029)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge::escape_line_separators(c.in), c.out);
  }
}

}  // namespace
}  // namespace velno
