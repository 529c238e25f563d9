/*
 * Reads a column mapping from JSON or from raw text, and writes mappings, previews and outcomes of
 * an import for the page. For raw text, PlacedParser builds the JSON and remembers the offset
 * where each value ends, keyed by its path. read_mapping_at then decodes the value and throws a
 * Refusal carrying the path of the faulty part, which read_mapping_text turns into a line and
 * column. read_mapping takes JSON that is already parsed and reports the reason alone. The writers
 * build their objects through Members and shorten many of the texts for display.
 */
#include "records/import.h"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "command_list.h"
#include "helpers.h"
#include "records/side.h"
#include "services/import/utf8.h"

namespace trevla {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// The order is both the order of the array form and the meaning of the indexes 0 to 4 that
// read_mapping_at passes to its path helper, so a change here must be made there too.
constexpr std::array<std::string_view, 5> kMappingFields{"kind", "roles", "shapes", "time_format", "offset_minutes"};

// ---- reading a value, keeping where each part of it was

// Thrown with the path ("roles/3") of the value being read when the reader refused it.
struct Refusal {
  // Keys and list indexes joined by slashes, in the same form as the keys of PlacedParser::ends_;
  // an empty path means the whole value.
  std::string path;
  std::string reason;
};

// Runs `f` and attaches `path` to a DecodeError it throws. A Refusal passes through untouched, so
// the path given closest to the fault is the one reported.
template <typename F>
auto at(const std::string& path, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const DecodeError& e) {
    throw Refusal{path, e.reason};
  }
}

// Accepts the same two forms as RecordReader::variant_name, but works on a bare value, since the
// elements of a list have no field name to look up.
template <typename E, size_t N>
E variant_value(const json& v, std::string_view type, const std::array<Variant<E>, N>& variants) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    if (v.size() != 1) throw DecodeError("", invalid_value(v, "map with a single key"));
    if (!v.begin().value().is_null()) throw DecodeError("", invalid_type(v.begin().value(), "unit"));
    name = v.begin().key();
  } else {
    throw DecodeError("", invalid_type(v, fmt::format("a name of {}", type)));
  }
  return variant_from_name(variants, name);
}

template <typename E, size_t N>
std::vector<E> variant_list(const json& v, const std::string& path, std::string_view type,
                            const std::array<Variant<E>, N>& variants) {
  if (!v.is_array()) throw Refusal{path, invalid_type(v, "a sequence")};
  std::vector<E> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A bad fourth role is reported under `roles/3`, or under `1/3` when the mapping itself came
    // as an array.
    out.push_back(at(fmt::format("{}/{}", path, i), [&] { return variant_value(v[i], type, variants); }));
  }
  return out;
}

TimeFormat time_format_value(const json& v, const std::string& path) {
  static constexpr std::array<std::string_view, 3> kNames{"Pattern", "EpochSeconds", "EpochMillis"};
  // Handles a name that carries no data, whether sent as bare text or as the key of an object with
  // null. `Pattern` is a known name but needs its text, so it gets its own message instead of
  // being called unknown.
  const auto unit = [&](std::string_view name) -> TimeFormat {
    if (name == "EpochSeconds") return TimeFormat::epoch_seconds();
    if (name == "EpochMillis") return TimeFormat::epoch_millis();
    if (name == "Pattern") throw Refusal{path, "invalid type: unit variant, expected newtype variant"};
    throw Refusal{path, unknown_variant(name, kNames)};
  };
  if (v.is_string()) return unit(v.get<std::string>());
  if (!v.is_object()) throw Refusal{path, invalid_type(v, "a name of TimeFormat")};
  if (v.size() != 1) throw Refusal{path, invalid_value(v, "map with a single key")};
  const std::string& name = v.begin().key();
  const json& content = v.begin().value();
  if (name == "Pattern") {
    if (!content.is_string()) throw Refusal{path + "/Pattern", invalid_type(content, "a string")};
    return TimeFormat::with_pattern(content.get<std::string>());
  }
  // Content is judged only for the two names known to take none. An unknown name falls through to
  // `unit` whatever it carries, so {"Foo": 1} is reported as an unknown variant and not as a bad
  // content type.
  if (!content.is_null()) {
    if (name == "EpochSeconds" || name == "EpochMillis") {
      throw Refusal{fmt::format("{}/{}", path, name), invalid_type(content, "unit")};
    }
  }
  return unit(name);
}

