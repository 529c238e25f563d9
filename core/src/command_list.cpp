/*
 * Reads the command list into specs sorted by name and checks argument values against the types
 * those specs declare. The built-in list is parsed on first use: command_specs builds on
 * command_list, and find_command_spec relies on the order parse_command_list leaves. A fault in
 * the list itself throws, while a value that does not fit comes back from check_arg_value as a
 * reason text, with nullopt meaning it passed. Records are checked only for their outer shape and
 * enumeration names are not looked up here.
 */
#include "command_list.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "command_request.h"
#include "dispatcher.h"
#include "helpers.h"

// The `extern` is needed because a const at namespace scope is otherwise private to its own source
// file, and this text is defined outside this one.
extern const std::string_view trevla_command_list_json;

namespace trevla {

namespace {

// `command` is used only to name the culprit when the type is refused. A missing "optional" reads
// as false, so an argument is required unless the list says otherwise.
ArgSpec parse_arg(const json& a, const std::string& command) {
  ArgSpec spec;
  spec.key = a.at("key").get<std::string>();
  spec.optional = a.value("optional", false);
  const auto type = a.at("type").get<std::string>();
  auto after = [&](std::string_view prefix) { return type.substr(prefix.size()); };
  if (type == "int") {
    spec.type = ArgType::integer;
  } else if (type == "int32") {
    spec.type = ArgType::int32;
  } else if (type == "text" || type == "Decimal") {
    // Amounts cross as decimal text; the command reads them with its decimal parser.
    spec.type = ArgType::text;
  } else if (type == "bool") {
    spec.type = ArgType::boolean;
  } else if (type == "list:int") {
    spec.type = ArgType::int_list;
  } else if (type == "list:text") {
    spec.type = ArgType::text_list;
  } else if (type.starts_with("record:")) {
    spec.type = ArgType::record;
    spec.type_name = after("record:");
  } else if (type.starts_with("enum:")) {
    spec.type = ArgType::enumeration;
    spec.type_name = after("enum:");
  } else if (type.starts_with("list:")) {
    // This general prefix must be tested after the exact "list:int" and "list:text" above; tested
    // earlier, "list:int" would become a list of records of a type called "int".
    spec.type = ArgType::record_list;
    spec.type_name = after("list:");
  } else {
    throw std::runtime_error(fmt::format("command {}: unknown argument type {}", command, type));
  }
  // A bare "record:", "enum:" or "list:" matches its prefix but leaves an empty name, which would
  // otherwise show up as a gap in later messages.
  if ((spec.type == ArgType::record || spec.type == ArgType::enumeration || spec.type == ArgType::record_list) &&
      spec.type_name.empty()) {
    throw std::runtime_error(fmt::format("command {}: argument {} names no type", command, spec.key));
  }
  return spec;
}

// Strings are quoted through shown_text because they come from the caller and may be long or hold
// control characters. Arrays and objects are named by kind only, so their contents never swell a
// message.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string \"{}\"", shown_text(v.get_ref<const std::string&>()));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string expected_phrase(const ArgSpec& a) {
  switch (a.type) {
    case ArgType::integer: return "a 64-bit integer";
    case ArgType::int32: return "a 32-bit integer";
    case ArgType::text: return "a string";
    case ArgType::boolean: return "a boolean";
    case ArgType::record: return fmt::format("a {} record", a.type_name);
    case ArgType::enumeration: return fmt::format("a name of {}", a.type_name);
    case ArgType::int_list: return "a list of integers";
    case ArgType::text_list: return "a list of strings";
    case ArgType::record_list: return fmt::format("a list of {} records", a.type_name);
  }
  return "a value";
}

// Integers are read by their JSON kind: a float (1.5, 1e2) is never an integer, and an unsigned
// value beyond the signed range is refused rather than wrapped.
std::optional<std::string> check_integer(const json& v, int64_t lo, int64_t hi, std::string_view expected) {
  // Unsigned must be tested first, because is_number_integer is also true for unsigned values and
  // reading 9223372036854775808 as int64_t would turn it negative. Only `hi` is compared, which is
  // enough while `lo` is zero or below, as it is for both ranges used here. For int32, 2147483648
  // is above 2147483647 and gives an invalid value.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(hi)) return invalid_value(v, expected);
    return std::nullopt;
  }
  // Negative numbers arrive here, since the parser stores integers without a minus sign as
  // unsigned.
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n < lo || n > hi) return invalid_value(v, expected);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

}  // namespace

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string too_deep_reason() { return fmt::format("nested deeper than {} levels", kMaxArgumentDepth); }

std::string repeated_key_reason(std::string_view key) { return fmt::format("duplicate field `{}`", shown_text(key)); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", shown_text(key), command, reason);
}

