// The personalization commands against the local stand-in: a create-edit-delete round per
// list, the request bodies as received, ids in paths, and the decoding of the answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/mod.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using ::testing::StartsWith;

// The account the fixture signs in as; `add_traits` in two tests attaches distiller traits to this
// same address.
constexpr const char* kEmail = "ana@example.es";

// Collapses a Result into one string, either the success text or the formatted error, so a single
// EXPECT_EQ covers both branches: a successful edit gives "null", a refused one gives the error
// message.
std::string outcome(const Result<std::string>& r) { return r ? *r : fmt_app_error(r.error()); }

// A JSON string answer ("\"p1\"") as its text.
std::string id_of(const Result<std::string>& created) {
  // A failed create is recorded as a test failure but does not stop the test, so the next line has
  // to guard the dereference itself.
  EXPECT_TRUE(created) << fmt_app_error(created.error());
  // Returning early keeps `*created` from being read on an error; the caller then builds its
  // expectations with an empty id and fails there as well.
  if (!created) return {};
  auto value = json::parse(*created);
  // The answer must parse and be a JSON string, so "\"p1\"" yields p1; a number or an object is
  // reported along with its raw text.
  EXPECT_TRUE(value && value->type() == json::Value::Type::string) << *created;
  return value ? value->text() : std::string{};
}

class PersonalizationTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service_->add_account({kEmail, "pw", true, true, true, "u_ana"});
    // The second account exists so DataBelongsToTheAccount can switch the same context to another
    // owner.
    service_->add_account({"bea@example.es", "pw", true, true, true, "u_bea"});
    auto info = auth_login(context(), kEmail, "pw");
    ASSERT_TRUE(info) << fmt_app_error(info.error());
    // Clearing here keeps the sign-in request out of `requests()`, so tests that count requests
    // see only their own.
    service_->clear_requests();
  }
  void script(std::string method, std::string path, int status, std::string body) {
    ScriptedAnswer answer;
    answer.method = std::move(method);
    answer.path = std::move(path);
    answer.status = status;
    answer.body = std::move(body);
    service_->script(answer);
  }
};

// The full lifecycle of one preference: the list starts empty, create returns the id, an update
// answers "null", and a second delete of the same id surfaces the service's own not-found message
// rather than succeeding.
TEST_F(PersonalizationTest, PreferencesRound) {
  EXPECT_EQ(outcome(personalization_list_preferences(context())), "[]");
  const std::string id = id_of(personalization_create_preference(context(), {"Usa tuteo"}));
  EXPECT_EQ(outcome(personalization_list_preferences(context())), R"([{"id":")" + id + R"(","texto":"Usa tuteo"}])");
  EXPECT_EQ(outcome(personalization_update_preference(context(), id, {"Usa usted"})), "null");
  EXPECT_EQ(outcome(personalization_list_preferences(context())), R"([{"id":")" + id + R"(","texto":"Usa usted"}])");
  EXPECT_EQ(outcome(personalization_delete_preference(context(), id)), "null");
  EXPECT_EQ(outcome(personalization_list_preferences(context())), "[]");
  EXPECT_EQ(outcome(personalization_delete_preference(context(), id)), "Esa preferencia ya no existe");
}

TEST_F(PersonalizationTest, DictionaryRound) {
  // A nullopt note is sent and listed as JSON null; origin and vitalidad are not part of the
  // request, so the values in the list come from the service.
  const std::string id = id_of(personalization_create_dictionary(context(), {"Kubernetes", std::nullopt}));
  EXPECT_EQ(outcome(personalization_list_dictionary(context())),
            R"([{"id":")" + id + R"(","form":"Kubernetes","nota":null,"origin":"user","vitalidad":2}])");
  // A form that differs only in case from an existing entry is refused, and the service's detail
  // text becomes the whole error message.
  EXPECT_EQ(outcome(personalization_create_dictionary(context(), {"kubernetes", "otra"})),
            "Ya existe una entrada con esa forma")
      << "409 with the service's detail";
  EXPECT_EQ(outcome(personalization_update_dictionary(context(), id, {"K8s", "orquestador"})), "null");
  EXPECT_EQ(outcome(personalization_list_dictionary(context())),
            R"([{"id":")" + id + R"(","form":"K8s","nota":"orquestador","origin":"user","vitalidad":2}])");
  EXPECT_EQ(outcome(personalization_delete_dictionary(context(), id)), "null");
  EXPECT_EQ(outcome(personalization_list_dictionary(context())), "[]");
}

