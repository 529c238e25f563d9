#include "db/futures_engine.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_error.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

Decimal product(const Decimal& a, const Decimal& b) {
  auto p = a.checked_mul(b);
  if (!p) throw ApiError::validation("decimal overflow while summing");
  return *p;
}

// A quotient that cannot be formed (nothing to divide by) is 0: an average of nothing.
Decimal average(const Decimal& total, const Decimal& count) { return total.checked_div(count).value_or(Decimal()); }

struct StoredStatus {
  PositionStatus status;
  std::optional<int64_t> closed_at;
};

// What the quantities say once the liquidation mark is set aside.
StoredStatus status_by_quantities(const PositionReplay& r) {
  if (r.qty_open_now.signum() <= 0 && !r.qty_opened.is_zero()) {
    return {PositionStatus::Closed, r.last_close_at.value_or(now_millis())};
  }
  return {PositionStatus::Open, std::nullopt};
}

// Replays fills one by one in replay order (executed_at, id).
class FillWalk {
 public:
  FillWalk(int64_t settle_asset_id, PositionReplay& r) : settle_asset_id_(settle_asset_id), r_(r) {}

  void step(const StoredFill& f) {
    if (f.kind == FillKind::Open) {
      const Decimal value = product(f.quantity, f.price);
      add_to_total(r_.qty_opened, f.quantity);
      add_to_total(r_.qty_open_now, f.quantity);
      add_to_total(open_cost_, value);
      add_to_total(entry_value_, value);
    } else {
      if (f.quantity > r_.qty_open_now) {
        throw ApiError::validation("closing {} exceeds the {} still open", Shown{f.quantity.to_string()},
                                   Shown{r_.qty_open_now.to_string()});
      }
      const Decimal avg = average(open_cost_, r_.qty_open_now);
      const Decimal result = r_.direction == Direction::Long ? product(subtract_totals(f.price, avg), f.quantity)
                                                             : product(subtract_totals(avg, f.price), f.quantity);
      add_to_total(r_.closed_pnl, result);
      add_to_total(r_.qty_closed, f.quantity);
      r_.qty_open_now = subtract_totals(r_.qty_open_now, f.quantity);
      open_cost_ = subtract_totals(open_cost_, product(avg, f.quantity));
      add_to_total(exit_value_, product(f.quantity, f.price));
      r_.last_close_at = f.executed_at;
      if (!result.is_zero()) {
        r_.postings.push_back(
            {f.executed_at, settle_asset_id_, result, EntryType::FuturesPnl, FuturesRef::fill, f.id});
      }
    }

    if (f.fee.signum() <= 0) return;
    if (!f.fee_asset_id) throw ApiError::validation("a non-zero fee must say which asset it was paid in");
    if (*f.fee_asset_id == settle_asset_id_) {
      add_to_total(r_.fees_total, f.fee);
    } else {
      // What it cost in the settle asset would need a rate nobody has established: the result
      // leaves it out and the flag says so.
      r_.fees_outside_settle = true;
    }
    r_.postings.push_back({f.executed_at, *f.fee_asset_id, -f.fee, EntryType::Fee, FuturesRef::fill, f.id});
  }

  void finish() {
    r_.avg_entry_price = average(entry_value_, r_.qty_opened);
    r_.avg_exit_price = average(exit_value_, r_.qty_closed);
  }

 private:
  // The entry cost of what is still open. A CLOSE takes its quantity out at the running average;
  // whatever rounding that leaves stays here and is met again by the next CLOSE, so nothing is
  // lost or counted twice over the position's life.
  Decimal open_cost_;
  Decimal entry_value_;
  Decimal exit_value_;
  int64_t settle_asset_id_;
  PositionReplay& r_;
};

void walk_fills(sqlite3* db, int64_t position_id, int64_t settle_asset_id, PositionReplay& r) {
  FillWalk walk(settle_asset_id, r);
  auto st = sql::Stmt::cached(db, "SELECT id, kind, executed_at, quantity, price, fee_amount, fee_asset_id FROM futures_fills "
               "WHERE position_id = ?1 ORDER BY executed_at, id");
  st.bind(1, position_id);
  while (st.step()) {
    StoredFill f;
    f.id = st.int64(0);
    f.kind = parse_fill_kind(st.text(1));
    f.executed_at = st.int64(2);
    f.quantity = parse_decimal(st.text(3));
    f.price = parse_decimal(st.text(4));
    f.fee = parse_decimal(st.text(5));
    f.fee_asset_id = st.opt_int64(6);
    walk.step(f);
  }
  walk.finish();
}

