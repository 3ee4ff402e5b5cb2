/*
 * Reads and writes the personalization records as JSON and performs the personalization service
 * calls. Each reader opens a record by its member names, accepting the object or array form, fills
 * the members in list order through detail::Members, and finishes with the built value. The
 * writers emit the same members in the same order, so to_json output matches what the readers
 * expect. Each Endpoint constant pairs a method and path with the context text given to the answer
 * checks. read_call sends to the path as given and decodes the answer, while checked_call can
 * append an item id and only checks the status.
 */
#include "api/personalization.hpp"

#include <array>

#include "api/record_io.hpp"

namespace velno::api {

namespace {

using json::RecordForms;

// ---------------------------------------------------------------------------------------
// Reading

template <std::size_t N>
Result<json::Record> open_record(const json::Value& value, std::string_view type_name,
                                 const std::array<std::string_view, N>& fields) {
  // Every record here is opened with both forms allowed. A name's index in fields is the index the
  // readers pass to Members.
  return json::Record::open(value, type_name, fields, RecordForms::object_or_array);
}

Result<Profile> read_profile(const json::Value& value) {
  static constexpr std::array<std::string_view, 1> kFields{"body"};
  auto record = open_record(value, "struct Profile", kFields);
  if (!record) return fail(record.error());
  Profile out;
  // Members chains one reader per member into out; finish yields the filled record, or an error
  // from the chain.
  return detail::Members{*record}.required(out.body, 0, json::read_string).finish(std::move(out));
}

Result<ProfileTrait> read_profile_trait(const json::Value& value) {
  // vitalidad is read as a signed 64-bit integer; the other three members are strings.
  static constexpr std::array<std::string_view, 4> kFields{"id", "observacion", "origin", "vitalidad"};
  auto record = open_record(value, "struct ProfileTrait", kFields);
  if (!record) return fail(record.error());
  ProfileTrait out;
  return detail::Members{*record}
      .required(out.id, 0, json::read_string)
      .required(out.observacion, 1, json::read_string)
      .required(out.origin, 2, json::read_string)
      .required(out.vitalidad, 3, json::read_i64)
      .finish(std::move(out));
}

Result<Preference> read_preference(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kFields{"id", "texto"};
  auto record = open_record(value, "struct Preference", kFields);
  if (!record) return fail(record.error());
  Preference out;
  return detail::Members{*record}
      .required(out.id, 0, json::read_string)
      .required(out.texto, 1, json::read_string)
      .finish(std::move(out));
}

Result<DictionaryEntry> read_dictionary_entry(const json::Value& value) {
  // nota is the only member of an entry read with optional, so it may be missing; the other four
  // are required.
  static constexpr std::array<std::string_view, 5> kFields{"id", "form", "nota", "origin", "vitalidad"};
  auto record = open_record(value, "struct DictionaryEntry", kFields);
  if (!record) return fail(record.error());
  DictionaryEntry out;
  return detail::Members{*record}
      .required(out.id, 0, json::read_string)
      .required(out.form, 1, json::read_string)
      .optional(out.nota, 2, json::read_string)
      .required(out.origin, 3, json::read_string)
      .required(out.vitalidad, 4, json::read_i64)
      .finish(std::move(out));
}

Result<Injection> read_injection(const json::Value& value) {
  // enabled must be a JSON boolean; it is read with read_bool.
  static constexpr std::array<std::string_view, 4> kFields{"id", "keyword", "expansion", "enabled"};
  auto record = open_record(value, "struct Injection", kFields);
  if (!record) return fail(record.error());
  Injection out;
  return detail::Members{*record}
      .required(out.id, 0, json::read_string)
      .required(out.keyword, 1, json::read_string)
      .required(out.expansion, 2, json::read_string)
      .required(out.enabled, 3, json::read_bool)
      .finish(std::move(out));
}

// The body a create call answers is a record with the single member id, and only that string is
// returned.
Result<std::string> read_created_id(const json::Value& value) {
  static constexpr std::array<std::string_view, 1> kFields{"id"};
  auto record = open_record(value, "struct CreatedId", kFields);
  if (!record) return fail(record.error());
  std::string id;
  return detail::Members{*record}.required(id, 0, json::read_string).finish(std::move(id));
}

// ---------------------------------------------------------------------------------------
// Writing

void write_profile(json::Writer& w, const Profile& profile) {
  // Writers keep the member order of the matching reader's fields list.
  w.begin_object().key("body").string(profile.body).end_object();
}

void write_profile_trait(json::Writer& w, const ProfileTrait& trait) {
  w.begin_object();
  w.key("id").string(trait.id);
  w.key("observacion").string(trait.observacion);
  w.key("origin").string(trait.origin);
  w.key("vitalidad").number(trait.vitalidad);
  w.end_object();
}

void write_preference(json::Writer& w, const Preference& preference) {
  w.begin_object().key("id").string(preference.id).key("texto").string(preference.texto).end_object();
}

void write_dictionary_entry(json::Writer& w, const DictionaryEntry& entry) {
  w.begin_object();
  w.key("id").string(entry.id);
  w.key("form").string(entry.form);
  // The nota key is written for every entry, with or without a value, through optional_string.
  w.key("nota").optional_string(entry.nota);
  w.key("origin").string(entry.origin);
  w.key("vitalidad").number(entry.vitalidad);
  w.end_object();
}

void write_injection(json::Writer& w, const Injection& injection) {
  w.begin_object();
  w.key("id").string(injection.id);
  w.key("keyword").string(injection.keyword);
  w.key("expansion").string(injection.expansion);
  w.key("enabled").boolean(injection.enabled);
  w.end_object();
}

// Input bodies carry no id; for the create calls the id comes back in the answer and is read by
// read_created_id.
void write_preference_input(json::Writer& w, const PreferenceInput& input) {
  w.begin_object().key("texto").string(input.texto).end_object();
}

void write_dictionary_input(json::Writer& w, const DictionaryInput& input) {
  // nota is passed on through optional_string as in write_dictionary_entry.
  w.begin_object().key("form").string(input.form).key("nota").optional_string(input.nota).end_object();
}

void write_injection_input(json::Writer& w, const InjectionInput& input) {
  w.begin_object().key("keyword").string(input.keyword).key("expansion").string(input.expansion).end_object();
}

void write_injection_patch(json::Writer& w, const InjectionPatch& patch) {
  w.begin_object();
  w.key("keyword").optional_string(patch.keyword);
  w.key("expansion").optional_string(patch.expansion);
  // The enabled key is always written. An unset enabled is sent as an explicit null, so every
  // patch body carries all three keys.
  w.key("enabled");
  if (patch.enabled) {
    w.boolean(*patch.enabled);
  } else {
    w.null();
  }
  w.end_object();
}

// ---------------------------------------------------------------------------------------
// The operations: method, path (up to the final "/" for per-item calls) and context text

struct Endpoint {
  // HTTP method handed to ApiClient::send.
  Method method;
  // Collection path; for per-item calls it ends in "/" and item_path adds the id.
  std::string_view path;
  // Text passed to decode_answer or check_answer along with the response.
  std::string_view context;
};

constexpr Endpoint kFetchProfile{Method::get, "/v1/personalization/profile", "leer el perfil"};
constexpr Endpoint kPutProfile{Method::put, "/v1/personalization/profile", "guardar el perfil"};
constexpr Endpoint kListTraits{Method::get, "/v1/personalization/profile-traits", "leer los rasgos del perfil"};
// kDeleteAllTraits and kDeleteTrait share a method and differ only in the trailing "/". Without an
// id the whole collection is deleted, which is how the profile is reset.
constexpr Endpoint kDeleteAllTraits{Method::del, "/v1/personalization/profile-traits", "reiniciar el perfil"};
constexpr Endpoint kDeleteTrait{Method::del, "/v1/personalization/profile-traits/", "borrar el rasgo"};
constexpr Endpoint kListPreferences{Method::get, "/v1/personalization/preferences", "leer las preferencias"};
constexpr Endpoint kCreatePreference{Method::post, "/v1/personalization/preferences", "crear la preferencia"};
constexpr Endpoint kUpdatePreference{Method::put, "/v1/personalization/preferences/", "editar la preferencia"};
constexpr Endpoint kDeletePreference{Method::del, "/v1/personalization/preferences/", "borrar la preferencia"};
constexpr Endpoint kListDictionary{Method::get, "/v1/personalization/dictionary", "leer el diccionario"};
constexpr Endpoint kCreateDictionary{Method::post, "/v1/personalization/dictionary", "crear la entrada"};
constexpr Endpoint kUpdateDictionary{Method::put, "/v1/personalization/dictionary/", "editar la entrada"};
constexpr Endpoint kDeleteDictionary{Method::del, "/v1/personalization/dictionary/", "borrar la entrada"};
constexpr Endpoint kListInjections{Method::get, "/v1/personalization/injections", "leer las inyecciones"};
constexpr Endpoint kCreateInjection{Method::post, "/v1/personalization/injections", "crear la inyección"};
constexpr Endpoint kUpdateInjection{Method::put, "/v1/personalization/injections/", "editar la inyección"};
constexpr Endpoint kDeleteInjection{Method::del, "/v1/personalization/injections/", "borrar la inyección"};

// Writes one item into a Secret with the JSON content type. The result is wrapped in an optional
// to match the body parameter of send.
template <class Item, class Write>
std::optional<HttpBody> json_body(const Item& item, Write write) {
  return HttpBody{"application/json", Secret{detail::write_one(item, write)}};
}

// A call on the collection whose answer is decoded.
template <class Decode>
auto read_call(ApiClient& client, const Secret& token, const Endpoint& at, Decode decode,
               std::optional<HttpBody> body = std::nullopt) {
  // The path is used unchanged and the token is passed by address. This fits only endpoints that
  // need no id: the profile, the list calls and the create calls.
  return decode_answer(client.send(at.method, at.path, &token, std::move(body)), at.context, decode);
}

// A call whose 2xx answer is success whatever its body; `id` fills the last segment.
Result<void> checked_call(ApiClient& client, const Secret& token, const Endpoint& at,
                          std::optional<std::string_view> id = std::nullopt,
                          std::optional<HttpBody> body = std::nullopt) {
  // The path starts as the endpoint's own. When an id is given, item_path may refuse it, and the
  // call then fails before any request is sent.
  std::string path{at.path};
  if (id) {
    auto item = item_path(at.path, *id);
    if (!item) return fail(item.error());
    path = std::move(*item);
  }
  return check_answer(client.send(at.method, path, &token, std::move(body)), at.context);
}

}  // namespace

// Readers for the values the page sends as command arguments, using the same record rules as the
// answer readers.
Result<PreferenceInput> read_preference_input(const json::Value& value) {
  static constexpr std::array<std::string_view, 1> kFields{"texto"};
  auto record = open_record(value, "struct PreferenceInput", kFields);
  if (!record) return fail(record.error());
  PreferenceInput out;
  return detail::Members{*record}.required(out.texto, 0, json::read_string).finish(std::move(out));
}

Result<DictionaryInput> read_dictionary_input(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kFields{"form", "nota"};
  auto record = open_record(value, "struct DictionaryInput", kFields);
  if (!record) return fail(record.error());
  DictionaryInput out;
  return detail::Members{*record}
      .required(out.form, 0, json::read_string)
      .optional(out.nota, 1, json::read_string)
      .finish(std::move(out));
}

Result<InjectionInput> read_injection_input(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kFields{"keyword", "expansion"};
  auto record = open_record(value, "struct InjectionInput", kFields);
  if (!record) return fail(record.error());
  InjectionInput out;
  return detail::Members{*record}
      .required(out.keyword, 0, json::read_string)
      .required(out.expansion, 1, json::read_string)
      .finish(std::move(out));
}

Result<InjectionPatch> read_injection_patch(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kFields{"keyword", "expansion", "enabled"};
  auto record = open_record(value, "struct InjectionPatch", kFields);
  if (!record) return fail(record.error());
  InjectionPatch out;
  // Every member of a patch is optional, so a patch may carry any subset of keyword, expansion and
  // enabled.
  return detail::Members{*record}
      .optional(out.keyword, 0, json::read_string)
      .optional(out.expansion, 1, json::read_string)
      .optional(out.enabled, 2, json::read_bool)
      .finish(std::move(out));
}

// decode_body turns the answer text into a parse tree and applies the given reader to it.
Result<Profile> decode_profile(std::string_view body) { return detail::decode_body(body, read_profile); }

Result<std::vector<ProfileTrait>> decode_profile_traits(std::string_view body) {
  // The list decoders apply the item reader to each element through read_list.
  return detail::decode_body(body, [](const json::Value& v) { return detail::read_list(v, read_profile_trait); });
}

Result<std::vector<Preference>> decode_preferences(std::string_view body) {
  return detail::decode_body(body, [](const json::Value& v) { return detail::read_list(v, read_preference); });
}

Result<std::vector<DictionaryEntry>> decode_dictionary_entries(std::string_view body) {
  return detail::decode_body(body, [](const json::Value& v) { return detail::read_list(v, read_dictionary_entry); });
}

Result<std::vector<Injection>> decode_injections(std::string_view body) {
  return detail::decode_body(body, [](const json::Value& v) { return detail::read_list(v, read_injection); });
}

Result<std::string> decode_created_id(std::string_view body) { return detail::decode_body(body, read_created_id); }

// These overloads give the JSON answers for answer_json in the command layer.
std::string to_json(const Profile& profile) { return detail::write_one(profile, write_profile); }
std::string to_json(const std::vector<ProfileTrait>& traits) { return detail::write_list(traits, write_profile_trait); }
std::string to_json(const std::vector<Preference>& preferences) {
  return detail::write_list(preferences, write_preference);
}
std::string to_json(const std::vector<DictionaryEntry>& entries) {
  return detail::write_list(entries, write_dictionary_entry);
}
std::string to_json(const std::vector<Injection>& injections) {
  return detail::write_list(injections, write_injection);
}

Result<Profile> fetch_profile(ApiClient& client, const Secret& token) {
  return read_call(client, token, kFetchProfile, decode_profile);
}

Result<void> put_profile(ApiClient& client, const Secret& token, const Profile& profile) {
  // The profile is replaced with PUT on the collection path, with no id and the profile's JSON as
  // the body.
  return checked_call(client, token, kPutProfile, std::nullopt, json_body(profile, write_profile));
}

Result<std::vector<ProfileTrait>> list_profile_traits(ApiClient& client, const Secret& token) {
  return read_call(client, token, kListTraits, decode_profile_traits);
}

Result<void> delete_all_profile_traits(ApiClient& client, const Secret& token) {
  // No id is passed, so the path stays without the trailing slash and the whole trait list is
  // removed.
  return checked_call(client, token, kDeleteAllTraits);
}

Result<void> delete_profile_trait(ApiClient& client, const Secret& token, std::string_view id) {
  return checked_call(client, token, kDeleteTrait, id);
}

Result<std::vector<Preference>> list_preferences(ApiClient& client, const Secret& token) {
  return read_call(client, token, kListPreferences, decode_preferences);
}

Result<std::string> create_preference(ApiClient& client, const Secret& token, const PreferenceInput& input) {
  // Create calls POST the input body to the collection and decode the answer to the new id.
  return read_call(client, token, kCreatePreference, decode_created_id, json_body(input, write_preference_input));
}

Result<void> update_preference(ApiClient& client, const Secret& token, std::string_view id,
                               const PreferenceInput& input) {
  return checked_call(client, token, kUpdatePreference, id, json_body(input, write_preference_input));
}

Result<void> delete_preference(ApiClient& client, const Secret& token, std::string_view id) {
  return checked_call(client, token, kDeletePreference, id);
}

Result<std::vector<DictionaryEntry>> list_dictionary_entries(ApiClient& client, const Secret& token) {
  return read_call(client, token, kListDictionary, decode_dictionary_entries);
}

Result<std::string> create_dictionary_entry(ApiClient& client, const Secret& token, const DictionaryInput& input) {
  return read_call(client, token, kCreateDictionary, decode_created_id, json_body(input, write_dictionary_input));
}

Result<void> update_dictionary_entry(ApiClient& client, const Secret& token, std::string_view id,
                                     const DictionaryInput& input) {
  return checked_call(client, token, kUpdateDictionary, id, json_body(input, write_dictionary_input));
}

Result<void> delete_dictionary_entry(ApiClient& client, const Secret& token, std::string_view id) {
  return checked_call(client, token, kDeleteDictionary, id);
}

Result<std::vector<Injection>> list_injections(ApiClient& client, const Secret& token) {
  return read_call(client, token, kListInjections, decode_injections);
}

Result<std::string> create_injection(ApiClient& client, const Secret& token, const InjectionInput& input) {
  return read_call(client, token, kCreateInjection, decode_created_id, json_body(input, write_injection_input));
}

Result<void> update_injection(ApiClient& client, const Secret& token, std::string_view id,
                              const InjectionPatch& patch) {
  // An injection update sends the patch body, in which unset members are still named.
  return checked_call(client, token, kUpdateInjection, id, json_body(patch, write_injection_patch));
}

Result<void> delete_injection(ApiClient& client, const Secret& token, std::string_view id) {
  return checked_call(client, token, kDeleteInjection, id);
}

}  // namespace velno::api