Mapping read_mapping_at(const json& v) {
  const bool array = v.is_array();
  // Stricter than RecordReader, which lets a short array through with its last fields missing:
  // here an array must have exactly five elements.
  if (array && v.size() != kMappingFields.size()) {
    throw Refusal{"", fmt::format("invalid length {}, expected struct Mapping with 5 elements", v.size())};
  }
  const RecordReader r = at("", [&] { return RecordReader(v, "Mapping", kMappingFields); });
  // Names a field the way PlacedParser recorded it: by index when the mapping is an array, by key
  // when it is an object. The wrong form would not be found in ends_, and the error would point at
  // the end of the whole record.
  const auto path = [&](size_t index) { return array ? std::to_string(index) : std::string(kMappingFields[index]); };
  Mapping m;
  m.kind = at(path(0), [&] { return variant_value(r.required("kind"), "FileKind", kFileKinds); });
  // A missing field is the record's own fault, reported where the record ends.
  const json& roles = at("", [&] { return std::cref(r.required("roles")); });
  m.roles = variant_list(roles, path(1), "ColumnRole", kColumnRoles);
  const json& shapes = at("", [&] { return std::cref(r.required("shapes")); });
  m.shapes = variant_list(shapes, path(2), "ValueShape", kValueShapes);
  const json& format = at("", [&] { return std::cref(r.required("time_format")); });
  m.time_format = time_format_value(format, path(3));
  // Called just for its error: a missing offset is reported at the end of the record, and the next
  // line reports a wrong type or range at the value itself.
  at("", [&] { return std::cref(r.required("offset_minutes")); });
  m.offset_minutes = at(path(4), [&] { return r.i32("offset_minutes"); });
  return m;
}

// ---- a JSON text parsed with the place where each value ends

class PlacedParser {
 public:
  // The text is viewed, not copied, and must outlive the parser, because place_of still scans it
  // after parsing.
  explicit PlacedParser(std::string_view text) : t_(text) {}

  json parse() {
    json v = value("", 0);
    skip_ws();
    // Offsets passed to fail count the bytes consumed, so adding one makes the reported column
    // that of the unexpected character itself.
    if (i_ < t_.size()) fail("trailing characters", i_ + 1);
    return v;
  }

