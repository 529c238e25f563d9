#pragma once
// The FIFO matching's writer: the matches it settled on, written as trade links of the same shape
// as the hand-made ones. A couple that already has a link is widened, never given a second row.
#include <cstdint>
#include <span>

#include "decimal.h"

struct sqlite3;

namespace trevla {

struct FifoMatch {
  int64_t buy_trade_id = 0;
  int64_t sell_trade_id = 0;
  Decimal matched_qty;
};

// Inside the caller's transaction: inserts each match (created now, no note) or adds its quantity
// to the couple's existing link. Returns how many matches were written.
int64_t write_fifo_matches(sqlite3* db, std::span<const FifoMatch> matches);

}  // namespace trevla
