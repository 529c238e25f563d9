#pragma once
// The command list (core/commands.json) read into the form the dispatcher decodes by.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace trevla {

enum class ArgType {
  integer,    // "int": a JSON integer within signed 64 bits
  int32,      // "int32": a JSON integer within signed 32 bits
  text,       // "text", and "Decimal" (decimal text)
  boolean,    // "bool"
  record,     // "record:<Type>": an object (or an array of its fields), read by the owning area
  enumeration,  // "enum:<Type>": a variant name, read by the owning area
  int_list,   // "list:int"
  text_list,  // "list:text"
  record_list,  // "list:<Type>"
};

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::integer;
  std::string type_name;  // the record or enumeration type, for the messages
  bool optional = false;
};

enum class JournalNeed { none, read, write };

struct CommandSpec {
  std::string name;
  int owner = 0;
  bool online = false;
  JournalNeed journal = JournalNeed::none;
  bool journal_when_open = false;  // works without the journal but uses it when one is open
  std::vector<ArgSpec> args;
};

// Reads a command list document; throws std::runtime_error naming the fault when it is malformed.
std::vector<CommandSpec> parse_command_list(const nlohmann::json& doc);

// The built-in list, sorted by name.
const std::vector<CommandSpec>& command_specs();
// Exact, byte-for-byte lookup in a list sorted by name; nullptr when absent.
const CommandSpec* find_command_spec(const std::vector<CommandSpec>& sorted, std::string_view name);

// Checks `value` against the argument's declared type. Returns the bare reason on a mismatch.
// A null for an optional argument is accepted here (it reads as absent).
std::optional<std::string> check_arg_value(const ArgSpec& arg, const nlohmann::json& value);

// The reason for a JSON value that is not what was expected:
// "invalid type: floating point `1.5`, expected an integer".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// The reason for a value of the right kind outside its range:
// "invalid value: integer `9223372036854775808`, expected an integer".
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

// The reasons of a missing key and of a payload that is not an argument object.
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// The reason for an argument nested deeper than a request may be: "nested deeper than 256 levels".
std::string too_deep_reason();
// The reason for a key given twice: "duplicate field `pair_id`".
std::string repeated_key_reason(std::string_view key);
// The whole decoding text: "invalid args `{key}` for command `{command}`: {reason}". A key the
// caller made up is shown short and printable, as values are in the reasons.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace trevla
