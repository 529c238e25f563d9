// The reports beside a bare scan of the rows each reads, measured alternately (ratio.h):
//   fee_report and period_statement on the 400,000-row ledger;
//   asset_peaks and asset_insights of an asset with 100,000 rows;
//   funding_report over 100,000 funding cashflows;
//   invested_summary and invested_totals over 20,000 movements with a USD price a day for 200
//   assets over 3 years (their floor: the movements, one probe of the price index per movement and
//   the holdings' rows).
// period_statement, invested_summary and invested_totals are measured again on a journal twice as
// long (800,000 ledger rows; 40,000 movements over 6 years of prices), and their growth is set
// beside their floors'.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>

#include "fixture.h"
#include "fixture_futures.h"
#include "ratio.h"
#include "repo/reports.h"
#include "repo/reports_invested.h"
#include "repo/reports_walk.h"

namespace {

using trevla::Db;
namespace sql = trevla::sql;
namespace bench = trevla::bench;

// Reads one column in its stored type: an integer as a number, a text as its bytes.
int64_t touch(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_INTEGER) return sqlite3_column_int64(st, col);
  const unsigned char* text = sqlite3_column_text(st, col);
  return text ? text[0] + sqlite3_column_bytes(st, col) : 0;
}

// Steps through every row of `query`, reading each column the way the reports read it.
int64_t bare_scan(Db& db, const char* query, std::optional<int64_t> bind1 = std::nullopt) {
  auto g = db.lock();
  sql::Stmt st(g.handle(), query);
  if (bind1) st.bind(1, *bind1);
  int64_t touched = 0;
  const int cols = st.column_count();
  while (st.step()) {
    for (int c = 0; c < cols; ++c) touched += touch(st.raw(), c);
  }
  return touched;
}

constexpr int64_t kWalkRows = 100'000;

