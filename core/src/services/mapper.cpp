/*
 * Guesses how to read an exported table from its header texts and first data rows. Each header
 * gets a role by vocabulary lookup, exact match before containment, and the passes in Guess::run()
 * then correct those roles from what the sample cells hold. The passes share member lists in which
 * one index means one column, and later passes build on what earlier ones left, so their order is
 * part of the logic. Doubts about a column become notes rather than errors; a table without rows
 * or columns throws, and sniff_import_file turns that into a validation error.
 */
#include "services/mapper.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api_error.h"
#include "helpers.h"
#include "services/binance.h"
#include "services/import/text.h"
#include "services/import/time_pattern.h"
#include "services/import/trade_rows.h"

namespace trevla {

namespace {

// sniff_import_file asks the reader for one row more than this, the header, so raising it also
// raises how much of a table is read.
constexpr size_t kMaxSamples = 20;

// The words must be small ASCII letters and digits only: the exact pass compares them with the
// header's key, and any other mark would give symbol() a negative result, used as an index while
// the automaton is built.
struct VocabularyEntry {
  ColumnRole role;
  std::vector<std::string_view> words;
};

// Order matters in the containment pass: the first entry with a word inside the key wins.
const std::array<VocabularyEntry, 21>& vocabulary() {
  static const std::array<VocabularyEntry, 21> v{{
      {ColumnRole::FeeAsset, {"feeasset", "feecoin", "feecurrency", "commissionasset"}},
      {ColumnRole::ExternalId, {"tradeid", "orderid", "orderno", "txid", "id"}},
      {ColumnRole::Ignore, {"uid", "userid", "role", "account"}},
      {ColumnRole::ClosedAt, {"closetime", "closedat", "closingtime", "exittime"}},
      {ColumnRole::ExitPrice, {"avgcloseprice", "closeprice", "exitprice", "avgexitprice"}},
      {ColumnRole::RealizedPnl, {"realizedpnl", "realisedpnl", "closedpnl", "pnl", "profit"}},
      {ColumnRole::MarginMode, {"marginmode", "margintype"}},
      {ColumnRole::FlowType, {"fundtype", "flowtype", "fundflowtype", "category"}},
      {ColumnRole::PaidAsset,
       {"paidcurrency", "paidin", "spendcurrency", "spentcurrency", "fiatcurrency", "paymentcurrency", "fiat"}},
      {ColumnRole::Base, {"baseasset", "basecoin", "base"}},
      {ColumnRole::Quote, {"quoteasset", "quotecoin", "quote"}},
      {ColumnRole::Asset, {"coin", "asset", "currency", "token", "crypto"}},
      {ColumnRole::Status, {"status", "state", "result"}},
      {ColumnRole::Paid, {"spendamount", "spend", "spent", "paid"}},
      {ColumnRole::Time, {"time", "date", "timestamp", "createdat", "utctime"}},
      {ColumnRole::Pair, {"pair", "market", "instrument", "symbol", "futures", "contract"}},
      {ColumnRole::Side, {"side", "type", "direction", "operation", "action"}},
      {ColumnRole::Price, {"price", "rate", "avgprice"}},
      {ColumnRole::Quantity, {"quantity", "executed", "filled", "qty", "size", "volume", "receive"}},
      {ColumnRole::Fee, {"fee", "commission"}},
      {ColumnRole::Gross, {"amount", "total", "value", "cost", "proceeds", "turnover"}},
  }};
  return v;
}

// The containment pass in one sweep of the key (a multi-word automaton), so a header cell of
// megabytes costs one pass rather than one search per vocabulary word. Words are lower-case
// ASCII letters and digits. The sweep also takes an ASCII header as it stands: capitals read as
// small letters and other ASCII marks are passed over, as the key would have them; a byte of a
// non-ASCII letter can't be inside a word.
class VocabularyWords {
 public:
  // Larger than any entry number, so taking the minimum with it changes nothing.
  static constexpr size_t kNone = SIZE_MAX;

