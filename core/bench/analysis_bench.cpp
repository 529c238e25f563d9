// The analysis on a journal of 100,000 spot trades over 200 pairs with 50,000 links, 20,000
// transfers (5,000 with a cost basis) and 5,000 closed positions (fixture_analysis.h), each
// figure beside a bare scan of the rows it reads, measured alternately (ratio.h). The Report's
// reads (matched_realized, consolidated_pnl) are measured again on a journal twice that size, and
// their growth is set beside their floors'.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "fixture_analysis.h"
#include "ratio.h"
#include "repo/analysis_cycles.h"
#include "repo/analysis_links.h"
#include "repo/analysis_replay.h"
#include "repo/analysis_reports.h"
#include "db/fifo_links.h"
#include "db/sql.h"

namespace {

// Steps every row of each statement, touching each column once.
int64_t scan(trevla::Db& db, const std::vector<std::string>& statements) {
  // Takes the lock itself and keeps it for all the statements together, so callers pass db without
  // holding a guard.
  auto g = db.lock();
  int64_t sink = 0;
  for (const auto& text : statements) {
    trevla::sql::Stmt st(g.handle(), text);
    sqlite3_stmt* raw = st.raw();
    const int columns = st.column_count();
    while (st.step()) {
      for (int c = 0; c < columns; ++c) {
        // The type is asked first because SQLite leaves it undefined once a value has been
        // converted. Text adds its byte length, so decimal amounts are not parsed here; other
        // values are read as integers, and NULL adds 0.
        sink += sqlite3_column_type(raw, c) == SQLITE_TEXT ? sqlite3_column_bytes(raw, c) : sqlite3_column_int64(raw, c);
      }
    }
  }
  return sink;
}

// Stops after its joins, with no WHERE or ORDER BY, because main appends either one through the
// alias t.
const std::string kTrades =
    "SELECT t.id, t.pair_id, t.side, t.executed_at, t.quantity, t.price, t.gross_amount, t.fee_amount, "
    "t.fee_asset_id, t.fee_value, p.base_asset_id, p.quote_asset_id, b.symbol, q.symbol FROM spot_trades t "
    "JOIN trading_pairs p ON p.id = t.pair_id JOIN assets b ON b.id = p.base_asset_id "
    "JOIN assets q ON q.id = p.quote_asset_id";
// Keeps the rows with both basis columns set. fill_analysis sets the two together on every fourth
// transfer, so 20,000 transfers give 5,000 rows here.
const std::string kArrivals =
    "SELECT t.asset_id, t.cost_basis_asset_id, t.amount, t.cost_basis_price, t.occurred_at, t.id FROM transfers t "
    "WHERE t.cost_basis_price IS NOT NULL AND t.cost_basis_asset_id IS NOT NULL";
const std::string kLinks = "SELECT id, buy_trade_id, sell_trade_id, matched_qty FROM trade_links";
// The pair comes from the buy's side alone. The disposal_rows floor appends joins on
// p.base_asset_id and s.exchange_id, so these aliases and the open end have to stay.
const std::string kLinkedTrades =
    "SELECT l.id, l.matched_qty, b.executed_at, b.quantity, b.price, b.fee_amount, b.fee_asset_id, b.fee_value, "
    "s.executed_at, s.quantity, s.price, s.fee_amount, s.fee_asset_id, s.fee_value, p.quote_asset_id "
    "FROM trade_links l JOIN spot_trades b ON b.id = l.buy_trade_id JOIN spot_trades s ON s.id = l.sell_trade_id "
    "JOIN trading_pairs p ON p.id = b.pair_id";
// fill_analysis writes its positions as CLOSED, so on this journal the filter drops none of them.
const std::string kPositions =
    "SELECT settle_asset_id, realized_pnl, fees_total, funding_total, closed_at FROM futures_positions "
    "WHERE status <> 'OPEN'";

using Measured = std::optional<trevla::bench::Measured>;

// The reads the Report sends on every open, on one journal; `suffix` marks the run's scale.
struct ReportReads {
  Measured matched, consolidated;
};

// Both scales run the same calls against the same floors; only the journal and the suffix differ,
// which is what makes their growth comparable.
ReportReads report_reads(trevla::bench::RatioRun& run, trevla::Db& db, const std::string& suffix) {
  ReportReads r;
  r.matched = run.compare(
      "matched_realized / bare scan" + suffix, [&] { benchmark::DoNotOptimize(trevla::matched_realized(db, {})); },
      [&] { benchmark::DoNotOptimize(scan(db, {kLinkedTrades, kTrades, kLinks})); });
  r.consolidated = run.compare(
      "consolidated_pnl / bare scan" + suffix, [&] { benchmark::DoNotOptimize(trevla::consolidated_pnl(db, {})); },
      [&] { benchmark::DoNotOptimize(scan(db, {kTrades, kArrivals, kPositions})); });
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  // Lives outside the block because the growth lines at the end still need it after the first
  // journal is gone.
  ReportReads one;
  {
    // The block ends this journal's life before the larger one is built. Journal declares dir
    // ahead of open, so open is destroyed first and the folder is removed after it.
    auto j = trevla::bench::make_journal(200, 10);
    trevla::bench::fill_analysis(j);
    trevla::Db& db = j.db();

    run.compare(
        "average_prices / bare scan", [&] { benchmark::DoNotOptimize(trevla::average_cost_rows(db)); },
        [&] { benchmark::DoNotOptimize(scan(db, {kTrades, kArrivals})); });
    run.compare(
        "unrealized_pnl / bare scan", [&] { benchmark::DoNotOptimize(trevla::unrealized_pnl(db)); },
        [&] { benchmark::DoNotOptimize(scan(db, {kTrades, kArrivals})); });
    // The floor sorts by pair, time and id, so it pays for an ordering as well as for the rows;
    // the id settles equal times.
    run.compare(
        "fifo_plan (every pair) / bare scan", [&] { benchmark::DoNotOptimize(trevla::fifo_proposals(db, std::nullopt)); },
        [&] { benchmark::DoNotOptimize(scan(db, {kTrades + " ORDER BY t.pair_id, t.executed_at, t.id", kLinks})); });
    one = report_reads(run, db, "");
    run.compare(
        "outcome_report / bare scan", [&] { benchmark::DoNotOptimize(trevla::outcome_report(db, {})); },
        [&] { benchmark::DoNotOptimize(scan(db, {kLinkedTrades, kPositions})); });
    run.compare(
        "disposal_rows / bare scan",
        [&] {
          // disposal_rows is given a raw handle, not db, so this side takes the lock within the
          // measured call, just as scan does on the other side.
          auto g = db.lock();
          benchmark::DoNotOptimize(trevla::disposal_rows(g.handle(), {}));
        },
        [&] {
          benchmark::DoNotOptimize(scan(
              db, {kLinkedTrades + " JOIN assets a ON a.id = p.base_asset_id LEFT JOIN exchanges e ON e.id = s.exchange_id"}));
        });
    run.compare(
        "measure_cycles / bare scan",
        [&] { benchmark::DoNotOptimize(trevla::measure_cycles_report(db, std::nullopt, trevla::Decimal::from_int(2), {})); },
        [&] { benchmark::DoNotOptimize(scan(db, {kTrades + " ORDER BY t.executed_at, t.id"})); });
    std::vector<int64_t> hundred;
    std::string listed;
    // Multiples of 997 spread the ids from 997 to 99,700, inside the 100,000 trades. The fixture
    // writes each buy just before its sale, so with ids counted from 1 the odd multiples are buys
    // and the even ones sales, 50 of each.
    for (int64_t id = 1; id <= 100; ++id) {
      hundred.push_back(id * 997);
      // scan binds no parameters, so its statements need the ids spelled out as text.
      listed += (listed.empty() ? "" : ", ") + std::to_string(id * 997);
    }
    run.compare(
        "trades_coverage of 100 ids / bare scan", [&] { benchmark::DoNotOptimize(trevla::trades_coverage(db, hundred)); },
        [&] {
          // The second statement fetches the trade at the other end of each link. For listed buy
          // 997 the CASE picks its sale, 998; for listed sale 1994 it falls to ELSE and picks the
          // buy, 1993.
          benchmark::DoNotOptimize(scan(
              db, {kTrades + " WHERE t.id IN (" + listed + ")",
                   "SELECT l.id, l.matched_qty, c.id, c.side, c.executed_at, c.quantity, c.price, c.fee_amount, "
                   "c.fee_asset_id, c.fee_value FROM trade_links l JOIN spot_trades c ON c.id = CASE WHEN l.buy_trade_id "
                   "IN (" + listed + ") THEN l.sell_trade_id ELSE l.buy_trade_id END WHERE l.buy_trade_id IN (" +
                       listed + ") OR l.sell_trade_id IN (" + listed + ")"}));
        });
    // Every trade of the journal listed twice, as a caller may list them: the list grows past what a
    // set lookup per statement keeps linear. Beside a scan of every trade and every link with both its
    // trades.
    std::vector<int64_t> every;
    {
      // The guard ends with this block, before compare runs calls that are handed db and scans
      // that lock it.
      auto g = db.lock();
      trevla::sql::Stmt st(g.handle(), "SELECT id FROM spot_trades ORDER BY id");
      while (st.step()) every.push_back(st.int64(0));
    }
    // A vector's own range may not be inserted into itself, since growth can invalidate the
    // iterators, so the ids are copied first. The list then holds 200,000 entries for 100,000
    // trades.
    const std::vector<int64_t> once = every;
    every.insert(every.end(), once.begin(), once.end());
    run.compare(
        fmt::format("trades_coverage of {} ids (every trade twice) / bare scan", every.size()),
        [&] { benchmark::DoNotOptimize(trevla::trades_coverage(db, every)); },
        [&] { benchmark::DoNotOptimize(scan(db, {kTrades, kLinkedTrades})); });
    // apply_fifo for every pair: the plan worked out and written in one transaction, beside raw inserts
    // of as many links in one transaction. The journal's links are put back untimed after each call.
    {
      auto g = db.lock();
      // A temporary table is visible only to the connection that made it, so restore relies on
      // lock() handing out that same connection.
      trevla::sql::exec(g.handle(), "CREATE TEMP TABLE saved_links AS SELECT * FROM trade_links");
    }
    // Clears the whole table, so it undoes the links of either side alike, and puts the saved rows
    // back with their own ids. SELECT * depends on both tables having the same column order.
    const auto restore = [&] {
      auto g = db.lock();
      trevla::sql::Transaction tx(g);
      trevla::sql::exec(g.handle(), "DELETE FROM trade_links");
      trevla::sql::exec(g.handle(), "INSERT INTO trade_links SELECT * FROM saved_links");
      tx.commit();
    };
    // Counted while the journal's own links are in place. restore brings that state back after
    // each call, so every apply_fifo run starts from the links this count was made with.
    const size_t planned = trevla::fifo_proposals(db, std::nullopt).size();
    std::vector<std::pair<int64_t, int64_t>> fresh;  // buy/sell couples with no link yet
    {
      auto g = db.lock();
      // Each of the 200 pairs has 250 buys and 250 sales, so 62,500 couples, of which the fixture
      // links 250. That leaves far more couples than the fixture has trades, and LIMIT stops at
      // the planned count so that both sides write a like number of rows.
      trevla::sql::Stmt st(g.handle(),
                           "SELECT b.id, s.id FROM spot_trades b JOIN spot_trades s ON s.pair_id = b.pair_id "
                           "AND s.side = 'SELL' WHERE b.side = 'BUY' AND NOT EXISTS (SELECT 1 FROM trade_links l "
                           "WHERE l.buy_trade_id = b.id AND l.sell_trade_id = s.id) LIMIT ?1");
      st.bind(1, static_cast<int64_t>(planned));
      while (st.step()) fresh.emplace_back(st.int64(0), st.int64(1));
    }
    run.compare(
        fmt::format("apply_fifo (every pair, {} matches) / raw inserts", planned),
        trevla::bench::Side(
            [&] {
              // fifo_proposals is given db, so it runs before this call takes the lock. The plan
              // and its conversion to matches are measured too, while the transaction covers the
              // writes alone.
              const auto plan = trevla::fifo_proposals(db, std::nullopt);
              std::vector<trevla::FifoMatch> matches;
              for (const auto& p : plan) matches.push_back({p.buy_trade_id, p.sell_trade_id, p.matched_qty});
              auto g = db.lock();
              trevla::sql::Transaction tx(g);
              benchmark::DoNotOptimize(trevla::write_fifo_matches(g.handle(), matches));
              tx.commit();
            },
            restore),
        trevla::bench::Side(
            [&] {
              auto g = db.lock();
              trevla::sql::Transaction tx(g);
              auto st = trevla::sql::Stmt::cached(
                  g, "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (?1, ?2, '1', 1)");
              // The quantity is a fixed '1' in the statement: this side measures the cost of
              // writing rows, so nothing is worked out per link.
              for (const auto& [b, s] : fresh) st.bind_all(b, s).run();
              tx.commit();
            },
            restore));
  }

  // Twice the trades, links, transfers and positions over the same pairs.
  if (run.wanted("matched_realized / bare scan (2x)") || run.wanted("consolidated_pnl / bare scan (2x)")) {
    auto j = trevla::bench::make_journal(200, 10);
    // Only the counts double. The 200 pairs stay, so each pair now holds 500 buys and 500 sales.
    trevla::bench::fill_analysis(j, 200'000, 40'000, 10'000);
    std::printf("2x: 200000 trades, 100000 links, 40000 transfers, 10000 positions\n");
    // The suffix must complete exactly the two names tested by wanted above. If one changes
    // without the other, the condition no longer stands for the cases run here.
    const ReportReads two = report_reads(run, j.db(), " (2x)");
    run.growth("matched_realized", one.matched, two.matched);
    run.growth("consolidated_pnl", one.consolidated, two.consolidated);
  }
  return run.finish();
}
