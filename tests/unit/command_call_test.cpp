#include "command_call.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/recording_responder.hpp"

namespace velno::commands {
namespace {

using testing::make_call;
using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;

TEST(Call, AnswersOnlyOnce) {
  std::shared_ptr<RecordingResponder> responder;
  Call call = make_call("ping", "{}", responder);
  call.answer_text("pong");
  call.answer_error(AppError::unexpected("late"));
  call.answer_null();
  EXPECT_TRUE(call.answered());
  EXPECT_EQ(responder->answers(), (std::vector<Answer>{{true, "\"pong\""}}));
}

TEST(Call, FailureForms) {
  struct Case {
    const char* name;
    std::function<void(Call&)> answer;
    Answer want;
  };
  const Case cases[] = {
      {"error payload",
       [](Call& c) { c.answer_error(AppError::config("x")); },
       {false, R"({"kind":"config","message":"invalid configuration: x"})"}},
      {"payload built directly",
       [](Call& c) {
         c.answer_payload({"config", "settings mutex poisoned"});
       },
       {false, R"({"kind":"config","message":"settings mutex poisoned"})"}},
      {"message alone",
       [](Call& c) { c.answer_error_message(AppError::unexpected("no \"mic\"")); },
       {false, R"("unexpected: no \"mic\"")"}},
      {"layer text",
       [](Call& c) { c.answer_layer_text(not_found_text("Ping")); },
       {false, R"("command Ping not found")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<RecordingResponder> responder;
    Call call = make_call("cmd", "{}", responder);
    c.answer(call);
    EXPECT_EQ(responder->answers(), (std::vector<Answer>{c.want}));
  }
}

TEST(ArgReader, ReadsEachKindAndNamesKeyAndCommandOnFailure) {
  struct Case {
    const char* name;
    std::string args;
    std::function<std::string(const Call&)> read;
    std::string want;  // "ok:<value>" or the failure text
  };
  const auto show = [](auto result, auto format) -> std::string {
    return result ? "ok:" + format(*result) : result.error().text;
  };
  const auto text = [&](const char* key) {
    return [=](const Call& c) { return show(text_arg(c, key), [](const std::string& s) { return s; }); };
  };
  const auto opt_text = [&](const char* key) {
    return [=](const Call& c) {
      return show(optional_text_arg(c, key), [](const std::optional<std::string>& s) { return s.value_or("<none>"); });
    };
  };
  const auto boolean = [&](const char* key) {
    return
        [=](const Call& c) { return show(bool_arg(c, key), [](bool b) { return std::string{b ? "true" : "false"}; }); };
  };
  const auto u32 = [&](const char* key) {
    return [=](const Call& c) { return show(u32_arg(c, key), [](std::uint32_t n) { return std::to_string(n); }); };
  };
  const auto numbers = [&](const char* key) {
    return [=](const Call& c) {
      return show(number_list_arg(c, key), [](const std::vector<double>& v) { return std::to_string(v.size()); });
    };
  };
  const Case cases[] = {
      {"text", R"({"email":"ana@x.es","extra":1})", text("email"), "ok:ana@x.es"},
      {"text missing", R"({})", text("email"), "invalid args `email` for command `cmd`: missing required key email"},
      {"text null is not accepted", R"({"email":null})", text("email"),
       "invalid args `email` for command `cmd`: invalid type: null, expected a string"},
      {"password of the wrong type is not echoed", R"({"password":["secreto"]})", text("password"),
       "invalid args `password` for command `cmd`: invalid type: sequence, expected a string"},
      {"optional missing", R"({})", opt_text("language"), "ok:<none>"},
      {"optional null", R"({"language":null})", opt_text("language"), "ok:<none>"},
      {"optional present", R"({"language":"es"})", opt_text("language"), "ok:es"},
      {"optional of the wrong type", R"({"language":5})", opt_text("language"),
       "invalid args `language` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"snake case key is another key", R"({"device_name":"x"})", opt_text("deviceName"), "ok:<none>"},
      {"bool", R"({"paused":true})", boolean("paused"), "ok:true"},
      {"bool as text", R"({"paused":"true"})", boolean("paused"),
       "invalid args `paused` for command `cmd`: invalid type: string, expected a boolean"},
      {"u32", R"({"limit":50})", u32("limit"), "ok:50"},
      {"u32 negative", R"({"limit":-1})", u32("limit"),
       "invalid args `limit` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {"u32 fraction", R"({"limit":1.5})", u32("limit"),
       "invalid args `limit` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
      {"numbers mixed", R"({"zones":[1,2.5,-3,4e2]})", numbers("zones"), "ok:4"},
      {"numbers empty", R"({"zones":[]})", numbers("zones"), "ok:0"},
      {"numbers with a text", R"({"zones":[1,"2"]})", numbers("zones"),
       "invalid args `zones` for command `cmd`: invalid type: string, expected f64"},
      {"numbers with a bool", R"({"zones":[true]})", numbers("zones"),
       "invalid args `zones` for command `cmd`: invalid type: boolean `true`, expected f64"},
      {"arguments not an object", R"([1])", text("email"),
       "invalid args `email` for command `cmd`: the arguments are not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<RecordingResponder> responder;
    const Call call = make_call("cmd", c.args, responder);
    EXPECT_EQ(c.read(call), c.want);
  }
}

}  // namespace
}  // namespace velno::commands