TEST_F(PersonalizationTest, InjectionsRound) {
  const std::string id = id_of(personalization_create_injection(context(), {"firma", "Un saludo, Ana"}));
  EXPECT_EQ(outcome(personalization_list_injections(context())),
            R"([{"id":")" + id + R"(","keyword":"firma","expansion":"Un saludo, Ana","enabled":true}])");
  // InjectionPatch members are optional and unset ones go out as null, so two patches that each
  // change one member show that the service keeps the members they leave out.
  InjectionPatch off;
  off.enabled = false;
  EXPECT_EQ(outcome(personalization_update_injection(context(), id, off)), "null");
  InjectionPatch rename;
  rename.keyword = "despedida";
  EXPECT_EQ(outcome(personalization_update_injection(context(), id, rename)), "null");
  EXPECT_EQ(outcome(personalization_list_injections(context())),
            R"([{"id":")" + id + R"(","keyword":"despedida","expansion":"Un saludo, Ana","enabled":false}])")
      << "members sent as null stay as they were";
  EXPECT_EQ(outcome(personalization_delete_injection(context(), id)), "null");
  EXPECT_EQ(outcome(personalization_list_injections(context())), "[]");
}

TEST_F(PersonalizationTest, ProfileAndTraits) {
  // A fresh account's profile is an empty body, not a not-found error.
  EXPECT_EQ(outcome(personalization_get_profile(context())), R"({"body":""})");
  EXPECT_EQ(outcome(personalization_set_profile(context(), "# Ana\nAbogada")), "null");
  EXPECT_EQ(outcome(personalization_get_profile(context())), R"({"body":"# Ana\nAbogada"})");
  // An 8001-character body is refused with 422, and a non-2xx answer to this edit is reported as
  // "provider unavailable" with the status appended.
  EXPECT_EQ(outcome(personalization_set_profile(context(), std::string(8001, 'x'))),
            "provider unavailable: no se pudo guardar el perfil (HTTP 422)");

  ASSERT_TRUE(service_->add_traits(kEmail, {{"Dicta en frases cortas"}, {"Usa términos legales", 7}}));
  auto traits = personalization_list_profile_traits(context());
  ASSERT_TRUE(traits);
  auto parsed = json::parse(*traits);
  ASSERT_TRUE(parsed && parsed->children().size() == 2U) << *traits;
  // Trait ids are assigned by the service, so they are read back from the list before the expected
  // text is built.
  const std::string first = parsed->children()[0].find("id")->text();
  EXPECT_EQ(*traits, R"([{"id":")" + first +
                         R"(","observacion":"Dicta en frases cortas","origin":"distiller",)"
                         R"("vitalidad":4},{"id":")" +
                         parsed->children()[1].find("id")->text() +
                         R"(","observacion":"Usa términos legales","origin":"distiller","vitalidad":7}])");
  // Deleting the first trait leaves the second, which the "legales" substring identifies.
  EXPECT_EQ(outcome(personalization_delete_profile_trait(context(), first)), "null");
  EXPECT_THAT(outcome(personalization_list_profile_traits(context())), ::testing::HasSubstr("legales"));
  // The reset empties the trait list but, as the last check shows, not the free-text profile.
  EXPECT_EQ(outcome(personalization_reset_profile(context())), "null");
  EXPECT_EQ(outcome(personalization_list_profile_traits(context())), "[]");
  EXPECT_EQ(outcome(personalization_get_profile(context())), R"({"body":"# Ana\nAbogada"})")
      << "the reset leaves the free-text profile";
}

// Signing in as the second account on the same context must hide the first account's preference:
// data is scoped by account, not by context.
TEST_F(PersonalizationTest, DataBelongsToTheAccount) {
  ASSERT_TRUE(personalization_create_preference(context(), {"de Ana"}));
  ASSERT_TRUE(auth_login(context(), "bea@example.es", "pw"));
  EXPECT_EQ(outcome(personalization_list_preferences(context())), "[]");
}

