#pragma once
// What an import would do before it writes: rows new and already recorded, new coins and
// markets, rows that look like trades the user typed by hand, and each coin's balance after.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "api_error.h"
#include "db/connection.h"
#include "db/side.h"
#include "db/spot_trades.h"
#include "decimal.h"
#include "services/import/trade_rows.h"

namespace trevla {

struct Resembling {
  uint64_t line = 0;
  std::string base_symbol;
  std::string quote_symbol;
  Side side = Side::buy;
  int64_t incoming_at = 0;
  std::string incoming_quantity;
  std::string incoming_price;
  int64_t recorded_at = 0;
  std::string recorded_quantity;
  std::string recorded_price;
  bool recorded_has_fee = false;
  bool recorded_by_hand = false;
  int64_t slices = 1;
  std::string together_quantity;
  std::string together_price;
};

struct BalanceAfter {
  std::string symbol;
  std::string before;
  std::string after;
  bool operator==(const BalanceAfter&) const = default;
};

struct TypedClash {
  uint64_t line = 0;
  std::string asset_symbol;
  std::string amount;
  int64_t incoming_at = 0;
  int64_t recorded_at = 0;
  int64_t recorded_id = 0;
};

struct FeeTotal {
  std::string symbol;
  std::string amount;
  int64_t rows = 0;
};

struct ImportPreview {
  int64_t rows = 0;
  int64_t ready = 0;
  int64_t duplicates = 0;
  std::vector<std::string> new_assets;
  std::vector<std::string> new_pairs;
  std::vector<Resembling> resembling;
  std::vector<BalanceAfter> balances_after;
  std::vector<BalanceAfter> balances_after_skipping;
  int64_t typed_twins = 0;
  std::vector<ImportProblem> problems;
  std::vector<TypedClash> typed_clashes;
  std::vector<FeeTotal> fees_in_moved_coin;
  // The coins new_assets would be under the commit's other choices: with the typed twins left
  // out (skipTyped), and with the rows that clash with a typed movement written too
  // (acceptTyped). nullopt: the choice changes nothing, the list is new_assets.
  std::optional<std::vector<std::string>> new_assets_skipping;
  std::optional<std::vector<std::string>> new_assets_accepting;
};

struct ImportInspection {
  std::string path;
  std::string file_name;
  int32_t offset_minutes = 0;
  bool offset_from_name = false;
  ImportPreview preview;
};

// One recorded spot trade as the resemblance search sees it.
struct RecordedTrade {
  std::string base;  // trimmed, upper case
  std::string quote;
  int64_t executed_at = 0;
  Decimal quantity;
  Decimal price;
  Side side = Side::buy;
  bool has_fee = false;
  bool by_hand = false;  // HAND; IMPORT and unmarked rows are not typed
};

// One incoming row paired with a trade typed by hand.
struct TwinMatch {
  RecordedTrade recorded;
  uint64_t line = 0;
  int64_t slices = 1;
  Decimal together_quantity;
  Decimal together_price;
};

inline constexpr int64_t kResemblanceWindowMs = 604'800'000;  // 7 days, inclusive

// Both zero, or apart by at most half a per cent of the larger magnitude.
bool within_tolerance(const Decimal& a, const Decimal& b);
// Typed by hand, same base, quote and side, at most 7 days apart.
bool same_trade(const RecordedTrade& recorded, const TradeRow& row);

// Rows paired with typed trades: one to one first, then runs of slices that add up to one
// typed trade. Each row and each typed trade is used at most once.
std::vector<TwinMatch> find_resembling(const std::vector<TradeRow>& rows, const std::vector<RecordedTrade>& recorded);

// A row that looks like a recorded trade not typed by hand: indexes into the two lists.
struct LookAlike {
  size_t row = 0;
  size_t recorded = 0;
  bool operator==(const LookAlike&) const = default;
};

// For each row whose line is not skipped, in row order, the first untyped trade in order of the
// same base, quote and side, at most 7 days apart, with quantity and price within tolerance.
std::vector<LookAlike> find_look_alikes(const std::vector<TradeRow>& rows, const std::vector<RecordedTrade>& recorded,
                                        const std::set<uint64_t>& skip_lines);

// Every spot trade of every venue, in the order the database returns them. Takes the lock.
std::vector<RecordedTrade> load_recorded_trades(Db& db);
// The external ids of the venue's spot trades (no venue: the trades without one). Takes the lock.
std::unordered_set<std::string> venue_spot_external_ids(Db& db, std::optional<int64_t> venue);
// Journal-wide balance per symbol key. Takes the lock.
std::map<std::string, Decimal> balances_by_symbol(Db& db);

// The coins whose balance the rows (less the skipped lines) would change, in symbol order.
std::vector<BalanceAfter> balance_changes(const std::map<std::string, Decimal>& before,
                                          const std::vector<TradeRow>& rows,
                                          const std::set<uint64_t>* skip_lines = nullptr);

// What a trade preview reads of the journal, read on its own so that it can be read while the
// file is. Takes the lock once per query.
struct RecordedForPreview {
  std::set<std::string> known_symbols;
  std::unordered_set<std::string> recorded_ids;  // the venue's stored spot ids
  std::map<std::string, Decimal> balances;
  std::vector<RecordedTrade> trades;
};
RecordedForPreview read_recorded_for_preview(Db& db, std::optional<int64_t> venue);

// The preview of trade rows, the reader's problems kept first.
ImportPreview preview_trade_rows(Db& db, std::optional<int64_t> venue, const std::vector<TradeRow>& rows,
                                 const std::vector<ImportProblem>& problems);
ImportPreview preview_trade_rows(const RecordedForPreview& journal, const std::vector<TradeRow>& rows,
                                 const std::vector<ImportProblem>& problems);

// preview_import's body over the open journal.
ImportInspection preview_binance_import(Db& db, const std::string& path, std::optional<int64_t> venue,
                                        std::optional<int32_t> offset_minutes);

// Every record needs a moment after 1970-01-01 00:00:00 UTC, yet a file's time can read as an
// earlier one (a two-digit year read by %Y is the year 23): the row's problem for such a moment,
// naming what was read, else nullopt.
std::optional<std::string> time_refusal(int64_t millis);

// The check every trade row passes before it is counted ready or written: the spot writer's rules
// on its amounts and pair (trade_input_from_import_row), then the time every record needs.
ImportRowCheck check_trade_row(const TradeRow& row, const std::unordered_set<std::string>& known_ids);

// Runs `f`, turning a sum or product out of the decimal range into a validation error.
template <typename F>
auto with_decimal_range(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const DecimalOverflow&) {
    throw ApiError::validation("an amount of this import is out of the range of decimals");
  }
}

}  // namespace trevla
