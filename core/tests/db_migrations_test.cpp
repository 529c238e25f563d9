/*
 * Runs the schema migrations against real encrypted databases and checks the result, the
 * transactions used and what a failure leaves behind. Most tests open a database with a plan that
 * stops at an early version, write rows in the shapes of that version, then open it again without
 * a plan so that the remaining versions run over those rows. The plan is shared state outside the
 * fixture: it stays in force until it is replaced, so it has to be cleared before a full run and
 * after a test. Opening migrates by itself; calling migrate directly repeats the run on a
 * connection that is already open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_error.h"
#include "db/location.h"
#include "db/migrations.h"
#include "db/open.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/db_test_util.h"
#include "support/temp_app_env.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using trevla::ApiError;
using trevla::MigrationTestPlan;
using trevla::OpenJournal;
using trevla::sql::exec;
using trevla::sql::query_int64;
using trevla::sql::query_text;
using trevla::testing::columns_of;
using trevla::testing::open_raw;
using trevla::testing::schema_names;
using trevla::testing::TempAppEnv;
using trevla::testing::test_key;

namespace {

// Gives a test its own app folder and clears the migration plan afterwards, so a stop or an
// injected failure cannot reach the next test in the same process.
class Migrations : public ::testing::Test {
 protected:
  void TearDown() override { trevla::set_migration_test_plan(std::nullopt); }

  fs::path db_path() { return env_.app_dir() / "trevla.db"; }

  // Opens the test database, letting migrations run up to stop_after or fail at fail_at. With
  // fail_at alone the stop becomes kSchemaVersion, so open_at(std::nullopt, 10) aims for the last
  // version and breaks at 10. With neither, the plan left by an earlier call is removed. The key
  // is the same on each call, so one test can reopen its own file.
  OpenJournal open_at(std::optional<int64_t> stop_after, std::optional<int64_t> fail_at = std::nullopt) {
    if (stop_after || fail_at) {
      trevla::set_migration_test_plan(MigrationTestPlan{stop_after.value_or(trevla::kSchemaVersion), fail_at});
    } else {
      trevla::set_migration_test_plan(std::nullopt);
    }
    return trevla::open_encrypted_db(db_path(), test_key(1), trevla::key_path_for(db_path()));
  }

  // Counts the transactions a migrate() run begins on the journal's connection.
  static int count_begins(trevla::Db& db) {
    int begins = 0;
    // SQLite calls the lambda as a statement starts and passes the SQL text in the last argument.
    // The lambda captures nothing, as a C callback requires, so the counter travels through the
    // context pointer.
    sqlite3_trace_v2(
        db.raw_handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void* x) {
          if (std::string_view(static_cast<const char*>(x)).starts_with("BEGIN")) ++*static_cast<int*>(ctx);
          return 0;
        },
        &begins);
    trevla::migrate(db);
    // Tracing has to stop before begins goes out of scope, because the connection outlives this
    // call and would keep a pointer to it.
    sqlite3_trace_v2(db.raw_handle(), 0, nullptr, nullptr);
    return begins;
  }

  TempAppEnv env_;
};

// The position gives the version: the entry at index i belongs to version i + 1, so the 23 entries
// stand for versions 1 to 23. A new migration adds its text at the end; a change in the middle
// would shift the versions after it.
const std::vector<std::string> kDescriptions = {
    "initial schema",
    "seed the pivot currency",
    "asset icons",
    "opening balances",
    "what a price source quoted in",
    "stop enumerating price sources",
    "link sales to the purchases they close",
    "saved import mappings",
    "an exchange's own number for a movement",
    "what a fee paid in a third coin was worth",
    "the two halves of one movement between venues",
    "what the exchange says a position made",
    "whether a record was typed or read from a file",
    "how many coins one futures contract is worth",
    "what the exchange says you hold",
    "a futures fee paid in another currency",
    "what the reader wants to remember about a coin",
    "how much a note matters",
    "throw away the value curve written before it was a snapshot",
    "who put the cost basis on a transfer",
    "drop the users table and what pointed at it",
    "retire the INFO note level",
    "page the positions by an index",
};

}  // namespace

TEST_F(Migrations, NewDatabaseReachesTheLastVersionWithTheWholeSchema) {
  // The clock is fixed before the open because the migrations run inside it, and released straight
  // after.
  trevla::set_test_clock(1'700'000'000'123);
  auto journal = open_at(std::nullopt);
  trevla::set_test_clock(std::nullopt);
  sqlite3* h = journal.db->raw_handle();

  trevla::sql::Stmt rows(h, "SELECT version, applied_at, description FROM schema_migrations ORDER BY version");
  std::vector<std::string> descriptions;
  // Starting at 1 and going up by one per row, this catches a gap or a repeated version as well as
  // a wrong order.
  int64_t expected_version = 1;
  while (rows.step()) {
    EXPECT_EQ(rows.int64(0), expected_version++);
    if (rows.int64(0) == 1) {
      // The fixed clock ends in 123 milliseconds, so a remainder of 0 shows that version 1 was
      // stamped from another source than the one used for the later versions.
      EXPECT_EQ(rows.int64(1) % 1000, 0) << "version 1 records a whole second";
    } else {
      EXPECT_EQ(rows.int64(1), 1'700'000'000'123) << "the runner records the core's clock";
    }
    descriptions.push_back(rows.text(2));
  }
  EXPECT_THAT(descriptions, ElementsAreArray(kDescriptions));

  // ElementsAre compares the whole list in order, so an extra table fails just as a missing one
  // does. Adding a table, view, trigger or index in a migration means adding its name here, at its
  // place in the sorted list.
  EXPECT_THAT(schema_names(h, "table"),
              ElementsAre("app_settings", "assets", "audit_log", "contract_sizes", "exchange_balances", "exchanges",
                          "fiat_rates", "futures_cashflows", "futures_fills", "futures_positions", "import_mappings",
                          "ledger_entries", "notes", "portfolio_snapshots", "price_points", "schema_migrations",
                          "spot_trades", "trade_links", "trading_pairs", "transfer_links", "transfers"));
  EXPECT_THAT(schema_names(h, "view"), ElementsAre("v_holdings", "v_realized_pnl_futures", "v_spot_avg_prices"));
  EXPECT_THAT(schema_names(h, "trigger"),
              ElementsAre("trade_links_sides_insert", "trade_links_sides_update", "transfer_links_sides_insert",
                          "transfer_links_sides_update", "trg_fut_updated", "trg_spot_updated",
                          "trg_transfer_updated"));
  EXPECT_THAT(schema_names(h, "index"),
              ElementsAre("idx_audit_ts", "idx_cashflow_pos", "idx_contract_size_pair", "idx_exchange_balance_venue",
                          "idx_fill_pos", "idx_fut_opened", "idx_fut_pair", "idx_fut_status", "idx_ledger_asset",
                          "idx_ledger_ref", "idx_ledger_time", "idx_link_buy", "idx_link_sell", "idx_note_asset",
                          "idx_note_pair",
                          "idx_price_lookup", "idx_snap_ts", "idx_spot_ext", "idx_spot_pair",
                          "idx_spot_recorded_by", "idx_spot_time", "idx_transfer_ext", "idx_transfer_link_in",
                          "idx_transfer_link_out", "idx_transfer_recorded_by", "idx_transfer_time"));

  // Column order of the tables that migrations added to or rebuilt.
  EXPECT_THAT(columns_of(h, "assets"),
              ElementsAre("id", "uuid", "symbol", "name", "kind", "is_stablecoin", "pegged_to_id", "precision",
                          "coingecko_id", "is_archived", "created_at", "icon"));
  // fee_value and recorded_by stand after updated_at, which is where SQLite puts a column added
  // with ALTER TABLE. A rebuild that listed them elsewhere would change what SELECT * returns.
  EXPECT_THAT(columns_of(h, "spot_trades"),
              ElementsAre("id", "uuid", "pair_id", "exchange_id", "side", "executed_at", "quantity", "price",
                          "gross_amount", "fee_amount", "fee_asset_id", "external_id", "note", "created_at",
                          "updated_at", "fee_value", "recorded_by"));
  EXPECT_THAT(columns_of(h, "futures_positions"),
              ElementsAre("id", "uuid", "pair_id", "exchange_id", "direction", "margin_mode", "leverage",
                          "settle_asset_id", "status", "opened_at", "closed_at", "liquidation_price", "qty_opened",
                          "qty_closed", "avg_entry_price", "avg_exit_price", "realized_pnl", "fees_total",
                          "funding_total", "note", "created_at", "updated_at", "stated_realized_pnl", "recorded_by",
                          "fees_outside_settle"));
  // external_id comes after updated_at here but before note in spot_trades, so column positions
  // cannot be carried over from one table to the other.
  EXPECT_THAT(columns_of(h, "transfers"),
              ElementsAre("id", "uuid", "kind", "occurred_at", "asset_id", "amount", "from_exchange_id",
                          "to_exchange_id", "fee_amount", "fee_asset_id", "cost_basis_price", "cost_basis_asset_id",
                          "note", "created_at", "updated_at", "external_id", "recorded_by", "cost_basis_by"));
  EXPECT_THAT(columns_of(h, "trade_links"),
              ElementsAre("id", "buy_trade_id", "sell_trade_id", "matched_qty", "note", "created_at"));
  EXPECT_THAT(columns_of(h, "audit_log"), ElementsAre("id", "ts", "action", "entity", "entity_id", "details"));
  EXPECT_THAT(columns_of(h, "price_points"),
              ElementsAre("id", "asset_id", "quote_asset_id", "ts", "price", "source", "quoted_in"));
  EXPECT_THAT(columns_of(h, "notes"),
              ElementsAre("id", "uuid", "asset_id", "pair_id", "body", "created_at", "updated_at", "importance"));
  EXPECT_THAT(columns_of(h, "v_holdings"),
              ElementsAre("asset_id", "symbol", "kind", "is_stablecoin", "quantity_approx", "last_movement_at"));
  EXPECT_THAT(columns_of(h, "v_spot_avg_prices"),
              ElementsAre("asset_id", "quote_asset_id", "qty_bought", "cost_bought", "avg_buy_price", "qty_sold",
                          "avg_sell_price"));
  EXPECT_THAT(columns_of(h, "v_realized_pnl_futures"), ElementsAre("segment", "ts", "asset_id", "pnl"));
}

TEST_F(Migrations, OlderDatabaseIsCarriedForwardKeepingRowsAndIds) {
  // Rows written in the version-3 shapes (created_by columns, enumerated price sources).
  {
    // The inner block closes this connection before the next open, which then finds a database
    // that stops at version 3.
    auto journal = open_at(3);
    // Ids are given explicitly so the checks below can tell whether a rebuilt table kept them.
    // Asset 1 is not inserted here: it is the pivot currency that version 2 seeds. The updated_at
    // values 111 to 555 differ from created_at, so a migration that restamped a row would be
    // noticed.
    exec(journal.db->raw_handle(), R"sql(
      INSERT INTO exchanges (id, uuid, name, created_at) VALUES (5, 'u-ex', 'Kraken', 1);
      INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (10, 'u-btc', 'BTC', 'CRYPTO', 1);
      INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES (20, 'u-p', 10, 1, 1);
      INSERT INTO spot_trades (id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount,
                               created_at, updated_at)
        VALUES (30, 'u-t1', 20, 5, 'BUY', 100, '1', '10', '10', 1, 111),
               (31, 'u-t2', 20, 5, 'SELL', 200, '1', '12', '12', 1, 222);
      INSERT INTO futures_positions (id, uuid, pair_id, direction, settle_asset_id, status, opened_at, closed_at,
                                     realized_pnl, created_at, updated_at)
        VALUES (40, 'u-pos', 20, 'LONG', 1, 'CLOSED', 100, 300, '-4.5', 1, 333);
      INSERT INTO futures_fills (id, uuid, position_id, kind, executed_at, quantity, price, created_at)
        VALUES (41, 'u-f', 40, 'OPEN', 100, '2', '10', 1);
      INSERT INTO futures_cashflows (id, uuid, position_id, kind, occurred_at, amount, asset_id, created_at)
        VALUES (42, 'u-c', 40, 'FUNDING', 150, '-0.1', 1, 1);
      INSERT INTO transfers (id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, created_at, updated_at)
        VALUES (50, 'u-w', 'WITHDRAWAL', 100, 10, '1', 5, 1, 444),
               (51, 'u-d', 'DEPOSIT', 101, 10, '1', NULL, 1, 555);
      INSERT INTO ledger_entries (id, occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id)
        VALUES (60, 100, 10, 5, '1', 'SPOT_BUY_IN', 'spot_trades', 30);
      INSERT INTO price_points (id, asset_id, quote_asset_id, ts, price, source) VALUES (70, 10, 1, 100, '10', 'manual');
      INSERT INTO portfolio_snapshots (id, ts, asset_id, quantity, avg_cost, value_usd, trigger_table, trigger_id)
        VALUES (80, 100, 10, '1', '10', '10', 'daily', 0),
               (81, 100, 10, '1', '10', '10', 'spot_trades', 30);
      INSERT INTO audit_log (id, ts, action, entity, entity_id) VALUES (90, 100, 'INSERT', 'spot_trades', 30);
    )sql");
  }
  // Rows that need versions 7 to 18: links, a typed cost basis, a note at the old INFO level.
  {
    // Version 18 is the one stop that suits these rows: notes have their importance by then, the
    // INFO level is still accepted until version 22, and cost_basis_by does not exist before
    // version 20.
    auto journal = open_at(18);
    // The two OPENING transfers form a pair: 52 has a cost basis price and came from an import, 53
    // has no price and was typed by hand. Together they show when version 20 fills in
    // cost_basis_by.
    exec(journal.db->raw_handle(), R"sql(
      INSERT INTO trade_links (id, buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 30, 31, '0.5', 7);
      INSERT INTO transfer_links (id, withdrawal_id, deposit_id, created_at) VALUES (110, 50, 51, 8);
      INSERT INTO transfers (id, uuid, kind, occurred_at, asset_id, amount, cost_basis_price, cost_basis_asset_id,
                             recorded_by, created_at, updated_at)
        VALUES (52, 'u-o', 'OPENING', 90, 10, '3', '100', 1, 'IMPORT', 1, 1),
               (53, 'u-o2', 'OPENING', 90, 10, '3', NULL, NULL, 'HAND', 1, 1);
      INSERT INTO notes (id, uuid, asset_id, body, created_at, updated_at, importance)
        VALUES (120, 'u-n', 10, 'watch the unlock', 5, 6, 'INFO');
    )sql");
  }
  auto journal = open_at(std::nullopt);
  sqlite3* h = journal.db->raw_handle();
  EXPECT_EQ(trevla::schema_version(h), 23);

  struct Check {
    const char* sql;
    const char* expected;
  };
  // Several rows pin down a conversion. Transfer 52 had a price, so its cost_basis_by takes IMPORT
  // from recorded_by, while 53 had none and stays null, shown as '-'. Note 120 goes from INFO to
  // NORMAL but keeps updated_at 6. Price point 70 keeps its source and gets no invented quoted_in.
  // Snapshot 80 carried the 'daily' trigger and is removed, while 81 stays.
  const Check checks[] = {
      {"SELECT group_concat(id || ':' || side || ':' || updated_at, ',') FROM spot_trades", "30:BUY:111,31:SELL:222"},
      {"SELECT group_concat(id || ':' || buy_trade_id || '>' || sell_trade_id || ':' || matched_qty) FROM trade_links",
       "100:30>31:0.5"},
      {"SELECT group_concat(id || ':' || withdrawal_id || '>' || deposit_id) FROM transfer_links", "110:50>51"},
      {"SELECT id || ':' || status || ':' || realized_pnl || ':' || updated_at FROM futures_positions",
       "40:CLOSED:-4.5:333"},
      {"SELECT id || ':' || position_id FROM futures_fills", "41:40"},
      {"SELECT id || ':' || amount FROM futures_cashflows", "42:-0.1"},
      {"SELECT group_concat(id || ':' || kind || ':' || ifnull(cost_basis_by, '-'), ',') FROM transfers",
       "50:WITHDRAWAL:-,51:DEPOSIT:-,52:OPENING:IMPORT,53:OPENING:-"},
      {"SELECT id || ':' || delta FROM ledger_entries", "60:1"},
      {"SELECT id || ':' || source || ':' || ifnull(quoted_in, '-') FROM price_points", "70:manual:-"},
      {"SELECT group_concat(id) FROM portfolio_snapshots", "81"},  // the old "daily" curve is gone
      {"SELECT id || ':' || entity FROM audit_log", "90:spot_trades"},
      {"SELECT id || ':' || body || ':' || created_at || ':' || updated_at || ':' || importance FROM notes",
       "120:watch the unlock:5:6:NORMAL"},
      {"SELECT count(*) FROM sqlite_master WHERE name = 'users'", "0"},
      {"SELECT count(*) FROM pragma_foreign_key_check", "0"},
  };
  for (const auto& c : checks) {
    // Wrapping the query as a scalar subquery and casting it to TEXT lets counts and strings share
    // one comparison, so count(*) arrives as "0".
    EXPECT_EQ(query_text(h, std::string("SELECT CAST((") + c.sql + ") AS TEXT)"), c.expected) << c.sql;
  }
  // The rebuilt link table kept its triggers.
  EXPECT_THROW(exec(h, "UPDATE trade_links SET buy_trade_id = 31 WHERE id = 100"), ApiError);
}

// Counting BEGIN statements shows that versions are not grouped: if one transaction covered them
// all, the first count would be 1.
TEST_F(Migrations, EachMissingVersionRunsInItsOwnTransactionAndACurrentDatabaseStartsNone) {
  auto journal = open_at(5);
  // The plan from open_at(5) still stops at 5; without this reset the migrate call below would
  // have nothing to do.
  trevla::set_migration_test_plan(std::nullopt);
  EXPECT_EQ(count_begins(*journal.db), 18);  // versions 6 to 23
  // Sorting by applied_at first exposes a version that was applied out of turn. Steps stamped
  // within the same millisecond fall back to version order.
  trevla::sql::Stmt st(journal.db->raw_handle(), "SELECT version FROM schema_migrations ORDER BY applied_at, version");
  std::vector<int64_t> order;
  while (st.step()) order.push_back(st.int64(0));
  ASSERT_EQ(order.size(), 23u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int64_t>(i + 1));

  // The same connection is now at version 23, so a second run must not even open an empty
  // transaction.
  EXPECT_EQ(count_begins(*journal.db), 0);
}

TEST_F(Migrations, DatabaseAboveTheLastVersionGetsNothingApplied) {
  {
    auto journal = open_at(std::nullopt);
    // Version 24 is one above the last known one, entered by hand to stand for a database that a
    // later program has written to.
    exec(journal.db->raw_handle(),
         "INSERT INTO schema_migrations (version, applied_at, description) VALUES (24, 1, 'from a newer program')");
  }
  // The open itself has to succeed: a higher version is left alone and not reported as an error.
  auto journal = open_at(std::nullopt);
  EXPECT_EQ(count_begins(*journal.db), 0);
  EXPECT_EQ(trevla::schema_version(journal.db->raw_handle()), 24);
}

TEST_F(Migrations, FailedStepLeavesTheVersionBeforeItAndStopsTheOpen) {
  // The returned journal is not kept, so its connection closes at the end of this statement and
  // the file is free for the next open.
  open_at(7);
  try {
    // Starting from 7, versions 8 and 9 are committed before 10 fails, which is why 9 is the
    // version found afterwards.
    open_at(std::nullopt, /*fail_at=*/10);
    FAIL() << "the open succeeded";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::database);
    // The injected failure is an SQL statement on a table that does not exist, so it comes back as
    // a genuine engine error with the engine's own text.
    EXPECT_EQ(e.message(), "database error: no such table: injected_migration_failure");
  }
  // A raw connection shows the file as the failure left it; open_at would start the migrations
  // again before anything could be read.
  auto raw = open_raw(db_path(), test_key(1));
  EXPECT_EQ(trevla::schema_version(raw.get()), 9);
  // Version 10's own change went with its transaction; later versions were not tried.
  EXPECT_THAT(columns_of(raw.get(), "spot_trades"), ::testing::Not(::testing::Contains("fee_value")));
  // transfer_links arrives with version 11, the one after the failure, so its absence shows that
  // the run stopped there.
  EXPECT_EQ(query_int64(raw.get(), "SELECT count(*) FROM sqlite_master WHERE name = 'transfer_links'"), 0);
}

