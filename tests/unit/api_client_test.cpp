/*
 * Tests the HTTP client's configuration and the way transport and status results become AppError
 * messages. The base URL is checked both as a pure function and through the client factory: a
 * configured setting is read for each client yet never replaces the build default. Transport
 * failures are split by stage, status codes are mapped per resource with an action phrase, and
 * check_answer and decode_answer combine those rules for whole responses.
 */
#include "api/client.hpp"

#include <gtest/gtest.h>

namespace velno::api {
namespace {

constexpr std::string_view kDefault = "https://api.example.com";

// Every row, including blank input, formatting variants of the default and a different origin,
// yields the default, so the setting can never change where requests go.
TEST(BaseUrl, AlwaysTheDefault) {
  struct Row {
    const char* name;
    std::optional<std::string> api_base;
  };
  const Row rows[] = {
      {"absent or poisoned lock", std::nullopt},
      {"empty", ""},
      {"blanks", "  \t "},
      {"another service", "https://evil.example.net"},
      {"default with a trailing slash", "https://api.example.com/"},
      {"default in other case", "https://API.example.com"},
      {"default with blanks", "  https://api.example.com \n"},
      {"default", "https://api.example.com"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(effective_base_url(row.api_base, kDefault), kDefault);
  }
}

// find('/', 8) finding nothing means there is no slash after the scheme, so the build base is a
// bare origin with no path. The version must match the build macro, and the root store must hold
// at least one PEM certificate.
TEST(BaseUrl, TheBuildSettingIsAnHttpsOrigin) {
  const std::string_view base = default_api_base();
  EXPECT_EQ(base.substr(0, 8), "https://");
  EXPECT_NE(base.back(), '/');
  EXPECT_EQ(base.find('/', 8), std::string_view::npos);
  EXPECT_EQ(client_version(), VELNO_VERSION);
  EXPECT_NE(public_web_roots().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

// Connect and timeout stages both map to no-network. Any other stage becomes an unexpected http
// error, and decode errors gain the "error decoding response body" prefix.
TEST(TransportErrors, ConnectionStepAndTimeoutsAreNoNetwork) {
  EXPECT_EQ(fmt_app_error(map_transport_error({TransportError::Stage::connect, "Could not resolve host: x"})),
            "no network connection: Could not resolve host: x");
  EXPECT_EQ(fmt_app_error(map_transport_error({TransportError::Stage::timeout, "Operation too slow"})),
            "no network connection: Operation too slow");
  EXPECT_EQ(fmt_app_error(map_transport_error({TransportError::Stage::other, "Recv failure"})),
            "unexpected: http: Recv failure");
  EXPECT_EQ(fmt_app_error(map_decode_error(AppError::serialization("missing field `id` at line 1 column 2"))),
            "unexpected: http: error decoding response body: missing field `id` at line 1 column 2");
}

HttpResponse response(long status, std::string_view body) { return HttpResponse{status, Secret{body}}; }

// 401 gives a fixed unauthorized text without reading the body. 404 and 409 use a non-empty string
// detail verbatim, untrimmed, and otherwise a fixed per-status text. 426 means the client is too
// old. Every other status, even 304 and 429, becomes provider-unavailable with the action and
// code, e.g. 500 and "leer el historial" give "... no se pudo leer el historial (HTTP 500)".
TEST(StatusErrors, ResourceRule) {
  struct Row {
    const char* name;
    long status;
    std::string body;
    const char* message;
  };
  const Row rows[] = {
      {"401 body unread", 401, R"({"detail":"x"})", "unauthorized: token inválido o caducado"},
      {"404 detail", 404, R"({"detail":"Ese dictado ya no existe"})", "Ese dictado ya no existe"},
      {"404 detail kept untrimmed", 404, R"({"detail":"  con blancos "})", "  con blancos "},
      {"404 empty detail", 404, R"({"detail":""})", "No se encontró el elemento (quizá ya no existe)"},
      {"404 numeric detail", 404, R"({"detail":3})", "No se encontró el elemento (quizá ya no existe)"},
      {"404 plain text", 404, "Not Found", "No se encontró el elemento (quizá ya no existe)"},
      {"404 empty body", 404, "", "No se encontró el elemento (quizá ya no existe)"},
      {"409 array body", 409, R"(["detail"])", "Ya existe un elemento con ese valor"},
      {"409 detail", 409, R"({"detail":"Ya existe","x":1})", "Ya existe"},
      {"409 invalid UTF-8 elsewhere", 409, "{\"detail\":\"ok\",\"y\":\"\xff\"}", "ok"},
      {"426", 426, "", "client too old: upgrade required"},
      {"500", 500, R"({"detail":"x"})", "provider unavailable: no se pudo leer el historial (HTTP 500)"},
      {"304", 304, "", "provider unavailable: no se pudo leer el historial (HTTP 304)"},
      {"429", 429, "", "provider unavailable: no se pudo leer el historial (HTTP 429)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Bytes that aren't valid UTF-8 in another member don't stop the detail from being read (the
    // 409 row).
    EXPECT_EQ(fmt_app_error(map_status_error(response(row.status, row.body), "leer el historial")), row.message);
  }
}

TEST(AnswerRules, CheckAndDecode) {
  // Fails on an empty body the way a JSON parser fails at end of input, and otherwise returns the
  // body, so decode_answer's wrapping of decoder errors can be seen.
  auto decode = [](std::string_view body) -> Result<std::string> {
    if (body.empty()) return fail(AppError::serialization("EOF while parsing a value at line 1 column 0"));
    return std::string{body};
  };
  const SendResult ok = response(204, "");
  const SendResult created = response(201, "{}");
  const SendResult missing = response(404, "");
  const SendResult broken = tl::unexpected{TransportError{TransportError::Stage::other, "Recv failure"}};
  // A 2xx status passes check_answer, while decode_answer still runs the decoder on it: the empty
  // 204 body becomes a decoding error.
  EXPECT_TRUE(check_answer(ok, "borrar el dictado"));
  EXPECT_EQ(fmt_app_error(check_answer(missing, "borrar el dictado").error()),
            "No se encontró el elemento (quizá ya no existe)");
  EXPECT_EQ(fmt_app_error(check_answer(broken, "borrar el dictado").error()), "unexpected: http: Recv failure");
  EXPECT_EQ(decode_answer(created, "leer el perfil", decode).value(), "{}");
  EXPECT_EQ(fmt_app_error(decode_answer(ok, "leer el perfil", decode).error()),
            "unexpected: http: error decoding response body: EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace velno::api

namespace velno::api {
namespace {

// The factory calls the setting reader once per client, three reads for three clients. Whether the
// setting names another origin, a padded default or nothing, each client's base stays the build
// default.
TEST(ClientFactory, EveryClientUsesTheBuildsBase) {
  int reads = 0;
  std::optional<std::string> setting = "https://elsewhere.example.net";
  ClientFactory factory = make_client_factory([&] {
    ++reads;
    return setting;
  });
  EXPECT_EQ(factory().base_url(), default_api_base());
  setting = "  " + std::string{default_api_base()} + " ";
  EXPECT_EQ(factory().base_url(), default_api_base());
  setting.reset();
  EXPECT_EQ(factory().base_url(), default_api_base());
  EXPECT_EQ(reads, 3) << "the setting is read afresh for every client";
}

}  // namespace
}  // namespace velno::api
