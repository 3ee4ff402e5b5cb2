#include "command_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace velno::commands {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;
using Names = std::vector<std::string>;

Names names_where(bool (*keep)(const CommandDescription&)) {
  Names out;
  for (const auto& command : command_table()) {
    if (keep(command)) out.emplace_back(name_of(command));
  }
  return out;
}

std::string lower_camel(std::string_view snake) {
  std::string out;
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      upper_next = true;
    } else {
      out += upper_next ? static_cast<char>(c - 'a' + 'A') : c;
      upper_next = false;
    }
  }
  return out;
}

bool is_snake_case(std::string_view name) {
  return !name.empty() && name.front() != '_' && name.back() != '_' &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Every type reference reachable from the table, with where it was found, for the registry checks.
struct Reference {
  std::string where;
  const TypeRef* type;
};

std::vector<Reference> field_references(std::string_view owner, std::span<const FieldDescription> fields) {
  std::vector<Reference> out;
  for (const auto& field : fields) out.push_back({std::string{owner} + "." + std::string{field.name}, field.type});
  return out;
}

std::vector<Reference> all_references() {
  std::vector<Reference> out;
  for (const auto& command : command_table()) {
    for (const auto& argument : arguments_of(command)) {
      out.push_back({std::string{command.name} + "(" + std::string{argument.name} + ")", argument.type});
    }
    if (command.answer.type != nullptr) out.push_back({std::string{command.name} + " answer", command.answer.type});
    if (command.answer.error != nullptr) out.push_back({std::string{command.name} + " error", command.answer.error});
  }
  for (const auto& type : type_registry()) {
    auto fields = field_references(type.name, type.fields);
    out.insert(out.end(), fields.begin(), fields.end());
    for (const auto& variant : type.variants) {
      auto members = field_references(std::string{type.name} + "::" + std::string{variant.name}, variant.fields);
      out.insert(out.end(), members.begin(), members.end());
    }
  }
  for (const auto& event : event_table()) {
    auto fields = field_references(event.type_name, event.fields);
    out.insert(out.end(), fields.begin(), fields.end());
  }
  return out;
}

const TypeRef& innermost(const TypeRef& type) {
  return type.kind == TypeKind::nullable || type.kind == TypeKind::list ? innermost(*type.element) : type;
}

// Enters named types the way the description is built: on first reference, the type itself
// first, then the types its own members refer to.
void enter(const TypeRef& type, Names& order) {
  const TypeRef& inner = innermost(type);
  if (inner.kind != TypeKind::named) return;
  if (std::find(order.begin(), order.end(), inner.name) != order.end()) return;
  order.emplace_back(inner.name);
  const TypeDescription* described = find_type(inner.name);
  ASSERT_NE(described, nullptr) << inner.name;
  for (const auto& field : described->fields) enter(*field.type, order);
  for (const auto& variant : described->variants) {
    for (const auto& field : variant.fields) enter(*field.type, order);
  }
}

TEST(CommandTable, NamesAreUniqueSnakeCase) {
  Names names = names_where([](const CommandDescription&) { return true; });
  ASSERT_EQ(names.size(), 65u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name appears twice";
  for (const auto& name : names) EXPECT_TRUE(is_snake_case(name)) << name;
  EXPECT_EQ(names.front(), "ping");
  EXPECT_EQ(names.back(), "popup_open_app");
}

TEST(CommandTable, ExactlyTheMainThreadCommandsAreSynchronous) {
  const Names sync = {"ping",
                      "app_version",
                      "hotkey_status",
                      "hotkey_paused",
                      "user_data_dir",
                      "get_settings",
                      "update_settings",
                      "popup_show",
                      "popup_hide",
                      "popup_set_config",
                      "popup_get_config",
                      "popup_audio_level",
                      "popup_processing",
                      "popup_hovering",
                      "popup_set_zones",
                      "popup_set_notice",
                      "popup_get_notice",
                      "popup_open_app"};
  EXPECT_THAT(names_where([](const CommandDescription& c) { return !is_async(c); }), ElementsAreArray(sync));
}

TEST(CommandTable, ErrorForms) {
  const Names without_error = {
      "ping",           "app_version",      "hotkey_status",    "hotkey_paused",     "popup_show",
      "popup_hide",     "popup_set_config", "popup_get_config", "popup_audio_level", "popup_processing",
      "popup_hovering", "popup_set_zones",  "popup_set_notice", "popup_get_notice",  "popup_open_app"};
  EXPECT_THAT(names_where([](const CommandDescription& c) { return c.answer.form != AnswerForm::with_error; }),
              ElementsAreArray(without_error));
  EXPECT_THAT(names_where([](const CommandDescription& c) {
                return c.answer.form == AnswerForm::with_error && c.answer.error->kind == TypeKind::text;
              }),
              ElementsAreArray(Names{"popup_dictate"}));

  Names payload = names_where([](const CommandDescription& c) {
    return c.answer.form == AnswerForm::with_error && c.answer.error->kind == TypeKind::named &&
           c.answer.error->name == "AppErrorPayload";
  });
  EXPECT_EQ(payload.size(), 49u);

  for (const auto& command : command_table()) {
    SCOPED_TRACE(command.name);
    const auto& answer = command.answer;
    EXPECT_EQ(answer.type == nullptr, answer.form == AnswerForm::none) << "only a command without answer lacks a type";
    EXPECT_EQ(answer.error != nullptr, answer.form == AnswerForm::with_error);
  }
}

TEST(CommandTable, NullAnswersAndAnswersWithoutType) {
  struct Case {
    const char* name;
    AnswerForm form;
    TypeKind answer;  // ignored for AnswerForm::none
  };
  const Case cases[] = {
      {"popup_show", AnswerForm::none, {}},
      {"popup_set_zones", AnswerForm::none, {}},
      {"popup_dictate", AnswerForm::with_error, TypeKind::unit},
      {"start_input_monitor", AnswerForm::with_error, TypeKind::unit},
      {"recording_status", AnswerForm::with_error, TypeKind::nullable},
      // A level that is not finite is answered as null.
      {"popup_audio_level", AnswerForm::plain, TypeKind::nullable},
      {"personalization_create_dictionary", AnswerForm::with_error, TypeKind::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandDescription* command = find_command(c.name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->answer.form, c.form);
    if (c.form != AnswerForm::none) {
      EXPECT_EQ(command->answer.type->kind, c.answer);
    }
  }
}

TEST(CommandTable, PageKeysAreCamelCaseOfTheDeclaredNames) {
  Names two_word_keys;
  for (const auto& command : command_table()) {
    for (const auto& argument : arguments_of(command)) {
      SCOPED_TRACE(std::string{command.name} + "(" + std::string{argument.name} + ")");
      EXPECT_TRUE(is_snake_case(argument.name));
      EXPECT_EQ(argument.key, lower_camel(argument.name));
      if (argument.key != argument.name) two_word_keys.emplace_back(argument.key);
    }
  }
  EXPECT_THAT(two_word_keys, UnorderedElementsAreArray(Names{"deviceName", "newSettings"}));
  ASSERT_NE(find_command("update_settings"), nullptr);
  EXPECT_EQ(arguments_of(*find_command("update_settings")).front().key, "newSettings");
  EXPECT_EQ(arguments_of(*find_command("start_input_monitor")).front().key, "deviceName");
}

TEST(CommandTable, OnlyTheseArgumentsMayBeLeftOut) {
  Names optional;
  for (const auto& command : command_table()) {
    for (const auto& argument : arguments_of(command)) {
      if (argument.type->kind == TypeKind::nullable)
        optional.push_back(std::string{command.name} + "." + std::string{argument.key});
    }
  }
  EXPECT_THAT(optional,
              ElementsAreArray(Names{"start_capture.language", "toggle_capture.language",
                                     "start_input_monitor.deviceName", "history_list.before", "history_list.q"}));
  const auto history = arguments_of(*find_command("history_list"));
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].key, "limit");
  EXPECT_EQ(history[0].type->kind, TypeKind::u32) << "limit is required";
}

TEST(CommandTable, FindCommandMatchesWholeNamesExactly) {
  for (const auto& command : command_table()) {
    SCOPED_TRACE(command.name);
    EXPECT_EQ(find_command(command.name), &command);
  }
  struct Case {
    const char* label;
    std::string_view name;
  };
  const Case refused[] = {
      {"capitalised", "Ping"},
      {"all capitals", "PING"},
      {"trailing blank", "ping "},
      {"leading blank", " ping"},
      {"prefix of popup_set_config", "popup_se"},
      {"first nine letters of popup_set_config", "popup_set"},
      {"longer than a command", "popup_set_config_"},
      {"kebab-case", "app-version"},
      {"camelCase", "appVersion"},
      {"embedded NUL", std::string_view{"ping\0", 5}},
      {"empty", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(find_command(c.name), nullptr);
  }
}

TEST(CommandTable, DocumentationTextsAreStoredLineByLine) {
  auto check = [](std::string_view where, std::string_view text) {
    SCOPED_TRACE(std::string{where});
    if (text.empty()) return;
    EXPECT_NE(text.back(), '\n') << "no line break after the last line";
    size_t start = 0;
    while (start <= text.size()) {
      const auto end = std::min(text.find('\n', start), text.size());
      const auto line = text.substr(start, end - start);
      if (!line.empty()) {
        EXPECT_EQ(line.front(), ' ') << "line does not begin with one blank: " << line;
        EXPECT_TRUE(line.size() > 1 && line[1] != ' ') << "more than one blank: " << line;
      }
      start = end + 1;
    }
  };
  for (const auto& command : command_table()) check(command.name, command.documentation);
  for (const auto& type : type_registry()) {
    check(type.name, type.documentation);
    for (const auto& field : type.fields)
      check(std::string{type.name} + "." + std::string{field.name}, field.documentation);
    for (const auto& variant : type.variants)
      check(std::string{type.name} + "::" + std::string{variant.name}, variant.documentation);
  }
  for (const auto& event : event_table()) check(event.name, event.documentation);

  EXPECT_THAT(names_where([](const CommandDescription& c) { return c.documentation.empty(); }),
              ElementsAreArray(Names{"ping", "app_version", "start_capture", "stop_capture", "recording_status",
                                     "transcribe_recording", "get_settings", "auth_signup", "auth_login", "auth_logout",
                                     "auth_recover"}));
  EXPECT_THAT(names_where([](const CommandDescription& c) { return !c.deprecation.empty(); }), ::testing::IsEmpty());
}

TEST(TypeRegistry, EveryReferenceResolves) {
  for (const auto& reference : all_references()) {
    SCOPED_TRACE(reference.where);
    ASSERT_NE(reference.type, nullptr);
    const TypeRef* type = reference.type;
    while (type->kind == TypeKind::nullable || type->kind == TypeKind::list) {
      ASSERT_NE(type->element, nullptr);
      EXPECT_NE(type->element->kind, TypeKind::nullable) << "nullable of nullable has no JSON form";
      type = type->element;
    }
    if (type->kind == TypeKind::named) {
      EXPECT_NE(find_type(type->name), nullptr) << type->name;
    }
  }
}

TEST(TypeRegistry, TypesAreEnteredInOrderOfFirstReference) {
  Names order;
  for (const auto& command : command_table()) {
    for (const auto& argument : arguments_of(command)) enter(*argument.type, order);
    if (command.answer.type != nullptr) enter(*command.answer.type, order);
    if (command.answer.error != nullptr) enter(*command.answer.error, order);
  }
  Names registered;
  for (const auto& type : type_registry()) registered.emplace_back(type.name);
  EXPECT_THAT(registered, ElementsAreArray(order)) << "registry order, or a type no command refers to";
}

TEST(TypeRegistry, OptionalFlagsExactlyWhereKeysMayBeMissing) {
  Names optional;
  for (const auto& type : type_registry()) {
    for (const auto& field : type.fields) {
      if (field.is_optional) optional.push_back(std::string{type.name} + "." + std::string{field.name});
      EXPECT_FALSE(field.is_flattened) << type.name << "." << field.name;
    }
  }
  EXPECT_THAT(optional,
              ElementsAreArray(Names{"RecordingMetadata.transcript", "RecordingMetadata.raw_transcript",
                                     "RecordingMetadata.corrected_transcript", "RecordingMetadata.transcript_preview",
                                     "Settings.api_base", "Settings.last_seen_review_version"}));
}

TEST(TypeRegistry, ShapesOfTheNonRecordTypes) {
  struct Case {
    const char* name;
    TypeShape shape;
    Names variants;
  };
  const Case cases[] = {
      {"Provider", TypeShape::enumeration, {"groq", "openai", "mistral"}},
      {"RecordingStatus", TypeShape::enumeration, {"pending", "sent", "failed"}},
      {"Theme", TypeShape::enumeration, {"light", "dark", "system"}},
      {"ToggleOutcome", TypeShape::tagged, {"started", "stopped"}},
  };
  Names non_records;
  for (const auto& type : type_registry()) {
    if (type.shape != TypeShape::record) non_records.emplace_back(type.name);
  }
  EXPECT_THAT(non_records, UnorderedElementsAreArray(Names{"Provider", "RecordingStatus", "Theme", "ToggleOutcome"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TypeDescription* type = find_type(c.name);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->shape, c.shape);
    Names variants;
    for (const auto& variant : type->variants) variants.emplace_back(variant.name);
    EXPECT_THAT(variants, ElementsAreArray(c.variants));
    EXPECT_TRUE(type->fields.empty());
  }
  const TypeDescription* toggle = find_type("ToggleOutcome");
  EXPECT_EQ(toggle->tag, "kind");
  ASSERT_EQ(toggle->variants[0].fields.size(), 1u);
  EXPECT_EQ(toggle->variants[0].fields[0].name, "uuid");
  EXPECT_EQ(toggle->variants[0].fields[0].type->kind, TypeKind::text);
  ASSERT_EQ(toggle->variants[1].fields.size(), 1u);
  EXPECT_EQ(toggle->variants[1].fields[0].name, "result");
  EXPECT_EQ(toggle->variants[1].fields[0].type->name, "RecordingResult");
}

TEST(EventTable, SixEventsInDeclarationOrder) {
  Names names;
  for (const auto& event : event_table()) {
    names.emplace_back(event.name);
    EXPECT_EQ(find_type(event.type_name), nullptr) << event.type_name << " would clash with a record type";
    EXPECT_FALSE(event.documentation.empty()) << event.name;
    for (const auto& field : event.fields) EXPECT_TRUE(field.documentation.empty()) << event.name;
  }
  EXPECT_THAT(names, ElementsAreArray(Names{"recording-started", "recording-stopped", "transcribed",
                                            "note-shortcut-pressed", "hotkey-status-changed", "session-changed"}));
  EXPECT_TRUE(event_table()[3].fields.empty()) << "note-shortcut-pressed carries {}";

  // "session-changed" carries exactly the members of SessionInfo, in the same order and types.
  const auto session_changed = event_table()[5].fields;
  const auto session_info = find_type("SessionInfo")->fields;
  ASSERT_EQ(session_changed.size(), session_info.size());
  for (std::size_t i = 0; i < session_info.size(); ++i) {
    SCOPED_TRACE(session_info[i].name);
    EXPECT_EQ(session_changed[i].name, session_info[i].name);
    EXPECT_EQ(session_changed[i].type->kind, session_info[i].type->kind);
  }
}

}  // namespace
}  // namespace velno::commands
