// Every history and personalization command against the local stand-in: each row of the
// status table, and the authorised-call rule (no session, one refresh and one retry).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/mod.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using ::testing::StartsWith;

constexpr const char* kEmail = "ana@example.es";

struct Command {
  const char* name;
  const char* method;
  const char* path;  // as the service receives it, without the query
  const char* context;
  bool decodes;  // a 2xx answer is decoded (reads and creates)
  std::function<Result<std::string>(const SessionContext&)> run;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> all{
      {"history_list", "GET", "/v1/history", "leer el historial", true,
       [](const SessionContext& c) { return history_list(c, 30, std::nullopt, std::nullopt); }},
      {"history_stats", "GET", "/v1/history/stats", "leer las analíticas", true,
       [](const SessionContext& c) { return history_stats(c, "UTC"); }},
      {"history_delete", "DELETE", "/v1/history/h1", "borrar el dictado", false,
       [](const SessionContext& c) { return history_delete(c, "h1"); }},
      {"personalization_get_profile", "GET", "/v1/personalization/profile", "leer el perfil", true,
       [](const SessionContext& c) { return personalization_get_profile(c); }},
      {"personalization_set_profile", "PUT", "/v1/personalization/profile", "guardar el perfil", false,
       [](const SessionContext& c) { return personalization_set_profile(c, "# Yo"); }},
      {"personalization_list_profile_traits", "GET", "/v1/personalization/profile-traits", "leer los rasgos del perfil",
       true, [](const SessionContext& c) { return personalization_list_profile_traits(c); }},
      {"personalization_delete_profile_trait", "DELETE", "/v1/personalization/profile-traits/t1", "borrar el rasgo",
       false, [](const SessionContext& c) { return personalization_delete_profile_trait(c, "t1"); }},
      {"personalization_reset_profile", "DELETE", "/v1/personalization/profile-traits", "reiniciar el perfil", false,
       [](const SessionContext& c) { return personalization_reset_profile(c); }},
      {"personalization_list_preferences", "GET", "/v1/personalization/preferences", "leer las preferencias", true,
       [](const SessionContext& c) { return personalization_list_preferences(c); }},
      {"personalization_create_preference", "POST", "/v1/personalization/preferences", "crear la preferencia", true,
       [](const SessionContext& c) { return personalization_create_preference(c, {"Usa tuteo"}); }},
      {"personalization_update_preference", "PUT", "/v1/personalization/preferences/p1", "editar la preferencia", false,
       [](const SessionContext& c) { return personalization_update_preference(c, "p1", {"Usa usted"}); }},
      {"personalization_delete_preference", "DELETE", "/v1/personalization/preferences/p1", "borrar la preferencia",
       false, [](const SessionContext& c) { return personalization_delete_preference(c, "p1"); }},
      {"personalization_list_dictionary", "GET", "/v1/personalization/dictionary", "leer el diccionario", true,
       [](const SessionContext& c) { return personalization_list_dictionary(c); }},
      {"personalization_create_dictionary", "POST", "/v1/personalization/dictionary", "crear la entrada", true,
       [](const SessionContext& c) {
         return personalization_create_dictionary(c, {"k8s", std::nullopt});
       }},
      {"personalization_update_dictionary", "PUT", "/v1/personalization/dictionary/d1", "editar la entrada", false,
       [](const SessionContext& c) {
         return personalization_update_dictionary(c, "d1", {"k9s", "nota"});
       }},
      {"personalization_delete_dictionary", "DELETE", "/v1/personalization/dictionary/d1", "borrar la entrada", false,
       [](const SessionContext& c) { return personalization_delete_dictionary(c, "d1"); }},
      {"personalization_list_injections", "GET", "/v1/personalization/injections", "leer las inyecciones", true,
       [](const SessionContext& c) { return personalization_list_injections(c); }},
      {"personalization_create_injection", "POST", "/v1/personalization/injections", "crear la inyección", true,
       [](const SessionContext& c) {
         return personalization_create_injection(c, {"firma", "Un saludo"});
       }},
      {"personalization_update_injection", "PUT", "/v1/personalization/injections/i1", "editar la inyección", false,
       [](const SessionContext& c) { return personalization_update_injection(c, "i1", {}); }},
      {"personalization_delete_injection", "DELETE", "/v1/personalization/injections/i1", "borrar la inyección", false,
       [](const SessionContext& c) { return personalization_delete_injection(c, "i1"); }},
  };
  return all;
}

std::string outcome(const Result<std::string>& r) { return r ? "ok " + *r : fmt_app_error(r.error()); }

class ResourceCommandsTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service_->add_account({kEmail, "pw", true, true, true, "u_ana"});
    auto info = auth_login(context(), kEmail, "pw");
    ASSERT_TRUE(info) << fmt_app_error(info.error());
    service_->clear_requests();
  }
  void script(const Command& c, int status, std::string body, int times = 1) {
    ScriptedAnswer answer;
    answer.method = c.method;
    answer.path = c.path;
    answer.status = status;
    answer.body = std::move(body);
    answer.times = times;
    service_->script(answer);
  }
};

