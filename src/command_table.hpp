// The compiled-in description of the page commands: names, arguments with their page keys, answer
// and error forms, documentation texts, the record types that cross to the pages and the six
// events. Static data only; routing lives in the dispatcher, the pages' bindings are generated
// from it by tools/gen-bindings. Every function here reads constants and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velno::commands {

/// The shape of a value crossing to the pages. `nullable` and `list` point at their element;
/// `named` refers to a TypeDescription of the registry; `unit` is the null of a command that
/// succeeds without data.
enum class TypeKind : std::uint8_t { text, boolean, u16, u32, u64, i64, f32, f64, unit, nullable, list, named };

struct TypeRef {
  TypeKind kind;
  const TypeRef* element = nullptr;
  std::string_view name = {};
};

struct ArgumentDescription {
  std::string_view name;  // declared snake_case name
  std::string_view key;   // what the pages send: the name in lowerCamelCase
  const TypeRef* type = nullptr;
};

/// At most three arguments, held inline so that each command stays one initializer.
struct ArgumentList {
  std::array<ArgumentDescription, 3> items{};
  std::size_t count = 0;
};

enum class AnswerForm : std::uint8_t {
  plain,       // always answers a value of `type`
  none,        // always answers null and has no answer type
  with_error,  // answers a value of `type`, or fails with a value of `error`
};

struct AnswerDescription {
  AnswerForm form;
  const TypeRef* type = nullptr;   // unset for AnswerForm::none
  const TypeRef* error = nullptr;  // set only for AnswerForm::with_error
};

struct CommandDescription {
  std::string_view name;
  bool is_async;  // runs as a task on the async runtime; otherwise answered on the main thread
  ArgumentList arguments;
  AnswerDescription answer;
  /// Each non-empty line begins with one blank; lines are joined by "\n". Empty for some commands.
  std::string_view documentation;
  std::string_view deprecation = {};  // empty: not deprecated
};

struct FieldDescription {
  std::string_view name;
  const TypeRef* type = nullptr;
  std::string_view documentation = {};
  bool is_optional = false;  // the key may be missing from the object
  bool is_flattened = false;
};

/// A value of an enumeration (its text), or a variant of a tagged type (its tag value and members).
struct VariantDescription {
  std::string_view name;
  std::string_view documentation = {};
  std::span<const FieldDescription> fields = {};
};

enum class TypeShape : std::uint8_t { record, enumeration, tagged };

struct TypeDescription {
  std::string_view name;
  std::string_view documentation;
  std::string_view source_file;  // the module that declares the C++ type, e.g. "src/audio/session"
  TypeShape shape;
  std::span<const FieldDescription> fields = {};      // records
  std::span<const VariantDescription> variants = {};  // enumerations and tagged types
  std::string_view tag = {};                          // tagged: the member that names the variant
};

struct EventDescription {
  std::string_view name;  // kebab-case, exactly as it travels
  std::string_view type_name;
  std::string_view documentation;
  std::span<const FieldDescription> fields;
};

/// The 65 descriptions in registration order.
std::span<const CommandDescription> command_table();
/// Exact, case-sensitive, whole-name match; nullptr when the name is not a command.
const CommandDescription* find_command(std::string_view name);
bool is_async(const CommandDescription& command);
std::string_view name_of(const CommandDescription& command);
/// The command's page arguments in declared order.
std::span<const ArgumentDescription> arguments_of(const CommandDescription& command);

/// Every named type the commands refer to, in order of first reference.
std::span<const TypeDescription> type_registry();
/// nullptr when no registered type has that name.
const TypeDescription* find_type(std::string_view name);

/// The six events in declaration order.
std::span<const EventDescription> event_table();

}  // namespace velno::commands
