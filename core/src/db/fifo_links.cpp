/*
 * Writes settled buy and sell matches as rows of trade_links, taking them in order and deciding
 * for each one between a new row and a larger quantity on the couple's existing row.
 */
#include "db/fifo_links.h"

#include <optional>
#include <string>

#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

int64_t write_fifo_matches(sqlite3* db, std::span<const FifoMatch> matches) {
  int64_t written = 0;
  for (const FifoMatch& m : matches) {
    // Looked up afresh for every match, so a couple listed twice in one call, with 2 and then 3,
    // is inserted as 2 and widened to 5.
    sql::Stmt existing(db, "SELECT id, matched_qty FROM trade_links WHERE buy_trade_id = ?1 AND sell_trade_id = ?2");
    existing.bind_all(m.buy_trade_id, m.sell_trade_id);
    std::optional<int64_t> link_id;
    std::string stored;
    if (existing.step()) {
      link_id = existing.int64(0);
      stored = existing.text(1);
    }
    if (!link_id) {
      sql::Stmt(db,
                "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) "
                "VALUES (?1, ?2, ?3, ?4)")
          .bind_all(m.buy_trade_id, m.sell_trade_id, m.matched_qty.to_string(), now_millis())
          .run();
    } else {
      Decimal widened = parse_decimal(stored);
      add_to_total(widened, m.matched_qty);
      sql::Stmt(db, "UPDATE trade_links SET matched_qty = ?2 WHERE id = ?1").bind_all(*link_id, widened.to_string()).run();
    }
    // Counts matches, not rows.
    ++written;
  }
  return written;
}

}  // namespace trevla
