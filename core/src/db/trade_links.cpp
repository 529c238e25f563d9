/*
 * Checks and writes the links that match a quantity of one buy against one sell. Linking and
 * relinking both pass through validate_trade_link, which loads the two trades, sums what their
 * other links already take and returns the parsed quantity, whose canonical text is then stored.
 * No function here opens a transaction, so the check and the write after it see the same state
 * only inside the caller's.
 */
#include "db/trade_links.h"

#include <fmt/format.h>

#include <vector>

#include "api_error.h"
#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

TradeForLink load_trade_for_link(sqlite3* db, int64_t trade_id) {
  sql::Stmt st(db,
               "SELECT t.id, t.pair_id, t.side, t.executed_at, t.quantity, t.price, t.fee_amount, t.fee_asset_id, "
               "t.fee_value, p.quote_asset_id FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
               "WHERE t.id = ?1");
  st.bind(1, trade_id);
  if (!st.step()) throw ApiError::not_found("spot trade {}", trade_id);
  TradeForLink t;
  t.id = st.int64(0);
  t.pair_id = st.int64(1);
  t.side = parse_side(st.text(2));
  t.executed_at = st.int64(3);
  t.quantity = parse_decimal(st.text(4));
  t.price = parse_decimal(st.text(5));
  t.fee_amount = parse_decimal(st.text(6));
  t.fee_asset_id = st.opt_int64(7);
  // A NULL fee value leaves the optional empty, which keeps "not known" apart from zero.
  if (auto v = st.opt_text(8)) t.fee_value = parse_decimal(*v);
  t.quote_asset_id = st.int64(9);
  return t;
}

// With no link to leave out, ?2 is bound as NULL and the id condition drops away. The texts are
// added as Decimal, because SUM in SQL would go through floating point.
Decimal matched_qty_on_trade(sqlite3* db, int64_t trade_id, std::optional<int64_t> leave_out) {
  sql::Stmt st(db,
               "SELECT matched_qty FROM trade_links WHERE (buy_trade_id = ?1 OR sell_trade_id = ?1) "
               "AND (?2 IS NULL OR id <> ?2)");
  st.bind_all(trade_id, leave_out);
  std::vector<std::string> texts;
  while (st.step()) texts.push_back(st.text(0));
  Decimal sum;
  for (const auto& t : texts) add_to_total(sum, parse_decimal(t));
  return sum;
}

// A buy of 2 with links of 0.5 and 1.2 has 0.3 left: a new link of 0.3 passes and 0.4 throws. When
// the 0.5 link itself is being changed, it is left out and may grow to 0.8.
Decimal validate_trade_link(sqlite3* db, int64_t buy_trade_id, int64_t sell_trade_id, std::string_view matched_qty,
                            std::optional<int64_t> leave_out) {
  const Decimal qty = positive_decimal(matched_qty, "matched quantity");
  const TradeForLink buy = load_trade_for_link(db, buy_trade_id);
  const TradeForLink sell = load_trade_for_link(db, sell_trade_id);
  // This also refuses one trade given as both halves, since a trade has a single side.
  if (buy.side != Side::buy || sell.side != Side::sell) throw ApiError::validation("a link joins one BUY to one SELL");
  if (buy.pair_id != sell.pair_id) throw ApiError::validation("linked trades must be on the same pair");
  // Exact decimals: the database could compare the texts only as floating point and would let
  // an over-match of 1e-17 through.
  for (const TradeForLink* t : {&buy, &sell}) {
    const Decimal left = subtract_totals(t->quantity, matched_qty_on_trade(db, t->id, leave_out));
    if (qty > left) {
      throw ApiError::validation("trade {} has only {} left to match, not {}", t->id, Shown{left.to_string()},
                                 Shown{qty.to_string()});
    }
  }
  return qty;
}

int64_t link_trade(sqlite3* db, const NewTradeLink& link) {
  const Decimal qty = validate_trade_link(db, link.buy_trade_id, link.sell_trade_id, link.matched_qty, std::nullopt);
  try {
    sql::Stmt(db,
              "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, note, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind_all(link.buy_trade_id, link.sell_trade_id, qty.to_string(), link.note, now_millis())
        .run();
  } catch (const ApiError& e) {
    // After the check only the UNIQUE couple can refuse the row in practice.
    if (e.kind() == ApiError::Kind::database && e.detail().find("constraint failed") != std::string::npos) {
      throw ApiError::validation("these two trades are already linked; adjust the existing match");
    }
    throw;
  }
  return sql::last_insert_id(db);
}

// The couple is read from the stored row, so only the quantity can change. Passing link_id on
// leaves the old quantity out of the sums; otherwise the link would compete with itself.
void relink_trade(sqlite3* db, int64_t link_id, std::string_view matched_qty) {
  sql::Stmt couple(db, "SELECT buy_trade_id, sell_trade_id FROM trade_links WHERE id = ?1");
  couple.bind(1, link_id);
  if (!couple.step()) throw ApiError::not_found("trade link {}", link_id);
  const int64_t buy = couple.int64(0);
  const int64_t sell = couple.int64(1);
  const Decimal qty = validate_trade_link(db, buy, sell, matched_qty, link_id);
  sql::Stmt(db, "UPDATE trade_links SET matched_qty = ?2 WHERE id = ?1").bind_all(link_id, qty.to_string()).run();
}

void unlink_trade(sqlite3* db, int64_t link_id) {
  sql::Stmt(db, "DELETE FROM trade_links WHERE id = ?1").bind(1, link_id).run();
  // Counting the deleted rows replaces a lookup beforehand, so the delete and the existence check
  // need just one statement.
  if (sql::changes(db) == 0) throw ApiError::not_found("trade link {}", link_id);
}

}  // namespace trevla