  // Where the value at `path` ends (or, failing that, the nearest enclosing value).
  std::string place_of(std::string path) const {
    // Drops the last path part until a recorded one is found: a missing `kind` has no entry, so
    // the search moves to the empty path and yields the end of the record.
    while (true) {
      if (auto it = ends_.find(path); it != ends_.end()) return place_text(it->second);
      if (path.empty()) return place_text(t_.size());
      const size_t slash = path.rfind('/');
      path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
  }

 private:
  struct Failure {
    std::string text;
  };

  [[noreturn]] void fail(std::string_view what, size_t consumed) const {
    throw Failure{fmt::format("{} {}", what, place_text(consumed))};
  }

  std::string place_text(size_t consumed) const {
    consumed = std::min(consumed, t_.size());
    uint64_t line = 1;
    size_t line_start = 0;
    for (size_t k = 0; k < consumed; ++k) {
      if (t_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return fmt::format("at line {} column {}", line, consumed - line_start);
  }

  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  json value(const std::string& path, int depth) {
    // Bounds the recursion through object and array, so deeply nested input ends in an error
    // instead of exhausting the stack. The outermost value has depth 0, and one at depth 129 is
    // refused.
    if (depth > 128) fail("recursion limit exceeded", i_);
    skip_ws();
    if (i_ >= t_.size()) fail("EOF while parsing a value", i_);
    json v;
    const char c = t_[i_];
    if (c == '{') {
      v = object(path, depth);
    } else if (c == '[') {
      v = array(path, depth);
    } else if (c == '"') {
      v = string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v = number();
    } else if (literal("true")) {
      v = true;
    } else if (literal("false")) {
      v = false;
    } else if (literal("null")) {
      v = nullptr;
    } else {
      fail("expected value", i_ + 1);
    }
    // Stored once the value is complete, so the offset lies just past its last character. Children
    // are recorded before the value that holds them.
    ends_[path] = i_;
    return v;
  }

  // Moves forward only on a match, which lets value try one word after another from the same
  // position. Letters following the word are left for the caller to refuse.
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  json object(const std::string& path, int depth) {
    ++i_;  // {
    json obj = json::object();
    skip_ws();
    // The empty object is handled before the loop so that a closing brace after a comma is not
    // accepted: in {"a":1,} the loop expects another quoted key and fails.
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return obj;
    }
    while (true) {
      skip_ws();
      if (i_ >= t_.size()) fail("EOF while parsing an object", i_);
      if (t_[i_] != '"') fail("key must be a string", i_ + 1);
      std::string key = string();
      // Without this check the assignment below would quietly let the later value replace the
      // earlier one.
      if (obj.contains(key)) fail(fmt::format("duplicate field `{}`", key), i_);
      skip_ws();
      if (i_ >= t_.size()) fail("EOF while parsing an object", i_);
      if (t_[i_] != ':') fail("expected `:`", i_ + 1);
      ++i_;
      const std::string child = path.empty() ? key : path + "/" + key;
      obj[key] = value(child, depth + 1);
      skip_ws();
      if (i_ >= t_.size()) fail("EOF while parsing an object", i_);
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == '}') {
        ++i_;
        return obj;
      }
      fail("expected `,` or `}`", i_ + 1);
    }
  }

  json array(const std::string& path, int depth) {
    ++i_;  // [
    json arr = json::array();
    skip_ws();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return arr;
    }
    while (true) {
      // The list's current size is the index of the element about to be read, so paths count from
      // 0.
      const std::string child = path.empty() ? std::to_string(arr.size()) : fmt::format("{}/{}", path, arr.size());
      arr.push_back(value(child, depth + 1));
      skip_ws();
      if (i_ >= t_.size()) fail("EOF while parsing a list", i_);
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == ']') {
        ++i_;
        return arr;
      }
      fail("expected `,` or `]`", i_ + 1);
    }
  }

  // Reads exactly four hex digits. from_chars stops at the first other character, so comparing its
  // end pointer refuses a shorter run such as `12G4`.
  unsigned hex4() {
    if (t_.size() - i_ < 4) fail("EOF while parsing a string", t_.size());
    unsigned v = 0;
    const auto r = std::from_chars(t_.data() + i_, t_.data() + i_ + 4, v, 16);
    if (r.ptr != t_.data() + i_ + 4) fail("invalid escape", i_ + 4);
    i_ += 4;
    return v;
  }

  std::string string() {
    ++i_;  // "
    std::string out;
    while (true) {
      if (i_ >= t_.size()) fail("EOF while parsing a string", i_);
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        // Raw bytes are copied one at a time, so whether they form valid UTF-8 can be judged only
        // once the string is complete.
        if (!utf8::is_valid(out)) fail("invalid unicode code point", i_);
        return out;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative there and
      // taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= t_.size()) fail("EOF while parsing a string", i_);
      const char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape", i_);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (t_.substr(i_, 2) != "\\u") fail("unexpected end of hex escape", i_);
            i_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape", i_);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default:
          fail("invalid escape", i_);
      }
    }
  }

  json number() {
    const size_t start = i_;
    if (t_[i_] == '-') ++i_;
    const auto digits = [&] {
      const size_t s = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ - s;
    };
    if (i_ >= t_.size()) fail("EOF while parsing a value", i_);
    // A leading zero ends the whole part, as JSON requires: of `01` the zero is read and the 1 is
    // left over, which the caller then refuses.
    if (t_[i_] == '0') {
      ++i_;
    } else if (digits() == 0) {
      fail("invalid number", i_ + 1);
    }
    bool integer = true;
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      integer = false;
      if (digits() == 0) fail("invalid number", i_ + 1);
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      integer = false;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (digits() == 0) fail("invalid number", i_ + 1);
    }
    const char* b = t_.data() + start;
    const char* e = t_.data() + i_;
    // Whole numbers stay integers, since the integer readers refuse floats: 60 is accepted as
    // offset_minutes, 60.0 and 6e1 are not. Negative ones become int64_t and the rest uint64_t;
    // one too large for its type falls through and is kept as a double.
    if (integer) {
      if (*b == '-') {
        int64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) return v;
      } else {
        uint64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) return v;
      }
    }
    double d = 0;
    const auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc()) fail("number out of range", i_);
    return d;
  }

  std::string_view t_;
  size_t i_ = 0;
  std::map<std::string, size_t> ends_;

  // Failure is private, and read_mapping_text has to name it in a catch clause.
  friend Mapping trevla::read_mapping_text(std::string_view);
};

}  // namespace

