#pragma once
// The writers of the two price tables: price points (a price of one asset in another at a
// moment) and fiat rates (one rate per pair of currencies and UTC day).
//
// insert_price_point is the one way a price point is written. Spot trades, transfers and
// futures call it inside their own transactions (source "derived", no quoted_in); the refresh
// and the typed prices call it too. Its contract:
//   - The caller holds the connection's lock (a Db::Guard) and usually its own
//     sql::Transaction. The writer takes no lock and begins and commits nothing.
//   - The price text is read with positive_decimal(price, "price") before any statement, so a
//     bad price ("amount is empty", "invalid decimal '{}': {}", "price must be > 0") writes
//     nothing.
//   - One statement: an upsert on (asset_id, quote_asset_id, ts, source) that stores the
//     canonical text (2.50 is stored as 2.5). A clash replaces price and quoted_in (a write
//     without quoted_in clears a stored one) and the row keeps its id.
//   - A failing statement (an asset id that does not exist, a full disk) throws
//     ApiError::database; rolling back is the caller's business.
//   - Removing a derived point is the record owner's own statement, not this writer's.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.h"

struct sqlite3;

namespace trevla {

// Returns the rows written (1).
int64_t insert_price_point(sqlite3* db, int64_t asset_id, int64_t quote_asset_id, int64_t ts,
                           std::string_view price, std::string_view source,
                           std::optional<std::string_view> quoted_in);
// The same write on its own: reads the price, takes the connection's lock for the one
// statement and releases it. No transaction.
int64_t insert_price_point_locked(Db& db, int64_t asset_id, int64_t quote_asset_id, int64_t ts,
                                  std::string_view price, std::string_view source,
                                  std::optional<std::string_view> quoted_in);

// Reads the rate with positive_decimal(rate, "rate") before taking the lock, then runs one
// upsert on (base, quote, rate_date) that replaces rate and fetched_at (= now_millis()).
// `rate_date` is the UTC day "%Y-%m-%d". Returns the rows written (1).
int64_t insert_fiat_rate(Db& db, int64_t base_asset_id, int64_t quote_asset_id, std::string_view rate_date,
                         std::string_view rate);

}  // namespace trevla
