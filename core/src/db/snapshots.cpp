/*
 * Rounds moments down to their UTC day and swaps one day's snapshot rows by delete and insert in a
 * single transaction.
 */
#include "db/snapshots.h"

#include "db/sql.h"

namespace trevla {

int64_t utc_day_start(int64_t millis) {
  int64_t days = millis / kMillisPerDay;
  // Division truncates toward zero: -1 gives day 0 with remainder -1, so stepping down yields
  // -86400000.
  if (millis % kMillisPerDay < 0) --days;
  return days * kMillisPerDay;
}

int64_t replace_daily_snapshot(Db& db, int64_t day, const std::vector<SnapshotRow>& rows) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  sql::Stmt(h, "DELETE FROM portfolio_snapshots WHERE ts = ?1 AND trigger_table = ?2").bind_all(day, "daily").run();
  sql::Stmt insert(h,
                   "INSERT INTO portfolio_snapshots "
                   "(ts, asset_id, quantity, avg_cost, value_usd, trigger_table, trigger_id) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, 'daily', ?1)");
  int64_t written = 0;
  for (const SnapshotRow& r : rows) {
    insert.bind_all(day, r.asset_id, r.quantity, r.avg_cost, r.value_usd).run();
    // The count covers only the latest insert, so it is added up row by row.
    written += sql::changes(h);
  }
  tx.commit();
  return written;
}

}  // namespace trevla
