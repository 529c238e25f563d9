/*
 * Resolves a role to a column, trims the cell there, and returns it as text, as number and symbol,
 * as a decimal or as a time in milliseconds. These reads share the column lookup built in the
 * constructor, and a cell that cannot be read as an amount or time gives an empty optional. The
 * free functions at the end build that lookup again on every call, so a loop over many rows is
 * better served by one RoleReader.
 */
#include "services/import/columns.h"

#include <charconv>

#include "helpers.h"
#include "services/import/text.h"
#include "services/import/time_pattern.h"
#include "services/import/trade_rows.h"

namespace trevla {

// Only a reference to the mapping is kept, so the mapping must outlive the reader.
RoleReader::RoleReader(const Mapping& mapping) : mapping_(mapping) {
  first_.fill(-1);
  // Going from right to left lets the leftmost column win: with roles {Time, Fee, Fee}, Fee is set
  // to 2 and then overwritten with 1.
  for (size_t i = mapping.roles.size(); i-- > 0;) first_[static_cast<size_t>(mapping.roles[i])] = static_cast<int>(i);
}

std::string_view RoleReader::cell(const TableRow& row, ColumnRole role) const {
  const int c = column(role);
  if (c < 0 || static_cast<size_t>(c) >= row.size()) return {};
  return trim_unicode(row[static_cast<size_t>(c)]);
}

RoleTextView RoleReader::text_view(const TableRow& row, ColumnRole role) const {
  const std::string_view t = cell(row, role);
  const int c = column(role);
  // The shapes list may be shorter than the roles list; a column without a shape is read as plain
  // text.
  if (c >= 0 && static_cast<size_t>(c) < mapping_.shapes.size() &&
      mapping_.shapes[static_cast<size_t>(c)] == ValueShape::NumberAndSymbol) {
    if (const auto split = split_amount_view(t)) return RoleTextView{split->number, split->symbol};
  }
  return RoleTextView{t, {}};
}

RoleText RoleReader::text(const TableRow& row, ColumnRole role) const {
  const RoleTextView v = text_view(row, role);
  RoleText out{std::string(v.number), std::nullopt};
  if (!v.symbol.empty()) out.symbol = upper_text(v.symbol);
  return out;
}

RoleAmount RoleReader::amount(const TableRow& row, ColumnRole role) const {
  const std::string_view t = cell(row, role);
  if (t.empty()) return {};
  if (auto d = Decimal::parse(t)) return RoleAmount{*d, std::nullopt};
  auto split = split_amount(t);
  if (!split) return {};
  RoleAmount out;
  if (!split->symbol.empty()) out.symbol = std::move(split->symbol);
  // A split whose number does not parse still returns its symbol, with no amount.
  out.amount = Decimal::parse(split->number);
  return out;
}

std::optional<int64_t> epoch_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // This also refuses a second sign: "+-5" leaves "-5" after the plus, which from_chars alone
  // would accept.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  // from_chars takes the minus itself but not a plus.
  const std::string_view parse = text.front() == '+' ? digits : text;
  const auto r = std::from_chars(parse.data(), parse.data() + parse.size(), v);
  if (r.ec != std::errc() || r.ptr != parse.data() + parse.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> RoleReader::time(const TableRow& row, ColumnRole role) const {
  const std::string_view t = cell(row, role);
  if (t.empty()) return std::nullopt;
  const TimeFormat& f = mapping_.time_format;
  switch (f.kind) {
    case TimeFormat::Kind::EpochSeconds: {
      const auto n = epoch_number(t);
      int64_t ms = 0;
      if (!n || __builtin_mul_overflow(*n, int64_t{1000}, &ms)) return std::nullopt;
      return ms;
    }
    case TimeFormat::Kind::EpochMillis:
      return epoch_number(t);
    case TimeFormat::Kind::Pattern: {
      const auto local = parse_pattern_time(t, f.pattern);
      int64_t ms = 0;
      // Local time minus the eastward offset is UTC: 7,200,000 ms at +120 minutes gives 7,200,000
      // - 120 * 60,000 = 0.
      if (!local || __builtin_sub_overflow(*local, int64_t{mapping_.offset_minutes} * 60'000, &ms)) {
        return std::nullopt;
      }
      return ms;
    }
  }
  return std::nullopt;
}

std::string cell_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role) {
  return std::string(RoleReader(mapping).cell(row, role));
}
RoleText text_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role) {
  return RoleReader(mapping).text(row, role);
}
RoleAmount amount_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role) {
  return RoleReader(mapping).amount(row, role);
}
std::optional<int64_t> time_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role) {
  return RoleReader(mapping).time(row, role);
}

}  // namespace trevla
