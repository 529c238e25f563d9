// Futures positions on the 400,000-row journal with 5,000 positions, 50,000 fills and 10,000
// cashflows (fixture_futures.h), each command through the dispatcher beside the least the same
// work costs with raw statements, measured alternately (ratio.h):
//   - list_positions of 1,000 rows, with and without a status, beside a bare select of the same
//     1,000 futures_positions rows;
//   - add_fill and delete_fill on a position of 50 fills (every change replays the position and
//     re-posts its ledger rows) beside reading its fills and cashflows and deleting and
//     re-inserting its ledger rows in one transaction;
//   - delete_position of that position beside reading its fills and cashflows and deleting its
//     ledger rows and the position in one transaction.
// Writes are undone untimed after each call, so every call meets the same journal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_state.h"
#include "db/futures_engine.h"
#include "dispatcher.h"
#include "fixture.h"
#include "fixture_futures.h"
#include "platform/headless_platform.h"
#include "ratio.h"
#include "scan.h"

namespace {

using trevla::json;

constexpr int64_t kRows = 400'000;

using trevla::bench::touch_rows;

// Ends in a space so that a WHERE or ORDER BY clause can follow directly.
constexpr const char* kPositionColumns =
    "SELECT id, uuid, pair_id, exchange_id, direction, margin_mode, leverage, settle_asset_id, status, opened_at, "
    "closed_at, liquidation_price, qty_opened, qty_closed, avg_entry_price, avg_exit_price, realized_pnl, "
    "fees_total, funding_total, note, fees_outside_settle FROM futures_positions ";

// What repost_floor needs to put a deleted ledger row back. The field order is that of the select
// list in read_and_clear, which fills the struct by position, so the two must change together.
// delta stays text, so no rounding through a double comes in between reading and re-inserting.
struct LedgerRow {
  int64_t occurred_at, asset_id;
  std::optional<int64_t> exchange_id;
  std::string delta, entry_type, ref_table;
  int64_t ref_id;
};

// The position's fills and cashflows read, its ledger rows read and deleted; returns the rows.
std::vector<LedgerRow> read_and_clear(sqlite3* h, int64_t position) {
  // The caller holds the database lock and an open transaction; nothing here commits. The results
  // of the two reads go to DoNotOptimize so that the compiler can't drop that work from the floor.
  trevla::sql::Stmt fills(h,
                          "SELECT id, kind, executed_at, quantity, price, fee_amount, fee_asset_id FROM futures_fills "
                          "WHERE position_id = ?1 ORDER BY executed_at, id");
  fills.bind(1, position);
  benchmark::DoNotOptimize(touch_rows(fills));
  trevla::sql::Stmt flows(h,
                          "SELECT id, kind, occurred_at, amount, asset_id, note FROM futures_cashflows "
                          "WHERE position_id = ?1 ORDER BY occurred_at, id");
  flows.bind(1, position);
  benchmark::DoNotOptimize(touch_rows(flows));
  std::vector<LedgerRow> rows;
  // The table name is formatted into the text because SQL parameters can't stand for identifiers.
  // It serves twice, as the ref_table value and as the table whose ids belong to the position.
  // Ledger rows that refer to futures_positions itself are left alone.
  for (const char* table : {"futures_fills", "futures_cashflows"}) {
    trevla::sql::Stmt st(h, fmt::format("SELECT occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                                        "ref_id FROM ledger_entries WHERE ref_table = '{0}' AND ref_id IN "
                                        "(SELECT id FROM {0} WHERE position_id = ?1)",
                                        table));
    st.bind(1, position);
    while (st.step()) {
      rows.push_back({st.int64(0), st.int64(1), st.opt_int64(2), st.text(3), st.text(4), st.text(5), st.int64(6)});
    }
    // Deletes the set just read, so the select has to run first. The subselect finds the ids
    // through position_id, so the fills and cashflows must still be there at this point.
    trevla::sql::Stmt(h, fmt::format("DELETE FROM ledger_entries WHERE ref_table = '{0}' AND ref_id IN "
                                     "(SELECT id FROM {0} WHERE position_id = ?1)",
                                     table))
        .bind(1, position)
        .run();
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto j = trevla::bench::make_journal(200, 10);
  trevla::bench::fill_ledger(j, kRows);
  const auto f = trevla::bench::fill_futures(j);
  trevla::Db& db = j.db();
  {
    // The probe's figures and rows exactly as the engine keeps them.
    auto g = db.lock();
    trevla::sql::Transaction tx(g);
    trevla::recompute_position(g.handle(), f.probe, true);
    tx.commit();
    std::printf("%lld ledger rows; %zu positions, %lld fills, %lld cashflows, %lld futures ledger rows\n",
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "SELECT COUNT(*) FROM ledger_entries")),
                f.positions.size(), static_cast<long long>(f.fills), static_cast<long long>(f.cashflows),
                static_cast<long long>(f.ledger_rows));
    // EXPLAIN QUERY PLAN describes the delete without running it, so no row is lost and ?1 can
    // stay unbound. Column 3 of its result is the readable text printed below.
    trevla::sql::Stmt plan(g.handle(),
                           "EXPLAIN QUERY PLAN DELETE FROM ledger_entries WHERE "
                           "(ref_table = 'futures_fills' AND ref_id IN (SELECT id FROM futures_fills WHERE "
                           "position_id = ?1)) OR (ref_table = 'futures_cashflows' AND ref_id IN (SELECT id FROM "
                           "futures_cashflows WHERE position_id = ?1)) OR (ref_table = 'futures_positions' AND "
                           "ref_id = ?1)");
    std::printf("the position's ledger rows are cleared by:\n");
    while (plan.step()) std::printf("  %s\n", plan.text(3).c_str());
  }

