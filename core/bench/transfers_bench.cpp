// Movements on a journal of 20,000 transfers (fixture_transfers.h: 8,000 withdrawal-deposit
// pairs, arrivals with and without a cost basis) and a probe pair of 20,000 trades with 2,000
// arrivals, each figure beside the least the same work costs with raw statements, measured
// alternately (ratio.h):
//   - the 20,000 movements through insert_transfer in one transaction beside raw inserts of the
//     same rows, ledger rows and price points through one prepared statement each;
//   - list_transfers, first page and the page at offset 19,000, beside a plain select of the rows
//     each reads with their names, newest first by the time index, limit and offset (the listing
//     finds a late page on the index alone, so it may beat that select);
//   - proposed_transfer_pairs over the 8,000 unlinked pairs beside a bare scan of the unlinked
//     withdrawals and deposits;
//   - uncovered_arrivals on the probe pair beside a bare scan of its trades and its coin's
//     movements;
//   - link_proposed_transfers (one commit per link) linking the last 1,000 of the pairs beside one
//     bare committed insert per link, also reported per link;
//   - linked_transfers over the 8,000 links beside a bare scan of the links with their two
//     movements.
// Each read is timed as the command (through the dispatcher, the answer built as JSON) and as the
// read operation alone, beside the same floor. Writes are undone untimed after each call, so every
// call meets the same journal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_state.h"
#include "dispatcher.h"
#include "fixture.h"
#include "fixture_transfers.h"
#include "platform/headless_platform.h"
#include "ratio.h"
#include "scan.h"
#include "repo/links.h"
#include "repo/transfers.h"

namespace {

using trevla::json;

using trevla::bench::touch_rows;

constexpr const char* kTransferColumns =
    "id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id, fee_amount, fee_asset_id, "
    "cost_basis_price, cost_basis_asset_id, note, created_at, updated_at, external_id, recorded_by, cost_basis_by";

// The movements' rows with the names the listing shows (the coin, the two venues, the fee's and
// the cost basis's assets), as a plain select reads them.
constexpr const char* kNamedRows =
    "SELECT t.*, a.symbol, ef.name, et.name, af.symbol, ac.symbol FROM transfers t "
    "JOIN assets a ON a.id = t.asset_id LEFT JOIN exchanges ef ON ef.id = t.from_exchange_id "
    "LEFT JOIN exchanges et ON et.id = t.to_exchange_id LEFT JOIN assets af ON af.id = t.fee_asset_id "
    "LEFT JOIN assets ac ON ac.id = t.cost_basis_asset_id ";

// One stored movement with the ledger rows and price point it made, as read back.
struct StoredRow {
  int64_t id, occurred_at, asset_id;
  std::string uuid, kind, amount, fee_amount;
  std::optional<int64_t> from, to, fee_asset, basis_asset;
  std::optional<std::string> basis_price, note, external_id, recorded_by, basis_by;
  int64_t created_at, updated_at;
};
struct StoredLedger {
  int64_t occurred_at, asset_id;
  std::optional<int64_t> exchange_id;
  std::string delta, entry_type;
  int64_t ref_id;
};
struct Stored {
  std::vector<StoredRow> rows;
  std::vector<std::vector<StoredLedger>> ledger;  // per row, in the order written
};

Stored read_back(trevla::Db& db) {
  Stored s;
  auto g = db.lock();
  trevla::sql::Stmt rows(g.handle(), fmt::format("SELECT {} FROM transfers ORDER BY id", kTransferColumns));
  std::unordered_map<int64_t, size_t> index;
  while (rows.step()) {
    StoredRow r{rows.int64(0),        rows.int64(3),       rows.int64(4),        rows.text(1),         rows.text(2),
                rows.text(5),         rows.text(8),        rows.opt_int64(6),    rows.opt_int64(7),    rows.opt_int64(9),
                rows.opt_int64(11),   rows.opt_text(10),   rows.opt_text(12),    rows.opt_text(15),    rows.opt_text(16),
                rows.opt_text(17),    rows.int64(13),      rows.int64(14)};
    index[r.id] = s.rows.size();
    s.rows.push_back(std::move(r));
  }
  s.ledger.resize(s.rows.size());
  trevla::sql::Stmt ledger(g.handle(),
                           "SELECT occurred_at, asset_id, exchange_id, delta, entry_type, ref_id FROM ledger_entries "
                           "WHERE ref_table = 'transfers' ORDER BY id");
  while (ledger.step()) {
    StoredLedger l{ledger.int64(0), ledger.int64(1), ledger.opt_int64(2), ledger.text(3), ledger.text(4),
                   ledger.int64(5)};
    s.ledger[index.at(l.ref_id)].push_back(std::move(l));
  }
  return s;
}

// Every movement with its ledger rows and its price point: what one transaction of writes left.
void remove_movements(trevla::Db& db) {
  auto g = db.lock();
  trevla::sql::Transaction tx(g);
  trevla::sql::exec(g.handle(),
                    "DELETE FROM ledger_entries WHERE ref_table = 'transfers';"
                    "DELETE FROM price_points WHERE source = 'derived';"
                    "DELETE FROM transfers;");
  tx.commit();
}

// Raw inserts of what the writer wrote, row by row in its order, in one transaction: one prepared
// statement per table, or (`prepare_each`) each statement prepared anew for every row.
void raw_inserts(trevla::Db& db, const Stored& stored, bool prepare_each) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  trevla::sql::Transaction tx(g);
  const std::string row_sql = fmt::format(
      "INSERT INTO transfers ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
      "?18)",
      kTransferColumns);
  constexpr const char* kLedger =
      "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'transfers', ?6)";
  constexpr const char* kPoint =
      "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source, quoted_in) "
      "VALUES (?1, ?2, ?3, ?4, 'derived', NULL) ON CONFLICT (asset_id, quote_asset_id, ts, source) "
      "DO UPDATE SET price = excluded.price, quoted_in = excluded.quoted_in";
  std::optional<trevla::sql::Stmt> row, ledger, point;
  const auto statement = [&](std::optional<trevla::sql::Stmt>& st, std::string_view sql) -> trevla::sql::Stmt& {
    if (prepare_each || !st) st.emplace(h, sql);
    return *st;
  };
  for (size_t i = 0; i < stored.rows.size(); ++i) {
    const auto& r = stored.rows[i];
    statement(row, row_sql)
        .bind_all(r.id, r.uuid, r.kind, r.occurred_at, r.asset_id, r.amount, r.from, r.to, r.fee_amount, r.fee_asset,
                  r.basis_price, r.basis_asset, r.note, r.created_at, r.updated_at, r.external_id, r.recorded_by,
                  r.basis_by)
        .run();
    for (const auto& l : stored.ledger[i]) {
      statement(ledger, kLedger)
          .bind_all(l.occurred_at, l.asset_id, l.exchange_id, l.delta, l.entry_type, l.ref_id)
          .run();
    }
    if (r.basis_price && r.basis_asset && *r.basis_asset != r.asset_id) {
      statement(point, kPoint).bind_all(r.asset_id, *r.basis_asset, r.occurred_at, *r.basis_price).run();
    }
  }
  tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto j = trevla::bench::make_journal(200, 10);
  auto f = trevla::bench::plan_transfers(j);
  trevla::Db& db = j.db();

