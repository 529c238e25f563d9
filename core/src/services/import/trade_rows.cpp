#include "services/import/trade_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "helpers.h"
#include "services/import/columns.h"
#include "services/import/csv.h"
#include "services/import/text.h"
#include "services/import/utf8.h"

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

OccurrenceCounter::OccurrenceCounter(size_t expected) : expected_(std::min<size_t>(expected, size_t{1} << 22)) {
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
  // A slot is placed by the lower half of its hash: a table never has 2^32 slots.
  if (slots_.size() > (size_t{1} << 31)) throw std::length_error("too many texts to count");
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.text == 0) continue;
    size_t i = s.low & mask;
    while (slots_[i].text != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void OccurrenceCounter::prefetch(uint64_t hash) const {
  __builtin_prefetch(&slots_[static_cast<uint32_t>(hash) & (slots_.size() - 1)]);
}

uint64_t OccurrenceCounter::count(std::string_view text, uint64_t hash) {
  Slot& s = find(hash, [&](const Text& t) { return std::string_view(bytes_).substr(t.offset, t.length) == text; });
  if (s.text != 0) return ++texts_[s.text - 1].seen;
  // Room for the expected texts at once, when they are like the first (never past 64 MiB).
  if (bytes_.empty()) bytes_.reserve(std::min<size_t>(text.size() * expected_ + text.size() * expected_ / 4, 64u << 20));
  add(s, hash, bytes_.size(), text.size());
  bytes_.append(text);
  return 1;
}

void OccurrenceCounter::add(Slot& free, uint64_t hash, size_t offset, size_t length) {
  // A table holds at most the cell cap's rows, far below 2^32 texts, and a file is far below 4 GiB.
  if (texts_.size() >= UINT32_MAX - 1 || length > UINT32_MAX) throw std::length_error("too many texts to count");
  free = Slot{static_cast<uint32_t>(texts_.size() + 1), static_cast<uint32_t>(hash)};
  texts_.push_back(Text{offset, static_cast<uint32_t>(length), 1});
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

LateIds::Pending& LateIds::next_pending(std::vector<TradeRow>& rows, size_t where) {
  // The oldest pending id goes first: its slot in the ring takes this one.
  if (added_ - numbered_ == kLag) number_oldest(rows);
  Pending& p = pending_[added_++ % kLag];
  p.where = where;
  return p;
}

void LateIds::add(std::vector<TradeRow>& rows, size_t where, std::span<const std::string_view> texts) {
  Pending& p = next_pending(rows, where);
  p.body.resize(joined_size({}, texts));
  join_at(p.body.data(), {}, texts);
  p.cells.reset();
  p.hash = OccurrenceCounter::hash(p.body);
  seen_.prefetch(p.hash);
}

void LateIds::add_cells(std::vector<TradeRow>& rows, size_t where, RowId::Cells how, std::string_view cells) {
  Pending& p = next_pending(rows, where);
  p.body.clear();
  RowId::append_joined(p.body, how, cells);
  p.cells = cells;
  p.how = how;
  p.hash = OccurrenceCounter::hash(p.body);
  seen_.prefetch(p.hash);
}

void LateIds::finish(std::vector<TradeRow>& rows) {
  while (numbered_ < added_) number_oldest(rows);
}

void LateIds::number_oldest(std::vector<TradeRow>& rows) {
  const Pending& p = pending_[numbered_++ % kLag];
  const size_t prefix = prefix_.size();
  // Earlier ids are read from their rows, where they stand numbered: the text before "#n" is the same.
  const auto text_at = [&](size_t at, size_t length) {
    const RowId& id = rows[at].external_id;
    if (const auto held = id.held()) return held->substr(prefix, length);
    earlier_.clear();
    RowId::append_joined(earlier_, id.how(), *id.cells());
    return std::string_view(earlier_).substr(0, length);
  };
  const uint64_t n = seen_.count_kept(p.body, p.hash, p.where, text_at);
  if (p.cells && RowId::fits_number(n)) {
    rows[p.where].external_id.point(p.how, *p.cells, static_cast<uint32_t>(n));
    return;
  }
  id_.assign(prefix_);
  id_.append(p.body);
  append_count(id_, n);
  rows[p.where].external_id = id_;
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

// The mapped reader's trades, fed one data row at a time by whichever reading of the file found them.
class MappedTrades {
 public:
  // `most_rows`: the trades the file can give at most; `expected`: the rows it has.
  MappedTrades(const Mapping& mapping, size_t most_rows, size_t expected) : r_(mapping), ids_("csv:", expected) {
    reserve_trade_rows(out_.rows, most_rows);
  }
  // A trade needs a time and a side, in two columns: rows with fewer cells give none.
  size_t cells_needed() const {
    return static_cast<size_t>(std::max(r_.column(ColumnRole::Time), r_.column(ColumnRole::Side))) + 1;
  }

  // One data row at table line `line`; `cells`: the row's own bytes when they hold no quote (its
  // cells and the commas between them), in bytes that outlive the rows.
  void add(const TableRow& row, uint64_t line, std::optional<std::string_view> cells) {
    if (is_blank_row(row)) return;
    const auto problem = [&](std::string reason) { out_.problems.push_back(ImportProblem{line, std::move(reason)}); };

    const auto at = r_.time(row, ColumnRole::Time);
    if (!at) {
      problem(fmt::format("cannot read the time '{}'", shown_text(r_.cell(row, ColumnRole::Time))));
      return;
    }
    const std::string_view side_cell = r_.cell(row, ColumnRole::Side);
    const auto side = side_of(side_cell);
    if (!side) {
      problem(fmt::format("'{}' is not a buy or a sell", shown_text(lower_text(side_cell))));
      return;
    }
    // Everything is looked at in place; texts are made only for a row that is kept.
    const RoleTextView quantity = r_.text_view(row, ColumnRole::Quantity);
    const RoleTextView gross = r_.text_view(row, ColumnRole::Gross);
    const RoleTextView fee = r_.text_view(row, ColumnRole::Fee);
    std::string_view base = r_.cell(row, ColumnRole::Base);
    if (base.empty()) base = quantity.symbol;
    std::string_view quote = r_.cell(row, ColumnRole::Quote);
    if (quote.empty()) quote = gross.symbol;
    const std::string_view pair = r_.cell(row, ColumnRole::Pair);
    if ((base.empty() || quote.empty()) && !pair.empty()) {
      const size_t sep = pair.find_first_of("/-_:");
      if (sep != std::string_view::npos) {
        if (base.empty()) base = trim_unicode(pair.substr(0, sep));
        if (quote.empty()) quote = trim_unicode(pair.substr(sep + 1));
      }
    }
    if (base.empty() || quote.empty()) {
      problem(fmt::format("cannot tell which assets '{}' means; name the base and quote columns", shown_text(pair)));
      return;
    }

    TradeRow& t = out_.rows.emplace_back();
    t.base = upper_text(base);
    t.quote = upper_text(quote);
    t.quantity.assign(quantity.number);
    t.price.assign(r_.cell(row, ColumnRole::Price));
    if (!gross.number.empty()) t.gross.emplace(gross.number);
    if (!fee.number.empty()) {
      if (!is_zero_fee(fee.number)) {
        const std::string_view fee_asset = r_.cell(row, ColumnRole::FeeAsset);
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
    if (const std::string_view own_id = r_.cell(row, ColumnRole::ExternalId); !own_id.empty()) {
      t.external_id.emplace(own_id);
    } else if (cells) {
      ids_.add_cells(out_.rows, out_.rows.size() - 1, RowId::Cells::every, *cells);
    } else {
      cells_.assign(row.begin(), row.end());
      // Counted against the ids of earlier rows, as they stand in those rows.
      ids_.add(out_.rows, out_.rows.size() - 1, cells_);
    }
  }

  TradeRows take() && {
    ids_.finish(out_.rows);
    return std::move(out_);
  }

 private:
  TradeRows out_;
  const RoleReader r_;
  LateIds ids_;
  std::vector<std::string_view> cells_;
};

// The reader over a table it may spend (a table it may change): then each data row is released
// once read, so a large file's table shrinks as its trades grow.
template <class T>
TradeRows read_trade_rows(T& table, const Mapping& mapping) {
  constexpr bool spend = !std::is_const_v<T>;
  const size_t data_rows = table.empty() ? 0 : table.size() - 1;
  const size_t needs = MappedTrades(mapping, 0, 0).cells_needed();
  size_t could = 0;
  for (size_t i = 1; i < table.size(); ++i) could += table[i].size() >= needs;
  MappedTrades trades(mapping, could, data_rows);
  for (size_t i = 1; i < table.size(); ++i) {
    // Everything of the row before is copied out by now.
    if constexpr (spend)
      if (i > 1) TableRow().swap(table[i - 1]);
    trades.add(table[i], i + 1, std::nullopt);
  }
  if constexpr (spend) Table().swap(table);
  return std::move(trades).take();
}

// The lines of the text, by its LF (else its CR) ends: a bound on its records.
size_t line_count(std::string_view text) {
  for (const char end : {'\n', '\r'}) {
    size_t lines = 0;
    for (const char* p = text.data(); p != nullptr; ++lines) {
      p = static_cast<const char*>(std::memchr(p, end, static_cast<size_t>(text.data() + text.size() - p)));
      if (p != nullptr) ++p;
    }
    if (lines > 1) return lines;
  }
  return 1;
}

}  // namespace

TradeRows trade_rows_from_mapping(const Table& table, const Mapping& mapping) {
  return read_trade_rows(table, mapping);
}

TradeRows trade_rows_from_mapping(Table&& table, const Mapping& mapping) {
  return read_trade_rows(table, mapping);
}

std::optional<TradeRows> trade_rows_from_csv(std::string_view csv, const Mapping& mapping, uint64_t max_cells,
                                             bool point_ids) {
  // Every field of valid text is valid (fields are cut only at ASCII bytes, and unquoting drops
  // only ASCII ones), so nothing read_csv would refuse for its UTF-8 gets past this.
  if (!utf8::is_valid(csv)) return std::nullopt;
  CsvFields fields(csv);
  uint64_t cells = 0;
  std::string scratch;
  // No record at all is the table path's to answer (the file is empty).
  if (!fields.next_record()) return std::nullopt;
  // The header: counted, not read.
  for (bool last = false; !last;) {
    if (++cells > max_cells) return std::nullopt;
    last = fields.field(scratch).last;
  }
  const size_t lines = line_count(csv);
  const size_t needs = MappedTrades(mapping, 0, 0).cells_needed();
  // A mapping with neither a time nor a side column reads no trade, yet each row takes a cell.
  const size_t most = std::min<uint64_t>(lines, max_cells / std::max<size_t>(needs, 1));
  MappedTrades trades(mapping, most, most);
  // The row's cells, reused from row to row: their room stays.
  TableRow row;
  uint64_t line = 1;
  while (fields.next_record()) {
    ++line;
    size_t k = 0;
    bool quoted = false;
    const char* first = nullptr;
    const char* end = nullptr;
    for (bool last = false; !last; ++k) {
      if (++cells > max_cells) return std::nullopt;
      const CsvField f = fields.field(scratch);
      if (k == row.size()) row.emplace_back();
      row[k].assign(f.text);
      quoted = quoted || f.quoted;
      if (!f.quoted) {
        if (k == 0) first = f.text.data();
        end = f.text.data() + f.text.size();
      }
      last = f.last;
    }
    row.resize(k);
    std::optional<std::string_view> own;
    if (point_ids && !quoted && first != nullptr) own = std::string_view(first, static_cast<size_t>(end - first));
    trades.add(row, line, own);
  }
  return std::move(trades).take();
}

}  // namespace trevla