  trevla::AppState state;
  state.open(j.open);
  trevla::HeadlessPlatform platform;
  trevla::Dispatcher dispatcher(state, platform);
  auto command = [&](std::string_view name, const json& args) {
    trevla::Reply r = dispatcher.call(name, args);
    // A failed command has to stop the run, or an early return would be timed as a fast one.
    if (!r.ok) throw std::runtime_error(std::string(name) + ": " + r.dump());
    return std::move(r.value);
  };

  using Filter = std::pair<const char*, const char*>;
  // A null status means no status argument and no WHERE clause. In the second pair each side has
  // its own spelling: the column is compared with CLOSED, the command is given Closed.
  for (const auto& [label, status] : {Filter{"", nullptr}, Filter{", status Closed", "CLOSED"}}) {
    const std::string name = fmt::format("list_positions limit 1000{} / bare select of the same 1,000 rows", label);
    json args = {{"limit", 1000}};
    if (status) args["status"] = "Closed";
    run.compare(
        name,
        [&] {
          const auto list = command("list_positions", args);
          // A shorter list would make the command look cheaper than it is, so the journal must
          // hold at least 1,000 positions, and as many closed ones for the second pair.
          if (list.size() != 1000) throw std::runtime_error("list_positions did not answer 1,000 rows");
          benchmark::DoNotOptimize(list);
        },
        [&] {
          auto g = db.lock();
          trevla::sql::Stmt st(g.handle(), fmt::format("{}{}ORDER BY opened_at DESC, id DESC LIMIT 1000",
                                                       kPositionColumns, status ? "WHERE status = ?1 " : ""));
          // Without a status the text has no ?1, and SQLite refuses a bind to a parameter that
          // isn't there.
          if (status) st.bind(1, std::string(status));
          benchmark::DoNotOptimize(touch_rows(st));
        });
  }

