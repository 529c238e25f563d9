/*
 * Exercises the encrypted opener: the form of the key, what a new file looks like on disk, how a
 * wrong key or path fails, and how long a connection lives. A successful open gives a journal
 * whose db handle is shared, and the last reference to go closes the connection, so the tests drop
 * or scope journals before they look at the files. The closing test goes through the store's
 * commands instead, to show that the ways to an open journal end with the same connection
 * settings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "api_error.h"
#include "db/location.h"
#include "db/migrations.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/sql.h"
#include "support/backup_fixture.h"
#include "support/store_fixture.h"
#include "support/temp_app_env.h"

namespace fs = std::filesystem;
using trevla::ApiError;
using trevla::testing::read_file_bytes;
using trevla::testing::TempAppEnv;
using trevla::testing::test_key;

namespace {

// What every connection of the store runs with: commits synced to the WAL (FULL = 2) and a page
// cache of 128 MiB (a negative size is in KiB).
void expect_store_pragmas(const trevla::OpenJournal& journal, const std::string& way_in) {
  // Adds the way in to a failure message, since several callers share these checks.
  SCOPED_TRACE(way_in);
  // ASSERT_TRUE returns from this helper alone. It keeps the lines below from using a null db, but
  // the calling test carries on.
  ASSERT_TRUE(journal.db);
  auto g = journal.db->lock();
  EXPECT_EQ(trevla::sql::query_int64(g.handle(), "PRAGMA synchronous"), 2);
  EXPECT_EQ(trevla::sql::query_int64(g.handle(), "PRAGMA cache_size"), -131072);
  EXPECT_EQ(trevla::sql::query_int64(g.handle(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(trevla::sql::query_text(g.handle(), "PRAGMA journal_mode"), "wal");
}

// Gives back the kind of error a failed open raises. If the open succeeds, the failure is recorded
// here and database is returned, which also differs from the bad_password the callers expect.
ApiError::Kind open_failure(const fs::path& db, const std::array<uint8_t, 32>& key) {
  try {
    trevla::open_encrypted_db(db, key, trevla::key_path_for(db));
  } catch (const ApiError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "the open succeeded";
  return ApiError::Kind::database;
}

}  // namespace

TEST(KeyHex, EveryByteGivesTwoLowerCaseDigits) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 8);  // 0x00, 0x08, ..., 0xf8
  key[31] = 0xAB;
  std::string text = trevla::key_hex(key);
  // 69 characters: 64 hex digits for 32 bytes, the letter x, two apostrophes and two double
  // quotes. SQLCipher takes the x'...' form as the key itself and derives nothing from it.
  EXPECT_EQ(text.size(), 69u);
  EXPECT_EQ(text,
            "\"x'0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0ab'\"");
  // Half the length has to be refused, because SQLCipher would treat such text as a passphrase and
  // not as a raw key.
  std::array<uint8_t, 16> short_key{};
  EXPECT_THROW(trevla::key_hex(short_key), ApiError);
}

TEST(OpenEncryptedDb, NewFileGetsTheSchemaAndOnlyItsKeyOpensIt) {
  TempAppEnv env;
  fs::path db = env.app_dir() / "trevla.db";
  {
    auto journal = trevla::open_encrypted_db(db, test_key(1), trevla::key_path_for(db));
    ASSERT_TRUE(journal.db);
    // Called before g is taken below, as the helper locks the same db for itself.
    expect_store_pragmas(journal, "a new file");
    EXPECT_EQ(journal.key_path, (env.app_dir() / "trevla.key").string());
    auto g = journal.db->lock();
    EXPECT_EQ(trevla::schema_version(g.handle()), 23);
    EXPECT_EQ(trevla::sql::query_text(g.handle(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(trevla::sql::query_int64(g.handle(), "PRAGMA foreign_keys"), 1);
    // What SQLCipher 4 uses by default; the opener never issues a cipher pragma of its own.
    EXPECT_THAT(trevla::sql::query_text(g.handle(), "PRAGMA cipher_version"), ::testing::StartsWith("4"));
    EXPECT_EQ(trevla::sql::query_text(g.handle(), "PRAGMA cipher_page_size"), "4096");
    trevla::set_setting(g, "marker", "plain-text-marker-value");
  }
  // On disk: no plain SQLite header, no readable table names or values.
  std::string bytes = read_file_bytes(db);
  // Makes sure there is at least one full page to look at; on an empty file the searches for plain
  // text would pass without proving anything.
  ASSERT_GE(bytes.size(), 4096u);
  // The length 16 is passed because the header ends in a zero byte, which a plain C string would
  // lose.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  for (const char* plain : {"schema_migrations", "ledger_entries", "CREATE TABLE", "plain-text-marker-value"}) {
    EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;
  }
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));  // the last connection checkpointed and removed it
  // Other keys are refused; the right one still opens it.
  EXPECT_EQ(open_failure(db, test_key(2)), ApiError::Kind::bad_password);
  auto again = trevla::open_encrypted_db(db, test_key(1), trevla::key_path_for(db));
  expect_store_pragmas(again, "an existing file");  // pragmas are not kept in the file: every open sets them
  EXPECT_EQ(trevla::get_setting_locked(*again.db, "marker"), "plain-text-marker-value");
}

TEST(OpenEncryptedDb, WrongKeyLeavesTheFileByteForByteUnchanged) {
  TempAppEnv env;
  fs::path db = env.app_dir() / "trevla.db";
  // The journal is dropped at once, so the file is closed and settled before its bytes and time
  // are recorded.
  trevla::open_encrypted_db(db, test_key(1), trevla::key_path_for(db));
  const std::string before = read_file_bytes(db);
  const auto mtime = fs::last_write_time(db);

  EXPECT_EQ(open_failure(db, test_key(9)), ApiError::Kind::bad_password);

  EXPECT_EQ(read_file_bytes(db), before);
  EXPECT_EQ(fs::last_write_time(db), mtime);
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db.string() + "-shm"));
}

TEST(OpenEncryptedDb, FileThatIsNotADatabaseIsABadPasswordAndStaysAsItWas) {
  TempAppEnv env;
  fs::path db = env.app_dir() / "trevla.db";
  {
    std::ofstream out(db, std::ios::binary);
    // 8192 bytes make two pages of 4096. SQLCipher cannot tell foreign content from a wrong key,
    // as both fail to decrypt into a database, hence the same error kind.
    out << std::string(8192, 'x');
  }
  EXPECT_EQ(open_failure(db, test_key(1)), ApiError::Kind::bad_password);
  EXPECT_EQ(read_file_bytes(db), std::string(8192, 'x'));
}

TEST(OpenEncryptedDb, MissingFolderIsADatabaseErrorWithTheEngineText) {
  TempAppEnv env;
  fs::path db = env.root() / "no" / "such" / "folder" / "trevla.db";
  try {
    trevla::open_encrypted_db(db, test_key(1), trevla::key_path_for(db));
    FAIL() << "opened a file in a missing folder";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::database);
    EXPECT_EQ(e.message(), "database error: unable to open database file");
  }
  // The opener leaves creating folders to its caller, so no part of the path may appear.
  EXPECT_FALSE(fs::exists(env.root() / "no"));
}

TEST(OpenEncryptedDb, RelativePathIsNeverReadAsAUri) {
  TempAppEnv env;
  fs::path dir = env.app_dir();
  fs::path cwd = fs::current_path();
  // The name has to be relative to begin with "file:", so the test moves into the app folder and
  // moves back before checking.
  fs::current_path(dir);
  // With URI names on, "file:x.db?mode=memory" would otherwise open a memory database.
  auto journal = trevla::open_encrypted_db("file:x.db?mode=memory", test_key(1), "trevla.key");
  fs::current_path(cwd);
  journal.db.reset();
  // A memory database would leave no file; finding one with the literal name shows that the text
  // was used as a plain path.
  EXPECT_TRUE(fs::exists(dir / "file:x.db?mode=memory"));
}

TEST(OpenEncryptedDb, RunningCommandFinishesOnItsHandleAfterTheStoreIsLocked) {
  TempAppEnv env;
  fs::path db = env.app_dir() / "trevla.db";
  trevla::AppState state;
  state.open(trevla::open_encrypted_db(db, test_key(1), trevla::key_path_for(db)));
  // Holds its own reference to the connection, so close() takes the journal away from the state
  // without ending it for this holder.
  auto running = state.current_db();  // what a command takes when it starts
  state.close();                      // the store is locked meanwhile
  EXPECT_THROW(state.current_db(), ApiError);

  // Writing after the close proves that the handle still works, and it leaves a -wal file whose
  // presence marks the connection as open.
  trevla::set_setting(*running.db, "last_rate_attempt", "1");
  EXPECT_EQ(trevla::get_setting_locked(*running.db, "last_rate_attempt"), "1");
  EXPECT_TRUE(fs::exists(db.string() + "-wal")) << "the connection is still open";
  running = {};
  EXPECT_FALSE(fs::exists(db.string() + "-wal")) << "closed with the last reference";
}

// Unlock, recovery unlock, creation, restore and the conversion of a journal from before key
// files all end in the opener, so each leaves the open journal on a connection set up alike.
TEST(OpenEncryptedDb, EveryWayInLeavesTheJournalWithTheStorePragmas) {
  const std::string code = "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY";
  trevla::test::EnvScope env;
  env.set("XDG_DOCUMENTS_DIR", std::nullopt);
  {
    trevla::test::ScratchAppData app;
    trevla::test::StoreSession s;
    s.ok("create_database", {{"password", "pw"}, {"recovery", code}, {"hint", nullptr}});
    expect_store_pragmas(s.state().current_db(), "create_database");
    // The copy is made while the journal is open, and its path is kept for the restore further
    // down.
    const std::string copy = s.ok("create_backup", {{"kind", "manual"}})["path"];
    s.ok("lock");
    s.ok("unlock", {{"password", "pw"}});
    expect_store_pragmas(s.state().current_db(), "unlock");
    s.ok("lock");
    s.ok("unlock_with_recovery", {{"recovery", code}});
    expect_store_pragmas(s.state().current_db(), "unlock_with_recovery");
    // Runs without a lock first, so the restore has to replace a journal that is open at that
    // moment.
    s.ok("restore_backup", {{"path", copy}, {"password", "pw"}});
    expect_store_pragmas(s.state().current_db(), "restore_backup");
  }
  {
    trevla::test::ScratchAppData app;
    fs::create_directories(app.folder());
    sqlite3* older = nullptr;
    ASSERT_EQ(sqlite3_open(app.file("trevla.db").c_str(), &older), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(older, "PRAGMA key = 'old pw'; CREATE TABLE legacy_notes (body TEXT);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(older);
    trevla::test::StoreSession s;
    // The converted flag confirms that unlock took the conversion path, so the settings checked
    // next belong to that way in.
    EXPECT_EQ(s.ok("unlock", {{"password", "old pw"}})["converted"], true);
    expect_store_pragmas(s.state().current_db(), "unlock converting an older journal");
  }
}