void step_cashflow(int64_t cashflow_id, CashflowKind kind, int64_t at, const Decimal& amount, int64_t asset,
                   bool reconciled, int64_t settle_asset_id, PositionReplay& r) {
  switch (kind) {
    case CashflowKind::Funding:
      add_to_total(r.funding_total, amount);
      r.postings.push_back({at, asset, amount, EntryType::Funding, FuturesRef::cashflow, cashflow_id});
      break;
    case CashflowKind::Fee:
      if (asset == settle_asset_id) {
        add_to_total(r.fees_total, amount.abs());
      } else {
        r.fees_outside_settle = true;
      }
      r.postings.push_back({at, asset, amount, EntryType::Fee, FuturesRef::cashflow, cashflow_id});
      break;
    case CashflowKind::MarginAdd:
    case CashflowKind::MarginRemove:
      // Money in a position and money in the wallet are the same coins: nothing to book.
      break;
    case CashflowKind::Adjustment:
      add_to_total(r.adjustments_total, amount);
      if (reconciled) add_to_total(r.reconciled_total, amount);
      r.postings.push_back({at, asset, amount, EntryType::Adjustment, FuturesRef::cashflow, cashflow_id});
      break;
  }
}

void walk_cashflows(sqlite3* db, int64_t position_id, int64_t settle_asset_id, PositionReplay& r) {
  auto st = sql::Stmt::cached(db, "SELECT id, kind, occurred_at, amount, asset_id, note FROM futures_cashflows "
               "WHERE position_id = ?1 ORDER BY occurred_at, id");
  st.bind(1, position_id);
  while (st.step()) {
    const int64_t cashflow_id = st.int64(0);
    const CashflowKind kind = parse_cashflow_kind(st.text(1));
    const int64_t at = st.int64(2);
    const Decimal amount = parse_decimal(st.text(3));
    const int64_t asset = st.int64(4);
    bool reconciled = false;
    if (kind == CashflowKind::Adjustment) {
      const std::optional<std::string> note = st.opt_text(5);
      reconciled = note && *note == kReconciledNote;
    }
    step_cashflow(cashflow_id, kind, at, amount, asset, reconciled, settle_asset_id, r);
  }
}

int64_t insert_correction(sqlite3* db, int64_t position_id, int64_t at, const Decimal& needed, int64_t asset) {
  sql::Stmt::cached(db,
            "INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, note, created_at) "
            "VALUES (?1, ?2, 'ADJUSTMENT', ?3, ?4, ?5, ?6, ?7)")
      .bind_all(new_uuid(), position_id, at, needed.to_string(), asset, kReconciledNote, now_millis())
      .run();
  return sql::last_insert_id(db);
}

// Replaces the one correction that keeps a stated result in force: needed = stated - (own
// result without any correction). Dated at the position's stored closing time, or its opening
// time while it has none.
void rewrite_correction(sqlite3* db, int64_t position_id, const Decimal& needed) {
  delete_position_ledger(db, position_id);
  sql::Stmt::cached(db, "DELETE FROM futures_cashflows WHERE position_id = ?1 AND note = ?2")
      .bind_all(position_id, kReconciledNote)
      .run();
  if (needed.is_zero()) return;
  auto row = sql::Stmt::cached(db, "SELECT COALESCE(closed_at, opened_at), settle_asset_id FROM futures_positions WHERE id = ?1");
  row.bind(1, position_id).one();
  insert_correction(db, position_id, row.int64(0), needed, row.int64(1));
}

}  // namespace

Decimal PositionReplay::realized() const {
  Decimal result = subtract_totals(closed_pnl, fees_total);
  add_to_total(result, funding_total);
  add_to_total(result, adjustments_total);
  return result;
}

PositionReplay replay_position(sqlite3* db, int64_t position_id) {
  PositionReplay r;
  std::string direction;
  std::string status;
  int64_t settle_asset_id = 0;
  try {
    auto st = sql::Stmt::cached(db, "SELECT direction, settle_asset_id, exchange_id, status FROM futures_positions WHERE id = ?1");
    st.bind(1, position_id).one();
    direction = st.text(0);
    settle_asset_id = st.int64(1);
    r.exchange_id = st.opt_int64(2);
    status = st.text(3);
  } catch (const ApiError&) {
    throw ApiError::not_found("futures position {}", position_id);
  }
  r.direction = parse_direction(direction);
  r.liquidated = status == "LIQUIDATED";
  walk_fills(db, position_id, settle_asset_id, r);
  walk_cashflows(db, position_id, settle_asset_id, r);
  return r;
}

namespace {

// `ledger_cleared`: the position's ledger rows were all deleted since the fills and cashflows last
// changed (the correction's rewrite does that), so there is nothing left to look up and delete.
void store_replay(sqlite3* db, int64_t position_id, const PositionReplay& r, bool ledger_cleared) {
  StoredStatus s = status_by_quantities(r);
  if (r.liquidated) s = {PositionStatus::Liquidated, r.last_close_at.value_or(now_millis())};

  sql::Stmt::cached(db,
            "UPDATE futures_positions SET qty_opened = ?2, qty_closed = ?3, avg_entry_price = ?4, "
            "avg_exit_price = ?5, realized_pnl = ?6, fees_total = ?7, funding_total = ?8, status = ?9, "
            "closed_at = ?10, fees_outside_settle = ?11 WHERE id = ?1")
      .bind_all(position_id, r.qty_opened.to_string(), r.qty_closed.to_string(), r.avg_entry_price.to_string(),
                r.avg_exit_price.to_string(), r.realized().to_string(), r.fees_total.to_string(),
                r.funding_total.to_string(), position_status_stored(s.status), s.closed_at, r.fees_outside_settle)
      .run();
  if (!ledger_cleared) delete_position_ledger(db, position_id);
  insert_futures_ledger_entries(db, r.exchange_id, r.postings);
}

}  // namespace