  // Builds a trie of all words, then completes it into a full transition table. A zero in next_
  // stands for a missing edge, which works because no word leads back to the root, state 0.
  VocabularyWords() {
    add_state();
    const auto& v = vocabulary();
    for (size_t e = 0; e < v.size(); ++e)
      for (auto w : v[e].words) {
        longest_ = std::max(longest_, w.size());
        size_t s = 0;
        for (char c : w) {
          const int k = symbol(c);
          if (next_[s][k] == 0) {
            // The new state's number is the current count, so it is read before add_state() grows
            // the lists.
            next_[s][k] = static_cast<uint32_t>(states());
            add_state();
          }
          s = next_[s][k];
        }
        first_[s] = std::min(first_[s], e);
      }
    // Breadth first: fail links, and each state's first entry over every word ending there.
    std::vector<size_t> queue;
    // States one character deep keep the fail link 0 they were created with; links are worked out
    // for deeper states only.
    for (int k = 0; k < kSymbols; ++k)
      if (next_[0][k] != 0) queue.push_back(next_[0][k]);
    for (size_t at = 0; at < queue.size(); ++at) {
      const size_t s = queue[at];
      // The fail state lies nearer the root and is already finished. Taking over its entry lets a
      // word also report a shorter one ending at the same place: "uid" has entry 2, its fail state
      // "id" has entry 1, so the state reports 1.
      first_[s] = std::min(first_[s], first_[fail_[s]]);
      for (int k = 0; k < kSymbols; ++k) {
        const uint32_t t = next_[s][k];
        if (t != 0) {
          fail_[t] = next_[fail_[s]][k];
          queue.push_back(t);
        } else {
          // A missing edge borrows the fail state's move, so the sweep needs one lookup per
          // character and never steps back in the text.
          next_[s][k] = next_[fail_[s]][k];
        }
      }
    }
  }

  // True when `text` is ASCII with more letters and digits than the longest word.
  bool longer_ascii_than_any_word(std::string_view text) const {
    // The byte count is an upper bound for the letters and digits, so a short header is settled
    // without a scan.
    if (text.size() <= longest_) return false;
    size_t letters = 0;
    for (char c : text) {
      const int k = symbol(c);
      if (k == kBreak) return false;
      if (k != kPass) ++letters;
    }
    return letters > longest_;
  }

  // The lowest vocabulary entry with a word inside key, kNone when there is none.
  size_t first_entry_inside(std::string_view key) const {
    // Takes the minimum over the whole key, because the winner is the lowest entry and not the
    // leftmost word: "totalfee" holds "total" (entry 20) and then "fee" (entry 19), and the result
    // is 19.
    size_t best = kNone;
    size_t s = 0;
    for (char c : key) {
      const int k = symbol(c);
      if (k == kPass) continue;
      // A break returns to the root so that no word is matched across it, while a passed-over mark
      // keeps the state: "trade-id" still matches "tradeid".
      s = k == kBreak ? 0 : next_[s][k];
      best = std::min(best, first_[s]);
      // No entry is lower than 0, so the rest of the key can't change the result.
      if (best == 0) break;
    }
    return best;
  }

 private:
  static constexpr int kSymbols = 36;
  static constexpr int kPass = -1;
  static constexpr int kBreak = -2;
  // Letters of either case map to 0-25 and digits to 26-35. The two negative results must be dealt
  // with before next_ is indexed.
  static int symbol(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    return static_cast<unsigned char>(c) < 0x80 ? kPass : kBreak;
  }
  size_t states() const { return first_.size(); }
  void add_state() {
    next_.push_back({});
    fail_.push_back(0);
    first_.push_back(kNone);
  }

