// The account's personalization on the service: the free-text profile, the learned traits,
// the preferences, the dictionary and the injections. Their records with the JSON forms
// (the argument records are read by the same strict rules when a page sends them), and the
// seventeen service calls, one request each. The commands live in api/mod. Every call
// blocks: run it off the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "common/json.hpp"
#include "error.hpp"

namespace velno::api {

struct Profile {
  std::string body;  // empty: no profile
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct ProfileTrait {
  std::string id;
  std::string observacion;
  std::string origin;
  std::int64_t vitalidad = 0;
  friend bool operator==(const ProfileTrait&, const ProfileTrait&) = default;
};

struct Preference {
  std::string id;
  std::string texto;
  friend bool operator==(const Preference&, const Preference&) = default;
};

struct PreferenceInput {
  std::string texto;
  friend bool operator==(const PreferenceInput&, const PreferenceInput&) = default;
};

struct DictionaryEntry {
  std::string id;
  std::string form;
  std::optional<std::string> nota;
  std::string origin;
  std::int64_t vitalidad = 0;
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

struct DictionaryInput {
  std::string form;
  std::optional<std::string> nota;  // always written, as null when absent
  friend bool operator==(const DictionaryInput&, const DictionaryInput&) = default;
};

struct Injection {
  std::string id;
  std::string keyword;
  std::string expansion;
  bool enabled = false;
  friend bool operator==(const Injection&, const Injection&) = default;
};

struct InjectionInput {
  std::string keyword;
  std::string expansion;
  friend bool operator==(const InjectionInput&, const InjectionInput&) = default;
};

/// A partial edit: every member is written, an absent one as null, which the service leaves
/// unchanged.
struct InjectionPatch {
  std::optional<std::string> keyword;
  std::optional<std::string> expansion;
  std::optional<bool> enabled;
  friend bool operator==(const InjectionPatch&, const InjectionPatch&) = default;
};

/// Argument records as a page sends them (object or array form); `Serialization` with the
/// reader's text when they do not read.
Result<PreferenceInput> read_preference_input(const json::Value& value);
Result<DictionaryInput> read_dictionary_input(const json::Value& value);
Result<InjectionInput> read_injection_input(const json::Value& value);
Result<InjectionPatch> read_injection_patch(const json::Value& value);

/// Answer bodies; a list fails whole when one element does not read.
Result<Profile> decode_profile(std::string_view body);
Result<std::vector<ProfileTrait>> decode_profile_traits(std::string_view body);
Result<std::vector<Preference>> decode_preferences(std::string_view body);
Result<std::vector<DictionaryEntry>> decode_dictionary_entries(std::string_view body);
Result<std::vector<Injection>> decode_injections(std::string_view body);
/// The `id` of a create answer.
Result<std::string> decode_created_id(std::string_view body);

/// Compact JSON, members in declared order, absent optionals as null.
std::string to_json(const Profile& profile);
std::string to_json(const std::vector<ProfileTrait>& traits);
std::string to_json(const std::vector<Preference>& preferences);
std::string to_json(const std::vector<DictionaryEntry>& entries);
std::string to_json(const std::vector<Injection>& injections);

// The service calls: one request each, with the bearer token. Per-item calls refuse an empty
// id without a request (see item_path). Create calls answer the new item's id.
Result<Profile> fetch_profile(ApiClient& client, const Secret& token);
Result<void> put_profile(ApiClient& client, const Secret& token, const Profile& profile);
Result<std::vector<ProfileTrait>> list_profile_traits(ApiClient& client, const Secret& token);
Result<void> delete_all_profile_traits(ApiClient& client, const Secret& token);
Result<void> delete_profile_trait(ApiClient& client, const Secret& token, std::string_view id);
Result<std::vector<Preference>> list_preferences(ApiClient& client, const Secret& token);
Result<std::string> create_preference(ApiClient& client, const Secret& token, const PreferenceInput& input);
Result<void> update_preference(ApiClient& client, const Secret& token, std::string_view id,
                               const PreferenceInput& input);
Result<void> delete_preference(ApiClient& client, const Secret& token, std::string_view id);
Result<std::vector<DictionaryEntry>> list_dictionary_entries(ApiClient& client, const Secret& token);
Result<std::string> create_dictionary_entry(ApiClient& client, const Secret& token, const DictionaryInput& input);
Result<void> update_dictionary_entry(ApiClient& client, const Secret& token, std::string_view id,
                                     const DictionaryInput& input);
Result<void> delete_dictionary_entry(ApiClient& client, const Secret& token, std::string_view id);
Result<std::vector<Injection>> list_injections(ApiClient& client, const Secret& token);
Result<std::string> create_injection(ApiClient& client, const Secret& token, const InjectionInput& input);
Result<void> update_injection(ApiClient& client, const Secret& token, std::string_view id, const InjectionPatch& patch);
Result<void> delete_injection(ApiClient& client, const Secret& token, std::string_view id);

}  // namespace velno::api