  // ---- writing: insert_transfer beside raw inserts of what it wrote
  if (run.wanted("insert_transfer")) {
    trevla::bench::write_transfers(j, f.movements);
    const Stored stored = read_back(db);
    remove_movements(db);
    size_t ledger_rows = 0, points = 0;
    for (size_t i = 0; i < stored.rows.size(); ++i) {
      ledger_rows += stored.ledger[i].size();
      const auto& r = stored.rows[i];
      points += r.basis_price && r.basis_asset && *r.basis_asset != r.asset_id;
    }
    std::printf("%zu movements write %zu ledger rows and %zu price points\n", stored.rows.size(), ledger_rows, points);
    run.compare(
        "insert_transfer x 20,000 in one transaction / raw inserts of the same rows, ledger rows and price points",
        {[&] { benchmark::DoNotOptimize(trevla::bench::write_transfers(j, f.movements)); },
         [&] { remove_movements(db); }},
        {[&] { raw_inserts(db, stored, false); }, [&] { remove_movements(db); }});
    // How much of that is the statements prepared anew for every row (insert_transfer and the
    // ledger and price writers it calls take a bare connection, with no statement cache to reach).
    run.compare("raw inserts preparing each statement per row / raw inserts (the share of preparing)",
                {[&] { raw_inserts(db, stored, true); }, [&] { remove_movements(db); }},
                {[&] { raw_inserts(db, stored, false); }, [&] { remove_movements(db); }});
  }