Mapping read_mapping(const json& value) {
  try {
    return read_mapping_at(value);
  } catch (const Refusal& r) {
    throw DecodeError("", r.reason);
  }
}

Mapping read_mapping_text(std::string_view text) {
  PlacedParser parser(text);
  json value;
  try {
    value = parser.parse();
  } catch (const PlacedParser::Failure& f) {
    throw DecodeError("", f.text);
  }
  try {
    return read_mapping_at(value);
  } catch (const Refusal& r) {
    throw DecodeError("", fmt::format("{} {}", r.reason, parser.place_of(r.path)));
  }
}

namespace {

template <typename T, typename F>
ojson list_json(const std::vector<T>& items, F&& f) {
  ojson out = ojson::array();
  auto& list = out.get_ref<ojson::array_t&>();
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(f(item));
  return out;
}

ojson time_format_json(const TimeFormat& f) {
  switch (f.kind) {
    case TimeFormat::Kind::Pattern:
      // nlohmann turns a braced list of pairs that start with a string into an object, so this is
      // {"Pattern": "..."}, the form time_format_value reads back.
      return ojson{{"Pattern", f.pattern}};
    case TimeFormat::Kind::EpochSeconds:
      return "EpochSeconds";
    case TimeFormat::Kind::EpochMillis:
      return "EpochMillis";
  }
  missing_variant();
}

}  // namespace

ojson to_json(const Mapping& m) {
  return Members(5)
      .add("kind", variant_to_name(kFileKinds, m.kind))
      .add("roles", list_json(m.roles, [](ColumnRole r) { return variant_to_name(kColumnRoles, r); }))
      .add("shapes", list_json(m.shapes, [](ValueShape v) { return variant_to_name(kValueShapes, v); }))
      .add("time_format", time_format_json(m.time_format))
      .add("offset_minutes", m.offset_minutes)
      .take();
}

// Compact JSON on one line with the keys read_mapping_text expects, so the text can be read back
// into a mapping.
std::string mapping_text(const Mapping& m) { return to_json(m).dump(); }

ojson to_json(const MapperNote& n) { return Members(2).add("code", n.code).add("values", shown_list(n.values)).take(); }

ojson to_json(const Sniffed& s) {
  // With no shortened cells there is nothing to look up, so the texts go straight through
  // shown_list. Both branches must keep the same keys in the same order.
  if (s.cut.empty()) {
    return Members(5)
        .add("recognised", or_null(s.recognised))
        .add("headers", shown_list(s.headers))
        .add("samples", list_json(s.samples, shown_list))
        .add("guess", to_json(s.guess))
        .add("notes", to_json_list(s.notes))
        .take();
  }
  // A text that is the start of a longer cell is shown with the whole cell's length.
  const auto shown = [&](const std::vector<std::string>& texts) {
    ojson out = ojson::array();
    for (const auto& t : texts) {
      // `cut` is searched by the text itself and holds the full cell's length, which
      // shown_start_text receives along with the text.
      const auto it = s.cut.find(t);
      out.push_back(it == s.cut.end() ? shown_text(t) : shown_start_text(t, it->second));
    }
    return out;
  };
  return Members(5)
      .add("recognised", or_null(s.recognised))
      .add("headers", shown(s.headers))
      .add("samples", list_json(s.samples, shown))
      .add("guess", to_json(s.guess))
      .add("notes", list_json(s.notes, [&](const MapperNote& n) {
             return Members(2).add("code", n.code).add("values", shown(n.values)).take();
           }))
      .take();
}

