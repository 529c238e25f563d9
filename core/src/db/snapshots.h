#pragma once
// The writer of the daily value snapshots (portfolio_snapshots rows with trigger_table "daily").
#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"

namespace trevla {

inline constexpr int64_t kMillisPerDay = 86'400'000;

// The start of the UTC day holding `millis`, rounding toward minus infinity (also before 1970).
int64_t utc_day_start(int64_t millis);

struct SnapshotRow {
  int64_t asset_id = 0;
  std::string quantity;   // decimal text
  std::string avg_cost;   // the USD price of one unit used for the row
  std::string value_usd;  // decimal text
};

// Replaces the "daily" rows of `day` with `rows` (trigger_id = day) under one hold of the lock
// and one transaction; returns the rows inserted. Any failure rolls back, so the day keeps what
// it held. The caller must not hold the lock.
int64_t replace_daily_snapshot(Db& db, int64_t day, const std::vector<SnapshotRow>& rows);

}  // namespace trevla