std::optional<std::string> check_arg_value(const ArgSpec& arg, const json& v) {
  const auto expected = expected_phrase(arg);
  // Null is settled before the type is looked at, so no case below has to allow for it at the top
  // level.
  if (v.is_null()) {
    if (arg.optional) return std::nullopt;
    return invalid_type(v, expected);
  }
  constexpr auto i64_min = std::numeric_limits<int64_t>::min();
  constexpr auto i64_max = std::numeric_limits<int64_t>::max();
  switch (arg.type) {
    case ArgType::integer: return check_integer(v, i64_min, i64_max, expected);
    case ArgType::int32:
      return check_integer(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), expected);
    case ArgType::text:
      if (!v.is_string()) return invalid_type(v, expected);
      return std::nullopt;
    case ArgType::boolean:
      if (!v.is_boolean()) return invalid_type(v, expected);
      return std::nullopt;
    case ArgType::record:
      // The owning area's reader checks the fields; here only the outer shape.
      if (!v.is_object() && !v.is_array()) return invalid_type(v, expected);
      return std::nullopt;
    case ArgType::enumeration:
      // A variant travels as its name, or as a map holding that one key with null: a variant
      // carries no value, so anything else there is refused rather than dropped.
      if (v.is_string()) return std::nullopt;
      // A map such as {"A": null} passes and {"A": 1} is refused below. The size test also guards
      // the begin() calls that follow, which need a member to point at. Whether the name is a real
      // variant is not checked here.
      if (!v.is_object() || v.size() != 1) return invalid_type(v, expected);
      if (!v.begin()->is_null()) {
        return fmt::format("invalid type: {} under `{}`, expected null", describe(*v.begin()),
                           shown_text(v.begin().key()));
      }
      return std::nullopt;
    case ArgType::int_list:
      if (!v.is_array()) return invalid_type(v, expected);
      for (const auto& item : v) {
        // The first bad item ends the check and the reason describes that item, not the list. A
        // null item is refused even when the argument is optional, because only the argument
        // itself may be null.
        if (auto r = check_integer(item, i64_min, i64_max, "a 64-bit integer")) return r;
      }
      return std::nullopt;
    case ArgType::text_list:
      if (!v.is_array()) return invalid_type(v, expected);
      for (const auto& item : v) {
        if (!item.is_string()) return invalid_type(item, "a string");
      }
      return std::nullopt;
    case ArgType::record_list:
      // The items are not looked at here, so a list with entries of the wrong shape still passes
      // this check.
      if (!v.is_array()) return invalid_type(v, expected);
      return std::nullopt;
  }
  return std::nullopt;
}

// Required members are read with at(), which throws when one is missing, so a half-filled spec is
// never returned. Only "journal_when_open" has a default, false.
std::vector<CommandSpec> parse_command_list(const json& doc) {
  std::vector<CommandSpec> out;
  for (const auto& c : doc.at("commands")) {
    CommandSpec spec;
    spec.name = c.at("name").get<std::string>();
    spec.owner = c.at("owner").get<int>();
    spec.online = c.at("online").get<bool>();
    const auto journal = c.at("journal").get<std::string>();
    if (journal == "none") {
      spec.journal = JournalNeed::none;
    } else if (journal == "read") {
      spec.journal = JournalNeed::read;
    } else if (journal == "write") {
      spec.journal = JournalNeed::write;
    } else {
      throw std::runtime_error(fmt::format("command {}: unknown journal need {}", spec.name, journal));
    }
    spec.journal_when_open = c.value("journal_when_open", false);
    for (const auto& a : c.at("args")) spec.args.push_back(parse_arg(a, spec.name));
    out.push_back(std::move(spec));
  }
  // The order serves twice: equal names end up side by side, so comparing neighbours finds every
  // duplicate, and find_command_spec can search by halves. It compares bytes, as the lookup does.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].name == out[i - 1].name) throw std::runtime_error("command listed twice: " + out[i].name);
  }
  return out;
}

// The static is set up on the first call, once even when threads race for it, and the reference
// stays good until the program ends. If parsing throws, nothing is kept and the next call tries
// again.
const json& command_list() {
  static const json doc = json::parse(trevla_command_list_json);
  return doc;
}

const std::vector<CommandSpec>& command_specs() {
  static const std::vector<CommandSpec> specs = parse_command_list(command_list());
  return specs;
}

// `sorted` must be in name order or a present command can be missed. The pointer leads into that
// vector, so it is valid only while the vector lives and is not changed.
const CommandSpec* find_command_spec(const std::vector<CommandSpec>& sorted, std::string_view name) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const CommandSpec& s, std::string_view n) { return std::string_view(s.name) < n; });
  // lower_bound gives the first name not below the one sought, which may be a different one:
  // looking for "b" among "a" and "c" lands on "c". Hence the equality test, after the end test
  // that makes reading `it` allowed.
  if (it == sorted.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace trevla
