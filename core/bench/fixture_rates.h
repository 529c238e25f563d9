#pragma once
// The online price features' benchmark journal: fixture.h's journal with a CoinGecko id on every
// coin and many fiat currencies, and the answers the price services would give for them; and
// fees waiting for a value, with the price range a batch would get for them.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/spot_trades.h"
#include "fixture.h"
#include "services/fee_prices.h"

namespace trevla::bench {

// `n` fiat currencies with three-letter codes (AAA, AAB, ...), the coins' CoinGecko ids
// "coin-<i>" and the source list "coingecko". Returns the currencies' codes.
inline std::vector<std::string> add_rate_reference(Journal& j, int n_currencies) {
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  std::vector<std::string> codes;
  sql::Stmt fiat(h, "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) VALUES (?1, ?2, ?2, 'FIAT', 2, 1)");
  for (int i = 0; i < n_currencies; ++i) {
    const std::string code{static_cast<char>('A' + i / 676), static_cast<char>('A' + i / 26 % 26),
                           static_cast<char>('A' + i % 26)};
    if (code == "USD") continue;
    fiat.bind_all(fmt::format("bench-fiat-{}", i), code).run();
    codes.push_back(code);
  }
  sql::Stmt id(h, "UPDATE assets SET coingecko_id = ?2 WHERE id = ?1");
  for (size_t i = 0; i < j.assets.size(); ++i) id.bind_all(j.assets[i], fmt::format("coin-{}", i)).run();
  sql::exec(h, "INSERT INTO app_settings (key, value, updated_at) VALUES ('price_sources', 'coingecko', 1)");
  tx.commit();
  return codes;
}

// The exchange-rate service's answer for `codes` (and a few more it lists).
inline std::string exchange_rate_answer(const std::vector<std::string>& codes) {
  std::string rates = R"("USD":1,"ZZA":2.5,"ZZB":0.001)";
  for (size_t i = 0; i < codes.size(); ++i) rates += fmt::format(R"(,"{}":{}.{})", codes[i], 1 + i % 40, 1000 + i);
  return R"({"result":"success","base_code":"USD","rates":{)" + rates + "}}";
}

// CoinGecko's current-price answer for the coins "coin-0" .. "coin-<n-1>".
inline std::string coingecko_answer(int n_coins) {
  std::string out = "{";
  for (int i = 0; i < n_coins; ++i)
    out += fmt::format(R"({}"coin-{}":{{"usd":{}.{}}})", i ? "," : "", i, 1 + i * 7 % 90000, 1 + i % 97);
  return out + "}";
}

// Fees waiting for a value, all in one coin (fixture coin 1, CoinGecko id "coin-fee"), on
// trades of fixture coin 0 against a USDT marked as a stablecoin, written through the trade
// writer in one transaction. The fee coin has its own USDT pair with a trade, and USD price
// points, only months away, so each row's two lookups run and find nothing: every row stays
// open. Needs a journal of at least two coins.
struct OpenFees {
  int64_t fee_coin = 0;
  int64_t usdt = 0;
  int64_t fee_pair = 0;  // the fee coin against USDT
  int64_t first = 0;     // the earliest and the latest fee's moment
  int64_t last = 0;
};

inline OpenFees add_open_fees(Journal& j, int rows, int64_t spacing_ms) {
  OpenFees out;
  out.fee_coin = j.assets.at(1);
  out.first = kLedgerStart;
  out.last = kLedgerStart + (rows - 1) * spacing_ms;
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  sql::exec(h,
            "INSERT INTO assets (uuid, symbol, name, kind, is_stablecoin, pegged_to_id, precision, created_at) "
            "VALUES ('bench-usdt', 'USDT', 'Tether', 'CRYPTO', 1, 1, 6, 1)");
  out.usdt = sql::last_insert_id(h);
  sql::Stmt(h, "UPDATE assets SET coingecko_id = 'coin-fee' WHERE id = ?1").bind_all(out.fee_coin).run();
  sql::Stmt pair(h, "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES (?1, ?2, ?3, 1)");
  pair.bind_all("bench-traded-usdt", j.assets.at(0), out.usdt).run();
  const int64_t traded = sql::last_insert_id(h);
  pair.bind_all("bench-fee-usdt", out.fee_coin, out.usdt).run();
  out.fee_pair = sql::last_insert_id(h);

  constexpr int64_t kFar = 90 * kMillisPerDay;
  NewSpotTrade own;
  own.pair_id = out.fee_pair;
  own.executed_at = out.first - kFar;
  own.quantity = "3";
  own.price = "250.5";
  insert_spot_trade(h, own, false);
  sql::Stmt point(h,
                  "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) "
                  "VALUES (?1, 1, ?2, '249.75', 'coingecko')");
  point.bind_all(out.fee_coin, out.first - kFar).run();
  point.bind_all(out.fee_coin, out.last + kFar).run();

  for (int i = 0; i < rows; ++i) {
    NewSpotTrade t;
    t.pair_id = traded;
    t.exchange_id = j.venues.empty() ? std::nullopt : std::optional<int64_t>(j.venues[i % j.venues.size()]);
    t.side = i % 3 == 0 ? Side::sell : Side::buy;
    t.executed_at = out.first + i * spacing_ms;
    t.quantity = decimal_text(1 + i % 977, 3);
    t.price = decimal_text(2'000'000 + i * 37 % 100'000, 2);
    t.fee_amount = decimal_text(1 + i % 4999, 8);
    t.fee_asset_id = out.fee_coin;
    insert_spot_trade(h, t, false);
  }
  tx.commit();
  return out;
}

// A range answer as read: `n` hourly prices of the fee coin from a day before `first`.
inline std::vector<RangeEntry> hourly_range(int64_t first, int n) {
  std::vector<RangeEntry> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i)
    out.push_back(RangeEntry{first - kMillisPerDay + i * 3'600'000LL, decimal_text(24'000'000 + i * 7919 % 900'000, 5)});
  return out;
}

}  // namespace trevla::bench
