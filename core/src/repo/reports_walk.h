#pragma once
// One asset's held quantity over its whole history, quantities only: its records, the most held
// since the last one, every rise with where the growth came from, and the short observations the
// page puts into sentences. Both functions take the connection's lock themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"

namespace trevla {

struct PeakPoint {
  Decimal quantity;
  int64_t at = 0;
};

struct Rise {
  Decimal from_quantity;
  Decimal to_quantity;
  int64_t started_at = 0;
  int64_t ended_at = 0;
  Decimal gained;
  Decimal traded;
  Decimal received;
  Decimal other;
  Decimal organic_percent;  // traded share of the inflows, 1 place, ties to even; 0 without inflows
  bool set_record = false;
};

struct AssetPeaks {
  int64_t asset_id = 0;
  std::string symbol;
  Decimal current_quantity;
  std::vector<PeakPoint> records;  // oldest first; the last one stands
  std::optional<PeakPoint> top;    // the most held after the last record, the latest of equals
  std::vector<Rise> rises;
};

// Replays the asset's ledger rows in (occurred_at, id) order, one moment per distinct time. An
// id that names no asset is the database error "Query returned no rows"; a delta that does not
// read or an unknown entry kind is its validation error.
AssetPeaks asset_history_walk(Db& db, int64_t asset_id);

struct Insight {
  std::string code;
  std::vector<std::string> values;
};

// belowRecord / atRecord, origin, neverSold, dormant (on now_millis()), fees, in that order.
std::vector<Insight> asset_insights(Db& db, int64_t asset_id);

}  // namespace trevla