  // ---- the journal the reads meet
  trevla::bench::write_transfers(j, f.movements);
  trevla::bench::write_probe_trades(j, f);
  {
    auto g = db.lock();
    std::printf("%lld movements, %lld spot trades, %lld ledger rows, %lld price points\n",
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "SELECT COUNT(*) FROM transfers")),
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "SELECT COUNT(*) FROM spot_trades")),
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "SELECT COUNT(*) FROM ledger_entries")),
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "SELECT COUNT(*) FROM price_points")));
  }

  trevla::AppState state;
  state.open(j.open);
  trevla::HeadlessPlatform platform;
  trevla::Dispatcher dispatcher(state, platform);
  auto command = [&](std::string_view name, const json& args) {
    trevla::Reply r = dispatcher.call(name, args);
    if (!r.ok) throw std::runtime_error(std::string(name) + ": " + r.dump());
    return std::move(r.value);
  };

  // Each read is timed twice beside its floor: as the command the page sends (through the
  // dispatcher, its answer built as JSON) and as the read operation alone (the records as the
  // query layer hands them to the command).
  const auto compare_both = [&](const std::string& what, const std::string& floor_name,
                                const trevla::bench::Side& as_command, const trevla::bench::Side& as_operation,
                                const trevla::bench::Side& floor) {
    run.compare(what + ", command / " + floor_name, as_command, floor);
    run.compare(what + ", operation / " + floor_name, as_operation, floor);
  };

  // ---- listing
  for (const int64_t offset : {int64_t{0}, int64_t{19'000}}) {
    const std::string what = offset == 0 ? "list_transfers first page" : "list_transfers at offset 19,000";
    const std::string floor_name = offset == 0 ? "plain select of its 200 rows with their names"
                                               : "plain select of the 19,200 rows with their names";
    const json args = offset == 0 ? json::object() : json{{"offset", offset}};
    trevla::TransferQuery query;
    query.offset = offset;
    compare_both(
        what, floor_name,
        [&] {
          const auto list = command("list_transfers", args);
          if (list.size() != 200) throw std::runtime_error("list_transfers did not answer 200 rows");
          benchmark::DoNotOptimize(list);
        },
        [&] {
          const auto list = trevla::list_transfers(db, query);
          if (list.size() != 200) throw std::runtime_error("list_transfers did not answer 200 rows");
          benchmark::DoNotOptimize(list);
        },
        [&] {
          auto g = db.lock();
          trevla::sql::Stmt st(g.handle(), std::string(kNamedRows) + "ORDER BY t.occurred_at DESC LIMIT 200 OFFSET ?1");
          st.bind(1, offset);
          benchmark::DoNotOptimize(touch_rows(st));
        });
  }

  // ---- proposals
  const auto bare_unlinked = [&] {
    auto g = db.lock();
    for (const char* half : {"WITHDRAWAL", "DEPOSIT"}) {
      const bool out = half[0] == 'W';
      trevla::sql::Stmt st(g.handle(),
                           fmt::format("SELECT id, asset_id, occurred_at, amount, {0} FROM transfers WHERE kind = ?1 "
                                       "AND id NOT IN (SELECT {1} FROM transfer_links)",
                                       out ? "from_exchange_id" : "to_exchange_id",
                                       out ? "withdrawal_id" : "deposit_id"));
      st.bind(1, half);
      benchmark::DoNotOptimize(touch_rows(st));
    }
  };
  compare_both(
      "proposed_transfer_pairs over 8,000 unlinked pairs", "bare scan of the unlinked withdrawals and deposits",
      [&] {
        const auto list = command("proposed_transfer_pairs", json::object());
        if (static_cast<int>(list.size()) != f.pairs) {
          throw std::runtime_error(fmt::format("{} proposals, not {}", list.size(), f.pairs));
        }
        benchmark::DoNotOptimize(list);
      },
      [&] {
        const auto list = trevla::propose_transfer_pairs(db);
        if (static_cast<int>(list.size()) != f.pairs) throw std::runtime_error("fewer proposals");
        benchmark::DoNotOptimize(list);
      },
      bare_unlinked);

  // ---- uncovered arrivals
  {
    const json args = {{"assetId", f.probe_coin}, {"quoteAssetId", f.usd}};
    const auto rows = command("uncovered_arrivals", args);
    std::printf("uncovered_arrivals of the probe pair: %zu rows\n", rows.size());
    compare_both(
        "uncovered_arrivals on 20,000 trades and 2,000 arrivals", "bare scan of those trades and arrivals",
        [&] { benchmark::DoNotOptimize(command("uncovered_arrivals", args)); },
        [&] { benchmark::DoNotOptimize(trevla::uncovered_arrivals(db, f.probe_coin, f.usd)); },
        [&] {
          auto g = db.lock();
          trevla::sql::Stmt trades(g.handle(),
                                   "SELECT t.side, t.quantity, t.gross_amount, t.executed_at, t.id FROM spot_trades t "
                                   "JOIN trading_pairs p ON p.id = t.pair_id "
                                   "WHERE p.base_asset_id = ?1 AND p.quote_asset_id = ?2");
          trades.bind_all(f.probe_coin, f.usd);
          benchmark::DoNotOptimize(touch_rows(trades));
          trevla::sql::Stmt arrivals(g.handle(),
                                     "SELECT id, kind, occurred_at, amount, cost_basis_price, cost_basis_asset_id, "
                                     "to_exchange_id, recorded_by FROM transfers WHERE asset_id = ?1");
          arrivals.bind(1, f.probe_coin);
          benchmark::DoNotOptimize(touch_rows(arrivals));
        });
  }

  // ---- links
  std::vector<std::pair<int64_t, int64_t>> proposed;
  for (const auto& p : command("proposed_transfer_pairs", json::object())) {
    proposed.emplace_back(p["withdrawal_id"].get<int64_t>(), p["deposit_id"].get<int64_t>());
  }
  if (run.wanted("link_proposed_transfers")) {
    // Every link is a commit of its own, on both sides, so the last kLinked pairs are left to be
    // linked by each call and the rest are linked beforehand; every call removes its links again.
    constexpr size_t kLinked = 1'000;
    const size_t ready = proposed.size() - kLinked;
    int64_t last_ready = 0;
    {
      auto g = db.lock();
      trevla::sql::Transaction tx(g);
      trevla::sql::Stmt st(g.handle(),
                           "INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (?1, ?2, 1)");
      for (size_t i = 0; i < ready; ++i) st.bind_all(proposed[i].first, proposed[i].second).run();
      last_ready = trevla::sql::last_insert_id(g.handle());
      tx.commit();
    }
    const auto unlink_new = [&] {
      auto g = db.lock();
      trevla::sql::Stmt(g.handle(), "DELETE FROM transfer_links WHERE id > ?1").bind(1, last_ready).run();
    };
    // The figure's own calls are timed here too, to report them per link.
    std::vector<double> per_link;
    run.compare(
        "link_proposed_transfers, 1,000 links of one commit each / 1,000 bare committed link inserts",
        {[&] {
           const auto start = std::chrono::steady_clock::now();
           if (command("link_proposed_transfers", json::object()).get<int64_t>() != static_cast<int64_t>(kLinked)) {
             throw std::runtime_error("link_proposed_transfers linked another number of pairs");
           }
           per_link.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                              static_cast<double>(kLinked));
         },
         unlink_new},
        {[&] {
           for (size_t i = ready; i < proposed.size(); ++i) {
             auto g = db.lock();
             trevla::sql::Transaction tx(g);
             auto st = trevla::sql::Stmt::cached(
                 g, "INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (?1, ?2, 1)");
             st.bind_all(proposed[i].first, proposed[i].second).run();
             tx.commit();
           }
         },
         unlink_new});
    const auto spread = trevla::bench::spread_of(per_link);
    std::printf("  link_proposed_transfers per link: median %s (min %s, max %s) over %zu calls\n",
                trevla::bench::duration_text(spread.median).c_str(), trevla::bench::duration_text(spread.min).c_str(),
                trevla::bench::duration_text(spread.max).c_str(), per_link.size());
    std::fflush(stdout);
  }

  if (!run.wanted("linked_transfers")) {
    state.close();
    return run.finish();
  }
  command("link_proposed_transfers", json::object());
  {
    auto g = db.lock();
    if (trevla::sql::query_int64(g.handle(), "SELECT COUNT(*) FROM transfer_links") != f.pairs) {
      throw std::runtime_error("the proposals were not all linked");
    }
  }
  compare_both(
      "linked_transfers over 8,000 links", "bare scan of the links with their two movements",
      [&] {
        const auto list = command("linked_transfers", json::object());
        if (static_cast<int>(list.size()) != f.pairs) throw std::runtime_error("linked_transfers lost links");
        benchmark::DoNotOptimize(list);
      },
      [&] {
        const auto list = trevla::linked_transfers(db);
        if (static_cast<int>(list.size()) != f.pairs) throw std::runtime_error("linked_transfers lost links");
        benchmark::DoNotOptimize(list);
      },
      [&] {
        auto g = db.lock();
        trevla::sql::Stmt st(g.handle(),
                             "SELECT l.id, w.id, d.id, w.asset_id, w.occurred_at, d.occurred_at, w.amount, d.amount, "
                             "w.from_exchange_id, d.to_exchange_id FROM transfer_links l "
                             "JOIN transfers w ON w.id = l.withdrawal_id JOIN transfers d ON d.id = l.deposit_id");
        benchmark::DoNotOptimize(touch_rows(st));
      });
  state.close();
  return run.finish();
}
