#pragma once
// Reading spot trades: the result record and its row reader, the newest-first pages with the
// coverage filter, look-alikes of a draft, and the overdraw preview.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/recorded_by.h"
#include "db/side.h"
#include "db/spot_trades.h"
#include "decimal.h"

namespace trevla {

namespace sql {
class Stmt;
}

// One stored trade with the names the page shows beside it. Amounts are the stored texts.
struct SpotTrade {
  int64_t id = 0;
  std::string uuid;
  int64_t pair_id = 0;
  std::string base_symbol;
  std::string quote_symbol;
  std::optional<int64_t> exchange_id;
  std::optional<std::string> exchange_name;
  Side side = Side::buy;
  int64_t executed_at = 0;
  std::string quantity;
  std::string price;
  std::string gross_amount;
  std::string fee_amount;
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> fee_symbol;
  std::optional<std::string> fee_value;
  std::optional<std::string> external_id;
  std::optional<std::string> note;
  std::optional<RecordedBy> recorded_by;
};

// The 19 columns read_spot_trade_row takes, over `spot_trades t` joined as kSpotTradeFrom joins.
extern const std::string_view kSpotTradeColumns;
// spot_trades t with its pair, base and quote assets, and the venue and fee asset when there are.
extern const std::string_view kSpotTradeFrom;
// Reads the 19 columns from `first` on; a stored side that is neither BUY nor SELL is
// validation "unknown Side: {}".
SpotTrade read_spot_trade_row(const sql::Stmt& row, int first = 0);

// How far a trade is matched by its links.
enum class CoverageState { all, open, partly, closed, unfinished };

struct TradeCursor {
  int64_t executed_at = 0;
  int64_t id = 0;
};

struct TradeQuery {
  std::optional<int64_t> pair_id;
  std::optional<int64_t> exchange_id;
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  CoverageState coverage = CoverageState::all;
  std::optional<TradeCursor> before;
  std::optional<int64_t> limit;
};

struct TradePage {
  std::vector<SpotTrade> trades;
  bool more = false;  // the page filled up and the scan had a further row
};

// The page size a query asks for: 100 when none, else brought into 1..1000.
int64_t trade_page_size(std::optional<int64_t> limit);
// Newest first (executed_at, then id, descending), after the cursor's place. The coverage filter
// runs here over the scan, so a filtered page is filled from further down; a full page stops
// before it looks at the next row.
TradePage list_spot_trades(Db& db, const TradeQuery& query);

// Trades of the same pair and side within a day either way of the draft whose quantity lies
// within 5% of its quantity, newest first, out of the first 200 of that window; `editing` is
// never its own look-alike. Only the draft's quantity is checked.
std::vector<SpotTrade> similar_spot_trades(Db& db, const NewSpotTrade& draft, std::optional<int64_t> editing);

// One asset the draft would take out of its venue beyond what the venue held at its moment.
struct Overdraw {
  int64_t asset_id = 0;
  std::string symbol;
  Decimal available;
  Decimal required;
  Decimal short_by;
  std::optional<std::string> exchange_name;
};

// What the draft would overdraw at its own venue (a venue-less draft against venue-less rows
// only) at its moment, leaving out the rows of the trade being edited; by asset id.
std::vector<Overdraw> preview_spot_trade(Db& db, const NewSpotTrade& draft, std::optional<int64_t> editing);

}  // namespace trevla