  const json new_fill = {{"fill",
                          {{"position_id", f.probe},
                           {"kind", "Open"},
                           {"executed_at", trevla::bench::kLedgerStart + 2000 * trevla::bench::kMillisPerDay},
                           {"quantity", "0.5"},
                           {"price", "123.45"},
                           {"fee_amount", "0.01"},
                           {"fee_asset_id", f.settle_asset}}}};
  // The id of the latest fill made by add, which remove deletes. The two lambdas share it, so a
  // remove needs an add before it.
  int64_t added = 0;
  const auto add = [&] { added = command("add_fill", new_fill).get<int64_t>(); };
  const auto remove = [&] { command("delete_fill", {{"id", added}}); };
  const auto repost_floor = [&] {
    // Taken before the transaction and, as locals are destroyed in reverse, released after it has
    // ended. The floor puts back the ledger rows it removes, so it is passed to compare without an
    // undo step, unlike the commands.
    auto g = db.lock();
    trevla::sql::Transaction tx(g);
    const auto rows = read_and_clear(g.handle(), f.probe);
    trevla::sql::Stmt insert(g.handle(),
                             "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, "
                             "ref_table, ref_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& r : rows) {
      insert.bind_all(r.occurred_at, r.asset_id, r.exchange_id, r.delta, r.entry_type, r.ref_table, r.ref_id).run();
    }
    tx.commit();
  };
  run.compare("add_fill on a position of 50 fills / read fills and cashflows, re-post the ledger rows",
              {add, remove}, repost_floor);
  // delete_fill needs a fill to delete, so one is added outside the measurement. Each timed remove
  // is then undone by an add that stores a new id in added, and the remove after the comparison
  // takes the last one away. If the comparison is filtered out, the two outer calls cancel each
  // other.
  add();
  run.compare("delete_fill on a position of 50 fills / read fills and cashflows, re-post the ledger rows",
              {remove, add}, repost_floor);
  remove();

  if (run.wanted("delete_position")) {
    {
      auto g = db.lock();
      const std::string id = std::to_string(f.probe);
      // keep_ledger selects through keep_fills and keep_cashflows, so those come first. The copies
      // include the ids, so restore brings the position back under the id the next call deletes.
      // Temporary tables belong to one SQLite connection, so restore must run on this same one.
      trevla::sql::exec(g.handle(),
                        "CREATE TEMP TABLE keep_position AS SELECT * FROM futures_positions WHERE id = " + id + ";"
                        "CREATE TEMP TABLE keep_fills AS SELECT * FROM futures_fills WHERE position_id = " + id + ";"
                        "CREATE TEMP TABLE keep_cashflows AS SELECT * FROM futures_cashflows WHERE position_id = " +
                            id + ";"
                        "CREATE TEMP TABLE keep_ledger AS SELECT * FROM ledger_entries WHERE "
                        "(ref_table = 'futures_fills' AND ref_id IN (SELECT id FROM keep_fills)) OR "
                        "(ref_table = 'futures_cashflows' AND ref_id IN (SELECT id FROM keep_cashflows));");
    }
    const auto restore = [&] {
      auto g = db.lock();
      trevla::sql::Transaction tx(g);
      // The position goes in before the rows that point to it. SELECT * relies on the copies
      // having the column order of their sources, which CREATE TABLE AS SELECT * gives them.
      trevla::sql::exec(g.handle(),
                        "INSERT INTO futures_positions SELECT * FROM keep_position;"
                        "INSERT INTO futures_fills SELECT * FROM keep_fills;"
                        "INSERT INTO futures_cashflows SELECT * FROM keep_cashflows;"
                        "INSERT INTO ledger_entries SELECT * FROM keep_ledger;");
      tx.commit();
    };
    run.compare(
        "delete_position of 50 fills / read fills and cashflows, delete the ledger rows and the position",
        {[&] { command("delete_position", {{"id", f.probe}}); }, restore},
        {[&] {
           auto g = db.lock();
           trevla::sql::Transaction tx(g);
           benchmark::DoNotOptimize(read_and_clear(g.handle(), f.probe));
           // Comes after read_and_clear, whose subselects need the position's fills and cashflows.
           // No statement here deletes those two, yet restore inserts them again, so they have to
           // go together with the position row.
           trevla::sql::Stmt(g.handle(), "DELETE FROM futures_positions WHERE id = ?1").bind(1, f.probe).run();
           tx.commit();
         },
         restore});
  }
  state.close();
  return run.finish();
}
