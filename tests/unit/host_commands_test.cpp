// The host-command table: the per-window grant checked before any handler, the refusal texts,
// routing to the handler with the calling window's label, and host events to one window.
#include "host/host_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "fakes/recording_responder.hpp"

namespace velno::host {
namespace {

using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;

const AppContext& context() {
  static const assets::AssetTable empty{};
  static const AppContext built = build_app_context(empty);
  return built;
}

TEST(HostGrant, LabelCommandAndDocumentDecideTheVerdict) {
  struct Case {
    const char* name;
    const char* window;
    bool own_document;
    const char* cmd;
    GrantVerdict want;
  };
  const Case cases[] = {
      {"main, own page, a window command", "main", true, "window:minimize", GrantVerdict::allowed},
      {"main, own page, the platform name", "main", true, "os:platform", GrantVerdict::allowed},
      {"main, own page, open a path", "main", true, "opener:open_path", GrantVerdict::allowed},
      {"main, own page, a command nobody serves", "main", true, "menu:popup", GrantVerdict::unknown},
      {"main, own page, a download without its install", "main", true, "updater:download", GrantVerdict::unknown},
      {"main, own page, the updater", "main", true, "updater:download_and_install", GrantVerdict::allowed},
      {"main, own page, our clipboard write", "main", true, "clipboard:write_text", GrantVerdict::allowed},
      {"popup, own page, a window command", "popup", true, "window:close", GrantVerdict::not_allowed},
      {"popup, own page, the platform name", "popup", true, "os:platform", GrantVerdict::not_allowed},
      {"popup, own page, our clipboard write", "popup", true, "clipboard:write_text", GrantVerdict::not_allowed},
      {"an unnamed window", "", true, "window:minimize", GrantVerdict::not_allowed},
      {"a window named like main in another case", "Main", true, "window:minimize", GrantVerdict::not_allowed},
      {"main, foreign document, a window command", "main", false, "window:minimize", GrantVerdict::not_allowed},
      {"main, foreign document, our clipboard write", "main", false, "clipboard:write_text", GrantVerdict::not_allowed},
      {"a command outside the grant (show)", "main", true, "window:show", GrantVerdict::unknown},
      {"a command of an area not granted", "main", true, "notification:notify", GrantVerdict::unknown},
      {"an application command name", "main", true, "app_version", GrantVerdict::unknown},
      {"area and command without the colon", "main", true, "windowminimize", GrantVerdict::unknown},
      {"a granted name in capitals", "main", true, "WINDOW:MINIMIZE", GrantVerdict::unknown},
      {"a granted name with a trailing space", "main", true, "window:minimize ", GrantVerdict::unknown},
      {"unknown from the popup is unknown too", "popup", true, "window:show", GrantVerdict::unknown},
      {"clipboard read is not ours", "main", true, "clipboard:read_text", GrantVerdict::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_grant(context().capability, c.window, c.own_document, c.cmd), c.want);
  }
}

struct Routed {
  std::string window;
  std::string args_first_key;
};

class HostTable : public ::testing::Test {
 protected:
  HostTable() {
    table_.add("window:minimize", [this](HostRequest r) {
      routed_.push_back(Routed{r.window, r.args.keys().empty() ? "" : r.args.keys().front()});
      r.reply.ok_null();
    });
  }

  std::vector<Answer> call(std::string window, bool own_document, std::string cmd, std::string_view args = "{}") {
    auto responder = std::make_shared<RecordingResponder>();
    auto parsed = json::parse(args);
    table_.dispatch(HostCall{std::move(window), own_document, std::move(cmd), std::move(*parsed), responder});
    return responder->answers();
  }

  HostCommandTable table_{context().capability};
  std::vector<Routed> routed_;
};

TEST_F(HostTable, RoutesAGrantedCallWithTheCallersLabel) {
  EXPECT_EQ(call("main", true, "window:minimize", R"({"label":"popup"})"), (std::vector<Answer>{{true, "null"}}));
  ASSERT_EQ(routed_.size(), 1u);
  // The label comes from the view; a label in the arguments is only an argument.
  EXPECT_EQ(routed_[0].window, "main");
  EXPECT_EQ(routed_[0].args_first_key, "label");
}

TEST_F(HostTable, RefusesBeforeAnyHandlerRuns) {
  struct Case {
    const char* name;
    const char* window;
    bool own_document;
    const char* cmd;
    const char* error;
  };
  const Case cases[] = {
      {"the popup", "popup", true, "window:minimize",
       R"("host command window:minimize is not allowed in this window")"},
      {"a foreign document in main", "main", false, "window:minimize",
       R"("host command window:minimize is not allowed in this window")"},
      {"an unknown command", "main", true, "window:show", R"("unknown host command window:show")"},
      {"granted, no handler", "main", true, "window:close", R"("host command window:close is not available")"},
      {"developer tools stay off", "main", true, "webview:internal_toggle_devtools",
       R"("unknown host command webview:internal_toggle_devtools")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.window, c.own_document, c.cmd), (std::vector<Answer>{{false, c.error}}));
  }
  EXPECT_TRUE(routed_.empty());
}

TEST_F(HostTable, ALongUnknownNameIsShortenedInTheRefusal) {
  const auto answers = call("main", true, std::string(500, 'x'));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json, "\"unknown host command " + std::string(80, 'x') + "...\"");
}

TEST(HostReply, TheFirstAnswerOfAnyCopyCounts) {
  auto responder = std::make_shared<RecordingResponder>();
  const HostReply reply{responder};
  const HostReply copy = reply;  // a handler may keep one and answer later
  EXPECT_FALSE(reply.answered());
  copy.ok_text("linux");
  reply.fail("too late");
  EXPECT_TRUE(reply.answered());
  EXPECT_EQ(responder->answers(), (std::vector<Answer>{{true, "\"linux\""}}));
}

TEST_F(HostTable, HostEventsGoToOneWindowUnderTheHostPrefixOnly) {
  std::vector<std::string> sent;
  table_.set_event_sink([&sent](std::string_view window, std::string_view name, std::string_view payload) {
    sent.push_back(std::string{window} + " " + std::string{name} + " " + std::string{payload});
  });
  EXPECT_TRUE(table_.emit_to("main", "host:window-resized", R"({"width":1,"height":2})"));
  // Application event names never hold ":"; one of them must not pass as a host event.
  EXPECT_FALSE(table_.emit_to("main", "transcribed", "{}"));
  EXPECT_FALSE(table_.emit_to("main", "updater-download", "{}"));
  EXPECT_EQ(sent, (std::vector<std::string>{R"(main host:window-resized {"width":1,"height":2})"}));
}

}  // namespace
}  // namespace velno::host
