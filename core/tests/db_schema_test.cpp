/*
 * Opens a real encrypted journal for each test and runs raw SQL against it, so that constraints,
 * triggers, foreign-key actions and views are judged by the engine itself. The fixture inserts
 * rows under fixed ids that the tests then name directly in their SQL. Statements expected to pass
 * go through exec, which throws when refused, while those whose result matters go through outcome,
 * which turns success or failure into text to compare. Error messages are compared word for word,
 * so rewording a rule in the schema changes what these tests must expect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "api_error.h"
#include "db/location.h"
#include "db/open.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/sqlite_clock.h"
#include "support/temp_app_env.h"

namespace fs = std::filesystem;
using trevla::ApiError;
using trevla::sql::exec;
using trevla::sql::query_int64;
using trevla::sql::query_text;
using trevla::testing::TempAppEnv;
using trevla::testing::test_key;

namespace {

// The rules that later areas rely on, checked on a fresh journal with a little reference data:
// venues 1 and 2; USD (1, seeded), BTC 2, ETH 3, EUR 4; pairs BTC/USD 10 and ETH/USD 11;
// trades BUY 100 and SELL 101 on 10, SELL 102 and BUY 103 on 11; transfers WITHDRAWAL 200 and
// DEPOSIT 201 of BTC, DEPOSIT 202 of ETH, INTERNAL 203 of BTC.
class Schema : public ::testing::Test {
 protected:
  // Foreign keys are enforced on this connection, so the rows go in parents first: venues and
  // assets, then the pairs that name assets, then trades and transfers. The two pairs quote in
  // asset 1, which is not inserted here because the schema seeds it.
  void SetUp() override {
    // UpdatedAtTriggersWriteTheCurrentWholeSecond depends on this: its triggers read SQLite's
    // clock, which must follow whatever set_test_clock pins.
    trevla::testing::route_sqlite_clock_through_test_clock();
    fs::path path = env_.app_dir() / "trevla.db";
    journal_ = trevla::open_encrypted_db(path, test_key(3), trevla::key_path_for(path));
    h_ = journal_.db->raw_handle();
    exec(h_, R"sql(
      INSERT INTO exchanges (id, uuid, name, created_at) VALUES (1, 'e1', 'Alpha', 1), (2, 'e2', 'Beta', 1);
      INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES
        (2, 'a2', 'BTC', 'CRYPTO', 1), (3, 'a3', 'ETH', 'CRYPTO', 1), (4, 'a4', 'EUR', 'FIAT', 1);
      INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES
        (10, 'p10', 2, 1, 1), (11, 'p11', 3, 1, 1);
      INSERT INTO spot_trades (id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount,
                               created_at, updated_at) VALUES
        (100, 't100', 10, 1, 'BUY', 1, '1', '1', '1', 1, 1), (101, 't101', 10, 1, 'SELL', 2, '1', '1', '1', 1, 1),
        (102, 't102', 11, 1, 'SELL', 3, '1', '1', '1', 1, 1), (103, 't103', 11, 1, 'BUY', 4, '1', '1', '1', 1, 1);
      INSERT INTO transfers (id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id,
                             created_at, updated_at) VALUES
        (200, 'x200', 'WITHDRAWAL', 1, 2, '1', 1, 2, 1, 1), (201, 'x201', 'DEPOSIT', 2, 2, '1', 1, 2, 1, 1),
        (202, 'x202', 'DEPOSIT', 2, 3, '1', NULL, 2, 1, 1), (203, 'x203', 'INTERNAL', 2, 2, '1', 1, 2, 1, 1);
    )sql");
  }

  // The pinned time is set through a free function and is not part of the fixture, so it would
  // carry over into the next test. Clearing it here also covers a test that stops early.
  void TearDown() override { trevla::set_test_clock(std::nullopt); }

  // "ok" when the statement went through, else the error's message.
  std::string outcome(const std::string& sql) {
    // Only ApiError is turned into text; another exception type escapes and fails the test. The
    // message keeps its "database error: " prefix, which is why the expected texts carry it too.
    try {
      exec(h_, sql);
      return "ok";
    } catch (const ApiError& e) {
      return e.message();
    }
  }
  int64_t count(const std::string& sql) { return query_int64(h_, sql); }

  // Members are destroyed in reverse order, so this must stay above journal_: the journal then
  // goes before the environment whose directory holds its file.
  TempAppEnv env_;
  trevla::OpenJournal journal_;
  // Borrowed from journal_.db in SetUp and usable only while journal_ keeps that object alive.
  sqlite3* h_ = nullptr;
};

// One statement with the outcome it must have. The description is used only to label a failure, so
// it can say which rule the statement is meant to hit.
struct Case {
  std::string what;
  std::string sql;
  std::string outcome;  // the whole message, or its start when it ends in "..."
};

// Left open after ten columns so that a test can add one more of its own. The caller supplies that
// column's name, the closing bracket and eleven values, as in "fee_amount) VALUES ('n1', 10, 1,
// 'BUY', 9, '1', '1', '1', 1, 1, '0.00')".
constexpr const char* kSpot =
    "INSERT INTO spot_trades (uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount, "
    "created_at, updated_at, ";

}  // namespace

// Opens a second journal in its own directory because the fixture's already holds BTC, ETH and
// EUR. The query joins every asset row into one string, so an extra seeded asset would show up as
// a second entry after a comma.
TEST_F(Schema, FreshJournalHoldsOnlyTheSeededUsd) {
  TempAppEnv env;
  fs::path path = env.app_dir() / "trevla.db";
  auto journal = trevla::open_encrypted_db(path, test_key(4), trevla::key_path_for(path));
  // The creation time differs from run to run, so only its remainder by 1000 is compared: 0 means
  // a whole second. The last three columns are expected to be NULL, and each needs ifnull because
  // one NULL operand makes the whole || chain NULL; together they give the closing "---".
  EXPECT_EQ(query_text(journal.db->raw_handle(),
                       "SELECT group_concat(id || '|' || uuid || '|' || symbol || '|' || name || '|' || kind || '|' || "
                       "is_stablecoin || '|' || precision || '|' || is_archived || '|' || (created_at % 1000) || '|' "
                       "|| ifnull(pegged_to_id, '-') || ifnull(coingecko_id, '-') || ifnull(icon, '-')) FROM assets"),
            "1|00000000-0000-4000-8000-000000000usd|USD|US Dollar|FIAT|0|2|0|0|---");
}

// The cases share one database. A refused insert leaves no row behind, so the cases do not disturb
// each other, and rows that could clash use their own uuids, n1 onwards.
TEST_F(Schema, ConstraintsAndTriggersRefuseWhatTheyShould) {
  // For a CHECK without a name SQLite reports the text of its expression, so these messages mirror
  // the schema's wording. Where a row breaks several rules, the expected message also fixes which
  // one speaks first: link 100 to 103 names a BUY on the sell side and a different pair, and the
  // side is reported. Link 100 to 999 gets past the triggers and is stopped by the foreign key.
  // One case expects "ok", because the source of a price is deliberately free text apart from
  // being non-empty.
  const Case cases[] = {
      {"zero fee spelled 0.00 needs a fee asset",
       std::string(kSpot) + "fee_amount) VALUES ('n1', 10, 1, 'BUY', 9, '1', '1', '1', 1, 1, '0.00')",
       "database error: CHECK constraint failed: fee_amount = '0' OR fee_asset_id IS NOT NULL"},
      {"stablecoin flag on a fiat asset",
       "INSERT INTO assets (uuid, symbol, kind, is_stablecoin, created_at) VALUES ('n2', 'XAU', 'FIAT', 1, 1)",
       "database error: CHECK constraint failed: is_stablecoin = 0 OR kind = 'CRYPTO'"},
      {"precision above 18",
       "INSERT INTO assets (uuid, symbol, kind, precision, created_at) VALUES ('n3', 'Q', 'CRYPTO', 19, 1)",
       "database error: CHECK constraint failed: precision BETWEEN 0 AND 18"},
      {"same symbol and kind twice",
       "INSERT INTO assets (uuid, symbol, kind, created_at) VALUES ('n4', 'BTC', 'CRYPTO', 1)",
       "database error: UNIQUE constraint failed: assets.symbol, assets.kind"},
      {"pair of an asset with itself",
       "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES ('n5', 2, 2, 1)",
       "database error: CHECK constraint failed: base_asset_id <> quote_asset_id"},
      {"unknown venue kind", "INSERT INTO exchanges (uuid, name, kind, created_at) VALUES ('n6', 'G', 'CEFI', 1)",
       "database error: CHECK constraint failed: kind IN ('CEX', 'DEX', 'WALLET', 'BANK', 'OTHER')"},
      {"link matched quantity 0",
       "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 101, '0', 1)",
       "database error: CHECK constraint failed: matched_qty <> '' AND matched_qty <> '0'"},
      {"link matched quantity empty",
       "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 101, '', 1)",
       "database error: CHECK constraint failed: matched_qty <> '' AND matched_qty <> '0'"},
      {"buy side naming a SELL (pairs differ too: the side test comes first)",
       "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (102, 101, '1', 1)",
       "database error: buy_trade_id must reference a BUY"},
      {"sell side naming a BUY",
       "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 103, '1', 1)",
       "database error: sell_trade_id must reference a SELL"},
      {"trades on different pairs",
       "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 102, '1', 1)",
       "database error: linked trades must be on the same pair"},
      {"link to a trade that does not exist",
       "INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 999, '1', 1)",
       "database error: FOREIGN KEY constraint failed"},
      {"withdrawal side naming a deposit",
       "INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (201, 201, 1)",
       "database error: withdrawal_id must reference a WITHDRAWAL"},
      {"deposit side naming an internal move",
       "INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (200, 203, 1)",
       "database error: deposit_id must reference a DEPOSIT"},
      {"halves of different assets",
       "INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (200, 202, 1)",
       "database error: the two halves must be the same asset"},
      {"unknown transfer kind",
       "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, created_at, updated_at) "
       "VALUES ('n7', 'GIFT', 1, 2, '1', 1, 1)",
       "database error: CHECK constraint failed: kind IN ('DEPOSIT', ..."},
      {"recorded_by outside HAND and IMPORT",
       std::string(kSpot) + "recorded_by) VALUES ('n8', 10, 1, 'BUY', 9, '1', '1', '1', 1, 1, 'BOT')",
       "database error: CHECK constraint failed: recorded_by IN ('HAND', 'IMPORT')"},
      {"closed position without a closing time",
       "INSERT INTO futures_positions (uuid, pair_id, direction, settle_asset_id, status, opened_at, created_at, "
       "updated_at) VALUES ('n9', 10, 'LONG', 1, 'CLOSED', 1, 1, 1)",
       "database error: CHECK constraint failed: status = 'OPEN' OR closed_at IS NOT NULL"},
      {"unknown ledger entry type",
       "INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
       "VALUES (1, 2, '1', 'GIFT', 'x', 1)",
       "database error: CHECK constraint failed: entry_type IN ('SPOT_BUY_IN', ..."},
      {"price with an empty source",
       "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) VALUES (2, 1, 1, '1', '')",
       "database error: CHECK constraint failed: source <> ''"},
      {"price quoted in the empty text",
       "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source, quoted_in) "
       "VALUES (2, 1, 1, '1', 'binance', '')",
       "database error: CHECK constraint failed: quoted_in IS NULL OR quoted_in <> ''"},
      {"price from a source nobody listed",
       "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source, quoted_in) "
       "VALUES (2, 1, 1, '1', 'some-new-source', 'USDT')",
       "ok"},
      {"import mapping without a name",
       "INSERT INTO import_mappings (name, mapping, created_at, updated_at) VALUES ('', '{}', 1, 1)",
       "database error: CHECK constraint failed: name <> ''"},
      {"import mapping without a mapping",
       "INSERT INTO import_mappings (name, mapping, created_at, updated_at) VALUES ('m', '', 1, 1)",
       "database error: CHECK constraint failed: mapping <> ''"},
      {"note about both an asset and a pair",
       "INSERT INTO notes (uuid, asset_id, pair_id, body, created_at, updated_at) VALUES ('n10', 2, 10, 'b', 1, 1)",
       "database error: CHECK constraint failed: (asset_id IS NULL) <> (pair_id IS NULL)"},
      {"note about nothing",
       "INSERT INTO notes (uuid, body, created_at, updated_at) VALUES ('n11', 'b', 1, 1)",
       "database error: CHECK constraint failed: (asset_id IS NULL) <> (pair_id IS NULL)"},
      {"note at the retired INFO level",
       "INSERT INTO notes (uuid, asset_id, body, created_at, updated_at, importance) VALUES ('n12', 2, 'b', 1, 1, 'INFO')",
       "database error: CHECK constraint failed: importance IN ('NORMAL', 'TODO', 'IMPORTANT', 'VERY_IMPORTANT')"},
      {"contract size of zero",
       "INSERT INTO contract_sizes (pair_id, size, learned_at) VALUES (10, '0', 1)",
       "database error: CHECK constraint failed: size <> '' AND size <> '0'"},
  };
  // Non-fatal expectations let the loop go on after a mismatch, so one run shows all the rules
  // that differ.
  for (const auto& c : cases) {
    // The three dots are cut off before comparing: "kind IN ('DEPOSIT', ..." must match as far as
    // "kind IN ('DEPOSIT', ". This keeps long lists of allowed values out of the expected text.
    if (c.outcome.ends_with("...")) {
      EXPECT_THAT(outcome(c.sql), ::testing::StartsWith(c.outcome.substr(0, c.outcome.size() - 3))) << c.what;
    } else {
      EXPECT_EQ(outcome(c.sql), c.outcome) << c.what;
    }
  }
  // Zero written canonically needs no fee asset (the rule compares text).
  EXPECT_EQ(outcome(std::string(kSpot) + "fee_amount) VALUES ('n13', 10, 1, 'BUY', 9, '1', '1', '1', 1, 1, '0')"),
            "ok");
}

// Rows build up through this test, so the order matters: a refusal is expected only after the row
// it collides with has gone in. SQLite treats NULLs in a plain unique index as different from each
// other, which is what lets several of the repeats through.
TEST_F(Schema, UniqueIndexesAllowWhatTheyShould) {
  // The question marks are placeholders for text replacement, not SQL parameters. The random uuid
  // gives each row its own, so a repeat can only collide on the venue and external id.
  const std::string spot_ext =
      std::string(kSpot) + "external_id) VALUES (lower(hex(randomblob(8))), 10, ?, 'BUY', 9, '1', '1', '1', 1, 1, ?)";
  // Both arguments are pasted in as SQL literals, so text brings its own quotes and NULL can be
  // passed as a word. The second find reaches the second placeholder because the first has already
  // been replaced by a venue without a question mark.
  auto spot = [&](const char* venue, const char* ext) {
    std::string sql = spot_ext;
    sql.replace(sql.find('?'), 1, venue);
    sql.replace(sql.find('?'), 1, ext);
    return outcome(sql);
  };
  EXPECT_EQ(spot("1", "'T-1'"), "ok");
  EXPECT_EQ(spot("2", "'T-1'"), "ok") << "same number at another venue";
  EXPECT_EQ(spot("NULL", "'T-1'"), "ok");
  EXPECT_EQ(spot("NULL", "'T-1'"), "ok") << "no venue twice: NULLs are distinct";
  // Repeats the first insert exactly. The number T-1 is unique per venue, so the rows at venue 2
  // and without a venue did not block it, but this one does.
  EXPECT_EQ(spot("1", "'T-1'"), "database error: UNIQUE constraint failed: spot_trades.exchange_id, spot_trades.external_id");
  // A trade without an external id may repeat at the same venue: one NULL in the key is enough to
  // make the two rows distinct.
  EXPECT_EQ(spot("1", "NULL"), "ok");
  EXPECT_EQ(spot("1", "NULL"), "ok");

  // Ends inside the value list, just before to_exchange_id, so each use supplies the venue, the
  // external id and the two timestamps.
  const std::string transfer =
      "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, to_exchange_id, external_id, created_at, "
      "updated_at) VALUES (lower(hex(randomblob(8))), 'DEPOSIT', 1, 2, '1', ";
  EXPECT_EQ(outcome(transfer + "1, 'TX-9', 1, 1)"), "ok");
  // Unlike trades, transfers have an external id that is unique by itself: TX-9 at venue 1 also
  // blocks TX-9 at venue 2.
  EXPECT_EQ(outcome(transfer + "2, 'TX-9', 1, 1)"), "database error: UNIQUE constraint failed: transfers.external_id");
  EXPECT_EQ(outcome(transfer + "1, NULL, 1, 1)"), "ok");
  EXPECT_EQ(outcome(transfer + "1, NULL, 1, 1)"), "ok");

  EXPECT_EQ(outcome("INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 101, '1', 1)"), "ok");
  // The key is the two trades alone, so a different matched quantity does not make a second link
  // between them acceptable. A changed match has to update the existing row.
  EXPECT_EQ(outcome("INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 101, '2', 1)"),
            "database error: UNIQUE constraint failed: trade_links.buy_trade_id, trade_links.sell_trade_id");

  // A size without a venue and one for venue 1 can stand side by side for pair 10. A second size
  // without a venue is refused even though plain NULLs would count as distinct. The message names
  // the index instead of columns, as SQLite does for an index built on an expression.
  const std::string size = "INSERT INTO contract_sizes (pair_id, exchange_id, size, learned_at) VALUES (10, ";
  EXPECT_EQ(outcome(size + "NULL, '0.001', 1)"), "ok");
  EXPECT_EQ(outcome(size + "1, '0.001', 1)"), "ok");
  EXPECT_EQ(outcome(size + "NULL, '0.01', 1)"), "database error: UNIQUE constraint failed: index 'idx_contract_size_pair'");

  // An asset has at most one note and so has a pair, counted separately: pair 10 gets its note
  // although its base, asset 2, already has one. The rows without an asset do not collide in the
  // asset index, since their NULLs are distinct.
  const std::string note = "INSERT INTO notes (uuid, asset_id, pair_id, body, created_at, updated_at) VALUES (lower(hex(randomblob(8))), ";
  EXPECT_EQ(outcome(note + "2, NULL, 'a', 1, 1)"), "ok");
  EXPECT_EQ(outcome(note + "3, NULL, 'b', 1, 1)"), "ok");
  EXPECT_EQ(outcome(note + "NULL, 10, 'pair whose base has a note', 1, 1)"), "ok");
  EXPECT_EQ(outcome(note + "2, NULL, 'again', 1, 1)"), "database error: UNIQUE constraint failed: notes.asset_id");
  EXPECT_EQ(outcome(note + "NULL, 10, 'again', 1, 1)"), "database error: UNIQUE constraint failed: notes.pair_id");
}

// Shows which updates make a link's rules run again. Both links start out valid; then the trade
// and the transfer beneath them are changed so that they no longer fit, which the schema permits.
TEST_F(Schema, LinkUpdateTriggersFireAsDeclared) {
  exec(h_, R"sql(
    INSERT INTO trade_links (id, buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (1, 100, 101, '1', 1);
    INSERT INTO transfer_links (id, withdrawal_id, deposit_id, created_at) VALUES (1, 200, 201, 1);
    UPDATE spot_trades SET side = 'SELL' WHERE id = 100;
    UPDATE transfers SET kind = 'INTERNAL' WHERE id = 200;
  )sql");
  // The trade-link trigger watches only the two trade columns; the transfer-link one every column.
  EXPECT_EQ(outcome("UPDATE trade_links SET note = 'x' WHERE id = 1"), "ok");
  // The value written equals the one stored, yet the trigger runs: an UPDATE OF trigger looks at
  // the columns named in SET, not at whether they change. Trade 100 is a SELL by now, so the link
  // is refused.
  EXPECT_EQ(outcome("UPDATE trade_links SET buy_trade_id = 100 WHERE id = 1"),
            "database error: buy_trade_id must reference a BUY");
  // Only the note is written, but this trigger covers the whole row and finds transfer 200 to be
  // INTERNAL.
  EXPECT_EQ(outcome("UPDATE transfer_links SET note = 'x' WHERE id = 1"),
            "database error: withdrawal_id must reference a WITHDRAWAL");
}

TEST_F(Schema, UpdatedAtTriggersWriteTheCurrentWholeSecond) {
  // The fixture has no futures position, and the loop below needs at least one row in each table
  // it updates.
  exec(h_, "INSERT INTO futures_positions (id, uuid, pair_id, direction, settle_asset_id, opened_at, created_at, "
           "updated_at) VALUES (300, 'f300', 10, 'LONG', 1, 1, 1, 1)");
  // SQLite's clock is the test clock here: the milliseconds past the second are dropped, never rounded up.
  struct Pin {
    // Milliseconds since the epoch, like the value the trigger writes. For example, a clock at
    // 1700000123999 must leave 1700000123000 in the row.
    int64_t now;
    int64_t written;
  };
  for (const char* table : {"spot_trades", "futures_positions", "transfers"}) {
    // The three times lie just before, exactly on and just after a second boundary, so rounding to
    // the nearest second would fail on the first.
    for (const Pin& pin : {Pin{1'700'000'123'999, 1'700'000'123'000}, Pin{1'700'000'124'000, 1'700'000'124'000},
                           Pin{1'700'000'124'001, 1'700'000'124'000}}) {
      trevla::set_test_clock(pin.now);
      // The statement writes updated_at itself, with 5, to show that the trigger's value replaces
      // one supplied by the caller. Without a WHERE clause it touches each row of the table.
      exec(h_, std::string("UPDATE ") + table + " SET updated_at = 5, note = 'n'");
      // Counts the rows that differ from the expected time. IS NOT also counts a NULL as
      // different, where <> would skip it.
      EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE updated_at IS NOT " +
                      std::to_string(pin.written)),
                0)
          << table << " at " << pin.now;
    }
    // Zero mismatches would also come from an empty table, so this proves that the updates had
    // rows to work on.
    EXPECT_GT(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

// Foreign keys do one of two things here: remove the dependent row, or keep it and clear its
// reference. Each delete goes through exec, so a refused one throws and fails the test.
TEST_F(Schema, DeletesCascadeRestrictOrLetGoAsDeclared) {
  // Everything tied to a venue names venue 2, so that one later delete reaches all of it. The
  // ledger entry points at transfer 201 only through ref_table and ref_id.
  exec(h_, R"sql(
    INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (100, 101, '1', 1);
    INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (200, 201, 1);
    INSERT INTO futures_positions (id, uuid, pair_id, exchange_id, direction, settle_asset_id, opened_at, created_at,
                                   updated_at) VALUES (300, 'f300', 10, 2, 'LONG', 1, 1, 1, 1);
    INSERT INTO futures_fills (uuid, position_id, kind, executed_at, quantity, price, created_at)
      VALUES ('ff', 300, 'OPEN', 1, '1', '1', 1);
    INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, created_at)
      VALUES ('fc', 300, 'FEE', 1, '-1', 1, 1);
    INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id)
      VALUES (1, 2, 2, '1', 'TRANSFER_IN', 'transfers', 201);
    INSERT INTO import_mappings (name, exchange_id, mapping, created_at, updated_at) VALUES ('m', 2, '{}', 1, 1);
    INSERT INTO contract_sizes (pair_id, exchange_id, size, learned_at) VALUES (10, 2, '1', 1);
    INSERT INTO exchange_balances (exchange_id, asset_id, amount, checked_at) VALUES (2, 2, '1', 1);
  )sql");

  // Removing one end of a link is enough to remove the link; the other trade, 101, is not touched
  // by this statement.
  exec(h_, "DELETE FROM spot_trades WHERE id = 100");
  EXPECT_EQ(count("SELECT count(*) FROM trade_links"), 0);
  // The ledger entry that names this transfer must outlive it, because the count after venue 2 is
  // deleted still expects to find that entry.
  exec(h_, "DELETE FROM transfers WHERE id = 201");
  EXPECT_EQ(count("SELECT count(*) FROM transfer_links"), 0);
  // Fills and cash flows belong to their position and go with it. The two counts are added, so a
  // leftover in either table makes the sum non-zero.
  exec(h_, "DELETE FROM futures_positions WHERE id = 300");
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM futures_fills) + (SELECT count(*) FROM futures_cashflows)"), 0);

  // Records of what happened lose their venue, while rows that only describe the venue, its
  // contract sizes and balances, are deleted with it.
  exec(h_, "DELETE FROM exchanges WHERE id = 2");
  EXPECT_EQ(count("SELECT count(*) FROM transfers WHERE to_exchange_id IS NOT NULL"), 0);
  // Looking for the NULL shows that the row itself is still there, which a count of remaining
  // references could not tell.
  EXPECT_EQ(count("SELECT count(*) FROM ledger_entries WHERE exchange_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM import_mappings WHERE exchange_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM contract_sizes) + (SELECT count(*) FROM exchange_balances)"), 0);
  // The fixture's trades were all made at venue 1. Their reference must not block the delete, and
  // none may still name the venue afterwards.
  exec(h_, "DELETE FROM exchanges WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM spot_trades WHERE exchange_id IS NOT NULL"), 0);
}

// Works in two halves. First each reference that must protect an asset is tried by itself; then an
// asset with only dependent rows is deleted and those rows must be gone. A new column that refers
// to assets belongs in one of the halves.
TEST_F(Schema, AnAssetInUseCannotBeDeletedAndTakesItsOwnRowsWithIt) {
  // Each use, made on a fresh asset 50, must keep that asset from being deleted.
  const char* uses[] = {
      "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES ('u', 50, 1, 1)",
      "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) VALUES ('u', 2, 50, 1)",
      "INSERT INTO spot_trades (uuid, pair_id, side, executed_at, quantity, price, gross_amount, fee_amount, "
      "fee_asset_id, created_at, updated_at) VALUES ('u', 10, 'BUY', 1, '1', '1', '1', '1', 50, 1, 1)",
      "INSERT INTO futures_positions (uuid, pair_id, direction, settle_asset_id, opened_at, created_at, updated_at) "
      "VALUES ('u', 10, 'LONG', 50, 1, 1, 1)",
      "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, created_at, updated_at) "
      "VALUES ('u', 'DEPOSIT', 1, 50, '1', 1, 1)",
      "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, fee_amount, fee_asset_id, created_at, "
      "updated_at) VALUES ('u', 'DEPOSIT', 1, 2, '1', '1', 50, 1, 1)",
      "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, cost_basis_price, cost_basis_asset_id, "
      "created_at, updated_at) VALUES ('u', 'DEPOSIT', 1, 2, '1', '1', 50, 1, 1)",
      "INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
      "VALUES (1, 50, '1', 'ADJUSTMENT', 'x', 1)",
      "INSERT INTO futures_positions (id, uuid, pair_id, direction, settle_asset_id, opened_at, created_at, "
      "updated_at) VALUES (400, 'u0', 10, 'LONG', 1, 1, 1, 1); "
      "INSERT INTO futures_fills (uuid, position_id, kind, executed_at, quantity, price, fee_amount, fee_asset_id, "
      "created_at) VALUES ('u', 400, 'OPEN', 1, '1', '1', '1', 50, 1)",
      "INSERT INTO futures_positions (id, uuid, pair_id, direction, settle_asset_id, opened_at, created_at, "
      "updated_at) VALUES (400, 'u0', 10, 'LONG', 1, 1, 1, 1); "
      "INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, created_at) "
      "VALUES ('u', 400, 'FEE', 1, '1', 50, 1)",
  };
  // Each round runs inside a savepoint and is undone, so asset 50 and the uuid 'u' can be used
  // again and the delete can be blocked by this round's row alone. The futures fill and cash flow
  // first need a position, which settles in asset 1 so that it does not hold asset 50 itself.
  for (const char* use : uses) {
    exec(h_, "SAVEPOINT use");
    exec(h_, "INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (50, 'a50', 'SOL', 'CRYPTO', 1)");
    exec(h_, use);
    // The failed delete undoes only its own statement and leaves the savepoint open, so the
    // rollback below still has something to return to.
    EXPECT_EQ(outcome("DELETE FROM assets WHERE id = 50"), "database error: FOREIGN KEY constraint failed") << use;
    // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE then removes
    // it, and with it the transaction that the outermost savepoint opened.
    exec(h_, "ROLLBACK TO use; RELEASE use");
  }

  // Asset 50 appears on both sides of price_points, as the priced asset and as the quote. Asset 51
  // is pegged to EUR, 4, which also has a fiat rate. Pair 12 has no trades, only a note and a
  // contract size, and does not involve asset 50 or 4.
  exec(h_, R"sql(
    INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (50, 'a50', 'SOL', 'CRYPTO', 1);
    INSERT INTO assets (id, uuid, symbol, kind, is_stablecoin, pegged_to_id, created_at)
      VALUES (51, 'a51', 'USDX', 'CRYPTO', 1, 4, 1);
    INSERT INTO price_points (asset_id, quote_asset_id, ts, price) VALUES (50, 1, 1, '1'), (2, 50, 1, '1');
    INSERT INTO fiat_rates (base_asset_id, quote_asset_id, rate_date, rate, fetched_at) VALUES (4, 1, '2024-01-01', '1', 1);
    INSERT INTO portfolio_snapshots (ts, asset_id, quantity, avg_cost, value_usd, trigger_table, trigger_id)
      VALUES (1, 50, '1', '1', '1', 'daily', 0);
    INSERT INTO exchange_balances (exchange_id, asset_id, amount, checked_at) VALUES (1, 50, '1', 1);
    INSERT INTO notes (uuid, asset_id, body, created_at, updated_at) VALUES ('n', 50, 'b', 1, 1);
    INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES (12, 'p12', 3, 2, 1);
    INSERT INTO notes (uuid, pair_id, body, created_at, updated_at) VALUES ('np', 12, 'b', 1, 1);
    INSERT INTO contract_sizes (pair_id, size, learned_at) VALUES (12, '1', 1);
  )sql");
  exec(h_, "DELETE FROM assets WHERE id = 50");
  exec(h_, "DELETE FROM assets WHERE id = 4");
  // Only notes about assets are counted, since the note on pair 12 is still meant to be there. The
  // other tables must be completely empty.
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM price_points) + (SELECT count(*) FROM fiat_rates) + "
                  "(SELECT count(*) FROM portfolio_snapshots) + (SELECT count(*) FROM exchange_balances) + "
                  "(SELECT count(*) FROM notes WHERE asset_id IS NOT NULL)"),
            0);
  // A peg does not protect the asset it points to: deleting EUR keeps the stablecoin and clears
  // its pegged_to_id.
  EXPECT_EQ(count("SELECT count(*) FROM assets WHERE id = 51 AND pegged_to_id IS NULL"), 1);
  exec(h_, "DELETE FROM trading_pairs WHERE id = 12");
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM notes) + (SELECT count(*) FROM contract_sizes)"), 0);
  // Pair 10 still has trades 100 and 101, and these hold it in place, whereas pair 12 could go
  // together with its note and size.
  EXPECT_EQ(outcome("DELETE FROM trading_pairs WHERE id = 10"), "database error: FOREIGN KEY constraint failed");
}

// The views calculate in floating point on amounts stored as text, so results come back as REAL:
// '-3' is read as -3.0.
TEST_F(Schema, ViewsGiveRoughListings) {
  // BTC gets 1.5 - 0.5 = 1.0 with its last movement at 7, the later of 5 and 7. ETH gets 0.1 - 0.1
  // = 0. Of the three positions, the open one has no closing time and must stay out of the
  // realized results.
  exec(h_, R"sql(
    INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) VALUES
      (5, 2, '1.5', 'SPOT_BUY_IN', 'spot_trades', 100), (7, 2, '-0.5', 'SPOT_SELL_OUT', 'spot_trades', 101),
      (6, 3, '0.1', 'TRANSFER_IN', 'transfers', 202), (8, 3, '-0.1', 'TRANSFER_OUT', 'transfers', 202);
    INSERT INTO futures_positions (uuid, pair_id, direction, settle_asset_id, status, opened_at, closed_at,
                                   realized_pnl, created_at, updated_at) VALUES
      ('o', 10, 'LONG', 1, 'OPEN', 1, NULL, '0', 1, 1), ('c', 10, 'LONG', 1, 'CLOSED', 1, 9, '12.5', 1, 1),
      ('l', 10, 'SHORT', 1, 'LIQUIDATED', 1, 10, '-3', 1, 1);
  )sql");
  EXPECT_EQ(query_text(h_, "SELECT group_concat(asset_id || ':' || symbol || ':' || quantity_approx || ':' || "
                           "last_movement_at) FROM v_holdings"),
            "2:BTC:1.0:7");  // ETH nets to zero and is left out
  // The time reported is when the position closed, 9 and 10, not when it opened, and a liquidation
  // counts as a realized result just like a normal close.
  EXPECT_EQ(query_text(h_, "SELECT group_concat(segment || ':' || ts || ':' || pnl, ',') FROM v_realized_pnl_futures"),
            "FUTURES:9:12.5,FUTURES:10:-3.0");
  // These figures come from the fixture's trades 100 and 101, one unit each for 1, so the average
  // is 1 / 1 = 1.0. The ledger rows above do not enter: they would have given 1.5 bought.
  EXPECT_EQ(query_text(h_, "SELECT qty_bought || ':' || cost_bought || ':' || avg_buy_price || ':' || qty_sold || ':' "
                           "|| avg_sell_price FROM v_spot_avg_prices WHERE asset_id = 2"),
            "1.0:1.0:1.0:1.0:1.0");
}
