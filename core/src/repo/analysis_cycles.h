#pragma once
// Trading cycles: every buy-then-sell round trip of a window, matched first in first out per pair,
// with its result after fees, its length, and how often a step was cleared.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"
#include "repo/analysis_links.h"

namespace trevla {

struct Cycle {
  int64_t pair_id = 0;
  std::string base_symbol;
  std::string quote_symbol;
  int64_t bought_at = 0;
  int64_t sold_at = 0;
  Decimal quantity;
  Decimal buy_price;
  Decimal sell_price;
  Decimal net;      // 8 places
  Decimal net_pct;  // 2 places
  Decimal days;     // 1 place
  bool met = false;  // the unrounded net_pct reached the step
};

struct Leftover {
  std::string symbol;
  Decimal quantity;
};

struct CycleReport {
  Decimal step;
  std::vector<Cycle> cycles;  // newest sale first
  int64_t completed = 0;
  int64_t met = 0;
  std::optional<Decimal> avg_pct;
  std::optional<Decimal> avg_days;
  std::optional<Decimal> per_month;
  std::optional<Decimal> met_per_month;
  int64_t span_days = 0;
  std::vector<Leftover> still_open;
  int64_t fees_uncounted = 0;
};

// Fees are valued here on their own terms: a fee in the base at the trade's own price, a fee in a
// third coin without a value counted as uncounted once per buy and once per round trip a sale
// closes. The window is applied by the statement.
CycleReport measure_cycles_report(Db& db, std::optional<int64_t> pair_id, const Decimal& step,
                                  const Window& window);

}  // namespace trevla
