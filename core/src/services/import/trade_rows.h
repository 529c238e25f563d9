#pragma once
// Trades as read from an export, before any check: the one record the Binance reader and the
// mapped reader both produce, and the lines they could not use.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/side.h"
#include "services/import/mapping.h"
#include "services/import/row_text.h"
#include "services/import/table.h"

namespace trevla {

struct TradeRow {
  RowText base;   // symbol of the asset bought or sold
  RowText quote;  // symbol of the asset paid or received
  RowText quantity;
  RowText price;
  OptionalRowText gross;  // absent: quantity × price
  OptionalRowText fee;
  OptionalRowText fee_asset;
  RowId external_id;
  uint64_t line = 0;  // the header is line 1
  int64_t executed_at = 0;  // Unix ms, UTC
  Side side = Side::buy;
  bool operator==(const TradeRow&) const = default;
};

// Problems about the file as a whole sit at the header's line, which no row's problem ever has.
inline constexpr uint64_t kWholeFileLine = 1;

struct ImportProblem {
  uint64_t line = 0;
  std::string reason;
  bool operator==(const ImportProblem&) const = default;
};

struct TradeRows {
  std::vector<TradeRow> rows;
  std::vector<ImportProblem> problems;
  // The file's bytes, kept while rows' ids point into them.
  std::shared_ptr<const std::string> source;
};

// An amount with its symbol glued on ("69.5ADA"): the number is the longest leading run of
// digits, "+", "-" and "."; the symbol is the rest, trimmed and upper-cased (possibly empty).
struct SplitAmount {
  std::string number;
  std::string symbol;
};
std::optional<SplitAmount> split_amount(std::string_view text);
// The same as views into `text`, the symbol trimmed but not yet upper-cased.
struct SplitAmountView {
  std::string_view number;
  std::string_view symbol;
};
std::optional<SplitAmountView> split_amount_view(std::string_view text);

// Side words: Buy for "b", "buy", "bought", "long"; Sell for "s", "sell", "sold", "short"
// (`lowered` already lower-cased and trimmed).
std::optional<Side> side_from_word(std::string_view lowered);

// How often each text has come by, as the readers number rows with the same id text ("…#2"):
// the texts are kept end to end in one buffer and found through an open-addressing table of
// their hashes, so a file of unique rows costs no allocation per row.
class OccurrenceCounter {
  // 8 bytes a slot: a file's rows can number millions, and the table is kept half empty.
  struct Slot {
    uint32_t text = 0;  // index into texts_ + 1; 0: a free slot
    uint32_t low = 0;   // the lower half of the text's hash, which also places it
  };
  struct Text {
    size_t offset;  // into bytes_, or the caller's `where`
    uint32_t length;
    uint32_t seen;
  };

 public:
  // `expected` texts are made room for at once (a bounded number: it only spares regrowing).
  explicit OccurrenceCounter(size_t expected = 0);
  // How many times `text` has been counted, this time included (1 the first time).
  uint64_t count(std::string_view text) { return count(text, hash(text)); }
  // The same in two steps: the text's hash and a hint to fetch its slot, then, after other work
  // has hidden the fetch, the count with that hash.
  static uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  void prefetch(uint64_t hash) const;
  uint64_t count(std::string_view text, uint64_t hash);
  // The same for texts the caller keeps (a counter uses one form or the other, never both):
  // nothing is copied here; `where` names the caller's copy (a row's index, say), and
  // `text_at(where, length)` gives that copy back whenever a hash matches. The copy must hold
  // `text` by then and stay readable as long as the counter is used.
  template <class TextAt>
  uint64_t count_kept(std::string_view text, uint64_t hash, size_t where, TextAt&& text_at) {
    Slot& s = find(hash, [&](const Text& t) { return t.length == text.size() && text_at(t.offset, t.length) == text; });
    if (s.text != 0) return ++texts_[s.text - 1].seen;
    add(s, hash, where, text.size());
    return 1;
  }