// The mapping comes as a separate argument, already decoded, and is nested as an object; the other
// members are taken from the row.
ojson saved_mapping_json(const SavedMappingRow& row, const Mapping& mapping) {
  return Members(5)
      .add("id", row.id)
      .add("name", row.name)
      .add("exchange_id", or_null(row.exchange_id))
      .add("mapping", to_json(mapping))
      .add("updated_at", row.updated_at)
      .take();
}

namespace {

ojson problem_json(const ImportProblem& p) {
  return Members(2).add("line", p.line).add("reason", p.reason).take();
}

// The incoming and combined amounts are shortened for display, while the recorded ones are written
// whole.
ojson resembling_json(const Resembling& r) {
  return Members(15)
      .add("line", r.line)
      .add("base_symbol", shown_text(r.base_symbol))
      .add("quote_symbol", shown_text(r.quote_symbol))
      .add("side", side_sent(r.side))
      .add("incoming_at", r.incoming_at)
      .add("incoming_quantity", shown_text(r.incoming_quantity))
      .add("incoming_price", shown_text(r.incoming_price))
      .add("recorded_at", r.recorded_at)
      .add("recorded_quantity", r.recorded_quantity)
      .add("recorded_price", r.recorded_price)
      .add("recorded_has_fee", r.recorded_has_fee)
      .add("recorded_by_hand", r.recorded_by_hand)
      .add("slices", r.slices)
      .add("together_quantity", shown_text(r.together_quantity))
      .add("together_price", shown_text(r.together_price))
      .take();
}

ojson balance_json(const BalanceAfter& b) {
  return Members(3).add("symbol", shown_text(b.symbol)).add("before", b.before).add("after", b.after).take();
}

ojson clash_json(const TypedClash& c) {
  return Members(6)
      .add("line", c.line)
      .add("asset_symbol", shown_text(c.asset_symbol))
      .add("amount", shown_text(c.amount))
      .add("incoming_at", c.incoming_at)
      .add("recorded_at", c.recorded_at)
      .add("recorded_id", c.recorded_id)
      .take();
}

ojson fee_total_json(const FeeTotal& f) {
  return Members(3).add("symbol", shown_text(f.symbol)).add("amount", f.amount).add("rows", f.rows).take();
}

}  // namespace

// The two asset lists for skipping and accepting are optional; when one is unset, new_assets is
// written in its place, so the page receives a list under both keys and never a null.
ojson to_json(const ImportPreview& p) {
  return Members(14)
      .add("rows", p.rows)
      .add("ready", p.ready)
      .add("duplicates", p.duplicates)
      .add("new_assets", shown_list(p.new_assets))
      .add("new_pairs", shown_list(p.new_pairs))
      .add("resembling", list_json(p.resembling, resembling_json))
      .add("balances_after", list_json(p.balances_after, balance_json))
      .add("balances_after_skipping", list_json(p.balances_after_skipping, balance_json))
      .add("typed_twins", p.typed_twins)
      .add("problems", list_json(p.problems, problem_json))
      .add("typed_clashes", list_json(p.typed_clashes, clash_json))
      .add("fees_in_moved_coin", list_json(p.fees_in_moved_coin, fee_total_json))
      .add("new_assets_skipping", shown_list(p.new_assets_skipping ? *p.new_assets_skipping : p.new_assets))
      .add("new_assets_accepting", shown_list(p.new_assets_accepting ? *p.new_assets_accepting : p.new_assets))
      .take();
}

ojson to_json(const ImportInspection& i) {
  return Members(5)
      .add("path", i.path)
      .add("file_name", i.file_name)
      .add("offset_minutes", i.offset_minutes)
      .add("offset_from_name", i.offset_from_name)
      .add("preview", to_json(i.preview))
      .take();
}

ojson to_json(const ImportOutcome& o) {
  return Members(4)
      .add("imported", o.imported)
      .add("duplicates", o.duplicates)
      .add("skipped", o.skipped)
      // Shown on the page and handed back to the coin linking, which passes over a symbol it does
      // not hold; none that long is a coin it could link.
      .add("created_assets", shown_list(o.created_assets))
      .take();
}

}  // namespace trevla
