#pragma once
// Movements on top of the benchmark journal (fixture.h), written through the one writer every
// movement goes through (insert_transfer), and the history of one pair for uncovered arrivals,
// its trades written through insert_spot_trade.
//
//   auto j = trevla::bench::make_journal(200, 10);
//   auto t = trevla::bench::plan_transfers(j);     // 20,000 movements, a probe coin and its pair
//   trevla::bench::write_transfers(j, t.movements);
//   trevla::bench::write_probe_trades(j, t);       // 20,000 trades of the probe pair
//
// The movements, in the order written:
//   - 8,000 withdrawal-deposit pairs, each the two halves of one move: the deposit 0 to 3 days
//     after the withdrawal, at another venue, 0 to 4.9 % smaller. Each coin's pairs sit in slots
//     five days apart, so no deposit of another pair falls inside a withdrawal's window; every
//     withdrawal's first fit is its own deposit. Withdrawals pay a fee in their coin; every other
//     deposit carries a cost basis in USD.
//   - 2,000 arrivals of the probe coin (opening balances, airdrops and rewards; every fourth with
//     a cost basis in USD, so it covers the probe pair's later sales), spread over its trades.
//   - 2,000 others: internal moves with a fee, signed adjustments, and opening balances of the
//     fixture's coins with a cost basis in USD.
// The probe pair's trades mix purchases and larger sales, so many sales find no cover and are
// attributed to the arrivals before them.
#include <cstdint>
#include <random>
#include <vector>

#include "db/spot_trades.h"
#include "db/transfers.h"
#include "fixture.h"

