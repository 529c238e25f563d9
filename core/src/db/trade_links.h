#pragma once
// Links between one BUY and one SELL of a pair over a matched base quantity: the loaders the
// link check shares with the coverage and FIFO reports, the check every link write passes, and
// the three writers. The caller holds the connection's lock; link_trade and relink_trade run
// inside the caller's transaction, so the remaining quantity checked is the one written against.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/side.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

struct NewTradeLink {
  int64_t buy_trade_id = 0;
  int64_t sell_trade_id = 0;
  std::string matched_qty;  // decimal text, checked by validate_trade_link
  std::optional<std::string> note;
};

// What the link check and the reports read of one trade.
struct TradeForLink {
  int64_t id = 0;
  int64_t pair_id = 0;
  Side side = Side::buy;
  int64_t executed_at = 0;
  Decimal quantity;
  Decimal price;
  Decimal fee_amount;
  std::optional<int64_t> fee_asset_id;
  std::optional<Decimal> fee_value;
  int64_t quote_asset_id = 0;  // the quote asset of the trade's pair
};

// not_found "spot trade {}"; a stored amount that does not read is the parser's validation error.
TradeForLink load_trade_for_link(sqlite3* db, int64_t trade_id);

// The exact sum of matched_qty over the trade's links on either side, leaving out `leave_out`.
// validation "decimal overflow while summing" past the decimal range.
Decimal matched_qty_on_trade(sqlite3* db, int64_t trade_id, std::optional<int64_t> leave_out);

// The matched quantity, once it is positive, both trades exist, the first is a BUY and the second
// a SELL of the same pair, and neither trade is matched beyond its quantity (BUY checked first;
// `leave_out` is the link being changed, left out of both sums).
Decimal validate_trade_link(sqlite3* db, int64_t buy_trade_id, int64_t sell_trade_id, std::string_view matched_qty,
                            std::optional<int64_t> leave_out);

// Checks and inserts a link; a couple already linked is validation
// "these two trades are already linked; adjust the existing match". Returns the new link's id.
int64_t link_trade(sqlite3* db, const NewTradeLink& link);
// Re-checks a link's couple with the new quantity and stores it; not_found "trade link {}".
void relink_trade(sqlite3* db, int64_t link_id, std::string_view matched_qty);
// One statement; not_found "trade link {}".
void unlink_trade(sqlite3* db, int64_t link_id);

}  // namespace trevla
