#pragma once
// A journal filled with synthetic records for benchmarks: an encrypted database in a private
// temporary folder, reference data (assets, venues, pairs) and a bulk ledger writer.
//
//   auto j = trevla::bench::make_journal(200, 10);
//   trevla::bench::fill_ledger(j, 400'000);
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/location.h"
#include "db/open.h"
#include "db/sql.h"

namespace trevla::bench {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trevla-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Journal {
  std::unique_ptr<TempDir> dir;
  OpenJournal open;
  std::vector<int64_t> assets;  // crypto assets made by the fixture (USD, id 1, is not among them)
  std::vector<int64_t> venues;
  std::vector<int64_t> pairs;   // each asset against USD, in the order of `assets`
  Db& db() { return *open.db; }
};

// The first ledger row's moment (2020-09-13 12:26:40 UTC) and the start of its UTC day.
inline constexpr int64_t kLedgerStart = 1'600'000'000'000;
inline constexpr int64_t kMillisPerDay = 86'400'000;
inline constexpr int64_t kFirstDay = kLedgerStart / kMillisPerDay * kMillisPerDay;

inline std::array<uint8_t, 32> bench_key() {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
  return k;
}

// Canonical decimal text of units / 10^scale (no exponent, no trailing fractional zeros, never "-0").
inline std::string decimal_text(int64_t units, int scale) {
  if (units == 0) return "0";
  const bool negative = units < 0;
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string digits = std::to_string(mag);
  if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string frac = digits.substr(digits.size() - scale);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (negative ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
}

// A new journal with `n_assets` crypto assets (each paired with USD) and `n_venues` venues.
inline Journal make_journal(int n_assets, int n_venues) {
  Journal j;
  j.dir = std::make_unique<TempDir>();
  const auto db_path = j.dir->path() / "trevla.db";
  const auto key = bench_key();
  j.open = open_encrypted_db(db_path, key, key_path_for(db_path));
  auto g = j.open.db->lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  sql::Stmt venue(h, "INSERT INTO exchanges (uuid, name, kind, created_at) VALUES (?1, ?2, ?3, ?4)");
  static constexpr const char* kKinds[] = {"CEX", "DEX", "WALLET", "BANK", "OTHER"};
  for (int i = 0; i < n_venues; ++i) {
    venue.bind_all(fmt::format("bench-venue-{}", i), fmt::format("Venue {}", i), kKinds[i % 5], int64_t{1}).run();
    j.venues.push_back(sql::last_insert_id(h));
  }
  sql::Stmt asset(h, "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) VALUES (?1, ?2, ?3, 'CRYPTO', 8, 1)");
  sql::Stmt pair(h, "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES (?1, ?2, 1, 1)");
  for (int i = 0; i < n_assets; ++i) {
    asset.bind_all(fmt::format("bench-asset-{}", i), fmt::format("C{}", i), fmt::format("Coin {}", i)).run();
    j.assets.push_back(sql::last_insert_id(h));
    pair.bind_all(fmt::format("bench-pair-{}", i), j.assets.back()).run();
    j.pairs.push_back(sql::last_insert_id(h));
  }
  tx.commit();
  return j;
}

// Writes `rows` ledger rows spread over the journal's assets and venues (and some without a
// venue), one transaction for all of them, the way record writers insert: one prepared
// statement, rebound per row. Deterministic for a given seed.
inline void fill_ledger(Journal& j, int64_t rows, uint64_t seed = 42) {
  static constexpr const char* kTypes[] = {"SPOT_BUY_IN", "SPOT_BUY_OUT", "SPOT_SELL_IN", "SPOT_SELL_OUT",
                                           "FEE",         "TRANSFER_IN",  "TRANSFER_OUT", "FUNDING"};
  static constexpr const char* kRefs[] = {"spot_trades", "spot_trades", "spot_trades", "spot_trades",
                                          "spot_trades", "transfers",   "transfers",   "futures_cashflows"};
  std::mt19937_64 rng(seed);
  auto g = j.db().lock();
  sql::Transaction tx(g);
  auto st = sql::Stmt::cached(
      g,
      "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  int64_t t = kLedgerStart;
  for (int64_t i = 0; i < rows; ++i) {
    t += static_cast<int64_t>(rng() % 600'000);
    const int type = static_cast<int>(rng() % 8);
    const bool outgoing = type == 1 || type == 3 || type == 4 || type == 6;
    const int64_t units = static_cast<int64_t>(rng() % 100'000'000'000ULL) + 1;
    const int64_t asset = j.assets[rng() % j.assets.size()];
    const uint64_t venue_pick = rng() % (j.venues.size() + 1);
    st.bind(1, t).bind(2, asset);
    if (venue_pick == j.venues.size()) {
      st.bind_null(3);
    } else {
      st.bind(3, j.venues[venue_pick]);
    }
    st.bind(4, decimal_text(outgoing ? -units : units, static_cast<int>(rng() % 9)))
        .bind(5, kTypes[type])
        .bind(6, kRefs[type])
        .bind(7, i / 2 + 1)
        .run();
  }
  tx.commit();
}

// A USD price for every fixture asset on each of `days` days from the ledger's first day, at
// that day's start, as the refresh stores them (one statement per point, one transaction).
inline void fill_daily_prices(Journal& j, int days = 1095, uint64_t seed = 7) {
  std::mt19937_64 rng(seed);
  auto g = j.db().lock();
  sql::Transaction tx(g);
  auto st = sql::Stmt::cached(g,
                              "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) "
                              "VALUES (?1, 1, ?2, ?3, 'coingecko')");
  for (int64_t asset : j.assets) {
    for (int d = 0; d < days; ++d) {
      const int64_t cents = static_cast<int64_t>(rng() % 10'000'000'000ULL) + 1;
      st.bind(1, asset).bind(2, kFirstDay + d * kMillisPerDay).bind(3, decimal_text(cents, 6)).run();
    }
  }
  tx.commit();
}

// A fiat EUR asset with one USD->EUR rate per day over `days` days; returns its id.
inline int64_t add_daily_eur_rates(Journal& j, int days = 1095, uint64_t seed = 11) {
  std::mt19937_64 rng(seed);
  auto g = j.db().lock();
  sql::Transaction tx(g);
  sql::exec(g.handle(),
            "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) "
            "VALUES ('bench-eur', 'EUR', 'Euro', 'FIAT', 2, 1)");
  const int64_t eur = sql::last_insert_id(g.handle());
  sql::Stmt st(g.handle(),
               "INSERT INTO fiat_rates (base_asset_id, quote_asset_id, rate_date, rate, fetched_at) "
               "VALUES (1, ?1, strftime('%Y-%m-%d', ?2 / 1000, 'unixepoch'), ?3, ?2)");
  for (int d = 0; d < days; ++d) {
    const int64_t units = 800'000 + static_cast<int64_t>(rng() % 200'000);
    st.bind(1, eur).bind(2, kFirstDay + d * kMillisPerDay).bind(3, decimal_text(units, 6)).run();
  }
  tx.commit();
  return eur;
}

// A "daily" snapshot row of every fixture asset on each of `days` days, as take_snapshot writes them.
inline void fill_daily_snapshots(Journal& j, int days = 1095, uint64_t seed = 13) {
  std::mt19937_64 rng(seed);
  auto g = j.db().lock();
  sql::Transaction tx(g);
  auto st = sql::Stmt::cached(g,
                              "INSERT INTO portfolio_snapshots "
                              "(ts, asset_id, quantity, avg_cost, value_usd, trigger_table, trigger_id) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, 'daily', ?1)");
  for (int d = 0; d < days; ++d) {
    const int64_t day = kFirstDay + d * kMillisPerDay;
    for (int64_t asset : j.assets) {
      const int64_t qty = static_cast<int64_t>(rng() % 100'000'000'000ULL) + 1;
      const int64_t price = static_cast<int64_t>(rng() % 10'000'000'000ULL) + 1;
      const int64_t value = static_cast<int64_t>(rng() % 1'000'000'000'000ULL) + 1;
      st.bind(1, day).bind(2, asset).bind(3, decimal_text(qty, 8)).bind(4, decimal_text(price, 6))
          .bind(5, decimal_text(value, 10)).run();
    }
  }
  tx.commit();
}

}  // namespace trevla::bench
