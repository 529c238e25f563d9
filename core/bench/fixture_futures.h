#pragma once
// Futures records on top of the benchmark journal (fixture.h): positions with their fills,
// cashflows and the ledger rows the position engine would post for them, written with raw
// inserts in one transaction.
//
//   auto j = trevla::bench::make_journal(200, 10);
//   trevla::bench::fill_ledger(j, 400'000);
//   auto f = trevla::bench::fill_futures(j);   // 5,000 positions, 50,000 fills, 10,000 cashflows
//
// The first position (`probe`) gets 50 fills; the others share the rest round robin. Each
// position's fills alternate OPEN and CLOSE of the same quantity, so every position replays.
// Cashflow ids start at kCashflowIdBase: fill_ledger already writes "futures_cashflows" rows
// with small ids, and those must not be taken for these cashflows' rows.
#include <cstdint>
#include <random>
#include <vector>

#include "fixture.h"

namespace trevla::bench {

inline constexpr int64_t kCashflowIdBase = 1'000'000;

struct FuturesFixture {
  std::vector<int64_t> positions;  // in the order written; positions[0] is the probe
  int64_t probe = 0;
  int64_t settle_asset = 1;  // USD
  int64_t fills = 0;
  int64_t cashflows = 0;
  int64_t ledger_rows = 0;
};

inline FuturesFixture fill_futures(Journal& j, int n_positions = 5'000, int n_fills = 50'000,
                                   int n_cashflows = 10'000, int probe_fills = 50, uint64_t seed = 19) {
  std::mt19937_64 rng(seed);
  FuturesFixture f;
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);

  sql::Stmt position(h,
                     "INSERT INTO futures_positions (uuid, pair_id, exchange_id, direction, margin_mode, leverage, "
                     "settle_asset_id, status, opened_at, closed_at, created_at, updated_at, recorded_by) "
                     "VALUES (?1, ?2, ?3, ?4, 'CROSS', '10', ?5, 'OPEN', ?6, NULL, 1, 1, 'HAND')");
  std::vector<int64_t> opened;
  for (int i = 0; i < n_positions; ++i) {
    const uint64_t venue_pick = rng() % (j.venues.size() + 1);
    const int64_t at = kLedgerStart + static_cast<int64_t>(rng() % (kMillisPerDay * 1000));
    position.bind(1, fmt::format("bench-position-{}", i)).bind(2, j.pairs[rng() % j.pairs.size()]);
    if (venue_pick == j.venues.size()) {
      position.bind_null(3);
    } else {
      position.bind(3, j.venues[venue_pick]);
    }
    position.bind(4, rng() % 2 ? "LONG" : "SHORT").bind(5, f.settle_asset).bind(6, at).run();
    f.positions.push_back(sql::last_insert_id(h));
    opened.push_back(at);
  }
  f.probe = f.positions.front();

  // Which position each fill belongs to, in time order per position.
  std::vector<std::vector<int>> fills_of(f.positions.size());
  for (int k = 0; k < n_fills; ++k) {
    const size_t p = k < probe_fills ? 0 : 1 + static_cast<size_t>(k - probe_fills) % (f.positions.size() - 1);
    fills_of[p].push_back(k);
  }

  sql::Stmt fill(h,
                 "INSERT INTO futures_fills (uuid, position_id, kind, executed_at, quantity, price, fee_amount, "
                 "fee_asset_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)");
  sql::Stmt ledger(h,
                   "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                   "ref_id) SELECT ?1, ?2, exchange_id, ?3, ?4, ?5, ?6 FROM futures_positions WHERE id = ?7");
  sql::Stmt close_position(h, "UPDATE futures_positions SET status = 'CLOSED', closed_at = ?2 WHERE id = ?1");
  for (size_t p = 0; p < f.positions.size(); ++p) {
    int64_t at = opened[p];
    int64_t qty_units = 0;
    for (size_t n = 0; n < fills_of[p].size(); ++n) {
      const bool open = n % 2 == 0;
      at += 1 + static_cast<int64_t>(rng() % 3'600'000);
      if (open) qty_units = static_cast<int64_t>(rng() % 1'000'000) + 1;
      const int64_t price_units = static_cast<int64_t>(rng() % 10'000'000) + 100;
      const int64_t fee_units = static_cast<int64_t>(rng() % 10'000) + 1;
      fill.bind(1, fmt::format("bench-fill-{}", fills_of[p][n]))
          .bind(2, f.positions[p])
          .bind(3, open ? "OPEN" : "CLOSE")
          .bind(4, at)
          .bind(5, decimal_text(qty_units, 4))
          .bind(6, decimal_text(price_units, 2))
          .bind(7, decimal_text(fee_units, 4))
          .bind(8, f.settle_asset)
          .run();
      const int64_t fill_id = sql::last_insert_id(h);
      ++f.fills;
      if (!open) {
        const int64_t pnl_units = static_cast<int64_t>(rng() % 2'000'000) - 1'000'000;
        if (pnl_units != 0) {
          ledger.bind_all(at, f.settle_asset, decimal_text(pnl_units, 4), "FUTURES_PNL", "futures_fills", fill_id,
                          f.positions[p])
              .run();
          ++f.ledger_rows;
        }
      }
      ledger.bind_all(at, f.settle_asset, decimal_text(-fee_units, 4), "FEE", "futures_fills", fill_id,
                      f.positions[p])
          .run();
      ++f.ledger_rows;
    }
    if (!fills_of[p].empty() && fills_of[p].size() % 2 == 0) close_position.bind_all(f.positions[p], at).run();
  }

  sql::Stmt cashflow(h,
                     "INSERT INTO futures_cashflows (id, uuid, position_id, kind, occurred_at, amount, asset_id, "
                     "created_at) VALUES (?1, ?2, ?3, 'FUNDING', ?4, ?5, ?6, 1)");
  for (int k = 0; k < n_cashflows; ++k) {
    const size_t p = static_cast<size_t>(k) % f.positions.size();
    const int64_t id = kCashflowIdBase + k + 1;
    const int64_t at = opened[p] + 1 + static_cast<int64_t>(rng() % kMillisPerDay);
    const int64_t units = static_cast<int64_t>(rng() % 200'000) - 100'000;
    const std::string amount = decimal_text(units == 0 ? 1 : units, 6);
    cashflow.bind_all(id, fmt::format("bench-cashflow-{}", k), f.positions[p], at, amount, f.settle_asset).run();
    ++f.cashflows;
    ledger.bind_all(at, f.settle_asset, amount, "FUNDING", "futures_cashflows", id, f.positions[p]).run();
    ++f.ledger_rows;
  }
  tx.commit();
  return f;
}

}  // namespace trevla::bench