// An asset of its own with `rows` ledger rows: buys, fees, sales and deposits, often several in
// one millisecond.
int64_t add_walk_asset(bench::Journal& j, int64_t rows) {
  static constexpr const char* kTypes[] = {"SPOT_BUY_IN", "FEE", "SPOT_SELL_OUT", "TRANSFER_IN", "TRANSFER_OUT"};
  std::mt19937_64 rng(23);
  auto g = j.db().lock();
  sql::Transaction tx(g);
  sql::exec(g.handle(), "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) "
                        "VALUES ('bench-walk', 'WALK', 'Walk', 'CRYPTO', 8, 1)");
  const int64_t asset = sql::last_insert_id(g.handle());
  sql::Stmt st(g.handle(),
               "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
               "VALUES (?1, ?2, NULL, ?3, ?4, 'spot_trades', ?5)");
  int64_t t = bench::kLedgerStart;
  for (int64_t i = 0; i < rows; ++i) {
    if (rng() % 3 != 0) t += static_cast<int64_t>(rng() % 600'000) + 1;
    const int k = static_cast<int>(rng() % 5);
    const bool out = k == 1 || k == 2 || k == 4;
    const int64_t units = static_cast<int64_t>(rng() % (out ? 60'000'000 : 100'000'000)) + 1;
    st.bind_all(t, asset, bench::decimal_text(out ? -units : units, 8), kTypes[k], i + 1).run();
  }
  tx.commit();
  return asset;
}

// `count` deposits and withdrawals of the fixture's coins over the first `days` days of prices,
// each with its ledger row.
void add_movements(bench::Journal& j, int count, int days) {
  std::mt19937_64 rng(29);
  auto g = j.db().lock();
  sql::Transaction tx(g);
  sql::Stmt t(g.handle(),
              "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id, "
              "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 1)");
  sql::Stmt l(g.handle(),
              "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
              "VALUES (?1, ?2, ?3, ?4, ?5, 'transfers', ?6)");
  for (int i = 0; i < count; ++i) {
    const bool deposit = rng() % 4 != 0;
    const int64_t at = bench::kFirstDay + static_cast<int64_t>(rng() % static_cast<uint64_t>(bench::kMillisPerDay * days));
    const int64_t asset = j.assets[rng() % j.assets.size()];
    const int64_t venue = j.venues[rng() % j.venues.size()];
    const std::string amount = bench::decimal_text(static_cast<int64_t>(rng() % 1'000'000'000) + 1, 8);
    t.bind(1, fmt::format("bench-move-{}", i)).bind(2, deposit ? "DEPOSIT" : "WITHDRAWAL").bind(3, at).bind(4, asset)
        .bind(5, amount);
    if (deposit) {
      t.bind_null(6).bind(7, venue);
    } else {
      t.bind(6, venue).bind_null(7);
    }
    t.run();
    l.bind_all(at, asset, venue, deposit ? amount : "-" + amount, deposit ? "TRANSFER_IN" : "TRANSFER_OUT",
               sql::last_insert_id(g.handle()))
        .run();
  }
  tx.commit();
}

using Measured = std::optional<bench::Measured>;

Measured statement(bench::RatioRun& run, Db& db, int64_t ledger_rows, const std::string& suffix) {
  // The window opens halfway through the ledger: half the rows are summed into openings.
  const int64_t middle = bench::kLedgerStart + ledger_rows / 2 * 300'000;
  return run.compare(
      "period_statement / bare scan" + suffix,
      [&] { benchmark::DoNotOptimize(trevla::period_statement(db, {middle, std::nullopt})); },
      [&] {
        benchmark::DoNotOptimize(
            bare_scan(db, "SELECT asset_id, delta FROM ledger_entries WHERE occurred_at < ?1", middle) +
            bare_scan(db, "SELECT asset_id, entry_type, delta FROM ledger_entries WHERE occurred_at >= ?1", middle));
      });
}

// The movements in table order, one probe of the price index per movement and the holdings'
// rows: one pass over each.
int64_t invested_floor(Db& db) {
  auto g = db.lock();
  sql::Stmt moves(g.handle(),
                  "SELECT id, kind, occurred_at, asset_id, amount, cost_basis_price, cost_basis_asset_id "
                  "FROM transfers");
  auto probe = sql::Stmt::cached(g,
                                 "SELECT price, quote_asset_id FROM price_points WHERE asset_id = ?1 "
                                 "AND quote_asset_id = 1 AND ts >= ?2 AND ts <= ?3");
  int64_t touched = 0;
  while (moves.step()) {
    for (int c = 0; c < 7; ++c) touched += touch(moves.raw(), c);
    const int64_t at = moves.int64(2);
    probe.reset().bind_all(moves.int64(3), at - bench::kMillisPerDay, at + bench::kMillisPerDay);
    while (probe.step()) touched += touch(probe.raw(), 0) + touch(probe.raw(), 1);
  }
  sql::Stmt ledger(g.handle(), "SELECT asset_id, delta FROM ledger_entries");
  while (ledger.step()) touched += touch(ledger.raw(), 0) + touch(ledger.raw(), 1);
  return touched;
}

struct Invested {
  Measured summary, totals;
};

// `movements` over `days` days of daily prices of 200 coins.
Invested invested(bench::RatioRun& run, int movements, int days, int64_t ledger_rows, const std::string& suffix) {
  Invested out;
  const std::string summary = "invested_summary / bare scan" + suffix, totals = "invested_totals / bare scan" + suffix;
  if (!run.wanted(summary) && !run.wanted(totals)) return out;
  auto j = bench::make_journal(200, 10);
  bench::fill_ledger(j, ledger_rows);
  bench::fill_daily_prices(j, days);
  add_movements(j, movements, days - 5);
  Db& db = j.db();
  std::printf("%d movements, %d price points\n", movements, 200 * days);
  out.summary = run.compare(
      summary, [&] { benchmark::DoNotOptimize(trevla::compute_invested_summary(db, 1)); },
      [&] { benchmark::DoNotOptimize(invested_floor(db)); });
  out.totals = run.compare(
      totals, [&] { benchmark::DoNotOptimize(trevla::compute_invested_totals(db, 1)); },
      [&] { benchmark::DoNotOptimize(invested_floor(db)); });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bench::RatioRun run(argc, argv);

  Measured statement_one;
  {
    auto j = bench::make_journal(200, 10);
    bench::fill_ledger(j, 400'000);
    Db& db = j.db();
    std::printf("400000 ledger rows\n");
    run.compare(
        "fee_report / bare scan", [&] { benchmark::DoNotOptimize(trevla::fee_report(db, {})); },
        [&] {
          benchmark::DoNotOptimize(bare_scan(
              db, "SELECT asset_id, ref_table, exchange_id, delta FROM ledger_entries WHERE entry_type = 'FEE'"));
        });
    statement_one = statement(run, db, 400'000, "");

    const int64_t walk_asset = add_walk_asset(j, kWalkRows);
    const char* walk_rows =
        "SELECT occurred_at, delta, entry_type FROM ledger_entries WHERE asset_id = ?1 ORDER BY occurred_at, id";
    run.compare(
        "asset_peaks / bare scan", [&] { benchmark::DoNotOptimize(trevla::asset_history_walk(db, walk_asset)); },
        [&] { benchmark::DoNotOptimize(bare_scan(db, walk_rows, walk_asset)); });
    run.compare(
        "asset_insights / bare scan", [&] { benchmark::DoNotOptimize(trevla::asset_insights(db, walk_asset)); },
        [&] { benchmark::DoNotOptimize(bare_scan(db, walk_rows, walk_asset)); });

    if (run.wanted("funding_report / bare scan")) {
      const auto f = bench::fill_futures(j, 5'000, 50'000, 100'000);
      std::printf("%lld funding cashflows\n", static_cast<long long>(f.cashflows));
      run.compare(
          "funding_report / bare scan", [&] { benchmark::DoNotOptimize(trevla::funding_report(db, {})); },
          [&] {
            benchmark::DoNotOptimize(bare_scan(
                db, "SELECT position_id, asset_id, amount FROM futures_cashflows WHERE kind = 'FUNDING'"));
          });
    }
  }

  if (run.wanted("period_statement / bare scan (2x)")) {
    auto j = bench::make_journal(200, 10);
    bench::fill_ledger(j, 800'000);
    std::printf("2x: 800000 ledger rows\n");
    run.growth("period_statement", statement_one, statement(run, j.db(), 800'000, " (2x)"));
  }

  const Invested one = invested(run, 20'000, 1095, 400'000, "");
  const Invested two = invested(run, 40'000, 2190, 800'000, " (2x)");
  run.growth("invested_summary", one.summary, two.summary);
  run.growth("invested_totals", one.totals, two.totals);
  return run.finish();
}
