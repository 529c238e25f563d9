// Holdings, balances per venue and available amounts on a 400,000-row ledger, each beside a
// bare scan of the same rows' asset_id, exchange_id and delta, measured alternately (ratio.h);
// the available amounts also beside a scan of all rows, which shows what the page cache saves.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "fixture.h"
#include "ratio.h"
#include "repo/holdings.h"

namespace {

constexpr int64_t kRows = 400'000;
constexpr int64_t kLateMoment = INT64_MAX;

// Reads the three columns of every row the statement gives, touching each value once.
int64_t bare_scan(trevla::Db& db, const char* sql, const std::vector<int64_t>& binds) {
  auto g = db.lock();
  trevla::sql::Stmt st(g.handle(), sql);
  for (size_t i = 0; i < binds.size(); ++i) st.bind(static_cast<int>(i + 1), binds[i]);
  sqlite3_stmt* raw = st.raw();
  int64_t sink = 0;
  while (st.step()) {
    sink += sqlite3_column_int64(raw, 0);
    if (sqlite3_column_type(raw, 1) != SQLITE_NULL) sink += sqlite3_column_int64(raw, 1);
    sink += sqlite3_column_bytes(raw, 2) + static_cast<unsigned char>(*sqlite3_column_text(raw, 2));
  }
  return sink;
}

// The fixture pairs every coin with USD, which has no ledger rows; the available amounts are
// read for a pair of two coins instead, so both of its sides have rows to sum.
int64_t two_coin_pair(trevla::bench::Journal& j) {
  auto g = j.db().lock();
  trevla::sql::Transaction tx(g);
  trevla::sql::Stmt(g.handle(),
                    "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) "
                    "VALUES ('bench-two-coins', ?1, ?2, 1)")
      .bind_all(j.assets[0], j.assets[1])
      .run();
  const int64_t pair = trevla::sql::last_insert_id(g.handle());
  tx.commit();
  return pair;
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto j = trevla::bench::make_journal(200, 10);
  trevla::bench::fill_ledger(j, kRows);  // the fill is not part of any figure
  const int64_t pair = two_coin_pair(j);
  const int64_t a = j.assets[0], b = j.assets[1];
  trevla::Db& db = j.db();
  {
    auto g = db.lock();
    std::printf("%lld ledger rows; page cache of the store's connection: cache_size %lld\n",
                static_cast<long long>(kRows),
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "PRAGMA cache_size")));
  }

  const auto scan_all = [&] {
    benchmark::DoNotOptimize(bare_scan(db, "SELECT asset_id, exchange_id, delta FROM ledger_entries", {}));
  };
  run.compare("holdings / bare scan of all rows",
              [&] { benchmark::DoNotOptimize(trevla::holdings_from_ledger(db, false)); }, scan_all);
  run.compare("balances_by_exchange / bare scan of all rows",
              [&] { benchmark::DoNotOptimize(trevla::balances_by_exchange(db)); }, scan_all);
  const auto available = [&] {
    benchmark::DoNotOptimize(trevla::available_for_pair_balances(db, pair, kLateMoment, std::nullopt));
  };
  run.compare(
      "available_for_pair / bare scan of the pair's rows", available,
      [&] {
        benchmark::DoNotOptimize(bare_scan(
            db, "SELECT asset_id, exchange_id, delta FROM ledger_entries WHERE asset_id IN (?1, ?2)", {a, b}));
      });
  // Two of 200 assets read through the index: with a page cache smaller than the journal each
  // matching row costs a page read and decryption, and this share of a full scan shows it.
  run.compare("available_for_pair / bare scan of all rows", available, scan_all);
  return run.finish();
}
