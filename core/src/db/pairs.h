#pragma once
// Trading pairs: the record with its two whole assets and its use count, and find-or-create.
#include <cstdint>
#include <string>
#include <vector>

#include "db/assets.h"

struct sqlite3;

namespace trevla {

struct TradingPair {
  int64_t id = 0;
  std::string uuid;
  Asset base;
  Asset quote;
  bool is_archived = false;
  int64_t uses = 0;  // spot trades plus futures positions on the pair
};

// Inside the caller's transaction: the pair's id, shown again if it was hidden, or a new pair.
int64_t ensure_pair(sqlite3* db, int64_t base_id, int64_t quote_id);

// Most used first, then by quote symbol, then by base symbol. The caller holds the lock.
std::vector<TradingPair> list_pairs_query(sqlite3* db, bool include_archived);

}  // namespace trevla
