/*
 * Tests the personalization argument readers, which take parsed JSON sent by a page, and the
 * answer decoders, which take response text. read_json bridges the two: it parses the text first
 * and then hands the value to a reader, so tests can feed literals to functions that expect a
 * json::Value. Records accept an object keyed by name or a positional array of every field. They
 * drop unknown members and fail on wrong types or repeated keys. Decoded lists are re-encoded with
 * to_json, so each expected string shows the canonical member order with absent optional fields
 * written as null.
 */
#include "api/personalization.hpp"

#include <gtest/gtest.h>

namespace velno::api {
namespace {

// The return type is whatever the reader returns. A parse error is wrapped by fail into that same
// Result type, so parse failures and reader failures take one path.
template <class Read>
auto read_json(std::string_view text, Read read) -> decltype(read(std::declval<const json::Value&>())) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return read(*value);
}

// The argument records, as a page sends them.
TEST(PersonalizationArguments, PreferenceAndDictionaryInputs) {
  using Nota = std::optional<std::string>;
  EXPECT_EQ(read_json(R"({"texto":"Usa tuteo"})", read_preference_input).value(), PreferenceInput{"Usa tuteo"});
  EXPECT_EQ(read_json(R"(["Usa tuteo"])", read_preference_input).value(), PreferenceInput{"Usa tuteo"});
  // Unknown members such as id are ignored when a preference is read.
  EXPECT_EQ(read_json(R"({"texto":"a","id":"x"})", read_preference_input).value(), PreferenceInput{"a"});

  struct Row {
    const char* name;
    const char* arg;
    std::optional<DictionaryInput> want;  // nullopt: refused
  };
  // nota may be absent or null, but form is required. The array form must still hold both slots,
  // so a one-element array is refused.
  const Row rows[] = {
      {"form only", R"({"form":"Kubernetes"})", DictionaryInput{"Kubernetes", Nota{}}},
      {"nota null", R"({"form":"k8s","nota":null})", DictionaryInput{"k8s", Nota{}}},
      {"nota", R"({"nota":"orquestador","form":"k8s"})", DictionaryInput{"k8s", Nota{"orquestador"}}},
      {"array form", R"(["k8s",null])", DictionaryInput{"k8s", Nota{}}},
      {"origin is not part of it", R"({"form":"k8s","origin":"distiller"})", DictionaryInput{"k8s", Nota{}}},
      {"form missing", R"({"nota":"x"})", std::nullopt},
      {"form null", R"({"form":null})", std::nullopt},
      {"nota a number", R"({"form":"k8s","nota":3})", std::nullopt},
      {"array of 1", R"(["k8s"])", std::nullopt},
      {"form twice", R"({"form":"a","form":"b"})", std::nullopt},
      {"not a record", R"("k8s")", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto read = read_json(row.arg, read_dictionary_input);
    ASSERT_EQ(read.has_value(), row.want.has_value());
    if (read) {
      EXPECT_EQ(*read, *row.want);
    } else {
      // Every refusal is expected to be a serialization error, whether it comes from a missing
      // field, a wrong type, a duplicate key or a value that is not a record.
      EXPECT_EQ(read.error().kind(), ErrorKind::serialization);
    }
  }
}

TEST(PersonalizationArguments, InjectionInputAndPatch) {
  EXPECT_EQ(read_json(R"({"keyword":"firma","expansion":"Un saludo"})", read_injection_input).value(),
            (InjectionInput{"firma", "Un saludo"}));
  // expansion is required. The second case carries both an enabled given as text and a repeated
  // keyword, and it must be refused.
  EXPECT_FALSE(read_json(R"({"keyword":"firma"})", read_injection_input));
  EXPECT_FALSE(read_json(R"({"keyword":"firma","expansion":"x","enabled":"yes","keyword":"f"})", read_injection_input));

  using Text = std::optional<std::string>;
  using Flag = std::optional<bool>;
  struct Row {
    const char* name;
    const char* arg;
    std::optional<InjectionPatch> want;  // nullopt: refused
  };
  // Every patch field is optional, so {} reads as an empty patch and null means no change for that
  // field. The array form still needs all three slots, and a top-level null is not a record.
  const Row rows[] = {
      {"empty", "{}", InjectionPatch{}},
      {"only enabled", R"({"enabled":false})", InjectionPatch{Text{}, Text{}, Flag{false}}},
      {"rename", R"({"keyword":"k","expansion":"e","enabled":null})", InjectionPatch{Text{"k"}, Text{"e"}, Flag{}}},
      {"array form", R"([null,"e",true])", InjectionPatch{Text{}, Text{"e"}, Flag{true}}},
      {"enabled as text", R"({"enabled":"false"})", std::nullopt},
      {"keyword as a number", R"({"keyword":1})", std::nullopt},
      {"array of 2", R"([null,null])", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto read = read_json(row.arg, read_injection_patch);
    ASSERT_EQ(read.has_value(), row.want.has_value());
    if (read) {
      EXPECT_EQ(*read, *row.want);
    }
  }
}

TEST(PersonalizationAnswers, ListsDecodeWholeOrNotAtAll) {
  struct Row {
    const char* name;
    Result<std::string> answer;
    const char* want;  // nullptr: a decoding failure
  };
  // Turns a decoded list into canonical JSON text and carries a decode failure through unchanged,
  // so each row compares a single string.
  auto as_json = [](auto decoded) -> Result<std::string> {
    if (!decoded) return fail(decoded.error());
    return to_json(*decoded);
  };
  // A list fails whole when any one element fails. A missing nota is written back as an explicit
  // null. vitalidad must be an integer: a missing value or 2.5 fails, while -1 reads.
  const Row rows[] = {
      {"empty list", as_json(decode_dictionary_entries("[]")), "[]"},
      {"entry without nota",
       as_json(decode_dictionary_entries(R"([{"id":"d1","form":"k8s","origin":"user","vitalidad":2}])")),
       R"([{"id":"d1","form":"k8s","nota":null,"origin":"user","vitalidad":2}])"},
      {"extra member dropped, array form element",
       as_json(decode_dictionary_entries(
           R"([{"id":"d1","form":"k8s","nota":"n","origin":"sector","vitalidad":6,"peso":1},["d2","f",null,"distiller",0]])")),
       R"([{"id":"d1","form":"k8s","nota":"n","origin":"sector","vitalidad":6},{"id":"d2","form":"f","nota":null,"origin":"distiller","vitalidad":0}])"},
      {"nota a number fails the list",
       as_json(decode_dictionary_entries(
           R"([{"id":"d1","form":"a","origin":"user","vitalidad":2},{"id":"d2","form":"b","nota":1,"origin":"user","vitalidad":2}])")),
       nullptr},
      {"traits",
       as_json(decode_profile_traits(
           R"([{"id":"t1","observacion":"Escribe en mayúsculas","origin":"distiller","vitalidad":4}])")),
       R"([{"id":"t1","observacion":"Escribe en mayúsculas","origin":"distiller","vitalidad":4}])"},
      {"trait without vitalidad",
       as_json(decode_profile_traits(R"([{"id":"t1","observacion":"o","origin":"distiller"}])")), nullptr},
      {"trait vitalidad 2.5",
       as_json(decode_profile_traits(R"([{"id":"t1","observacion":"o","origin":"distiller","vitalidad":2.5}])")),
       nullptr},
      {"negative vitalidad reads", as_json(decode_profile_traits(R"([["t1","o","distiller",-1]])")),
       R"([{"id":"t1","observacion":"o","origin":"distiller","vitalidad":-1}])"},
      {"preferences", as_json(decode_preferences(R"([["p1","Usa tuteo"],{"texto":"Sin emojis","id":"p2"}])")),
       R"([{"id":"p1","texto":"Usa tuteo"},{"id":"p2","texto":"Sin emojis"}])"},
      {"preference id a number", as_json(decode_preferences(R"([{"id":1,"texto":"x"}])")), nullptr},
      {"injections",
       as_json(decode_injections(R"([{"id":"i1","keyword":"firma","expansion":"Un saludo","enabled":false}])")),
       R"([{"id":"i1","keyword":"firma","expansion":"Un saludo","enabled":false}])"},
      {"injection enabled missing", as_json(decode_injections(R"([{"id":"i1","keyword":"k","expansion":"e"}])")),
       nullptr},
      {"a list that is an object", as_json(decode_injections(R"({"id":"i1"})")), nullptr},
      {"profile", as_json(decode_profile(R"({"body":""})")), R"({"body":""})"},
      {"profile array form", as_json(decode_profile(R"(["# Yo"])")), R"({"body":"# Yo"})"},
      {"profile body null", as_json(decode_profile(R"({"body":null})")), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // For rows expected to fail, only the failure itself is checked, not its wording.
    if (row.want == nullptr) {
      EXPECT_FALSE(row.answer);
      continue;
    }
    // Printing the detail shows why a row that should decode did not.
    ASSERT_TRUE(row.answer) << row.answer.error().detail();
    EXPECT_EQ(*row.answer, row.want);
  }
}

TEST(PersonalizationAnswers, CreatedId) {
  // Extra members are ignored, and the array form holds just the id. A numeric id, a missing id or
  // an empty body all fail.
  EXPECT_EQ(decode_created_id(R"({"id":"p7","extra":1})").value(), "p7");
  EXPECT_EQ(decode_created_id(R"(["p7"])").value(), "p7");
  EXPECT_FALSE(decode_created_id(R"({"id":7})"));
  EXPECT_FALSE(decode_created_id(R"({})"));
  EXPECT_FALSE(decode_created_id(""));
}

}  // namespace
}  // namespace velno::api