  // These three lists are indexed by state number and grow together in add_state().
  std::vector<std::array<uint32_t, kSymbols>> next_;
  std::vector<size_t> fail_;
  std::vector<size_t> first_;
  size_t longest_ = 0;
};

const VocabularyWords& vocabulary_words() {
  static const VocabularyWords words;
  return words;
}

// Tried in this order, and the first pattern that fits every sampled value wins. time_format()
// refers to the day-first and month-first patterns by position (3 and 4), so inserting or moving
// an entry means changing those indices too.
constexpr std::array<std::string_view, 7> kDatePatterns{
    "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y/%m/%d %H:%M:%S", "%d/%m/%Y %H:%M:%S",
    "%m/%d/%Y %H:%M:%S", "%Y-%m-%d %H:%M",    "%Y-%m-%d"};

// Compared with trimmed, lower-cased cells, so an entry with a capital would never match.
constexpr std::array<std::string_view, 8> kSideWords{"b", "s", "buy", "long", "sell", "sold", "short", "bought"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A number with a symbol glued after it: "69.5ADA", "0.5 BTC", "-12 USDT".
bool looks_number_and_symbol(std::string_view value) {
  // Splits at the first ASCII letter: "0.5 BTC" gives "0.5" and "BTC". A cell without letters or
  // starting with one is refused, and so is a comma in the number or a space or mark in the
  // symbol, which keeps "2024-01-02T10:00:00" out because of its colons.
  const std::string_view t = trim_unicode(value);
  size_t letter = 0;
  while (letter < t.size() && !is_ascii_letter(t[letter])) ++letter;
  if (letter == t.size() || letter == 0) return false;
  const std::string_view number = trim_unicode(t.substr(0, letter));
  if (number.empty()) return false;
  for (char c : number)
    if (!is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  for (char c : t.substr(letter))
    if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
  return true;
}

bool all_ascii_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Holds the state of one guess. run() is for a single call: it appends to the lists and moves the
// headers, samples and notes out at the end.
class Guess {
 public:
  // A table handed over whole gives up its header and sample cells rather than have them
  // copied: a header cell can be hundreds of megabytes.
  template <typename T>
  Guess(T&& table, int32_t offset) : offset_(offset) {
    if (table.empty()) throw TableError(std::string(kEmptyFileMessage));
    if (table[0].empty()) throw TableError("the file has no columns");
    for (auto& h : table[0]) {
      const std::string_view t = trim_unicode(h);
      if constexpr (std::is_const_v<std::remove_reference_t<T>> || std::is_lvalue_reference_v<T>) {
        headers_.emplace_back(t);
      } else if (t.size() == h.size()) {
        // Moving is possible only when trimming removed nothing. The view t may dangle after this
        // and is not used again.
        headers_.push_back(std::move(h));
      } else {
        headers_.emplace_back(t);
      }
    }
    // Row 0 is the header, so samples_[k] is table row k + 1; the lookup of cut cells in
    // guess_mapping relies on that shift.
    for (size_t i = 1; i < table.size() && i <= kMaxSamples; ++i) {
      if constexpr (std::is_const_v<std::remove_reference_t<T>> || std::is_lvalue_reference_v<T>) {
        samples_.push_back(table[i]);
      } else {
        samples_.push_back(std::move(table[i]));
      }
    }
  }

  Sniffed run() {
    for (const auto& h : headers_) roles_.push_back(role_for_header(h));
    shapes();
    repeated_ids();
    time_format();
    // Sets trade_file_, which kind() and the branch below read.
    paid_columns();
    kind();
    if (trade_file_) {
      symbols_decide();
    } else {
      amount_is_quantity();
    }
    // Has to come before one_column_per_role(), which keeps the leftmost direction column whatever
    // its cells hold.
    side_columns();
    one_column_per_role();
    // Runs after the passes that drop or change roles, so it reports what is absent from the final
    // mapping.
    missing_roles();
    if (!trade_file_) note("movementFile");
    Sniffed s;
    // The header check needs headers_ before it is moved out below.
    if (headers_.size() == 7 && is_binance_header(headers_)) s.recognised = "Binance spot trade history";
    s.guess.kind = kind_;
    s.guess.roles = roles_;
    s.guess.shapes = shapes_;
    s.guess.time_format = time_format_;
    s.guess.offset_minutes = offset_;
    s.headers = std::move(headers_);
    s.samples = std::move(samples_);
    s.notes = std::move(notes_);
    return s;
  }

 private:
  void note(std::string code, std::vector<std::string> values = {}) {
    notes_.push_back(MapperNote{std::move(code), std::move(values)});
  }

  // The column's cells in the sample rows long enough to have it, in row order.
  std::vector<std::string_view> column_cells(size_t col) const {
    std::vector<std::string_view> out;
    for (const auto& row : samples_)
      if (col < row.size()) out.emplace_back(row[col]);
    return out;
  }
  std::vector<std::string_view> non_empty_cells(size_t col) const {
    std::vector<std::string_view> out;
    for (auto c : column_cells(col))
      if (!c.empty()) out.push_back(c);
    return out;
  }
  std::optional<size_t> first_with(ColumnRole role) const {
    for (size_t i = 0; i < roles_.size(); ++i)
      if (roles_[i] == role) return i;
    return std::nullopt;
  }
  bool has(ColumnRole role) const { return first_with(role).has_value(); }

  void shapes() {
    for (size_t c = 0; c < headers_.size(); ++c) {
      const auto values = non_empty_cells(c);
      // all_of is true for an empty list, so a column without values is kept Plain explicitly. One
      // cell that doesn't match makes the whole column Plain as well.
      const bool all = !values.empty() && std::all_of(values.begin(), values.end(), looks_number_and_symbol);
      shapes_.push_back(all ? ValueShape::NumberAndSymbol : ValueShape::Plain);
    }
  }

  void repeated_ids() {
    for (size_t c = 0; c < roles_.size(); ++c) {
      if (roles_[c] != ColumnRole::ExternalId) continue;
      const auto values = non_empty_cells(c);
      // With fewer than two values nothing can repeat. Otherwise one duplicate is enough to drop
      // the column, since its values don't tell the rows apart: "A1", "A1", "A2" gives 3 values
      // but 2 distinct ones.
      if (values.size() < 2) continue;
      const std::set<std::string_view> distinct(values.begin(), values.end());
      if (distinct.size() == values.size()) continue;
      roles_[c] = ColumnRole::Ignore;
      note("repeatedId", {headers_[c]});
    }
  }

  void time_format() {
    // This default stays in place when there is no time column, no value in it or no format that
    // fits.
    time_format_ = TimeFormat::with_pattern(kDefaultTimePattern);
    const auto col = first_with(ColumnRole::Time);
    if (!col) {
      note("noDateColumn");
      return;
    }
    std::vector<std::string_view> values;
    for (auto c : column_cells(*col)) {
      const std::string_view t = trim_unicode(c);
      if (!t.empty()) values.push_back(t);
    }
    if (values.empty()) return;
    if (std::all_of(values.begin(), values.end(), all_ascii_digits)) {
      // A number under nine digits is no Unix time of this century: a workbook's date serial
      // (45292) read as seconds would put every row in January 1970.
      const auto shorter = [](size_t n) { return [n](std::string_view v) { return v.size() < n; }; };
      if (std::any_of(values.begin(), values.end(), shorter(9))) {
        // The shortest value decides for the whole column: 1700000000 (10 digits) is taken as
        // seconds and 1700000000000 (13 digits) as milliseconds.
        note("unknownDateFormat");
      } else if (std::any_of(values.begin(), values.end(), shorter(12))) {
        time_format_ = TimeFormat::epoch_seconds();
      } else {
        time_format_ = TimeFormat::epoch_millis();
      }
      return;
    }
    const auto fits = [&](std::string_view pattern) {
      return std::all_of(values.begin(), values.end(),
                         [&](std::string_view v) { return parse_pattern_time(v, pattern).has_value(); });
    };
    std::optional<std::string_view> chosen;
    for (std::string_view p : kDatePatterns) {
      if (fits(p)) {
        chosen = p;
        break;
      }
    }
    if (!chosen) {
      note("unknownDateFormat");
      return;
    }
    time_format_ = TimeFormat::with_pattern(std::string(*chosen));
    // "03/04/2024 10:00:00" reads both ways. The day-first pattern is kept because it is tried
    // earlier, and the note says that the choice is open.
    if (*chosen == kDatePatterns[3] && fits(kDatePatterns[4])) note("ambiguousDate");
  }

  void paid_columns() {
    // A paid column makes the file a movement file even when it also has a direction or price
    // column. Price and fee columns are then set aside as already contained in the paid amount.
    if (has(ColumnRole::Paid)) {
      for (size_t c = 0; c < roles_.size(); ++c) {
        const ColumnRole r = roles_[c];
        if (r == ColumnRole::Price || r == ColumnRole::Fee || r == ColumnRole::FeeAsset) {
          roles_[c] = ColumnRole::Ignore;
          note("insidePaid", {headers_[c]});
        }
      }
      trade_file_ = false;
    } else {
      trade_file_ = has(ColumnRole::Side) || has(ColumnRole::Price);
    }
  }

  void kind() {
    // One sampled cell containing "funding" in any case is enough. trade_file_ stays as it was, so
    // the later passes still follow that flag and not kind_.
    if (const auto col = first_with(ColumnRole::FlowType)) {
      for (auto v : column_cells(*col)) {
        if (lower_text(v).find("funding") != std::string::npos) {
          kind_ = FileKind::Funding;
          return;
        }
      }
    }
    kind_ = trade_file_ ? FileKind::Trades : FileKind::Deposits;
  }

  // Lets the symbol glued to an amount settle which side of the pair it counts. For the pair
  // ADAUSDT, "69.5ADA" matches the start and makes the column Quantity, while "24.1USDT" matches
  // the end and makes it Gross.
  void symbols_decide() {
    const auto pair_col = first_with(ColumnRole::Pair);
    if (!pair_col) return;
    const auto pairs = column_cells(*pair_col);
    for (size_t c = 0; c < roles_.size(); ++c) {
      if (shapes_[c] != ValueShape::NumberAndSymbol) continue;
      if (roles_[c] != ColumnRole::Quantity && roles_[c] != ColumnRole::Gross) continue;
      const auto values = column_cells(c);
      int base_hits = 0, quote_hits = 0;
      for (size_t k = 0; k < std::min(values.size(), pairs.size()); ++k) {
        const auto split = split_amount(values[k]);
        if (!split || split->symbol.empty()) continue;
        const std::string pair = alnum_upper(pairs[k]);
        if (pair.size() < split->symbol.size()) continue;
        if (pair.starts_with(split->symbol)) {
          ++base_hits;
        } else if (pair.ends_with(split->symbol)) {
          ++quote_hits;
        }
      }
      // The role changes only when the samples agree; hits on both sides, or none, leave the
      // header's role alone.
      if (base_hits > 0 && quote_hits == 0) {
        if (roles_[c] == ColumnRole::Gross) note("symbolSaysQuantity", {headers_[c]});
        roles_[c] = ColumnRole::Quantity;
      } else if (quote_hits > 0 && base_hits == 0) {
        roles_[c] = ColumnRole::Gross;
      }
    }
  }

  void amount_is_quantity() {
    // In a movement file a plain "Amount" header was read as Gross, yet it is the amount moved.
    // Only the first such column is changed, and only when no other column is the quantity.
    if (has(ColumnRole::Quantity)) return;
    if (const auto gross = first_with(ColumnRole::Gross)) roles_[*gross] = ColumnRole::Quantity;
  }

  void side_columns() {
    std::vector<size_t> sides;
    for (size_t c = 0; c < roles_.size(); ++c)
      if (roles_[c] == ColumnRole::Side) sides.push_back(c);
    // With a single direction column there is nothing to choose between.
    if (sides.size() < 2) return;
    for (size_t c : sides) {
      std::vector<std::string> words;
      for (auto v : column_cells(c)) {
        const std::string_view t = trim_unicode(v);
        if (!t.empty()) words.push_back(lower_text(t));
      }
      const bool all_sides = !words.empty() && std::all_of(words.begin(), words.end(), [](const std::string& w) {
        return std::find(kSideWords.begin(), kSideWords.end(), w) != kSideWords.end();
      });
      // The first column whose non-blank samples are all direction words wins, so a "Type" column
      // holding "limit" loses to a "Side" column holding "buy" even when it stands further left.
      // If no column qualifies, the roles stay unchanged here.
      if (!all_sides) continue;
      for (size_t other : sides) {
        if (other == c) continue;
        roles_[other] = ColumnRole::Ignore;
        note("notADirection", {headers_[other], headers_[c]});
      }
      return;
    }
  }

  void one_column_per_role() {
    for (ColumnRole role : {ColumnRole::Time, ColumnRole::Price, ColumnRole::Quantity, ColumnRole::Gross,
                            ColumnRole::Pair, ColumnRole::Side, ColumnRole::Fee, ColumnRole::Status,
                            ColumnRole::Paid, ColumnRole::PaidAsset}) {
      const auto first = first_with(role);
      if (!first) continue;
      // The leftmost column keeps the role. The note names the dropped header first and the kept
      // one second.
      for (size_t c = *first + 1; c < roles_.size(); ++c) {
        if (roles_[c] != role) continue;
        roles_[c] = ColumnRole::Ignore;
        note("sameAs", {headers_[c], headers_[*first]});
      }
    }
  }

  void missing_roles() {
    if (trade_file_) {
      // A missing role is only reported; the mapping is still returned for completion.
      if (!has(ColumnRole::Side)) note("missing", {"side"});
      if (!has(ColumnRole::Price)) note("missing", {"price"});
      if (!has(ColumnRole::Quantity)) note("missing", {"quantity"});
    } else {
      if (!has(ColumnRole::Asset)) note("missing", {"asset"});
      if (!has(ColumnRole::Quantity)) note("missing", {"amount"});
    }
  }

  int32_t offset_;
  std::vector<std::string> headers_;
  std::vector<TableRow> samples_;
  // roles_ and shapes_ run parallel to headers_, one element per column.
  std::vector<ColumnRole> roles_;
  std::vector<ValueShape> shapes_;
  std::vector<MapperNote> notes_;
  TimeFormat time_format_;
  FileKind kind_ = FileKind::Trades;
  bool trade_file_ = false;
};

}  // namespace

ColumnRole role_for_header(std::string_view header) {
  const VocabularyWords& words = vocabulary_words();
  // An ASCII header with more letters and digits than any word has is swept as it stands: its
  // key would be a copy as long as the cell (megabytes, in a hostile file) and could equal no word.
  size_t entry = VocabularyWords::kNone;
  if (words.longer_ascii_than_any_word(header)) {
    entry = words.first_entry_inside(header);
  } else {
    // The exact pass comes first because containment alone would misread short headers: "UID"
    // equals a word of the Ignore entry, but the sweep would find "id" inside it and answer
    // ExternalId.
    const std::string key = alnum_lower(header);
    if (key.empty()) return ColumnRole::Ignore;
    for (const auto& e : vocabulary())
      for (auto w : e.words)
        if (w == key) return e.role;
    entry = words.first_entry_inside(key);
  }
  return entry < vocabulary().size() ? vocabulary()[entry].role : ColumnRole::Ignore;
}

Sniffed guess_mapping(const Table& table, int32_t offset_minutes) { return Guess(table, offset_minutes).run(); }

Sniffed guess_mapping(Table&& table, int32_t offset_minutes) {
  return Guess(std::move(table), offset_minutes).run();
}

Sniffed guess_mapping(TableHead&& head, int32_t offset_minutes) {
  Sniffed s = Guess(std::move(head.table), offset_minutes).run();
  // Cut cells are looked up in the result, since the header and samples were moved there. The map
  // is keyed by text, so of two cut cells with the same text the first one's length is kept, and
  // cells beyond the samples are skipped.
  for (const CutCell& c : head.cut) {
    if (c.row == 0 && c.col < s.headers.size()) {
      s.cut.emplace(s.headers[c.col], c.chars);
    } else if (c.row > 0 && c.row <= s.samples.size() && c.col < s.samples[c.row - 1].size()) {
      s.cut.emplace(s.samples[c.row - 1][c.col], c.chars);
    }
  }
  return s;
}

Sniffed sniff_import_file(const std::string& path, std::optional<int32_t> offset_minutes) {
  // Outside the try block, so a read failure reaches the caller with its own error kind instead of
  // becoming a validation error.
  const std::string bytes = read_import_file(path);
  const int32_t offset = offset_minutes ? *offset_minutes : offset_from_name(import_file_name(path)).value_or(0);
  try {
    // The guess reads the header and the samples after it, nothing more.
    return guess_mapping(read_table_head(bytes, 1 + kMaxSamples), offset);
  } catch (const TableError& e) {
    throw ApiError::validation("{}", Shown{e.what(), kMessageChars});
  }
}

}  // namespace trevla
