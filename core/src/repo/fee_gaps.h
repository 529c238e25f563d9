#pragma once
// Fees paid in a third coin whose value in the pair's quote currency is not yet known, each with
// the value the journal itself can suggest. The fee-gap list sends these rows as they are, and
// the online fee pricing reads them before and after its provider request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"

namespace trevla {

struct FeeGap {
  int64_t trade_id = 0;
  int64_t executed_at = 0;
  std::string base_symbol;
  std::string quote_symbol;
  std::string fee_amount;  // as stored
  std::string fee_symbol;
  int64_t fee_asset_id = 0;
  bool quote_is_usd_like = false;  // the quote asset is marked as a stablecoin
  // fee_amount x unit_price; none without a unit price or when the product does not fit.
  std::optional<Decimal> suggested;
  std::optional<Decimal> unit_price;
  std::optional<std::string> source;  // "trade" or "price"; none without a suggestion
  std::optional<int64_t> source_at;
};

// Every trade whose fee_value is NULL, whose stored fee_amount is not the text "0" and whose fee
// asset is neither side of its pair, newest first (executed_at, then id, descending). The
// suggestion: the price of the user's own trade of the fee coin (as base) against the pair's
// quote nearest in time within 7 days either way ("trade"); else, for a stablecoin quote only,
// the stored price of the fee coin in a fiat currency nearest in time within 2 days ("price").
// Takes the connection's lock once for all its statements, so the caller must not hold it. A
// failing main query is a database error; a failing lookup only means no suggestion.
std::vector<FeeGap> fee_gap_rows(Db& db);

}  // namespace trevla
