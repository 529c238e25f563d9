#include "services/import/trade_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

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

void reserve_trade_rows(std::vector<TradeRow>& rows, size_t expected) {
  constexpr size_t kMost = (size_t{64} << 20) / sizeof(TradeRow);
  rows.reserve(std::min(expected, kMost));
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

IdText::IdText(std::string_view prefix, std::span<const std::string_view> texts, OccurrenceCounter& seen)
    : prefix_(prefix.size()), seen_(seen) {
  // Joined on the stack when short, as nearly every id is, then copied once into a string with
  // room for '#' and the count's digits.
  size_t size = prefix.size() + texts.size();
  for (const auto& t : texts) size += t.size();
  // An empty view may hold no pointer at all, which memcpy must never be handed, even for no bytes.
  const auto put = [](char* p, std::string_view t) {
    if (!t.empty()) std::memcpy(p, t.data(), t.size());
    return p + t.size();
  };
  const auto join = [&](char* p) {
    p = put(p, prefix);
    for (size_t k = 0; k < texts.size(); ++k) {
      if (k) *p++ = '|';
      p = put(p, texts[k]);
    }
  };
  const size_t joined = size - (texts.empty() ? 0 : 1);
  if (char buf[256]; joined <= sizeof buf) {
    join(buf);
    id_.reserve(joined + 21);
    id_.assign(buf, joined);
  } else {
    id_.resize(size);
    join(id_.data());
    id_.resize(joined);
  }
  hash_ = OccurrenceCounter::hash(std::string_view(id_).substr(prefix_));
  seen_.prefetch(hash_);
}

std::string IdText::numbered() && { return with_count(seen_.count(std::string_view(id_).substr(prefix_), hash_)); }

std::string IdText::with_count(uint64_t n) {
  char digits[24];
  digits[0] = '#';
  char* end = std::to_chars(digits + 1, digits + sizeof digits, n).ptr;
  id_.append(digits, static_cast<size_t>(end - digits));
  return std::move(id_);
}

std::string numbered_id(std::string_view prefix, std::span<const std::string_view> texts, OccurrenceCounter& seen) {
  return IdText(prefix, texts, seen).numbered();
}

namespace {

bool is_blank_row(const TableRow& row) {
  for (const auto& c : row)
    if (!trim_unicode(c).empty()) return false;
  return true;
}

// Only "0", ".", "+", "-" and the space: a zero fee, which names no coin.
bool is_zero_fee(std::string_view t) {
  for (char c : t)
    if (c != '0' && c != '.' && c != '+' && c != '-' && c != ' ') return false;
  return true;
}

}  // namespace

TradeRows trade_rows_from_mapping(const Table& table, const Mapping& mapping) {
  TradeRows out;
  const RoleReader r(mapping);
  OccurrenceCounter seen(table.size());
  reserve_trade_rows(out.rows, table.empty() ? 0 : table.size() - 1);
  std::vector<std::string_view> cells;
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    if (is_blank_row(row)) continue;
    const auto problem = [&](std::string reason) { out.problems.push_back(ImportProblem{line, std::move(reason)}); };

    const auto at = r.time(row, ColumnRole::Time);
    if (!at) {
      problem(fmt::format("cannot read the time '{}'", r.cell(row, ColumnRole::Time)));
      continue;
    }
    const std::string side_word = lower_text(r.cell(row, ColumnRole::Side));
    const auto side = side_from_word(side_word);
    if (!side) {
      problem(fmt::format("'{}' is not a buy or a sell", side_word));
      continue;
    }
    RoleText quantity = r.text(row, ColumnRole::Quantity);
    RoleText gross = r.text(row, ColumnRole::Gross);
    RoleText fee = r.text(row, ColumnRole::Fee);

    std::string base = upper_text(r.cell(row, ColumnRole::Base));
    if (base.empty() && quantity.symbol) base = *quantity.symbol;
    std::string quote = upper_text(r.cell(row, ColumnRole::Quote));
    if (quote.empty() && gross.symbol) quote = *gross.symbol;
    const std::string_view pair = r.cell(row, ColumnRole::Pair);
    if ((base.empty() || quote.empty()) && !pair.empty()) {
      const size_t sep = pair.find_first_of("/-_:");
      if (sep != std::string_view::npos) {
        if (base.empty()) base = upper_text(trim_unicode(pair.substr(0, sep)));
        if (quote.empty()) quote = upper_text(trim_unicode(pair.substr(sep + 1)));
      }
    }
    if (base.empty() || quote.empty()) {
      problem(fmt::format("cannot tell which assets '{}' means; name the base and quote columns", pair));
      continue;
    }

    TradeRow& t = out.rows.emplace_back();
    if (!fee.number.empty()) {
      if (!is_zero_fee(fee.number)) {
        std::string fee_asset = upper_text(r.cell(row, ColumnRole::FeeAsset));
        if (!fee_asset.empty()) {
          t.fee_asset = std::move(fee_asset);
        } else if (fee.symbol) {
          t.fee_asset = std::move(*fee.symbol);
        }
      }
      t.fee = std::move(fee.number);
    }
    const std::string_view own_id = r.cell(row, ColumnRole::ExternalId);
    if (!own_id.empty()) {
      t.external_id = std::string(own_id);
    } else {
      cells.assign(row.begin(), row.end());
      // Counted against the ids of earlier rows, as they stand in those rows.
      t.external_id = IdText("csv:", cells, seen).numbered_kept(out.rows.size() - 1, [&](size_t at) -> const std::string& {
        return *out.rows[at].external_id;
      });
    }
    t.base = std::move(base);
    t.quote = std::move(quote);
    t.quantity = std::move(quantity.number);
    t.price = std::string(r.cell(row, ColumnRole::Price));
    if (!gross.number.empty()) t.gross = std::move(gross.number);
    t.line = line;
    t.executed_at = *at;
    t.side = *side;
  }
  return out;
}

}  // namespace trevla
