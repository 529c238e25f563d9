#pragma once
// Round trips made of trade links: what one link made (the one rule every view of round trips
// uses), how far each trade is covered by its links, the matched results of a window per quote
// asset, and the FIFO proposals that would link what is still open.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/side.h"
#include "db/trade_links.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

// One link seen from one of its trades; the counterpart is the other trade.
struct TradeLinkView {
  int64_t link_id = 0;
  int64_t counterpart_id = 0;
  Side counterpart_side = Side::buy;
  int64_t counterpart_at = 0;
  Decimal counterpart_price;
  Decimal matched_qty;
  bool counterpart_closes = false;  // the counterpart is the later trade (time, then id)
  Decimal gross_pnl;                // (SELL price - BUY price) x matched
  Decimal fee_quote;                // both fees prorated by matched / quantity, where their quote value is known
  Decimal net_pnl;
  bool fees_outside_quote = false;  // a fee without a known quote value is left out of net_pnl
};

// Runs no statement. A trade with a fee but no quantity cannot be prorated: validation.
TradeLinkView link_result(const TradeForLink& self, const TradeForLink& counterpart, int64_t link_id,
                          const Decimal& matched_qty);

struct TradeCoverage {
  int64_t trade_id = 0;
  Side side = Side::buy;
  Decimal quantity;
  Decimal matched_qty;
  Decimal remaining_qty;  // not clamped
  Decimal percent;        // 2 places, ties to even; not clamped
  Decimal gross_pnl;
  Decimal fee_quote;
  Decimal net_pnl;
  bool fees_outside_quote = false;
  std::vector<TradeLinkView> links;  // by link id
};

// One per id in the order given; the first failing id ends the call (not_found "spot trade {}" for
// a missing trade). Locks for the whole run.
std::vector<TradeCoverage> trades_coverage(Db& db, const std::vector<int64_t>& trade_ids);
// Every trade of the pair (none: of the journal), newest first. Locks for the whole run.
std::vector<TradeCoverage> pair_coverage(Db& db, std::optional<int64_t> pair_id);

// A link with the quote asset of its BUY's pair, as the reports read them (by link id).
struct LinkWithQuote {
  int64_t id = 0;
  int64_t buy_trade_id = 0;
  int64_t sell_trade_id = 0;
  std::string matched_qty;  // as stored: parsed only once the link is inside a report's window
  int64_t quote_asset_id = 0;
  std::string quote_symbol;
};

// One link with both its trades as link results need them, and what the disposals show of the SELL.
struct RoundTrip {
  LinkWithQuote link;
  TradeForLink buy;
  TradeForLink sell;
  std::string sell_base_symbol;
  std::optional<std::string> sell_venue;
};

// Every link by id with its two trades; `each` is called per link in turn, after both trades are
// read as load_trade_for_link reads them (the BUY first), so a stored text that does not read ends
// the walk at the same link as loading them one by one would. A link whose trade, pair or asset
// is missing is left out.
void for_each_round_trip(sqlite3* db, const std::function<void(const RoundTrip&)>& each);

// Inclusive bounds; an absent side is open.
struct Window {
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  bool contains(int64_t t) const { return (!from || t >= *from) && (!to || t <= *to); }
};

struct MatchedRealized {
  int64_t asset_id = 0;
  std::string asset_symbol;
  Decimal gross_pnl;
  Decimal fee_quote;
  Decimal net_pnl;
  int64_t matches = 0;
  bool fees_outside_quote = false;
  int64_t unmatched_trades = 0;  // trades of the quote asset's pairs not yet fully matched, whatever the window
};

// Links dated by their later trade; both trades are loaded before the window is applied. By
// quote asset id. Locks for the whole run.
std::vector<MatchedRealized> matched_realized(Db& db, const Window& window);

struct ProposedLink {
  int64_t buy_trade_id = 0;
  int64_t sell_trade_id = 0;
  Decimal matched_qty;
  int64_t buy_at = 0;
  int64_t sell_at = 0;
  Decimal buy_price;
  Decimal sell_price;
  std::string base_symbol;
  std::string quote_symbol;
  Decimal gross_pnl;
};

// What first-in-first-out would link on top of the existing links, pair by pair (none: every
// pair). Locks for its statements and releases before returning; writes nothing.
std::vector<ProposedLink> fifo_proposals(Db& db, std::optional<int64_t> pair_id);

}  // namespace trevla