 private:
  void grow();
  // The slot holding the text `same` accepts among those with this hash, else the free slot where
  // it goes.
  template <class Same>
  Slot& find(uint64_t hash, Same&& same) {
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const auto low = static_cast<uint32_t>(hash);
    for (size_t i = low & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.text == 0 || (s.low == low && same(texts_[s.text - 1]))) return s;
    }
  }
  void add(Slot& free, uint64_t hash, size_t offset, size_t length);
  std::vector<Slot> slots_;
  std::vector<Text> texts_;
  std::string bytes_;
  size_t expected_;
};

// Room for the rows a file can give at most (`bound`: its lines or rows that could hold a trade),
// so that a large file's rows are never moved to a vector twice their size on the way, which
// would hold both at once. Up to 1 GiB of room, only reserved: a file of unusable lines never
// touches it.
void reserve_trade_rows(std::vector<TradeRow>& rows, size_t bound);

// `prefix`, the texts joined by '|', then "#" and how often that joined text has come by.
std::string numbered_id(std::string_view prefix, std::span<const std::string_view> texts, OccurrenceCounter& seen);

// Row ids numbered a few rows after they are joined: the joined text is kept aside and the
// counter's slot for it is fetched, and the id with its "#n" goes into its row only after `kLag`
// more ids have been joined (or at `finish`), so that the fetch is in the cache by then instead of
// waited for.
// Counting still goes in row order, so every number is the one counting at once would give.
//   LateIds ids("csv:", expected_rows);
//   ids.add(rows, rows.size() - 1, texts);  // per row, once the row stands in `rows`
//   ids.finish(rows);                       // before the rows are used
class LateIds {
 public:
  // `prefix` is kept as a view: a text that outlives the ids (a literal, say).
  LateIds(std::string_view prefix, size_t expected) : prefix_(prefix), seen_(expected) {}
  // `prefix` and `texts` joined by '|' as the external id of rows[where]; the rows already added
  // must stay in `rows`, at the indices they were added with.
  void add(std::vector<TradeRow>& rows, size_t where, std::span<const std::string_view> texts);
  // The same for cells that lie in bytes that outlive the rows, as `how` joins them (`prefix` is
  // the one `how` writes): the row's id points at them instead of holding its text.
  void add_cells(std::vector<TradeRow>& rows, size_t where, RowId::Cells how, std::string_view cells);
  // Every id added so far numbered.
  void finish(std::vector<TradeRow>& rows);

 private:
  static constexpr size_t kLag = 8;
  struct Pending {
    size_t where;
    uint64_t hash;
    std::string body;  // the joined texts, until the id is numbered into its row
    std::optional<std::string_view> cells;  // what the id points at, if it does
    RowId::Cells how = RowId::Cells::every;
  };
  Pending& next_pending(std::vector<TradeRow>& rows, size_t where);
  void number_oldest(std::vector<TradeRow>& rows);
  std::string_view prefix_;
  OccurrenceCounter seen_;
  std::array<Pending, kLag> pending_{};
  std::string id_;
  std::string earlier_;  // an earlier id's joined text, when it is pointed
  size_t added_ = 0;     // ids joined
  size_t numbered_ = 0;  // of which numbered
};

// The mapped reader of trade files: one TradeRow per usable data row, one problem per other one.
TradeRows trade_rows_from_mapping(const Table& table, const Mapping& mapping);
// The same from a table that is spent on the way: each row is released once read.
TradeRows trade_rows_from_mapping(Table&& table, const Mapping& mapping);
// The same straight from CSV text (after any byte-order mark), without the table: what
// trade_rows_from_mapping(read_csv(csv, max_cells), mapping) gives, or nullopt where the table path
// must answer (an empty file, text read_csv refuses, more than `max_cells` cells). With `point_ids`, the ids made
// of a row's cells point into `csv`, which must then outlive the rows (TradeRows::source).
std::optional<TradeRows> trade_rows_from_csv(std::string_view csv, const Mapping& mapping, uint64_t max_cells,
                                             bool point_ids);

}  // namespace trevla