// Each row runs one command against a cleared log and checks that exactly one request went out,
// with the expected method, the exact body bytes and matching headers.
TEST_F(PersonalizationTest, RequestBodiesAsReceived) {
  struct Row {
    const char* name;
    std::function<Result<std::string>(const SessionContext&)> run;
    const char* method;
    const char* body;  // nullptr: no body and no content type
  };
  // The "patch with only enabled" row captures this by reference, so it has to live as long as
  // `rows`.
  InjectionPatch only_enabled;
  only_enabled.enabled = false;
  const Row rows[] = {
      {"set profile", [](auto& c) { return personalization_set_profile(c, "línea \"1\"\n"); }, "PUT",
       R"({"body":"línea \"1\"\n"})"},
      {"create preference", [](auto& c) { return personalization_create_preference(c, {"Sin emojis"}); }, "POST",
       R"({"texto":"Sin emojis"})"},
      {"update preference", [](auto& c) { return personalization_update_preference(c, "p", {"x"}); }, "PUT",
       R"({"texto":"x"})"},
      {"dictionary entry without a note",
       [](auto& c) {
         return personalization_create_dictionary(c, {"k8s", std::nullopt});
       },
       "POST", R"({"form":"k8s","nota":null})"},
      {"dictionary entry with a note",
       [](auto& c) {
         return personalization_update_dictionary(c, "d", {"a", "b"});
       },
       "PUT", R"({"form":"a","nota":"b"})"},
      {"create injection",
       [](auto& c) {
         return personalization_create_injection(c, {"k", "e"});
       },
       "POST", R"({"keyword":"k","expansion":"e"})"},
      {"patch with only enabled", [&](auto& c) { return personalization_update_injection(c, "i", only_enabled); },
       "PUT", R"({"keyword":null,"expansion":null,"enabled":false})"},
      {"empty patch", [](auto& c) { return personalization_update_injection(c, "i", {}); }, "PUT",
       R"({"keyword":null,"expansion":null,"enabled":null})"},
      {"delete", [](auto& c) { return personalization_delete_injection(c, "i"); }, "DELETE", nullptr},
      {"list", [](auto& c) { return personalization_list_dictionary(c); }, "GET", nullptr},
      {"reset", [](auto& c) { return personalization_reset_profile(c); }, "DELETE", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing per row makes the size check count only this row's call; the result is ignored
    // because ids such as "p" or "i" do not exist and only the outgoing request matters.
    service_->clear_requests();
    (void)row.run(context());
    const auto sent = service_->requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, row.method);
    if (row.body == nullptr) {
      EXPECT_EQ(sent[0].body, "");
      EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
    } else {
      EXPECT_EQ(sent[0].body, row.body);
      EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
      // Content-Length counts bytes, not characters: the set-profile body holds an accented letter
      // that takes two bytes in UTF-8.
      EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(std::string_view{row.body}.size()));
    }
  }
}

// Every id must fill exactly one path segment and decode back unchanged: "a/b" becomes a%2Fb, "."
// and ".." become %2E forms so they are not read as dot segments, "%2F" becomes %252F so it is not
// taken for an encoded slash, "~", "-" and "_" stay as they are, and ñ is encoded as its UTF-8
// bytes.
TEST_F(PersonalizationTest, AnIdFillsExactlyOnePathSegment) {
  struct Row {
    const char* name;
    std::string id;
    const char* path;
  };
  const Row rows[] = {
      {"slash", "a/b", "/v1/personalization/preferences/a%2Fb"},
      {"query", "?x=1", "/v1/personalization/preferences/%3Fx%3D1"},
      {"fragment", "#f", "/v1/personalization/preferences/%23f"},
      {"space", "a b", "/v1/personalization/preferences/a%20b"},
      {"backslash", "a\\b", "/v1/personalization/preferences/a%5Cb"},
      {"dot", ".", "/v1/personalization/preferences/%2E"},
      {"dot dot", "..", "/v1/personalization/preferences/%2E%2E"},
      {"percent", "%2F", "/v1/personalization/preferences/%252F"},
      {"letters", "pref_ñ-1~", "/v1/personalization/preferences/pref_%C3%B1-1~"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->clear_requests();
    // None of these ids exists, so every delete ends in the not-found message; what matters is the
    // target and segments recorded below.
    EXPECT_EQ(outcome(personalization_delete_preference(context(), row.id)), "Esa preferencia ya no existe");
    const auto sent = service_->requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].target, row.path);
    EXPECT_EQ(sent[0].segments, (std::vector<std::string>{"v1", "personalization", "preferences", row.id}));
  }
}

