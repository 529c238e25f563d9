#pragma once
// Reports over round trips: how they turned out (won, lost, even per kind and currency) and the
// disposals an accountant reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"
#include "repo/analysis_links.h"

struct sqlite3;

namespace trevla {

struct OutcomeLine {
  std::string kind;  // "spot" or "futures"
  std::string asset_symbol;
  int64_t won = 0;
  int64_t lost = 0;
  int64_t even = 0;
  Decimal won_total;
  Decimal lost_total;  // magnitudes
  Decimal best;
  Decimal worst;
};

// Spot links dated by their later trade, closed positions by closed_at. Spot lines first, then the
// larger won + lost first; lines of equal keys keep the order in which they were made.
std::vector<OutcomeLine> outcome_report(Db& db, const Window& window);

struct DisposalRow {
  std::string acquired;  // "%Y-%m-%d %H:%M:%S" UTC, empty when the time cannot be written
  std::string disposed;
  int64_t days_held = 0;
  std::string asset;
  Decimal quantity;
  std::optional<std::string> venue;
  Decimal cost;
  Decimal proceeds;
  Decimal gain;
  std::string currency;
  Decimal fees_in_currency;
  bool fee_outside = false;
};

// One row per link whose SELL lies in the window, by link id. The caller holds the lock.
std::vector<DisposalRow> disposal_rows(sqlite3* db, const Window& window);

// "%Y-%m-%d %H:%M:%S" in UTC; empty outside the years 0000..9999.
std::string utc_time_text(int64_t millis);

}  // namespace trevla
