/*
 * Checks the thin SQL layer over SQLite: error texts, typed binding and reading, transactions, the
 * statement cache and the settings store. Most tests run on a small in-memory database, while the
 * settings test opens a real journal because it needs the app_settings table. Code that takes the
 * connection's lock passes the guard on to transactions and cached statements, and the guard has
 * to outlive both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "api_error.h"
#include "db/connection.h"
#include "db/location.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/temp_app_env.h"

namespace fs = std::filesystem;
using trevla::ApiError;
using trevla::Db;
namespace sql = trevla::sql;

namespace {

// A plain in-memory connection behind the shared handle, with a small table.
std::shared_ptr<Db> memory_db() {
  // Each ":memory:" connection is a database of its own, so tests share no rows. Callers must keep
  // the returned pointer for as long as they use its raw handle. Column a is UNIQUE to give the
  // tests an easy way to provoke a refusal.
  sqlite3* h = nullptr;
  if (sqlite3_open(":memory:", &h) != SQLITE_OK) throw std::runtime_error("no memory database");
  auto db = std::make_shared<Db>(h);
  sql::exec(h, "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT UNIQUE, n INTEGER, r REAL)");
  return db;
}

// Returns "no error" when nothing was thrown, so a call that wrongly succeeds fails the comparison
// with the expected message. It also checks the kind, since the same text under another kind would
// be a different error to callers.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::database);
    return e.message();
  }
  return "no error";
}

}  // namespace

TEST(Sql, FailuresCarryTheEngineTextOrTheLayersOwn) {
  auto db = memory_db();
  sqlite3* h = db->raw_handle();
  sql::exec(h, "INSERT INTO t (a, n) VALUES ('x', 1)");
  struct Case {
    const char* what;
    std::function<void()> fn;
    const char* message;
  };
  // With no connection to ask, the text is built from the code alone: 2067 is the extended code
  // for a unique violation, and "constraint failed" is SQLite's general text for it. The row
  // inserted above serves both the unique case and the one that reads text as a number.
  const Case cases[] = {
      {"syntax", [&] { sql::Stmt(h, "SELEC 1"); }, "database error: near \"SELEC\": syntax error"},
      {"unique", [&] { sql::exec(h, "INSERT INTO t (a) VALUES ('x')"); },
       "database error: UNIQUE constraint failed: t.a"},
      {"one row wanted, none found", [&] { sql::query_int64(h, "SELECT n FROM t WHERE a = ?1", "nope"); },
       "database error: Query returned no rows"},
      {"engine code without a message", [&] { throw sql::error(nullptr, SQLITE_CONSTRAINT_UNIQUE); },
       "database error: Error code 2067: constraint failed"},
      {"NULL read as a number", [&] { sql::query_int64(h, "SELECT NULL AS missing"); },
       "database error: Invalid column type Null at index: 0, name: missing"},
      {"text read as a number", [&] { sql::query_int64(h, "SELECT a FROM t"); },
       "database error: Invalid column type Text at index: 0, name: a"},
      {"two statements where one is expected", [&] { sql::Stmt(h, "SELECT 1; SELECT 2"); },
       "database error: Multiple statements provided"},
      {"parameter out of range", [&] { sql::Stmt(h, "SELECT ?1").bind(2, int64_t{1}); },
       "database error: column index out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.fn), c.message) << c.what;
}

TEST(Sql, TypedBindsAndReadsRoundTrip) {
  auto db = memory_db();
  sqlite3* h = db->raw_handle();
  sql::Stmt ins(h, "INSERT INTO t (a, n) VALUES (?1, ?2)");
  // An empty optional is bound as NULL, whatever type it would have held, and so is a bare nullopt
  // in the next row.
  ins.bind_all(std::optional<std::string>("alpha"), std::optional<int64_t>{}).run();
  EXPECT_EQ(sql::last_insert_id(h), 1);
  ins.bind_all(std::nullopt, int64_t{-9'000'000'000'000'000'000}).run();  // the same statement, rebound
  // The length is given because a plain C string would end at the NUL. It takes the first 13
  // bytes, which stop after "ins", and the same 13 are expected back. The bool is stored as 1.
  ins.bind_all(std::string_view("\xce\xbb with \0 inside", 13), true).run();
  // Counts the rows of the latest statement only, so it is 1 after three inserts.
  EXPECT_EQ(sql::changes(h), 1);

  sql::Stmt sel(h, "SELECT a, n FROM t ORDER BY id");
  ASSERT_TRUE(sel.step());
  EXPECT_EQ(sel.opt_text(0), "alpha");
  EXPECT_EQ(sel.opt_int64(1), std::nullopt);
  ASSERT_TRUE(sel.step());
  EXPECT_EQ(sel.opt_text(0), std::nullopt);
  EXPECT_EQ(sel.int64(1), -9'000'000'000'000'000'000);
  ASSERT_TRUE(sel.step());
  EXPECT_EQ(sel.text(0), std::string("\xce\xbb with \0 inside", 13));
  EXPECT_EQ(sel.int64(1), 1);
  EXPECT_FALSE(sel.step());

  // The first row has NULL and the third has 1, so two rows change; the large negative number in
  // the second stays.
  sql::exec(h, "UPDATE t SET n = 5 WHERE n IS NULL OR n = 1");
  EXPECT_EQ(sql::changes(h), 2);
  // A missing row gives no value here, whereas query_int64 treats it as an error.
  EXPECT_EQ(sql::query_opt_text(h, "SELECT a FROM t WHERE id = ?1", 99), std::nullopt);
}

TEST(Sql, TransactionCommitsOrRollsBack) {
  auto db = memory_db();
  auto g = db->lock();
  {
    sql::Transaction tx(g);
    sql::exec(g.handle(), "INSERT INTO t (a) VALUES ('kept')");
    tx.commit();
  }
  // The second insert throws before commit is reached, so the transaction object is destroyed
  // uncommitted and rolls back. That must remove 'dropped' too, although its own insert had
  // succeeded.
  EXPECT_THROW(
      {
        sql::Transaction tx(g);
        sql::exec(g.handle(), "INSERT INTO t (a) VALUES ('dropped')");
        sql::exec(g.handle(), "INSERT INTO t (a) VALUES ('kept')");  // refused: unique
        tx.commit();
      },
      ApiError);
  EXPECT_EQ(sql::query_text(g.handle(), "SELECT group_concat(a) FROM t"), "kept");
  // SQLite reports 1 here only outside a transaction.
  EXPECT_EQ(sqlite3_get_autocommit(g.handle()), 1) << "no transaction left open";
}

TEST(Sql, CachedStatementsAreReusedAndNeverSharedWhileInUse) {
  auto db = memory_db();
  auto g = db->lock();
  // The temporary statement goes back to the cache at the end of this line. The pointer is kept
  // only to compare identities.
  sqlite3_stmt* prepared = sql::Stmt::cached(g, "SELECT ?1").raw();
  {
    auto st = sql::Stmt::cached(g, "SELECT ?1");
    EXPECT_EQ(st.raw(), prepared) << "prepared once, handed out again";
    st.bind(1, int64_t{7});
    ASSERT_TRUE(st.step());
    // Handing out the busy statement again would reset the outer one in the middle of its row. The
    // nested one therefore has its own bindings and reads NULL, while the outer still reads 7.
    auto nested = sql::Stmt::cached(g, "SELECT ?1");  // the same text while the first is busy
    EXPECT_NE(nested.raw(), prepared);
    ASSERT_TRUE(nested.step());
    EXPECT_TRUE(nested.is_null(0));
    EXPECT_EQ(st.int64(0), 7);
  }
  // A parameter that was never bound reads as NULL, so a 7 here would be left over from the
  // earlier use.
  auto again = sql::Stmt::cached(g, "SELECT ?1");
  ASSERT_TRUE(again.step());
  EXPECT_TRUE(again.is_null(0)) << "bindings were cleared when it went back";
}

// Code that is given only a raw handle can still reach the cache, because Db::holding finds the Db
// that holds that connection.
TEST(Sql, WritersHandedABareHandleShareTheirConnectionsCache) {
  auto db = memory_db();
  auto g = db->lock();
  sqlite3_stmt* prepared = sql::Stmt::cached(g, "SELECT ?1").raw();
  EXPECT_EQ(sql::Stmt::cached(g.handle(), "SELECT ?1").raw(), prepared) << "found through the handle";
  EXPECT_EQ(Db::holding(g.handle()), db.get());

  // A connection no Db holds gets a statement of its own, finalized when it goes.
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  EXPECT_EQ(Db::holding(plain), nullptr);
  {
    auto st = sql::Stmt::cached(plain, "SELECT ?1");
    st.bind(1, int64_t{3});
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 3);
  }
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so SQLITE_OK proves
  // that the uncached one was finalized at the end of the block.
  EXPECT_EQ(sqlite3_close(plain), SQLITE_OK) << "no statement left on it";
}

TEST(Settings, ReadersNeverFailAndTheUpsertReplaces) {
  trevla::testing::TempAppEnv env;
  fs::path path = env.app_dir() / "trevla.db";
  auto journal = trevla::open_encrypted_db(path, trevla::testing::test_key(5), trevla::key_path_for(path));
  trevla::Db& db = *journal.db;

  EXPECT_EQ(trevla::get_setting_locked(db, "update_check"), std::nullopt);
  // Pinning a different time for each write shows that replacing a value also renews updated_at:
  // the single row left must carry 2000, not 1000.
  trevla::set_test_clock(1000);
  trevla::set_setting(db, "update_check", " 1 ");
  trevla::set_test_clock(2000);
  trevla::set_setting(db, "update_check", "");
  // There is no fixture to clear the clock here, so the test does it itself.
  trevla::set_test_clock(std::nullopt);
  // An empty string is a stored value and is kept apart from a missing key, which reads as
  // nullopt.
  EXPECT_EQ(trevla::get_setting_locked(db, "update_check"), "") << "stored exactly as sent";
  {
    auto g = db.lock();
    EXPECT_EQ(sql::query_text(g.handle(), "SELECT value || ':' || updated_at || ':' || count(*) FROM app_settings"),
              ":2000:1");
    EXPECT_EQ(trevla::get_setting(g.handle(), "update_check"), "");
    EXPECT_EQ(trevla::read_setting(g, "no such key"), std::nullopt);
  }
  // Without the table a read is no value, while a write reports the engine's error.
  auto bare = memory_db();
  EXPECT_EQ(trevla::get_setting_locked(*bare, "language"), std::nullopt);
  EXPECT_EQ(message_of([&] { trevla::set_setting(*bare, "language", "hr"); }),
            "database error: no such table: app_settings");
}
