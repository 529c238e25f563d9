#include "services/import/trade_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "helpers.h"
#include "services/import/columns.h"
#include "services/import/text.h"

namespace trevla {

std::optional<SplitAmountView> split_amount_view(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  size_t n = 0;
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '+' || t[n] == '-' || t[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  return SplitAmountView{t.substr(0, n), trim_unicode(t.substr(n))};
}

std::optional<SplitAmount> split_amount(std::string_view text) {
  const auto v = split_amount_view(text);
  if (!v) return std::nullopt;
  return SplitAmount{std::string(v->number), upper_text(v->symbol)};
}

std::optional<Side> side_from_word(std::string_view w) {
  if (w == "b" || w == "buy" || w == "bought" || w == "long") return Side::buy;
  if (w == "s" || w == "sell" || w == "sold" || w == "short") return Side::sell;
  return std::nullopt;
}

OccurrenceCounter::OccurrenceCounter(size_t expected) : expected_(std::min<size_t>(expected, size_t{1} << 20)) {
  size_t capacity = 16;
  while (capacity < expected_ * 2) capacity <<= 1;
  slots_.resize(capacity);
  texts_.reserve(expected_);
}

void reserve_trade_rows(std::vector<TradeRow>& rows, size_t bound) {
  constexpr size_t kMost = (size_t{1} << 30) / sizeof(TradeRow);
  rows.reserve(std::min(bound, kMost));
}

void OccurrenceCounter::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.seen == 0) continue;
    size_t i = s.hash & mask;
    while (slots_[i].seen != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void OccurrenceCounter::prefetch(uint64_t hash) const {
  __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

uint64_t OccurrenceCounter::count(std::string_view text, uint64_t hash) {
  Slot& s = find(hash, [&](const Text& t) { return std::string_view(bytes_).substr(t.offset, t.length) == text; });
  if (s.seen != 0) return ++s.seen;
  // Room for the expected texts at once, when they are like the first (never past 64 MiB).
  if (bytes_.empty()) bytes_.reserve(std::min<size_t>(text.size() * expected_ + text.size() * expected_ / 4, 64u << 20));
  add(s, hash, Text{bytes_.size(), text.size()});
  bytes_.append(text);
  return 1;
}

void OccurrenceCounter::add(Slot& free, uint64_t hash, Text text) {
  // A table holds at most the cell cap's rows, far below 2^32 texts.
  if (texts_.size() >= UINT32_MAX) throw std::length_error("too many texts to count");
  free = Slot{hash, static_cast<uint32_t>(texts_.size()), 1};
  texts_.push_back(text);
}

namespace {

// The bytes `prefix` and `texts` joined by '|' take.
size_t joined_size(std::string_view prefix, std::span<const std::string_view> texts) {
  size_t size = prefix.size() + texts.size();
  for (const auto& t : texts) size += t.size();
  return size - (texts.empty() ? 0 : 1);
}

// `prefix` and `texts` joined by '|' at `p`, which has room for joined_size of them.
void join_at(char* p, std::string_view prefix, std::span<const std::string_view> texts) {
  // An empty view may hold no pointer at all, which memcpy must never be handed, even for no bytes.
  const auto put = [](char* p, std::string_view t) {
    if (!t.empty()) std::memcpy(p, t.data(), t.size());
    return p + t.size();
  };
  p = put(p, prefix);
  for (size_t k = 0; k < texts.size(); ++k) {
    if (k) *p++ = '|';
    p = put(p, texts[k]);
  }
}

// Room for '#' and a count's digits after the joined text.
constexpr size_t kCountRoom = 21;

void append_count(std::string& id, uint64_t n) {
  char digits[24];
  digits[0] = '#';
  char* end = std::to_chars(digits + 1, digits + sizeof digits, n).ptr;
  id.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

std::string numbered_id(std::string_view prefix, std::span<const std::string_view> texts, OccurrenceCounter& seen) {
  std::string id;
  const size_t joined = joined_size(prefix, texts);
  id.reserve(joined + kCountRoom);
  id.resize(joined);
  join_at(id.data(), prefix, texts);
  append_count(id, seen.count(std::string_view(id).substr(prefix.size())));
  return id;
}

void LateIds::add(std::vector<TradeRow>& rows, size_t where, std::span<const std::string_view> texts) {
  std::string& id = rows[where].external_id.emplace();
  const size_t joined = joined_size(prefix_, texts);
  id.reserve(joined + kCountRoom);
  id.resize(joined);
  join_at(id.data(), prefix_, texts);
  const uint64_t hash = OccurrenceCounter::hash(std::string_view(id).substr(prefix_.size()));
  seen_.prefetch(hash);
  if (added_ - numbered_ == kLag) number_oldest(rows);
  pending_[added_++ % kLag] = Pending{where, hash};
}

void LateIds::finish(std::vector<TradeRow>& rows) {
  while (numbered_ < added_) number_oldest(rows);
}

void LateIds::number_oldest(std::vector<TradeRow>& rows) {
  const Pending p = pending_[numbered_++ % kLag];
  const size_t prefix = prefix_.size();
  // Earlier ids are read from their rows, numbered or not yet: the text before any "#n" is the same.
  const auto text_at = [&](size_t at, size_t length) {
    return std::string_view(*rows[at].external_id).substr(prefix, length);
  };
  std::string& id = *rows[p.where].external_id;
  append_count(id, seen_.count_kept(std::string_view(id).substr(prefix), p.hash, p.where, text_at));
}

namespace {

bool is_blank_row(const TableRow& row) {
  for (const auto& c : row)
    if (!trim_unicode(c).empty()) return false;
  return true;
}

// The side a trimmed cell names, as side_from_word of it lower-cased: short ASCII words are
// lowered on the stack, anything else by the full lower-casing.
std::optional<Side> side_of(std::string_view cell) {
  char lowered[8];
  if (cell.size() > sizeof lowered) return side_from_word(lower_text(cell));
  for (size_t k = 0; k < cell.size(); ++k) {
    const char c = cell[k];
    if (static_cast<unsigned char>(c) >= 0x80) return side_from_word(lower_text(cell));
    lowered[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return side_from_word(std::string_view(lowered, cell.size()));
}

// Only "0", ".", "+", "-" and the space: a zero fee, which names no coin.
bool is_zero_fee(std::string_view t) {
  for (char c : t)
    if (c != '0' && c != '.' && c != '+' && c != '-' && c != ' ') return false;
  return true;
}

}  // namespace

namespace {

// The reader over a table it may spend (a table it may change): then each data row is released
// once read, so a large file's table shrinks as its trades grow.
template <class T>
TradeRows read_trade_rows(T& table, const Mapping& mapping) {
  constexpr bool spend = !std::is_const_v<T>;
  TradeRows out;
  const RoleReader r(mapping);
  const size_t data_rows = table.empty() ? 0 : table.size() - 1;
  LateIds ids("csv:", data_rows);
  // A trade needs a time and a side, in two columns: rows too short to reach both give none.
  const size_t needs = static_cast<size_t>(std::max(r.column(ColumnRole::Time), r.column(ColumnRole::Side))) + 1;
  size_t could = 0;
  for (size_t i = 1; i < table.size(); ++i) could += table[i].size() >= needs;
  reserve_trade_rows(out.rows, could);
  std::vector<std::string_view> cells;
  for (size_t i = 1; i < table.size(); ++i) {
    // Everything of the row before is copied out by now.
    if constexpr (spend)
      if (i > 1) TableRow().swap(table[i - 1]);
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    if (is_blank_row(row)) continue;
    const auto problem = [&](std::string reason) { out.problems.push_back(ImportProblem{line, std::move(reason)}); };

    const auto at = r.time(row, ColumnRole::Time);
    if (!at) {
      problem(fmt::format("cannot read the time '{}'", shown_text(r.cell(row, ColumnRole::Time))));
      continue;
    }
    const std::string_view side_cell = r.cell(row, ColumnRole::Side);
    const auto side = side_of(side_cell);
    if (!side) {
      problem(fmt::format("'{}' is not a buy or a sell", shown_text(lower_text(side_cell))));
      continue;
    }
    // Everything is looked at in place; strings are made only for a row that is kept.
    const RoleTextView quantity = r.text_view(row, ColumnRole::Quantity);
    const RoleTextView gross = r.text_view(row, ColumnRole::Gross);
    const RoleTextView fee = r.text_view(row, ColumnRole::Fee);
    std::string_view base = r.cell(row, ColumnRole::Base);
    if (base.empty()) base = quantity.symbol;
    std::string_view quote = r.cell(row, ColumnRole::Quote);
    if (quote.empty()) quote = gross.symbol;
    const std::string_view pair = r.cell(row, ColumnRole::Pair);
    if ((base.empty() || quote.empty()) && !pair.empty()) {
      const size_t sep = pair.find_first_of("/-_:");
      if (sep != std::string_view::npos) {
        if (base.empty()) base = trim_unicode(pair.substr(0, sep));
        if (quote.empty()) quote = trim_unicode(pair.substr(sep + 1));
      }
    }
    if (base.empty() || quote.empty()) {
      problem(fmt::format("cannot tell which assets '{}' means; name the base and quote columns", shown_text(pair)));
      continue;
    }

    TradeRow& t = out.rows.emplace_back();
    t.base = upper_text(base);
    t.quote = upper_text(quote);
    t.quantity.assign(quantity.number);
    t.price.assign(r.cell(row, ColumnRole::Price));
    if (!gross.number.empty()) t.gross.emplace(gross.number);
    if (!fee.number.empty()) {
      if (!is_zero_fee(fee.number)) {
        const std::string_view fee_asset = r.cell(row, ColumnRole::FeeAsset);
        if (!fee_asset.empty()) {
          t.fee_asset = upper_text(fee_asset);
        } else if (!fee.symbol.empty()) {
          t.fee_asset = upper_text(fee.symbol);
        }
      }
      t.fee.emplace(fee.number);
    }
    t.line = line;
    t.executed_at = *at;
    t.side = *side;
    if (const std::string_view own_id = r.cell(row, ColumnRole::ExternalId); !own_id.empty()) {
      t.external_id.emplace(own_id);
    } else {
      cells.assign(row.begin(), row.end());
      // Counted against the ids of earlier rows, as they stand in those rows.
      ids.add(out.rows, out.rows.size() - 1, cells);
    }
  }
  ids.finish(out.rows);
  if constexpr (spend) Table().swap(table);
  return out;
}

}  // namespace

TradeRows trade_rows_from_mapping(const Table& table, const Mapping& mapping) {
  return read_trade_rows(table, mapping);
}

TradeRows trade_rows_from_mapping(Table&& table, const Mapping& mapping) {
  return read_trade_rows(table, mapping);
}

}  // namespace trevla
