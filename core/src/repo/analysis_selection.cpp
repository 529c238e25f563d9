/*
 * Works out what a hand-picked set of trades and transfers of one pair averages, together with
 * planned trades. Under the lock, each stored record becomes an entry with a time, a class, a
 * quantity and, where known, a value in the quote currency. Planned trades are added after the
 * lock is released, and everything is sorted by time. A first pass over the priced entries gives
 * the average purchase price; a second needs that price to value arrivals without one while it
 * keeps a running quantity and cost.
 */
#include "repo/analysis_selection.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "api_error.h"
#include "db/sql.h"
#include "db/transfers.h"

namespace trevla {

namespace {

// The class carries the direction, so the walk adds or subtracts by class. Valued entries bring
// their own amount in the quote currency; unvalued ones are priced by an average during the walk.
enum class EntryClass { valued_purchase, unvalued_arrival, valued_sale, unvalued_departure };

struct Entry {
  int64_t time = 0;
  EntryClass cls = EntryClass::valued_purchase;
  Decimal quantity;
  Decimal value;
  std::string label;
};

}  // namespace

SelectionSummary selection_summary(Db& db, int64_t pair_id, const std::vector<int64_t>& trade_ids,
                                   const std::vector<int64_t>& transfer_ids,
                                   const std::vector<HypotheticalTrade>& planned) {
  SelectionSummary out;
  std::vector<Entry> entries;
  {
    auto g = db.lock();
    sqlite3* h = g.handle();
    sql::Stmt pair(h,
                   "SELECT p.base_asset_id, p.quote_asset_id, b.symbol, q.symbol FROM trading_pairs p "
                   "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id WHERE p.id = ?1");
    pair.bind(1, pair_id);
    if (!pair.step()) throw ApiError::not_found("trading pair {}", pair_id);
    const int64_t base = pair.int64(0);
    const int64_t quote = pair.int64(1);
    out.base_symbol = pair.text(2);
    out.quote_symbol = pair.text(3);

    // Ids are taken as given, without removing repeats: one listed twice makes two entries.
    for (int64_t id : trade_ids) {
      sql::Stmt st(h, "SELECT pair_id, side, quantity, gross_amount, executed_at FROM spot_trades WHERE id = ?1");
      st.bind(1, id);
      if (!st.step()) throw ApiError::not_found("spot trade {}", id);
      if (st.int64(0) != pair_id) throw ApiError::validation("a selected trade belongs to a different pair");
      Entry e;
      e.quantity = parse_decimal(st.text(2));
      e.value = parse_decimal(st.text(3));
      e.cls = parse_side(st.text(1)) == Side::buy ? EntryClass::valued_purchase : EntryClass::valued_sale;
      e.time = st.int64(4);
      entries.push_back(std::move(e));
    }

    for (int64_t id : transfer_ids) {
      sql::Stmt st(h,
                   "SELECT kind, asset_id, amount, occurred_at, cost_basis_price, cost_basis_asset_id "
                   "FROM transfers WHERE id = ?1");
      st.bind(1, id);
      if (!st.step()) throw ApiError::not_found("transfer {}", id);
      if (st.int64(1) != base) throw ApiError::validation("a selected movement is of a different asset");
      const Decimal amount = parse_decimal(st.text(2));
      const std::string stored_kind = st.text(0);
      const TransferKind kind = parse_transfer_kind(stored_kind);
      // Internal moves are left out of the sums and of the entry count, but only after the asset
      // check, so one of another asset still ends the call.
      if (kind == TransferKind::Internal) continue;
      Entry e;
      e.time = st.int64(3);
      e.quantity = amount;
      const auto basis_price = st.opt_text(4);
      const auto basis_asset = st.opt_int64(5);
      switch (kind) {
        case TransferKind::Deposit:
        case TransferKind::Airdrop:
        case TransferKind::Reward:
        case TransferKind::Opening:
          // A basis counts only when it is in the pair's own quote asset. One in another currency
          // is not converted; the arrival is then treated as having no price.
          if (basis_price && basis_asset && *basis_asset == quote) {
            e.cls = EntryClass::valued_purchase;
            e.value = stored_movement_cost(amount, parse_decimal(*basis_price), out.base_symbol, e.time);
          } else {
            e.cls = EntryClass::unvalued_arrival;
          }
          break;
        case TransferKind::Adjustment:
          // The sign decides the direction: a stored -2 becomes a departure of 2. A cost basis on
          // an adjustment is not used.
          if (amount.signum() >= 0) {
            e.cls = EntryClass::unvalued_arrival;
          } else {
            e.cls = EntryClass::unvalued_departure;
            e.quantity = amount.abs();
          }
          break;
        case TransferKind::Withdrawal:
        case TransferKind::Internal:
          e.cls = EntryClass::unvalued_departure;
          break;
      }
      if (e.cls == EntryClass::unvalued_arrival) e.label = out.base_symbol + " " + stored_kind;
      entries.push_back(std::move(e));
    }
  }

  // The plan comes after every recorded entry, in the order given.
  const int64_t n = static_cast<int64_t>(planned.size());
  for (int64_t k = 0; k < n; ++k) {
    const HypotheticalTrade& p = planned[static_cast<size_t>(k)];
    Entry e;
    e.quantity = positive_decimal(p.quantity, "quantity");
    const Decimal price = positive_decimal(p.price, "price");
    e.value = e.quantity * price;
    e.cls = p.side == Side::buy ? EntryClass::valued_purchase : EntryClass::valued_sale;
    // Counting up to just below the largest time keeps the plan last and in order without
    // overflow: two trades get max - 2 and max - 1.
    e.time = std::numeric_limits<int64_t>::max() - n + k;
    entries.push_back(std::move(e));
  }
  // Entries of equal time stay as they were added, trades before transfers. Order matters for
  // unvalued departures, which use the average reached at that point.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });

  Decimal p, c, s, r;
  for (const Entry& e : entries) {
    if (e.cls == EntryClass::valued_purchase) {
      p += e.quantity;
      c += e.value;
    } else if (e.cls == EntryClass::valued_sale) {
      s += e.quantity;
      r += e.value;
    }
  }
  // Taken over all priced purchases, whatever their date: 2 for 200 and 1 for 130 give 110, even
  // for an arrival before both. Without a priced purchase it is zero, so arrivals add quantity but
  // no cost.
  const Decimal avg = p.is_zero() ? Decimal() : c / p;
  Decimal q, cost, est_q, est_v;
  for (const Entry& e : entries) {
    switch (e.cls) {
      case EntryClass::valued_purchase:
        q += e.quantity;
        cost += e.value;
        break;
      case EntryClass::unvalued_arrival: {
        const Decimal v = avg * e.quantity;
        q += e.quantity;
        cost += v;
        est_q += e.quantity;
        est_v += v;
        out.estimated.push_back(e.label);
        break;
      }
      case EntryClass::valued_sale:
        q -= e.quantity;
        // The proceeds come off the cost, not the average cost of what was sold. Buying 2 for 200
        // and selling 1 for 150 leaves 1 at a cost of 50, so the gain lowers the remaining
        // average.
        cost -= e.value;
        break;
      case EntryClass::unvalued_departure: {
        // Leaving at the running average keeps that average unchanged: 4 at 400 less 1 becomes 3
        // at 300. With nothing held, no cost is removed and the quantity goes below zero.
        const Decimal a = q.is_zero() ? Decimal() : cost / q;
        q -= e.quantity;
        cost -= a * e.quantity;
        break;
      }
    }
  }
  out.entries = static_cast<int64_t>(entries.size());
  out.bought_quantity = p + est_q;
  out.bought_cost = c + est_v;
  if (!p.is_zero()) out.avg_buy = c / p;
  out.sold_quantity = s;
  out.sold_proceeds = r;
  if (!s.is_zero()) out.avg_sell = r / s;
  out.remaining_quantity = q;
  out.remaining_cost = cost;
  // At zero quantity the cost is the purchases less the proceeds, so its negative is the result:
  // 200 paid and 260 received give 60. An oversold selection has a negative quantity and takes the
  // other branch.
  if (q.is_zero()) {
    out.realized = -cost;
  } else {
    out.avg_remaining = cost / q;
  }
  return out;
}

}  // namespace trevla
