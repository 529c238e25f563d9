#pragma once
// What ticked entries of one pair average, with an optional plan of trades only being considered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/side.h"
#include "decimal.h"

namespace trevla {

// A trade only being considered: never stored. Amounts stay text until the summary reads them.
struct HypotheticalTrade {
  Side side = Side::buy;
  std::string quantity;
  std::string price;
};

struct SelectionSummary {
  std::string base_symbol;
  std::string quote_symbol;
  int64_t entries = 0;
  Decimal bought_quantity;
  Decimal bought_cost;
  std::optional<Decimal> avg_buy;
  Decimal sold_quantity;
  Decimal sold_proceeds;
  std::optional<Decimal> avg_sell;
  Decimal remaining_quantity;
  Decimal remaining_cost;
  std::optional<Decimal> avg_remaining;
  std::optional<Decimal> realized;  // only when nothing remains
  std::vector<std::string> estimated;  // labels of arrivals valued at the average purchase
};

// Fees and the time window play no part; the plan comes after every recorded entry. The first
// failure (unknown ids, another pair or asset, unreadable texts, a plan amount not above zero)
// ends the call.
SelectionSummary selection_summary(Db& db, int64_t pair_id, const std::vector<int64_t>& trade_ids,
                                   const std::vector<int64_t>& transfer_ids,
                                   const std::vector<HypotheticalTrade>& planned);

}  // namespace trevla