TEST_F(ResourceCommandsTest, EveryStatusRowOfEveryCommand) {
  const std::string not_found = "No se encontró el elemento (quizá ya no existe)";
  const std::string exists = "Ya existe un elemento con ese valor";
  struct Row {
    const char* name;
    int status;
    std::string body;
    // The expected outcome for a command: "ok <json>" or the error's message.
    std::function<std::string(const Command&)> want;
  };
  auto fixed = [](std::string text) { return [text](const Command&) { return text; }; };
  auto unavailable = [](int status) {
    return [status](const Command& c) {
      return "provider unavailable: no se pudo " + std::string{c.context} + " (HTTP " + std::to_string(status) + ")";
    };
  };
  const Row rows[] = {
      {"404 with detail", 404, R"({"detail":"Ya no está"})", fixed("Ya no está")},
      {"404 with an empty detail", 404, R"({"detail":""})", fixed(not_found)},
      {"404 with a number detail", 404, R"({"detail":7})", fixed(not_found)},
      {"404 in plain text", 404, "no encontrado", fixed(not_found)},
      {"404 empty", 404, "", fixed(not_found)},
      {"409 with detail", 409, R"({"detail":"Esa forma ya existe"})", fixed("Esa forma ya existe")},
      {"409 with an array", 409, R"([{"detail":"x"}])", fixed(exists)},
      {"426", 426, R"({"detail":"Actualiza"})", fixed("client too old: upgrade required")},
      {"400", 400, R"({"detail":"mal"})", unavailable(400)},
      {"403", 403, "", unavailable(403)},
      {"422", 422, R"({"detail":"largo"})", unavailable(422)},
      {"429", 429, "", unavailable(429)},
      {"500", 500, "", unavailable(500)},
      {"502", 502, "", unavailable(502)},
      {"304", 304, "", unavailable(304)},
      {"2xx that does not decode", 200, "<html>",
       [](const Command& c) { return c.decodes ? std::string{"unexpected: http: "} : std::string{"ok null"}; }},
      {"204 without a body", 204, "",
       [](const Command& c) { return c.decodes ? std::string{"unexpected: http: "} : std::string{"ok null"}; }},
  };
  for (const Command& c : commands()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string{c.name} + " / " + row.name);
      service_->clear_requests();
      script(c, row.status, row.body);
      const std::string got = outcome(c.run(context()));
      const std::string want = row.want(c);
      if (want == "unexpected: http: ") {
        EXPECT_THAT(got, StartsWith(want));
      } else {
        EXPECT_EQ(got, want);
      }
      const auto sent = service_->requests();
      ASSERT_EQ(sent.size(), 1U) << "one request, no retry";
      EXPECT_EQ(sent[0].method, c.method);
      EXPECT_EQ(sent[0].status, row.status);
    }
  }
}

TEST_F(ResourceCommandsTest, WithoutASessionNothingIsSent) {
  clear_session(state_);
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.run(context())), "unauthorized: no hay sesión iniciada");
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ResourceCommandsTest, A401RefreshesOnceAndRetriesOnANewClient) {
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    const Secret before = *current_access_token(state_);
    service_->clear_requests();
    script(c, 401, R"({"detail":"caducado"})");
    script(c, 200, c.decodes ? "not this time" : "");  // the retry's answer, whatever it is, is final
    const Result<std::string> got = c.run(context());
    const auto sent = service_->requests();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0].target.substr(0, sent[0].target.find('?')), c.path);
    EXPECT_EQ(sent[1].target, "/v1/auth/refresh");
    EXPECT_EQ(sent[2].target, sent[0].target) << "the same call once more";
    EXPECT_EQ(sent[2].body, sent[0].body) << "with the same arguments";
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string{before.view()});
    const Secret after = *current_access_token(state_);
    EXPECT_FALSE(after == before);
    EXPECT_EQ(sent[2].header("Authorization"), "Bearer " + std::string{after.view()});
    EXPECT_NE(sent[2].client_port, sent[0].client_port) << "a new client for the retry";
    if (c.decodes) {
      EXPECT_THAT(outcome(got), StartsWith("unexpected: http: "));
    } else {
      EXPECT_EQ(outcome(got), "ok null");
    }
  }
}

TEST_F(ResourceCommandsTest, ASecond401IsTheAnswer) {
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    service_->clear_requests();
    script(c, 401, "", 2);
    EXPECT_EQ(outcome(c.run(context())), "unauthorized: token inválido o caducado");
    EXPECT_EQ(requests_to(c.path).size(), 2U) << "no second refresh";
    EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
    EXPECT_TRUE(snapshot_session(state_)) << "the user stays signed in";
  }
}

TEST_F(ResourceCommandsTest, AFailedRefreshSignsOutAndAnswersItsError) {
  const Command& c = commands().at(0);
  script(c, 401, "");
  service_->revoke_refresh_tokens();
  EXPECT_EQ(outcome(c.run(context())), "session expired: el servidor rechazó el refresh token");
  EXPECT_EQ(snapshot_session(state_), std::nullopt);
  EXPECT_EQ(credentials_.refresh_token(), std::nullopt);
  EXPECT_EQ(events().back(), (SessionInfo{false, std::nullopt, false}));
  EXPECT_EQ(requests_to(c.path).size(), 1U);
}

}  // namespace
}  // namespace velno::api