namespace trevla::bench {

struct TransfersFixture {
  std::vector<NewTransfer> movements;  // in the order written
  int pairs = 0;                       // withdrawal-deposit pairs among them
  int probe_arrivals = 0;
  int64_t probe_coin = 0;  // the coin of the uncovered-arrivals pair
  int64_t probe_pair = 0;  // the probe coin against USD
  int64_t usd = 1;
  int64_t start = kLedgerStart;  // the first movement's slot
};

inline constexpr int64_t kSlotMillis = 5 * kMillisPerDay;

// Adds the probe coin and its pair to the journal and plans the movements (nothing else written).
inline TransfersFixture plan_transfers(Journal& j, int n_pairs = 8'000, int n_probe_arrivals = 2'000,
                                       int n_others = 2'000, uint64_t seed = 23) {
  std::mt19937_64 rng(seed);
  TransfersFixture f;
  {
    auto g = j.db().lock();
    sqlite3* h = g.handle();
    sql::Transaction tx(g);
    sql::exec(h,
              "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) "
              "VALUES ('bench-probe', 'PROBE', 'Probe coin', 'CRYPTO', 8, 1)");
    f.probe_coin = sql::last_insert_id(h);
    sql::Stmt(h,
              "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) "
              "VALUES ('bench-probe-pair', ?1, 1, 1)")
        .bind(1, f.probe_coin)
        .run();
    f.probe_pair = sql::last_insert_id(h);
    tx.commit();
  }
  const auto venue = [&](size_t k) { return j.venues[k % j.venues.size()]; };
  const auto coins = static_cast<int>(j.assets.size());

  for (int k = 0; k < n_pairs; ++k) {
    const int64_t coin = j.assets[static_cast<size_t>(k % coins)];
    const int64_t left = f.start + (k / coins) * kSlotMillis + static_cast<int64_t>(rng() % kMillisPerDay);
    const int64_t units = static_cast<int64_t>(rng() % 10'000'000'000ULL) + 1'000'000;
    const int64_t network_fee = units * static_cast<int64_t>(rng() % 50) / 1000;  // under 5 %
    NewTransfer out;
    out.kind = TransferKind::Withdrawal;
    out.occurred_at = left;
    out.asset_id = coin;
    out.amount = decimal_text(units, 8);
    out.from_exchange_id = venue(static_cast<size_t>(k));
    out.fee_amount = decimal_text(static_cast<int64_t>(rng() % 100'000) + 1, 8);
    out.fee_asset_id = coin;
    NewTransfer in;
    in.kind = TransferKind::Deposit;
    in.occurred_at = left + static_cast<int64_t>(rng() % (3 * kMillisPerDay));
    in.asset_id = coin;
    in.amount = decimal_text(units - network_fee, 8);
    in.to_exchange_id = venue(static_cast<size_t>(k) + 1);
    if (k % 2 == 0) {
      in.cost_basis_price = decimal_text(static_cast<int64_t>(rng() % 10'000'000) + 1, 2);
      in.cost_basis_asset_id = f.usd;
    }
    f.movements.push_back(std::move(out));
    f.movements.push_back(std::move(in));
  }
  f.pairs = n_pairs;

  // The probe's arrivals over the span of its trades (write_probe_trades).
  static constexpr TransferKind kArriving[] = {TransferKind::Opening, TransferKind::Airdrop, TransferKind::Reward};
  const int64_t probe_span = 200 * kMillisPerDay;
  for (int k = 0; k < n_probe_arrivals; ++k) {
    NewTransfer a;
    a.kind = kArriving[k % 3];
    a.occurred_at = f.start + probe_span * k / n_probe_arrivals + static_cast<int64_t>(rng() % 1000);
    a.asset_id = f.probe_coin;
    a.amount = decimal_text(static_cast<int64_t>(rng() % 10'000'000'000ULL) + 1, 8);
    a.to_exchange_id = venue(static_cast<size_t>(k));
    if (k % 4 == 3) {
      a.cost_basis_price = decimal_text(static_cast<int64_t>(rng() % 1'000'000) + 1, 2);
      a.cost_basis_asset_id = f.usd;
    }
    f.movements.push_back(std::move(a));
  }
  f.probe_arrivals = n_probe_arrivals;

  for (int k = 0; k < n_others; ++k) {
    NewTransfer t;
    t.occurred_at = f.start + static_cast<int64_t>(rng() % static_cast<uint64_t>(probe_span));
    t.asset_id = j.assets[rng() % j.assets.size()];
    const int64_t units = static_cast<int64_t>(rng() % 1'000'000'000ULL) + 1;
    switch (k % 3) {
      case 0:
        t.kind = TransferKind::Internal;
        t.amount = decimal_text(units, 8);
        t.from_exchange_id = venue(static_cast<size_t>(k));
        t.to_exchange_id = venue(static_cast<size_t>(k) + 3);
        t.fee_amount = decimal_text(static_cast<int64_t>(rng() % 10'000) + 1, 8);
        t.fee_asset_id = t.asset_id;
        break;
      case 1:
        t.kind = TransferKind::Adjustment;
        t.amount = decimal_text(k % 2 ? -units : units, 8);
        if (k % 5 != 0) t.to_exchange_id = venue(static_cast<size_t>(k));
        break;
      default:
        t.kind = TransferKind::Opening;
        t.amount = decimal_text(units, 8);
        t.to_exchange_id = venue(static_cast<size_t>(k));
        t.cost_basis_price = decimal_text(static_cast<int64_t>(rng() % 10'000'000) + 1, 4);
        t.cost_basis_asset_id = f.usd;
        break;
    }
    f.movements.push_back(std::move(t));
  }
  return f;
}

// Every movement through insert_transfer (typed, not imported) in one transaction; the new ids
// in the order written.
inline std::vector<int64_t> write_transfers(Journal& j, const std::vector<NewTransfer>& movements) {
  auto g = j.db().lock();
  sql::Transaction tx(g);
  std::vector<int64_t> ids;
  ids.reserve(movements.size());
  for (const auto& t : movements) ids.push_back(insert_transfer(g.handle(), t, false));
  tx.commit();
  return ids;
}

// `n_trades` trades of the probe pair through insert_spot_trade in one transaction, spread over
// the span of the probe's arrivals: about 45 % purchases, the sales larger, so a sale often has
// no purchase behind it.
inline void write_probe_trades(Journal& j, const TransfersFixture& f, int n_trades = 20'000, uint64_t seed = 29) {
  std::mt19937_64 rng(seed);
  const int64_t span = 200 * kMillisPerDay;
  auto g = j.db().lock();
  sql::Transaction tx(g);
  for (int k = 0; k < n_trades; ++k) {
    NewSpotTrade t;
    t.pair_id = f.probe_pair;
    t.exchange_id = j.venues[static_cast<size_t>(k) % j.venues.size()];
    t.side = rng() % 100 < 45 ? Side::buy : Side::sell;
    t.executed_at = f.start + span * k / n_trades + static_cast<int64_t>(rng() % 1000);
    const int64_t units = static_cast<int64_t>(rng() % 5'000'000'000ULL) + 1;
    t.quantity = decimal_text(t.side == Side::sell ? units * 3 / 2 + 1 : units, 8);
    t.price = decimal_text(static_cast<int64_t>(rng() % 10'000'000) + 1, 3);
    insert_spot_trade(g.handle(), t, false);
  }
  tx.commit();
}

}  // namespace trevla::bench
