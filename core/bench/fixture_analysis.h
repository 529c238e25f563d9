/*
 * Fills a journal from make_journal with the rows that the analysis benchmarks read. One generator
 * feeds three loops in turn (trades with their links, transfers, positions), so an extra draw in
 * one changes the values of all that follow. Links are written right after their two trades
 * because they need both new ids. The lock and the transaction are held from the first row to the
 * commit at the end.
 */
#pragma once
// The analysis journal: 100,000 spot trades over the fixture's 200 pairs (a buy and a sale of the
// same quantity after each other, the two linked for half of it), 20,000 transfers (5,000 with a
// cost basis in USD) and 5,000 closed positions. Written with raw statements in one transaction.
// The transfers and positions are spread over the span of the trades (about 350 days for 100,000),
// so a journal of twice as many records is one twice as long.
#include <cstdint>
#include <random>

#include "fixture.h"

namespace trevla::bench {

// Assets, venues and pairs must not be empty, since rows are spread by remainder of their sizes.
// Trades are made in couples, so an odd count loses one. The uuids come from the loop index, so a
// second call on the same journal would repeat them.
inline void fill_analysis(Journal& j, int64_t trades = 100'000, int64_t transfers = 20'000,
                          int64_t positions = 5'000, uint64_t seed = 23) {
  std::mt19937_64 rng(seed);
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  auto trade = sql::Stmt::cached(
      g,
      "INSERT INTO spot_trades (uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount, "
      "fee_amount, fee_asset_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, 1)");
  auto link = sql::Stmt::cached(
      g, "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (?1, ?2, ?3, 1)");
  int64_t t = kLedgerStart;
  for (int64_t i = 0; i < trades / 2; ++i) {
    t += static_cast<int64_t>(rng() % 600'000) + 1;
    const int64_t pair = j.pairs[static_cast<size_t>(i) % j.pairs.size()];
    // At least 2 units, so the half that is linked below never comes to zero.
    const int64_t qty = static_cast<int64_t>(rng() % 1'000'000) + 2;  // 8 places
    const int64_t buy_price = static_cast<int64_t>(rng() % 10'000'000) + 100;  // 2 places
    // Between 500,000 units below the buy price and 1,499,999 above it. A buy at 100 units (1.00)
    // can thus give -499,900, which the loop below raises to 1 unit, 0.01.
    const int64_t sell_price = buy_price + static_cast<int64_t>(rng() % 2'000'000) - 1'000'000 / 2;
    const std::string q = decimal_text(qty, 8);
    int64_t ids[2];
    for (int side = 0; side < 2; ++side) {
      const int64_t price = side == 0 ? buy_price : std::max<int64_t>(sell_price, 1);
      const bool fee = rng() % 2 == 0;
      // Quantity has 8 places and price 2, so their product is written with 10: 500,000 units
      // (0.005) times 20,000 (200.00) is 10,000,000,000, which is 1. The sale falls one
      // millisecond after its buy.
      trade.bind_all(fmt::format("bench-trade-{}-{}", i, side), pair, j.venues[rng() % j.venues.size()],
                     side == 0 ? "BUY" : "SELL", t + side, q, decimal_text(price, 2),
                     decimal_text(qty * price, 10), fee ? decimal_text(qty / 1000 + 1, 8) : "0",
                     fee ? std::optional<int64_t>(1) : std::nullopt)
          .run();
      ids[side] = sql::last_insert_id(h);
    }
    link.bind_all(ids[0], ids[1], decimal_text(qty / 2, 8)).run();
  }
  // 100,000 trades give 30,000,000,000 ms, about 347 days. Multiplying first keeps small counts
  // from rounding to zero, and the lower bound of 1 keeps the remainders below defined when there
  // are no trades.
  const int64_t span = std::max<int64_t>(1, 30'000'000'000 * trades / 100'000);
  auto transfer = sql::Stmt::cached(
      g,
      "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, cost_basis_price, cost_basis_asset_id, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 1)");
  static constexpr const char* kKinds[] = {"DEPOSIT", "WITHDRAWAL", "AIRDROP", "REWARD"};
  for (int64_t i = 0; i < transfers; ++i) {
    // Price and basis asset are set together or both left NULL. The other three in four draw any
    // kind, so a DEPOSIT may also come without a basis.
    const bool basis = i % 4 == 0;
    transfer.bind_all(fmt::format("bench-move-{}", i), basis ? "DEPOSIT" : kKinds[rng() % 4],
                      kLedgerStart + static_cast<int64_t>(rng() % static_cast<uint64_t>(span)), j.assets[rng() % j.assets.size()],
                      decimal_text(static_cast<int64_t>(rng() % 1'000'000) + 1, 6),
                      basis ? std::optional<std::string>(decimal_text(static_cast<int64_t>(rng() % 1'000'000) + 1, 2))
                            : std::nullopt,
                      basis ? std::optional<int64_t>(1) : std::nullopt)
        .run();
  }
  auto position = sql::Stmt::cached(
      g,
      "INSERT INTO futures_positions (uuid, pair_id, direction, settle_asset_id, status, opened_at, closed_at, "
      "realized_pnl, fees_total, funding_total, created_at, updated_at) "
      "VALUES (?1, ?2, 'LONG', 1, 'CLOSED', ?3, ?4, ?5, ?6, ?7, 1, 1)");
  for (int64_t i = 0; i < positions; ++i) {
    const int64_t opened = kLedgerStart + static_cast<int64_t>(rng() % static_cast<uint64_t>(span));
    // Closing falls at most about 11.6 days after opening, so it may pass the end of the span.
    // Realized results run from -10,000.00 to 9,999.99 and funding from -50.00 to 49.99, so both
    // signs occur; fees are never negative.
    position.bind_all(fmt::format("bench-position-{}", i), j.pairs[rng() % j.pairs.size()], opened,
                      opened + static_cast<int64_t>(rng() % 1'000'000'000),
                      decimal_text(static_cast<int64_t>(rng() % 2'000'000) - 1'000'000, 2),
                      decimal_text(static_cast<int64_t>(rng() % 10'000), 2),
                      decimal_text(static_cast<int64_t>(rng() % 10'000) - 5'000, 2))
        .run();
  }
  tx.commit();
}

}  // namespace trevla::bench
