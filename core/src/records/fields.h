#pragma once
// The records' JSON side: the shared pieces every record reader and writer is built from.
//
// Layers: commands/ decode their arguments with the readers here and answer with the writers
// here; db/ and repo/ keep the record structs and their SQL and never see JSON. One file per
// area (records/assets.h, records/notes.h, ...), beside this one; the include_layers test keeps
// storage from reaching up into them.
//
// How a record reader is written (copy this form):
//
//   // db/trades.h: the struct, beside the SQL that stores it
//   struct NewTrade { int64_t pair_id; Side side; std::string quantity; std::optional<std::string> note; };
//
//   // records/trades.h: the enumeration's names as the page sends them, and the reader
//   inline constexpr std::array<Variant<Side>, 2> kSides{{{"Buy", Side::Buy}, {"Sell", Side::Sell}}};
//   NewTrade read_new_trade(const nlohmann::json& value);
//
//   // records/trades.cpp
//   constexpr std::array<std::string_view, 4> kNewTradeFields{"pair_id", "side", "quantity", "note"};
//
//   NewTrade read_new_trade(const nlohmann::json& value) {
//     RecordReader r(value, "NewTrade", kNewTradeFields);   // an object, or an array in field order
//     NewTrade t;
//     t.pair_id = r.i64("pair_id");                          // "missing field `pair_id`" when absent
//     t.side = r.variant("side", "Side", kSides);            // "Buy", or {"Buy": null}
//     t.quantity = r.decimal_text("quantity");               // stays text; the validator parses it
//     t.note = r.opt_text("note");                           // absent or null: nullopt
//     return t;
//   }
//
//   // commands/trades.cpp: decode first, then take the journal, then work.
//   const NewTrade trade = args.record("trade", read_new_trade);
//   const Side side = enum_arg(args, "side", kSides);       // a top-level enumeration argument
//
// A reader throws DecodeError with the bare reason ("missing field `pair_id`", "invalid type:
// integer `1`, expected a string", "unknown variant `buy`, expected `Buy` or `Sell`");
// Args::record puts the argument's key on it and the dispatcher the command, so the page reads
// "invalid args `trade` for command `create_trade`: missing field `pair_id`". Checks of meaning
// (a positive amount, an existing pair) belong to the area's validator, as ApiError, after
// decoding. Fields are read in declaration order, so the first fault reported is the first
// field's. Keys the record does not know are ignored.
//
// A writer is `nlohmann::ordered_json to_json(const Record&)` in the area's file, keys in the
// record's field order, declared in the record's own namespace (to_json_list finds it there);
// `or_null` writes an optional field (an amount as its decimal text) and `to_json_list` a list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "decimal.h"
#include "dispatcher.h"

namespace trevla {

// ---- enumerations

// One name of an enumeration as the page sends and reads it ("Buy", "Crypto").
template <typename E>
struct Variant {
  std::string_view name;
  E value;
};

// "unknown variant `{name}`, expected `A`", "... expected `A` or `B`", "... expected one of `A`, `B`, `C`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

template <typename E, size_t N>
std::optional<E> variant_by_name(const std::array<Variant<E>, N>& variants, std::string_view name) {
  for (const auto& v : variants)
    if (v.name == name) return v.value;
  return std::nullopt;
}

// Thrown as std::logic_error: an enumerator that its table leaves out.
[[noreturn]] void missing_variant();
// The name of `value`, for writers.
template <typename E, size_t N>
std::string_view variant_to_name(const std::array<Variant<E>, N>& variants, E value) {
  for (const auto& v : variants)
    if (v.value == value) return v.name;
  missing_variant();
}

// The name looked up in `variants`; an unknown one is DecodeError(`key`, unknown_variant(...)).
template <typename E, size_t N>
E variant_from_name(const std::array<Variant<E>, N>& variants, std::string_view name, std::string_view key = "") {
  if (auto v = variant_by_name(variants, name)) return *v;
  std::array<std::string_view, N> names;
  for (size_t i = 0; i < N; ++i) names[i] = variants[i].name;
  throw DecodeError(std::string(key), unknown_variant(name, names));
}

// A top-level enumeration argument: Args::enum_name (its accepted forms and texts), then the
// name looked up in `variants`; an unknown name is the decoding text naming `key`.
template <typename E, size_t N>
E enum_arg(const Args& args, std::string_view key, const std::array<Variant<E>, N>& variants) {
  return variant_from_name(variants, args.enum_name(key), key);
}
template <typename E, size_t N>
std::optional<E> opt_enum_arg(const Args& args, std::string_view key, const std::array<Variant<E>, N>& variants) {
  auto name = args.opt_enum_name(key);
  if (!name) return std::nullopt;
  return variant_from_name(variants, *name, key);
}

// How an enumeration field may travel inside a record.
enum class VariantForm {
  name_or_unit_map,  // "Buy", or an object with that one key and a null value: {"Buy": null}
  name_only,         // "Buy" only
};

// ---- reading a record argument

class RecordReader {
 public:
  // `type` names the record in the messages ("NewAsset"); `fields` are its snake_case keys in
  // declaration order, which is also the order of the array form. Anything but an object or
  // an array, or an array longer than the record, is a DecodeError.
  RecordReader(const nlohmann::json& value, std::string_view type, std::span<const std::string_view> fields);

