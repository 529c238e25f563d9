#pragma once
// Spot trades on top of the benchmark journal (fixture.h), written through insert_spot_trade in
// one transaction, as the import writes them, and linked through link_trade.
//
//   auto j = trevla::bench::make_journal(20, 4);
//   auto s = trevla::bench::fill_spot_trades(j, 100'000);
//
// Every trade is quoted in a stablecoin ("USDT"). The first pair (`probe`) takes one trade in
// `probe_every` (20,000 of 100,000); venues go round robin, so with 4 venues the probe's base has
// n / (probe_every * 4) ledger rows at the first venue (5,000). One trade in `gap_every` pays its
// fee in a third coin without a value (a fee gap: 5,000); the fee coin trades against the
// stablecoin in the older half only and has a daily USD price throughout, so the fee gaps find
// both kinds of suggestion. Most other trades pay a fee in the quote, some none. The newest
// `open_newest` trades carry no link; below them two sells in three are linked to the latest
// earlier buy of their pair with quantity left (about a third of all sells), each matching as
// much of the two as both still have.
//
// plan_spot_trades gives the same trades without writing them (for a writer's benchmark on an
// empty journal after add_spot_reference).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "db/spot_trades.h"
#include "db/trade_links.h"
#include "fixture.h"

namespace trevla::bench {

struct SpotOptions {
  int pairs = 5;              // base coins against the stablecoin; the first is the probe
  int probe_every = 5;        // every n-th trade is the probe pair's
  int gap_every = 20;         // every n-th trade pays its fee in the fee coin, without a value
  int64_t open_newest = 50'000;
  int64_t max_spacing = 600'000;  // milliseconds between two trades, at most (at least 1)
  uint64_t seed = 23;
};

struct SpotFixture {
  int64_t stablecoin = 0;  // USDT
  int64_t fee_coin = 0;
  std::vector<int64_t> bases;        // bases[i] is the base of pairs[i]
  std::vector<int64_t> pairs;        // against the stablecoin; pairs[0] is the probe
  int64_t probe = 0;
  int64_t fee_coin_pair = 0;         // the fee coin against the stablecoin
  std::vector<int64_t> trade_ids;    // in time order
  int64_t first_at = 0, last_at = 0; // the oldest and newest trade's moment
  int64_t gaps = 0;
  int64_t links = 0;
};

// The stablecoin, the fee coin (with a daily USD price over the trades' span) and the pairs.
// Writes no trade.
inline SpotFixture add_spot_reference(Journal& j, const SpotOptions& o = {}) {
  SpotFixture s;
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  sql::exec(h,
            "INSERT INTO assets (uuid, symbol, name, kind, is_stablecoin, precision, created_at) "
            "VALUES ('bench-usdt', 'USDT', 'Tether', 'CRYPTO', 1, 6, 1)");
  s.stablecoin = sql::last_insert_id(h);
  sql::exec(h,
            "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) "
            "VALUES ('bench-fee-coin', 'FEE', 'Fee coin', 'CRYPTO', 8, 1)");
  s.fee_coin = sql::last_insert_id(h);
  sql::Stmt pair(h, "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES (?1, ?2, ?3, 1)");
  for (int i = 0; i < o.pairs; ++i) {
    const int64_t base = j.assets.at(static_cast<size_t>(i));
    pair.bind_all(fmt::format("bench-spot-pair-{}", i), base, s.stablecoin).run();
    s.bases.push_back(base);
    s.pairs.push_back(sql::last_insert_id(h));
  }
  pair.bind_all("bench-spot-pair-fee", s.fee_coin, s.stablecoin).run();
  s.fee_coin_pair = sql::last_insert_id(h);
  s.probe = s.pairs.front();
  std::mt19937_64 rng(o.seed + 1);
  sql::Stmt point(h,
                  "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) "
                  "VALUES (?1, 1, ?2, ?3, 'coingecko')");
  // Enough days for the widest spacing; a point a day before the first trade and after the last.
  const int64_t days = 2'000;
  for (int64_t d = -1; d < days; ++d) {
    point.bind_all(s.fee_coin, kFirstDay + d * kMillisPerDay,
                   decimal_text(static_cast<int64_t>(rng() % 100'000'000) + 1'000'000, 4))
        .run();
  }
  tx.commit();
  return s;
}

// The trades fill_spot_trades writes, oldest first, for a journal after add_spot_reference.
inline std::vector<NewSpotTrade> plan_spot_trades(const Journal& j, const SpotFixture& s, int64_t n,
                                                  const SpotOptions& o = {}) {
  std::mt19937_64 rng(o.seed);
  std::vector<NewSpotTrade> out;
  out.reserve(static_cast<size_t>(n));
  int64_t at = kLedgerStart;
  for (int64_t i = 0; i < n; ++i) {
    at += 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(o.max_spacing));
    NewSpotTrade t;
    int64_t base = 0;
    if (i % o.probe_every == 0) {
      t.pair_id = s.probe;
      base = s.bases.front();
    } else if (i < n / 2 && i % 50 == 1) {
      t.pair_id = s.fee_coin_pair;
      base = s.fee_coin;
    } else {
      const size_t k = 1 + static_cast<size_t>(i) % (s.pairs.size() - 1);
      t.pair_id = s.pairs[k];
      base = s.bases[k];
    }
    t.exchange_id = j.venues[static_cast<size_t>(i) % j.venues.size()];
    t.side = rng() % 2 ? Side::buy : Side::sell;
    t.executed_at = at;
    t.quantity = decimal_text(static_cast<int64_t>(rng() % 1'000'000'000) + 1, 8);
    t.price = decimal_text(static_cast<int64_t>(rng() % 10'000'000) + 100, 2);
    if (i % o.gap_every == 7 && base != s.fee_coin) {
      t.fee_amount = decimal_text(static_cast<int64_t>(rng() % 100'000) + 1, 6);
      t.fee_asset_id = s.fee_coin;
    } else if (i % 10 != 3) {
      t.fee_amount = decimal_text(static_cast<int64_t>(rng() % 1'000'000) + 1, 4);
      t.fee_asset_id = s.stablecoin;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Units of 10^-8 of a quantity written by plan_spot_trades.
inline int64_t quantity_units(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return std::stoll(text) * 100'000'000;
  std::string frac = text.substr(dot + 1);
  frac.resize(8, '0');
  return std::stoll(text.substr(0, dot)) * 100'000'000 + std::stoll(frac);
}

// The stablecoin, fee coin, pairs and `n` trades through insert_spot_trade in one transaction,
// then the links through link_trade in another.
inline SpotFixture fill_spot_trades(Journal& j, int64_t n, const SpotOptions& o = {}) {
  SpotFixture s = add_spot_reference(j, o);
  const std::vector<NewSpotTrade> plan = plan_spot_trades(j, s, n, o);
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  {
    sql::Transaction tx(g);
    for (const auto& t : plan) {
      s.trade_ids.push_back(insert_spot_trade(h, t, true));
      if (t.fee_asset_id == s.fee_coin) ++s.gaps;
    }
    tx.commit();
  }
  if (!plan.empty()) {
    s.first_at = plan.front().executed_at;
    s.last_at = plan.back().executed_at;
  }

  struct OpenBuy {
    int64_t id;
    int64_t left;  // units of 10^-8
  };
  std::map<int64_t, std::deque<OpenBuy>> buys;  // by pair, oldest first
  sql::Transaction tx(g);
  int64_t older_sells = 0;
  for (int64_t i = 0; i < n - o.open_newest; ++i) {
    const NewSpotTrade& t = plan[static_cast<size_t>(i)];
    auto& open = buys[t.pair_id];
    if (t.side == Side::buy) {
      open.push_back({s.trade_ids[static_cast<size_t>(i)], quantity_units(t.quantity)});
      continue;
    }
    if (older_sells++ % 3 == 2 || open.empty()) continue;
    OpenBuy& buy = open.back();
    const int64_t matched = std::min(buy.left, quantity_units(t.quantity));
    link_trade(h, NewTradeLink{buy.id, s.trade_ids[static_cast<size_t>(i)], decimal_text(matched, 8), std::nullopt});
    ++s.links;
    buy.left -= matched;
    if (buy.left == 0) open.pop_back();
  }
  tx.commit();
  return s;
}

}  // namespace trevla::bench