// An empty id would turn the path into the collection itself, so each command refuses it before
// sending: no request reaches the service, and the trait added first is still listed at the end.
TEST_F(PersonalizationTest, AnEmptyIdIsRefusedWithoutARequest) {
  ASSERT_TRUE(service_->add_traits(kEmail, {{"rasgo"}}));
  ASSERT_TRUE(personalization_create_preference(context(), {"p"}));
  service_->clear_requests();
  // This is the client's generic not-found text, not the preference-specific message that the
  // service returned for a missing id.
  const std::string not_found = "No se encontró el elemento (quizá ya no existe)";
  EXPECT_EQ(outcome(personalization_delete_profile_trait(context(), "")), not_found);
  EXPECT_EQ(outcome(personalization_update_preference(context(), "", {"x"})), not_found);
  EXPECT_EQ(outcome(personalization_delete_preference(context(), "")), not_found);
  EXPECT_EQ(outcome(personalization_update_dictionary(context(), "", {"f", std::nullopt})), not_found);
  EXPECT_EQ(outcome(personalization_delete_dictionary(context(), "")), not_found);
  EXPECT_EQ(outcome(personalization_update_injection(context(), "", {})), not_found);
  EXPECT_EQ(outcome(personalization_delete_injection(context(), "")), not_found);
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_THAT(outcome(personalization_list_profile_traits(context())), ::testing::HasSubstr("rasgo"))
      << "nothing was deleted";
}

TEST_F(PersonalizationTest, AnswersAreDecodedStrictly) {
  struct Row {
    const char* name;
    const char* method;
    const char* path;
    int status;
    const char* body;
    std::function<Result<std::string>(const SessionContext&)> run;
    const char* want;  // the answer, or the start of the error message
  };
  // A missing nota decodes as null and unknown members are dropped, while a wrong type, a
  // fractional vitalidad, a missing required member or a non-string created id each become an
  // "unexpected" error; an edit ignores whatever its 2xx body holds, and a 404 maps to the generic
  // not-found text.
  const Row rows[] = {
      {"entry without nota, entry with nota null, extra member", "GET", "/v1/personalization/dictionary", 200,
       R"([{"id":"d1","form":"a","origin":"user","vitalidad":2,"x":1},{"id":"d2","form":"b","nota":null,"origin":"sector","vitalidad":6}])",
       [](auto& c) { return personalization_list_dictionary(c); },
       R"([{"id":"d1","form":"a","nota":null,"origin":"user","vitalidad":2},{"id":"d2","form":"b","nota":null,"origin":"sector","vitalidad":6}])"},
      {"nota a number", "GET", "/v1/personalization/dictionary", 200,
       R"([{"id":"d1","form":"a","nota":5,"origin":"user","vitalidad":2}])",
       [](auto& c) { return personalization_list_dictionary(c); }, "unexpected: http: "},
      {"vitalidad 2.5", "GET", "/v1/personalization/profile-traits", 200,
       R"([{"id":"t","observacion":"o","origin":"distiller","vitalidad":2.5}])",
       [](auto& c) { return personalization_list_profile_traits(c); }, "unexpected: http: "},
      {"vitalidad missing", "GET", "/v1/personalization/injections", 200,
       R"([{"id":"i","keyword":"k","expansion":"e"}])", [](auto& c) { return personalization_list_injections(c); },
       "unexpected: http: "},
      {"created id a number", "POST", "/v1/personalization/preferences", 201, R"({"id":12})",
       [](auto& c) { return personalization_create_preference(c, {"x"}); }, "unexpected: http: "},
      {"created id missing", "POST", "/v1/personalization/injections", 201, "{}",
       [](auto& c) {
         // An empty object with no id at all must be an error, not an empty id.
         return personalization_create_injection(c, {"k", "e"});
       },
       "unexpected: http: "},
      {"created id with a quote", "POST", "/v1/personalization/dictionary", 201, R"({"id":"d\"1"})",
       [](auto& c) {
         // The returned id is re-encoded as a JSON string, so the embedded quote stays escaped in
         // the result.
         return personalization_create_dictionary(c, {"f", std::nullopt});
       },
       R"("d\"1")"},
      {"an edit whose 2xx body is anything", "PUT", "/v1/personalization/profile", 200, "<html>",
       [](auto& c) { return personalization_set_profile(c, "x"); }, "null"},
      {"profile missing on the service", "GET", "/v1/personalization/profile", 404, "",
       [](auto& c) { return personalization_get_profile(c); }, "No se encontró el elemento (quizá ya no existe)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script(row.method, row.path, row.status, row.body);
    // StartsWith lets error rows check only the kind prefix, since the rest of the message carries
    // decoding detail.
    EXPECT_THAT(outcome(row.run(context())), StartsWith(row.want));
  }
}

}  // namespace
}  // namespace velno::api