  // The field's value, nullptr when it is missing (a JSON null is returned as it is).
  const nlohmann::json* find(std::string_view field) const;
  // "missing field `{field}`" when it is missing.
  const nlohmann::json& required(std::string_view field) const;

  // Text: a JSON string. The optional forms read a missing field and a null as nullopt.
  std::string text(std::string_view field) const;
  std::optional<std::string> opt_text(std::string_view field) const;
  // An amount: decimal text kept as sent, parsed by the validator (parse_decimal and friends)
  // so that bad text gets the amount's own message rather than a decoding text.
  std::string decimal_text(std::string_view field) const { return text(field); }
  std::optional<std::string> opt_decimal_text(std::string_view field) const { return opt_text(field); }
  // Integers by their JSON kind: a float is never one, and a value outside the range is refused
  // ("expected i64" / "expected i32"). Row ids are i64.
  int64_t i64(std::string_view field) const;
  std::optional<int64_t> opt_i64(std::string_view field) const;
  int32_t i32(std::string_view field) const;
  std::optional<int32_t> opt_i32(std::string_view field) const;
  bool boolean(std::string_view field) const;
  std::optional<bool> opt_bool(std::string_view field) const;

  // An enumeration field's name, in the forms `form` allows; anything else is
  // "invalid type: ..., expected a name of {type}".
  std::string variant_name(std::string_view field, std::string_view type,
                           VariantForm form = VariantForm::name_or_unit_map) const;
  // The field's enumerator; an unknown name is "unknown variant `{}`, expected ...".
  template <typename E, size_t N>
  E variant(std::string_view field, std::string_view type, const std::array<Variant<E>, N>& variants,
            VariantForm form = VariantForm::name_or_unit_map) const {
    return variant_from_name(variants, variant_name(field, type, form));
  }
  template <typename E, size_t N>
  std::optional<E> opt_variant(std::string_view field, std::string_view type,
                               const std::array<Variant<E>, N>& variants,
                               VariantForm form = VariantForm::name_or_unit_map) const {
    const nlohmann::json* f = find(field);
    if (!f || f->is_null()) return std::nullopt;
    return variant(field, type, variants, form);
  }

 private:
  size_t index_of(std::string_view field) const;
  const nlohmann::json& value_;
  std::string_view type_;
  std::span<const std::string_view> fields_;
};

// ---- writing results

// An optional field: its value, or null. Amounts are written as their canonical decimal text.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, Decimal>) {
    return v->to_string();
  } else {
    return nlohmann::ordered_json(*v);
  }
}

// A record's members appended in order. Its keys are distinct and each is written once, so the
// ordered map's search for an earlier member of the same name (a scan of all the members so
// far, for every key) is skipped, and room for them all is made at once: a list of 1,000
// positions spent most of its time there.
class Members {
 public:
  explicit Members(size_t count) : object_(json_.get_ref<nlohmann::ordered_json::object_t&>()) {
    object_.reserve(count);
  }
  template <typename V>
  Members& add(std::string_view key, V&& value) {
    object_.nlohmann::ordered_json::object_t::Container::emplace_back(std::string(key),
                                                                      nlohmann::ordered_json(std::forward<V>(value)));
    return *this;
  }
  nlohmann::ordered_json take() { return std::move(json_); }

 private:
  nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
  nlohmann::ordered_json::object_t& object_;
};

// A list of records, each through its area's to_json.
template <typename T>
nlohmann::ordered_json to_json_list(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Texts read from a file or a paste and sent back to be shown (not stored names): each through
// shown_text, so a piece of any length comes back short; what was read and is written stays whole.
nlohmann::ordered_json shown_list(const std::vector<std::string>& texts);

}  // namespace trevla
