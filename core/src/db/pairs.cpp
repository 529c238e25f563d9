/*
 * Finds or creates trading pairs and lists them with their assets and a usage count. Both
 * functions work on a raw connection handle and take no lock and open no transaction themselves,
 * so that is left to the caller.
 */
#include "db/pairs.h"

#include <fmt/format.h>

#include "db/sql.h"
#include "helpers.h"

namespace trevla {

// Direction matters: base 1 with quote 2 is a different pair from base 2 with quote 1. Asking for
// an archived pair brings it back under its old id instead of adding a second row.
int64_t ensure_pair(sqlite3* db, int64_t base_id, int64_t quote_id) {
  if (base_id == quote_id) throw ApiError::validation("a pair cannot have the same asset on both sides");
  std::optional<int64_t> found;
  try {
    found = sql::query_opt_int64(db, "SELECT id FROM trading_pairs WHERE base_asset_id = ?1 AND quote_asset_id = ?2",
                                 base_id, quote_id);
  } catch (const ApiError&) {
    // A failed lookup goes on as "not found"; the insert then reports what is wrong.
  }
  if (found) {
    sql::Stmt(db, "UPDATE trading_pairs SET is_archived = 0 WHERE id = ?1").bind(1, *found).run();
    return *found;
  }
  get_asset(db, base_id);
  get_asset(db, quote_id);
  sql::Stmt st(db, "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind_all(new_uuid(), base_id, quote_id, now_millis()).run();
  return sql::last_insert_id(db);
}

// Busiest pairs come first, where uses adds spot trades and futures positions: 3 and 2 give 5.
// Ties fall back to symbols, then the id, which keeps the order fixed.
std::vector<TradingPair> list_pairs_query(sqlite3* db, bool include_archived) {
  sql::Stmt st(db, fmt::format("SELECT p.id, p.uuid, p.is_archived, {}, {}, "
                               "(SELECT COUNT(*) FROM spot_trades s WHERE s.pair_id = p.id) + "
                               "(SELECT COUNT(*) FROM futures_positions f WHERE f.pair_id = p.id) AS uses "
                               "FROM trading_pairs p "
                               "JOIN assets b ON b.id = p.base_asset_id "
                               "JOIN assets q ON q.id = p.quote_asset_id "
                               "WHERE (?1 = 1 OR p.is_archived = 0) "
                               "ORDER BY uses DESC, q.symbol, b.symbol, p.id",
                               asset_columns("b"), asset_columns("q")));
  st.bind(1, include_archived);
  std::vector<TradingPair> out;
  while (st.step()) {
    TradingPair p;
    p.id = st.int64(0);
    p.uuid = st.text(1);
    p.is_archived = st.int64(2) != 0;
    p.base = read_asset_row(st, 3);
    // Offsets follow the SELECT list: each asset takes 11 columns, so base fills 3 to 13, quote 14
    // to 24, and uses is 25. A change to asset_columns must move these numbers too.
    p.quote = read_asset_row(st, 14);
    p.uses = st.int64(25);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace trevla