void recompute_position(sqlite3* db, int64_t position_id, bool reconcile) {
  const PositionReplay r = replay_position(db, position_id);

  if (reconcile) {
    const std::optional<std::string> stated_text =
        sql::Stmt::cached(db, "SELECT stated_realized_pnl FROM futures_positions WHERE id = ?1")
            .bind(1, position_id)
            .one()
            .opt_text(0);
    if (stated_text) {
      const Decimal stated = parse_decimal(*stated_text);
      const Decimal own = subtract_totals(r.realized(), r.reconciled_total);
      const Decimal needed = subtract_totals(stated, own);
      if (needed != r.reconciled_total) {
        rewrite_correction(db, position_id, needed);
        // The correction's new amount (or its absence) changes the replay: read it again.
        store_replay(db, position_id, replay_position(db, position_id), true);
        return;
      }
    }
  }
  store_replay(db, position_id, r, false);
}

void recompute_held_position(sqlite3* db, const HeldPosition& p) {
  PositionReplay r;
  r.exchange_id = p.exchange_id;
  r.direction = p.direction;
  std::vector<const StoredFill*> order;
  order.reserve(p.fills.size());
  for (const StoredFill& f : p.fills) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](const StoredFill* a, const StoredFill* b) {
    return std::pair(a->executed_at, a->id) < std::pair(b->executed_at, b->id);
  });
  FillWalk walk(p.settle_asset_id, r);
  for (const StoredFill* f : order) walk.step(*f);
  walk.finish();

  // What recompute_position does with the stated result once the fills are stored: the one
  // correction, dated at the closing time the fills give (the one stored with the position),
  // or at the opening while the position stays open. A correction never moves that time.
  if (p.stated_realized_pnl) {
    const Decimal needed = subtract_totals(parse_decimal(*p.stated_realized_pnl), r.realized());
    if (!needed.is_zero()) {
      const int64_t at = status_by_quantities(r).closed_at.value_or(p.opened_at);
      const int64_t id = insert_correction(db, p.id, at, needed, p.settle_asset_id);
      step_cashflow(id, CashflowKind::Adjustment, at, needed, p.settle_asset_id, true, p.settle_asset_id, r);
    }
  }
  // Nothing of the position is in the ledger yet: no rows to look up and delete.
  store_replay(db, p.id, r, true);
}

bool recompute_keeps_span(sqlite3* db, int64_t position_id) {
  const PositionReplay r = replay_position(db, position_id);
  StoredStatus s = status_by_quantities(r);
  if (r.liquidated) s = {PositionStatus::Liquidated, r.last_close_at};
  if (s.status != PositionStatus::Open && !r.last_close_at) return false;
  auto st = sql::Stmt::cached(db, "SELECT status, closed_at FROM futures_positions WHERE id = ?1");
  st.bind(1, position_id).one();
  return st.text(0) == position_status_stored(s.status) && st.opt_int64(1) == s.closed_at;
}

int64_t delete_position_ledger(sqlite3* db, int64_t position_id) {
  sql::Stmt::cached(db,
            "DELETE FROM ledger_entries WHERE "
            "(ref_table = 'futures_fills' AND ref_id IN (SELECT id FROM futures_fills WHERE position_id = ?1)) "
            "OR (ref_table = 'futures_cashflows' "
            "AND ref_id IN (SELECT id FROM futures_cashflows WHERE position_id = ?1)) "
            "OR (ref_table = 'futures_positions' AND ref_id = ?1)")
      .bind(1, position_id)
      .run();
  return sql::changes(db);
}

void mark_liquidated(sqlite3* db, int64_t position_id, bool liquidated) {
  const PositionReplay r = replay_position(db, position_id);
  StoredStatus s = status_by_quantities(r);
  if (liquidated) {
    if (r.qty_opened.is_zero()) {
      throw ApiError::validation("this position has no fills yet, so there is nothing to liquidate");
    }
    if (r.qty_open_now.signum() > 0) {
      throw ApiError::validation("record the closing fill before marking the position liquidated");
    }
    s = {PositionStatus::Liquidated, r.last_close_at.value_or(now_millis())};
  }
  sql::Stmt::cached(db, "UPDATE futures_positions SET status = ?2, closed_at = ?3 WHERE id = ?1")
      .bind_all(position_id, position_status_stored(s.status), s.closed_at)
      .run();
}

}  // namespace trevla