// Version 21 checks references before it commits. The test plants links to trades that do not
// exist and expects the whole step to be undone, with the bad rows still there to be examined.
TEST_F(Migrations, DanglingReferencesFailVersion21WithTheirTables) {
  struct Case {
    int dangling_links;
    const char* message;
  };
  // The message names the table once per dangling row, not once per table, so two bad links give
  // "trade_links" twice.
  const Case cases[] = {
      {1, "validation error: migration left dangling references in [\"trade_links\"]"},
      {2, "validation error: migration left dangling references in [\"trade_links\", \"trade_links\"]"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, since the previous database already holds its bad links. It
    // is declared before the journal and so destroyed after it, when the connection is closed.
    TempAppEnv env;
    fs::path path = env.app_dir() / "trevla.db";
    // The plan is set directly because open_at works on the fixture's own path. Stopping at 20
    // leaves version 21 as the next one to run.
    trevla::set_migration_test_plan(MigrationTestPlan{20, std::nullopt});
    auto journal = trevla::open_encrypted_db(path, test_key(1), trevla::key_path_for(path));
    sqlite3* h = journal.db->raw_handle();
    // Enforcement is switched off just before the link to the missing sale 999, which would
    // otherwise be refused. The asset, the pair and both trades go in while it is still on.
    exec(h, R"sql(
      INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (10, 'u-btc', 'BTC', 'CRYPTO', 1);
      INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES (20, 'u-p', 10, 1, 1);
      INSERT INTO spot_trades (id, uuid, pair_id, side, executed_at, quantity, price, gross_amount, created_at,
                               updated_at)
        VALUES (30, 'u-t1', 20, 'BUY', 1, '1', '1', '1', 1, 1), (31, 'u-t2', 20, 'SELL', 1, '1', '1', '1', 1, 1);
      PRAGMA foreign_keys = OFF;
      INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (30, 999, '1', 1);
    )sql");
    // The second link has the opposite gap: its purchase 998 is missing and its sale 31 exists.
    if (c.dangling_links == 2) {
      exec(h, "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (998, 31, '1', 1)");
    }
    // Switching enforcement back on does not examine rows that are already stored, so the bad
    // links survive until migrate looks for them. It also gives the check after the failure a
    // known starting value.
    exec(h, "PRAGMA foreign_keys = ON");

    // Lifts the stop at 20, so migrate goes on to version 21 on the connection that is still open.
    trevla::set_migration_test_plan(std::nullopt);
    try {
      trevla::migrate(*journal.db);
      ADD_FAILURE() << "version 21 went through";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::validation);
      EXPECT_EQ(e.message(), c.message);
    }
    // The version, the users table and the links are as they were, which shows that the step was
    // rolled back. Foreign keys must read 1 again, because that setting belongs to the connection
    // and a rollback does not restore it.
    EXPECT_EQ(trevla::schema_version(h), 20);
    EXPECT_EQ(query_int64(h, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_int64(h, "SELECT count(*) FROM sqlite_master WHERE name = 'users'"), 1);
    EXPECT_EQ(query_int64(h, "SELECT count(*) FROM trade_links"), c.dangling_links);
  }
}

TEST_F(Migrations, ExistingFiatUsdIsNotSeededTwice) {
  {
    // Version 1 has the assets table but not yet the seed of version 2, so the user's own USD is
    // in place before the seed runs.
    auto journal = open_at(1);
    exec(journal.db->raw_handle(),
         "INSERT INTO assets (id, uuid, symbol, name, kind, precision, created_at) "
         "VALUES (7, 'mine', 'USD', 'Dollar', 'FIAT', 4, 1)");
  }
  auto journal = open_at(std::nullopt);
  // group_concat joins the ids of the whole table, so a seeded second USD would appear after
  // "7:mine" and fail the comparison.
  EXPECT_EQ(query_text(journal.db->raw_handle(), "SELECT group_concat(id || ':' || uuid) FROM assets"), "7:mine");
}
