/*
 * Pulls typed fields out of a JSON record argument and words the decoding errors. A RecordReader
 * checks the outer shape once, when it is built; after that a field name goes through index_of and
 * find to its JSON value, and an as_ helper checks kind and range before converting. Mandatory
 * fields go through required, which throws when find comes back empty, while the optional readers
 * call find themselves and stop at a missing or null field.
 */
#include "records/fields.h"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "command_list.h"
#include "helpers.h"

namespace trevla {

using json = nlohmann::json;

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", shown_text(name), expected);
}

void missing_variant() { throw std::logic_error("an enumerator is missing from its table of names"); }

// Keeps a reference to the value and views of the type and field names, not copies, so the caller
// must keep all three alive as long as the reader.
RecordReader::RecordReader(const json& value, std::string_view type, std::span<const std::string_view> fields)
    : value_(value), type_(type), fields_(fields) {
  if (!value.is_object() && !value.is_array()) {
    throw DecodeError("", invalid_type(value, fmt::format("struct {}", type)));
  }
  // A shorter array is accepted: with four fields and three elements, the last field simply counts
  // as missing, which an opt_ reader turns into nullopt and the others refuse.
  if (value.is_array() && value.size() > fields.size()) {
    throw DecodeError("", fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), type,
                                      fields.size()));
  }
}

size_t RecordReader::index_of(std::string_view field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i;
  // A name outside the field list is a mistake in the calling reader, not in the input, hence
  // logic_error instead of DecodeError. Since find looks the index up before it tests the form,
  // the mistake shows for objects too.
  throw std::logic_error(fmt::format("{} has no field {}", type_, field));
}

const json* RecordReader::find(std::string_view field) const {
  const size_t index = index_of(field);
  if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
  auto it = value_.find(field);
  return it == value_.end() ? nullptr : &*it;
}

// A JSON null counts as present here, so a mandatory field sent as null fails later, as an invalid
// type, and not as missing.
const json& RecordReader::required(std::string_view field) const {
  const json* f = find(field);
  if (!f) throw DecodeError("", fmt::format("missing field `{}`", field));
  return *f;
}

namespace {

std::string as_text(const json& f) {
  if (!f.is_string()) throw DecodeError("", invalid_type(f, "a string"));
  return f.get<std::string>();
}

bool as_bool(const json& f) {
  if (!f.is_boolean()) throw DecodeError("", invalid_type(f, "a boolean"));
  return f.get<bool>();
}

// Integers by their JSON kind, within [lo, hi]; `expected` names the type in the texts.
int64_t as_integer(const json& f, int64_t lo, int64_t hi, std::string_view expected) {
  // Must come before the signed test, because nlohmann reports unsigned numbers as integers too,
  // and reading a huge one as int64_t would wrap. Comparing as unsigned avoids that: 2147483648
  // read as i32 exceeds 2147483647 and is refused. No lower check is needed, as both callers pass
  // a negative `lo`.
  if (f.is_number_unsigned()) {
    if (f.get<uint64_t>() > static_cast<uint64_t>(hi)) throw DecodeError("", invalid_value(f, expected));
    return static_cast<int64_t>(f.get<uint64_t>());
  }
  if (f.is_number_integer()) {
    const int64_t n = f.get<int64_t>();
    if (n < lo || n > hi) throw DecodeError("", invalid_value(f, expected));
    return n;
  }
  throw DecodeError("", invalid_type(f, expected));
}

int64_t as_i64(const json& f) {
  return as_integer(f, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64");
}

int32_t as_i32(const json& f) {
  return static_cast<int32_t>(
      as_integer(f, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32"));
}

}  // namespace

std::string RecordReader::text(std::string_view field) const { return as_text(required(field)); }

std::optional<std::string> RecordReader::opt_text(std::string_view field) const {
  const json* f = find(field);
  if (!f || f->is_null()) return std::nullopt;
  return as_text(*f);
}

int64_t RecordReader::i64(std::string_view field) const { return as_i64(required(field)); }

std::optional<int64_t> RecordReader::opt_i64(std::string_view field) const {
  const json* f = find(field);
  if (!f || f->is_null()) return std::nullopt;
  return as_i64(*f);
}

int32_t RecordReader::i32(std::string_view field) const { return as_i32(required(field)); }

std::optional<int32_t> RecordReader::opt_i32(std::string_view field) const {
  const json* f = find(field);
  if (!f || f->is_null()) return std::nullopt;
  return as_i32(*f);
}

bool RecordReader::boolean(std::string_view field) const { return as_bool(required(field)); }

std::optional<bool> RecordReader::opt_bool(std::string_view field) const {
  const json* f = find(field);
  if (!f || f->is_null()) return std::nullopt;
  return as_bool(*f);
}

// Returns the name without looking it up; variant does that. With name_only, an object skips the
// middle branch and ends in the same error as a number would.
std::string RecordReader::variant_name(std::string_view field, std::string_view type, VariantForm form) const {
  const json& f = required(field);
  if (f.is_string()) return f.get<std::string>();
  if (f.is_object() && form == VariantForm::name_or_unit_map) {
    // The object names the variant by its one key; a variant without data carries null.
    if (f.size() != 1) throw DecodeError("", invalid_value(f, "map with a single key"));
    if (!f.begin().value().is_null()) throw DecodeError("", invalid_type(f.begin().value(), "unit"));
    return f.begin().key();
  }
  throw DecodeError("", invalid_type(f, fmt::format("a name of {}", type)));
}

nlohmann::ordered_json shown_list(const std::vector<std::string>& texts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : texts) out.push_back(shown_text(t));
  return out;
}

}  // namespace trevla
