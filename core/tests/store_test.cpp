/*
 * Drives the store's commands inside the test process through StoreSession and checks both their
 * answers and what they leave on disk: the database, the key file and its temporary twin, the
 * count of wrong tries and the look file. ok() hands back a command's result, and err() hands back
 * its error as text that begins with the kind. A new session on the same folder stands for a
 * restart of the program, which is why several tests open sessions in short blocks. Interrupted
 * writes and damage are staged by renaming, cutting or deleting files, and this is done only after
 * the journal has been locked or its session has ended.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/key_file.h"
#include "fs_util.h"
#include "helpers.h"
#include "support/store_fixture.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Thirty characters in six groups of five after the prefix; hyphens and the prefix do not count
// towards the thirty.
const std::string kCode = "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY";

// Keeps only the permission bits, so a regular file's 0100600 comes out as 0600. A path that
// cannot be read by stat gives 0, which fails a comparison with 0600 or 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A file that cannot be read gives the same empty string as an empty one, so tests that care about
// the difference also ask fs::exists.
std::string file_bytes(const fs::path& p) { return try_read_whole_file(p).value_or(""); }

// A journal from before key files: SQLCipher keyed with the password as passphrase.
void make_older_journal(const fs::path& db_path, const std::string& password) {
  fs::create_directories(db_path.parent_path());
  // The ASSERT macros return from this helper only, not from the test that called it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  std::string quoted;
  // SQL writes a quote inside a string as two quotes: it's old becomes 'it''s old'.
  for (char c : password) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  std::string key = "PRAGMA key = '" + quoted + "';";
  // The key has to be set before anything reads or writes the file, because SQLCipher encrypts the
  // first page with it.
  ASSERT_EQ(sqlite3_exec(db, key.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL; CREATE TABLE legacy_notes (body TEXT);"
                         "INSERT INTO legacy_notes VALUES ('kept through the conversion');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closing the last connection folds the write-ahead log into the database file, so the tests can
  // treat that one file as the whole journal.
  sqlite3_close(db);
}

// Whether a passphrase still opens the file (read probe on a fresh connection).
bool passphrase_opens(const fs::path& db_path, const std::string& password) {
  sqlite3* db = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a missing file is a failure and not a new, empty
  // database that any passphrase would open.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return false;
  }
  std::string quoted;
  for (char c : password) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  std::string key = "PRAGMA key = '" + quoted + "';";
  // The result is not looked at: SQLCipher accepts any key here, and a wrong one shows only at the
  // first read, which is the SELECT below.
  sqlite3_exec(db, key.c_str(), nullptr, nullptr, nullptr);
  bool ok = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Two lower-case digits for each byte, high half first: 0x3a gives "3a". It is used to search
// files for the key written out as text.
std::string hex_of(const SecretKey& k) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : k.bytes()) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// The app folder is a member and the sessions are locals of the test bodies, so each session is
// gone before its folder is.
class StoreTest : public ::testing::Test {
 protected:
  // The test clock is set through a free function and not through the fixture, so a time fixed by
  // one test would carry over into the next without this reset.
  void TearDown() override { set_test_clock(std::nullopt); }
  ScratchAppData app;
};

}  // namespace

// Walks one journal through its whole life in a single session. The order matters: each step
// relies on the password, recovery code and hint left by the steps before it.
TEST_F(StoreTest, CreateLockUnlockRecoveryAndPasswordChanges) {
  StoreSession s;
  EXPECT_EQ(s.ok("database_exists"), false);
  EXPECT_EQ(s.ok("key_status").dump(), R"({"has_key_file":false,"has_recovery":false,"hint":null})");
  EXPECT_EQ(s.ok("storage_is_encrypted"), true);
  EXPECT_EQ(s.ok("is_unlocked"), false);

  // The blanks around the hint are trimmed before it is stored, as the key_status check below
  // shows.
  s.ok("create_database", {{"password", "correct horse"}, {"recovery", kCode}, {"hint", "  the horse  "}});
  EXPECT_EQ(s.ok("is_unlocked"), true);
  EXPECT_EQ(s.ok("database_exists"), true);
  EXPECT_EQ(s.ok("key_status").dump(), R"({"has_key_file":true,"has_recovery":true,"hint":"the horse"})");
  EXPECT_TRUE(fs::exists(app.file("trevla.key")));
  // The key file is written under the temporary name and then renamed, so a finished creation
  // leaves only the final name.
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));
  EXPECT_EQ(mode_of(app.file("trevla.key")), 0600u);
  EXPECT_EQ(mode_of(app.folder()), 0700u);
  // A new journal hands its look to the look file.
  EXPECT_EQ(file_bytes(app.file("trevla.look")), R"({"language":"en","theme":"dark"})");

  // Encrypted under a random key that is nowhere on disk in the clear.
  const std::string db_bytes = file_bytes(app.file("trevla.db"));
  // A plain SQLite file starts with these 15 characters; an encrypted one must not.
  EXPECT_NE(db_bytes.substr(0, 15), "SQLite format 3");
  // The test unwraps the data key itself from the password slot, so that it knows the exact bytes
  // to search for. The session is still unlocked at this point, so files that exist only while the
  // journal is open are searched too.
  SecretKey data_key = unwrap_data_key("correct horse", read_key_file(app.file("trevla.key")).password);
  const std::string raw(reinterpret_cast<const char*>(data_key.data()), data_key.size());
  for (const auto& entry : fs::recursive_directory_iterator(app.root())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = file_bytes(entry.path());
    // Both forms are searched for, since a key could leak as raw bytes or as hex text in a
    // statement or a log.
    EXPECT_EQ(bytes.find(raw), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(hex_of(data_key)), std::string::npos) << entry.path();
  }

  s.ok("lock");
  EXPECT_EQ(s.ok("is_unlocked"), false);
  // A command that needs the journal gives the same answer while locked as a wrong password does.
  EXPECT_EQ(s.err("app_settings"), kBadPassword);
  // Unlike the hint, the password is not trimmed: one blank at its end makes it a different
  // password.
  EXPECT_EQ(s.err("unlock", {{"password", "correct horse "}}), kBadPassword);
  EXPECT_EQ(s.ok("unlock", {{"password", "correct horse"}}).dump(), R"({"converted":false})");
  s.ok("lock");
  s.ok("lock");  // nothing open: still fine

  // The recovery code in lower case, with blanks for hyphens.
  s.ok("unlock_with_recovery", {{"recovery", "recovery 7k3qd m9pxa 2bctv h4wze n8rjf o6gsy"}});
  // The code above also has the letter o where kCode has the digit 0 (o6gsy for 06GSY), and it is
  // read as the digit.
  EXPECT_EQ(s.ok("is_unlocked"), true);
  // With no current password, the recovery code is what proves the right to change it.
  s.ok("change_password", {{"current", nullptr}, {"recovery", kCode}, {"next", "new pass"}});
  s.ok("lock");
  EXPECT_EQ(s.err("unlock", {{"password", "correct horse"}}), kBadPassword);
  s.ok("unlock", {{"password", "new pass"}});
  // The recovery slot and the hint were kept.
  EXPECT_EQ(s.ok("key_status").dump(), R"({"has_key_file":true,"has_recovery":true,"hint":"the horse"})");

  const std::string code2 = s.ok("new_recovery_key").get<std::string>();
  // Replacing the recovery code takes the password even though the journal is already open.
  EXPECT_EQ(s.err("set_recovery_key", {{"password", "wrong"}, {"recovery", code2}}), kBadPassword);
  s.ok("set_recovery_key", {{"password", "new pass"}, {"recovery", code2}});
  // When the current password is given, the recovery text is not even parsed; this one would be
  // refused as malformed.
  s.ok("change_password", {{"current", "new pass"}, {"recovery", "ignored when the password is given"},
                           {"next", "third"}});
  s.ok("lock");
  // Setting code2 retired kCode, and the password change that followed kept code2 in its slot.
  EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", kCode}}), kBadPassword);
  s.ok("unlock_with_recovery", {{"recovery", code2}});
  s.ok("lock");
  s.ok("unlock", {{"password", "third"}});

  s.ok("set_password_hint", {{"hint", " \t "}});
  EXPECT_EQ(s.ok("key_status")["hint"], nullptr);
  // A hint of blanks alone is removed from the key file, member name included, and not stored as
  // an empty text.
  EXPECT_EQ(file_bytes(app.file("trevla.key")).find("hint"), std::string::npos);
  s.ok("set_password_hint", {{"hint", " note "}});
  EXPECT_EQ(s.ok("key_status")["hint"], "note");
}

// Runs each refusal against a journal that does not exist yet and then against an open one,
// checking the exact text and that no file was made or changed.
TEST_F(StoreTest, RefusalsLeaveEverythingAsItWas) {
  StoreSession s;
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  // The texts also fix the order of the checks. RECOVERY-U is refused for its character and not
  // for having only one, so characters are checked before the length. The last three commands need
  // an open journal and answer as locked before they look for a key file.
  const std::vector<Case> locked = {
      {"create_database", {{"password", ""}, {"recovery", kCode}}, "validation: validation error: the password cannot be empty"},
      {"create_database", {{"password", "pw"}, {"recovery", ""}},
       "validation: validation error: a recovery key has 30 characters, not 0"},
      {"create_database", {{"password", "pw"}, {"recovery", "RECOVERY-U"}},
       "validation: validation error: the recovery key has a character that cannot be in one"},
      {"unlock", {{"password", ""}}, "validation: validation error: the password cannot be empty"},
      {"unlock", {{"password", "pw"}}, "not_found: not found: there is no database to open yet"},
      {"unlock_with_recovery", {{"recovery", kCode}}, "io: io error: No such file or directory (os error 2)"},
      // Without a key file even a malformed code hears about the missing file first.
      {"unlock_with_recovery", {{"recovery", ""}}, "io: io error: No such file or directory (os error 2)"},
      {"unlock_with_recovery", {{"recovery", "RECOVERY-U"}}, "io: io error: No such file or directory (os error 2)"},
      {"set_password_hint", {{"hint", "x"}}, kBadPassword},
      {"set_recovery_key", {{"password", "pw"}, {"recovery", kCode}}, kBadPassword},
      {"change_password", {{"current", "pw"}, {"next", "other"}}, kBadPassword},
  };
  // All cases share one session and one folder, so a refusal that left a database behind would
  // change the answers of the cases after it.
  for (const auto& c : locked) EXPECT_EQ(s.err(c.command, c.args), c.expected) << c.command << c.args.dump();
  // Nothing made and nothing counted by any of these.
  EXPECT_FALSE(fs::exists(app.file("trevla.db")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));
  // Some of these answers are kBadPassword, yet none came from testing a secret against a key
  // file, so no wrong try is recorded.
  EXPECT_FALSE(fs::exists(app.file("unlock-attempts")));

  s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}, {"hint", nullptr}});
  const std::string key_before = file_bytes(app.file("trevla.key"));
  // A malformed recovery code is a validation error, while a well-formed one that does not fit is
  // answered like a wrong password.
  const std::vector<Case> open = {
      {"create_database", {{"password", "pw"}, {"recovery", kCode}}, "validation: validation error: a database already exists here"},
      {"change_password", {{"current", "pw"}, {"next", ""}}, "validation: validation error: the new password cannot be empty"},
      {"change_password", {{"current", "pw"}, {"next", "pw"}},
       "validation: validation error: the new password is the same as the current one"},
      {"change_password", {{"current", ""}, {"recovery", ""}, {"next", "x"}},
       "validation: validation error: the current password or the recovery key is needed"},
      {"change_password", {{"current", "wrong"}, {"next", "x"}}, kBadPassword},
      {"change_password", {{"recovery", "RECOVERY-00000-00000-00000-00000-00000-00000"}, {"next", "x"}}, kBadPassword},
      {"set_recovery_key", {{"password", "pw"}, {"recovery", "RECOVERY-123"}},
       "validation: validation error: a recovery key has 30 characters, not 3"},
  };
  for (const auto& c : open) EXPECT_EQ(s.err(c.command, c.args), c.expected) << c.command << c.args.dump();
  EXPECT_EQ(file_bytes(app.file("trevla.key")), key_before);

  // Without its key file the journal cannot be changed or opened by recovery code.
  fs::remove(app.file("trevla.key"));
  // The journal is still open here; the missing key file is noticed only when a command has to
  // rewrite it.
  EXPECT_EQ(s.err("set_password_hint", {{"hint", "x"}}), "not_found: not found: trevla.key is missing beside the database");
  s.ok("lock");
  EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", kCode}}), "io: io error: No such file or directory (os error 2)");
}

// The count of wrong tries lives in a file, so closing the program does not reset the wait. The
// clock is fixed by hand to test the limits to the millisecond.
TEST_F(StoreTest, WrongTriesGrowTheWaitAcrossRestarts) {
  {
    StoreSession s;
    s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}});
    s.ok("lock");
  }
  int64_t t = 1'800'000'000'000;
  set_test_clock(t);
  {
    StoreSession s;
    // These five tries and the wrong code below all happen at the same clock time and all are
    // really tested, so no wait applies before the sixth try.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.err("unlock", {{"password", "nope"}}), kBadPassword);
    // Malformed codes are not counted; a well-formed wrong code is.
    EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", "RECOVERY-U"}}),
              "validation: validation error: the recovery key has a character that cannot be in one");
    EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", "RECOVERY-00000-00000-00000-00000-00000-00000"}}),
              kBadPassword);
    // The file holds the count and a time in milliseconds. Five wrong passwords and one
    // well-formed wrong code make 6; the malformed code adds nothing.
    EXPECT_EQ(file_bytes(app.file("unlock-attempts")), "6 " + std::to_string(t));
  }
  // A restart keeps the count: the seventh try waits, and being refused does not count.
  set_test_clock(t + 4000);
  {
    StoreSession s;
    // Even the right password is turned away during the wait, so the answer gives no sign of
    // whether it was right.
    EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), "too_soon: wait 1 more seconds before trying again");
    EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", kCode}}), "too_soon: wait 1 more seconds before trying again");
    // Neither the count nor the time has moved, so asking again during the wait does not make it
    // longer.
    EXPECT_EQ(file_bytes(app.file("unlock-attempts")), "6 " + std::to_string(t));
    // One millisecond later the try is let through. It is wrong, becomes the seventh, and starts a
    // longer wait from t + 4001.
    set_test_clock(t + 4001);
    EXPECT_EQ(s.err("unlock", {{"password", "nope"}}), kBadPassword);
    // 2.5 seconds into the new wait 12 seconds are still reported; 15 seconds after the seventh
    // failure the right password is accepted.
    set_test_clock(t + 4001 + 2500);
    EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), "too_soon: wait 12 more seconds before trying again");
    set_test_clock(t + 4001 + 15000);
    s.ok("unlock", {{"password", "pw"}});
  }
  // A successful unlock deletes the file, so the next wrong try starts again from one.
  EXPECT_FALSE(fs::exists(app.file("unlock-attempts")));
}

// An older journal has no key file. Its first unlock with the right password encrypts it anew
// under a data key and writes the key file; a wrong password must leave it as it was.
TEST_F(StoreTest, OlderJournalIsConvertedOnItsFirstUnlock) {
  make_older_journal(app.file("trevla.db"), "it's old");
  StoreSession s;
  EXPECT_EQ(s.ok("database_exists"), true);
  EXPECT_EQ(s.ok("key_status").dump(), R"({"has_key_file":false,"has_recovery":false,"hint":null})");

  const std::string before = file_bytes(app.file("trevla.db"));
  EXPECT_EQ(s.err("unlock", {{"password", "its old"}}), kBadPassword);
  EXPECT_EQ(file_bytes(app.file("trevla.db")), before);
  // A wrong password for an older journal is counted like any other wrong try.
  EXPECT_EQ(file_bytes(app.file("unlock-attempts")).substr(0, 2), "1 ");

  // The quote in the password is carried into the passphrase statement safely.
  EXPECT_EQ(s.ok("unlock", {{"password", "it's old"}}).dump(), R"({"converted":true})");
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));
  KeyFile kf = read_key_file(app.file("trevla.key"));
  // Only the password was known during the conversion, so the new key file has neither a recovery
  // slot nor a hint.
  EXPECT_FALSE(kf.recovery);
  EXPECT_FALSE(kf.hint);
  {
    // The block lets go of the journal and its guard before the lock command below runs.
    OpenJournal j = s.state().current_db();
    auto g = j.db->lock();
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(g.handle(), "SELECT body FROM legacy_notes", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "kept through the conversion");
    // A statement left open would keep SQLite from closing the connection. The text compared above
    // belongs to the statement, so it has to be read before this line.
    sqlite3_finalize(st);
  }
  s.ok("lock");
  // Shows that the database itself was encrypted anew, and not merely given a key file beside it.
  EXPECT_FALSE(passphrase_opens(app.file("trevla.db"), "it's old"));
  EXPECT_EQ(s.ok("unlock", {{"password", "it's old"}}).dump(), R"({"converted":false})");
}

// If a key file were kept although the database still used the old passphrase, the next unlock
// would trust a key that does not open the journal.
TEST_F(StoreTest, ReKeyThatDidNotHappenIsNotTrusted) {
  make_older_journal(app.file("trevla.db"), "pw");
  // Another connection holds the write lock: the re-key cannot happen.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(app.file("trevla.db").c_str(), &other), SQLITE_OK);
  // In WAL mode a held write lock does not stop readers, so the unlock can still check the
  // password and fails only when it has to write.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA key = 'pw'; BEGIN IMMEDIATE; INSERT INTO legacy_notes VALUES ('busy');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  StoreSession s;
  EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), "database: database error: the journal could not be re-keyed");
  // The failed attempt leaves no key file under either name, so the next unlock sees an older
  // journal again.
  EXPECT_FALSE(fs::exists(app.file("trevla.key")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(passphrase_opens(app.file("trevla.db"), "pw"));
  // Once the file is free the conversion goes through.
  EXPECT_EQ(s.ok("unlock", {{"password", "pw"}}).dump(), R"({"converted":true})");
}

// Covers a crash between writing the temporary key file and renaming it. The leftover is adopted
// only once its key has opened the database.
TEST_F(StoreTest, LeftoverTemporaryKeyFileIsTakenUpOnlyWhenItOpensTheJournal) {
  {
    StoreSession s;
    s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}});
  }
  // What a creation cut short before its rename leaves behind.
  fs::rename(app.file("trevla.key"), app.file("trevla.key.tmp"));
  StoreSession s;
  // A wrong password neither adopts nor deletes the leftover, which may be the only copy of the
  // key.
  EXPECT_EQ(s.err("unlock", {{"password", "wrong"}}), kBadPassword);
  EXPECT_TRUE(fs::exists(app.file("trevla.key.tmp")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key")));
  // A creation's key file: opening with it is no conversion.
  EXPECT_EQ(s.ok("unlock", {{"password", "pw"}}).dump(), R"({"converted":false})");
  EXPECT_TRUE(fs::exists(app.file("trevla.key")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));

  // The same through the recovery code.
  s.ok("lock");
  fs::rename(app.file("trevla.key"), app.file("trevla.key.tmp"));
  s.ok("unlock_with_recovery", {{"recovery", kCode}});
  EXPECT_TRUE(fs::exists(app.file("trevla.key")));

  // A key file for another journal is ignored, and so is junk.
  s.ok("lock");
  // The same password opens this key file, but the data key inside belongs to no journal here.
  // Unwrapping alone is therefore no proof; the database has to open with the key.
  auto [other_kf, other_key] = new_key_file("pw", std::nullopt, std::nullopt);
  // Parked outside the app folder, so that the unlock finds only the temporary file.
  fs::rename(app.file("trevla.key"), app.root() / "saved.key");
  write_file_atomic(app.file("trevla.key.tmp"), serialize_key_file(other_kf));
  // Not taken up; the journal is then read as an older one, which the password does not open.
  EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), kBadPassword);
  EXPECT_TRUE(fs::exists(app.file("trevla.key.tmp")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key")));
  write_file_atomic(app.file("trevla.key.tmp"), "{not json");
  EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), kBadPassword);
  // The junk is still there under the temporary name and does not get in the way once the real key
  // file is back.
  fs::rename(app.root() / "saved.key", app.file("trevla.key"));
  s.ok("unlock", {{"password", "pw"}});
}

TEST_F(StoreTest, FailedCreationRemovesWhatItMade) {
  // The key file's place is taken by a folder: the rename after the schema fails.
  fs::create_directories(app.file("trevla.key") / "blocker");
  StoreSession s;
  // Only the kind is compared, since the rest of the text comes from the system.
  EXPECT_EQ(s.err("create_database", {{"password", "pw"}, {"recovery", kCode}}).substr(0, 4), "io: ");
  EXPECT_EQ(s.ok("is_unlocked"), false);
  // The database had already been created when the rename failed. Left behind, it would make each
  // later creation answer that a database already exists.
  EXPECT_FALSE(fs::exists(app.file("trevla.db")));
  EXPECT_FALSE(fs::exists(app.file("trevla.db-wal")));
  EXPECT_FALSE(fs::exists(app.file("trevla.db-shm")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));
  fs::remove_all(app.file("trevla.key"));
  // The same session can create at once, so the failure left no state behind in memory either.
  s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}});
}

TEST_F(StoreTest, RecoveryCodesAreFresh) {
  StoreSession s;
  const std::string a = s.ok("new_recovery_key").get<std::string>();
  const std::string b = s.ok("new_recovery_key").get<std::string>();
  EXPECT_NE(a, b);
  // 9 for the prefix with its hyphen, 30 characters and 5 hyphens between the six groups make 44.
  EXPECT_EQ(a.size(), 44u);
  EXPECT_EQ(parse_recovery_key(a).size(), 30u);
}

// SQLite takes an empty file for a new database, so opening a journal cut down to nothing could
// put an empty one in its place. The length is checked before that can happen.
TEST_F(StoreTest, DatabaseFileShorterThanOnePageIsNeverOpenedAsANewJournal) {
  {
    StoreSession s;
    s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}});
    // A record to look for at the end, to prove that the restored file is the real journal and not
    // a fresh one.
    s.ok("save_note", {{"assetId", 1}, {"body", "the real journal"}, {"importance", "Normal"}});
  }
  const std::string whole = file_bytes(app.file("trevla.db"));
  ASSERT_GE(whole.size(), 4096u);
  const std::string key_bytes = file_bytes(app.file("trevla.key"));
  const std::string damaged = "io: io error: the journal file " + app.file("trevla.db").string() +
                              " is damaged: it is shorter than one database page";
  // 4095 is one byte short of the 4096-byte page, the longest file that must still be refused on
  // its length alone.
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{4095}}) {
    const std::string where = "size " + std::to_string(size);
    // What is left of the journal when the file was cut off inside its first page.
    write_file_synced(app.file("trevla.db"), whole.substr(0, size));
    StoreSession s;
    EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), damaged) << where;
    // A wrong password gets the same answer as the right one: the length is checked before the
    // secret, so nothing is counted as a wrong try.
    EXPECT_EQ(s.err("unlock", {{"password", "wrong"}}), damaged) << where;
    EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", kCode}}), damaged) << where;
    // Any file in the database's place counts as a database, even an empty one, so creation cannot
    // overwrite what is left of a journal.
    EXPECT_EQ(s.err("create_database", {{"password", "pw"}, {"recovery", kCode}}),
              "validation: validation error: a database already exists here")
        << where;
    EXPECT_EQ(s.ok("is_unlocked"), false) << where;
    EXPECT_EQ(file_bytes(app.file("trevla.db")), whole.substr(0, size)) << where;
    EXPECT_EQ(file_bytes(app.file("trevla.key")), key_bytes) << where;
    for (const char* side : {"trevla.db-wal", "trevla.db-shm", "unlock-attempts"})
      EXPECT_FALSE(fs::exists(app.file(side))) << where << " " << side;

    // The same file beside a leftover trevla.key.tmp instead of trevla.key: cut off inside
    // its first page it is no creation cut short either.
    if (size == 0) continue;
    fs::rename(app.file("trevla.key"), app.file("trevla.key.tmp"));
    EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), damaged) << where;
    // The recovery path does not adopt the leftover here, so it reports the missing trevla.key and
    // not the damage.
    EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", kCode}}), "io: io error: No such file or directory (os error 2)")
        << where;
    EXPECT_EQ(file_bytes(app.file("trevla.db")), whole.substr(0, size)) << where;
    EXPECT_FALSE(fs::exists(app.file("trevla.key"))) << where;
    // Puts the key file back under its own name, which the next size expects to find.
    fs::rename(app.file("trevla.key.tmp"), app.file("trevla.key"));
  }
  // The whole file back: the journal and its records were never touched.
  write_file_synced(app.file("trevla.db"), whole);
  StoreSession s;
  EXPECT_EQ(s.ok("unlock", {{"password", "pw"}}).dump(), R"({"converted":false})");
  EXPECT_EQ(s.ok("list_notes")[0]["body"], "the real journal");
}

// These files pass the length check, so the damage shows only on reading. The key file tells the
// two failures apart: if the secret opens it, the secret is right and the journal is at fault.
TEST_F(StoreTest, JournalThatDoesNotReadUnderTheRightSecretIsDamagedNotAWrongGuess) {
  {
    StoreSession s;
    s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}});
    // Enough rows to fill several pages, so that the cuts below fall in different places.
    for (int i = 0; i < 30; ++i) {
      s.ok("create_asset", {{"asset", {{"symbol", "C" + std::to_string(i)}, {"kind", "Crypto"}, {"is_stablecoin", false}}}});
    }
  }
  const std::string whole = file_bytes(app.file("trevla.db"));
  ASSERT_GE(whole.size(), 8u * 4096);
  const std::string key_bytes = file_bytes(app.file("trevla.key"));
  std::string flipped = whole;
  // Byte 100 of the second page, offset 4196. XOR with 0xFF changes the byte whatever its value
  // was, and SQLCipher's check code for that page no longer matches.
  flipped[4096 + 100] = static_cast<char>(flipped[4096 + 100] ^ 0xFF);
  // The first case is just past the length check. The third ends on a page boundary, so its length
  // alone looks right.
  const std::pair<const char*, std::string> damages[] = {
      {"one page and a byte", whole.substr(0, 4097)},
      {"half", whole.substr(0, whole.size() / 2)},
      {"all but the last page", whole.substr(0, whole.size() - 4096)},
      {"a byte of page 2 changed", flipped},
  };
  const std::string damaged = "io: io error: the journal file " + app.file("trevla.db").string() +
                              " is damaged: the password is right but the file does not read";
  for (const auto& [what, bytes] : damages) {
    write_file_synced(app.file("trevla.db"), bytes);
    StoreSession s;
    EXPECT_EQ(s.err("unlock", {{"password", "pw"}}), damaged) << what;
    EXPECT_EQ(s.err("unlock_with_recovery", {{"recovery", kCode}}), damaged) << what;
    // Only a secret that opens the key file says anything about the journal.
    EXPECT_EQ(s.err("unlock", {{"password", "wrong"}}), kBadPassword) << what;
    EXPECT_EQ(s.ok("is_unlocked"), false) << what;
    EXPECT_EQ(file_bytes(app.file("trevla.db")), bytes) << what;
    EXPECT_EQ(file_bytes(app.file("trevla.key")), key_bytes) << what;
    // Deleting or creating these files beside a damaged journal could make it harder to rescue, so
    // none may be left behind.
    for (const char* side : {"trevla.db-wal", "trevla.db-shm"}) EXPECT_FALSE(fs::exists(app.file(side))) << what << " " << side;
    // The wrong password was the one try counted.
    EXPECT_EQ(file_bytes(app.file("unlock-attempts")).substr(0, 2), "1 ") << what;
    // Starts the next kind of damage from zero; otherwise its count would not be 1.
    fs::remove(app.file("unlock-attempts"));
  }
  write_file_synced(app.file("trevla.db"), whole);
  StoreSession s;
  EXPECT_EQ(s.err("unlock", {{"password", "wrong"}}), kBadPassword);
  EXPECT_EQ(s.ok("unlock", {{"password", "pw"}}).dump(), R"({"converted":false})");
  // The 30 assets created above and one that a new journal already has.
  EXPECT_EQ(s.ok("list_assets", {{"includeArchived", true}}).size(), 31u);
}

TEST_F(StoreTest, CreationCutShortBeforeItsFirstWriteIsStillTakenUp) {
  {
    StoreSession s;
    s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}});
  }
  // A creation killed between making the empty database file and the first page: the new
  // key file still waits as trevla.key.tmp.
  fs::rename(app.file("trevla.key"), app.file("trevla.key.tmp"));
  // A log left from the finished journal does not belong to the empty file that is about to take
  // its place.
  for (const char* side : {"trevla.db-wal", "trevla.db-shm"}) fs::remove(app.file(side));
  write_file_synced(app.file("trevla.db"), "");
  StoreSession s;
  // With only the temporary key file beside it, the empty database is not called damaged; the
  // password is tested against that key file first.
  EXPECT_EQ(s.err("unlock", {{"password", "wrong"}}), kBadPassword);
  EXPECT_EQ(file_bytes(app.file("trevla.db")), "");
  EXPECT_TRUE(fs::exists(app.file("trevla.key.tmp")));
  EXPECT_EQ(s.ok("unlock", {{"password", "pw"}}).dump(), R"({"converted":false})");
  EXPECT_TRUE(fs::exists(app.file("trevla.key")));
  EXPECT_FALSE(fs::exists(app.file("trevla.key.tmp")));
  // The unlock also finished the creation: the tables exist and there are no notes.
  EXPECT_EQ(s.ok("list_notes"), json::array());

  // The same through the recovery code.
  s.ok("lock");
  fs::rename(app.file("trevla.key"), app.file("trevla.key.tmp"));
  for (const char* side : {"trevla.db-wal", "trevla.db-shm"}) fs::remove(app.file(side));
  write_file_synced(app.file("trevla.db"), "");
  s.ok("unlock_with_recovery", {{"recovery", kCode}});
  EXPECT_TRUE(fs::exists(app.file("trevla.key")));
}

// A key file without its database may be the only way into a journal kept elsewhere, so a new
// creation renames it and does not overwrite it.
TEST_F(StoreTest, CreationBesideAKeyFileWithoutItsDatabaseSetsTheKeyFileAside) {
  // The fixed clock makes the name of the file set aside predictable, since it ends in the time in
  // milliseconds.
  const int64_t t = 1'800'000'000'000;
  set_test_clock(t);
  {
    StoreSession s;
    s.ok("create_database", {{"password", "old"}, {"recovery", kCode}, {"hint", "the old one"}});
    s.ok("save_note", {{"assetId", 1}, {"body", "kept in the old journal"}, {"importance", "Normal"}});
  }
  const std::string old_key = file_bytes(app.file("trevla.key"));
  // The user moves the database away and starts afresh.
  fs::rename(app.file("trevla.db"), app.root() / "old.db");
  StoreSession s;
  EXPECT_EQ(s.ok("database_exists"), false);
  s.ok("create_database", {{"password", "new"}, {"recovery", kCode}});
  const fs::path aside = app.file("trevla.key.replaced-" + std::to_string(t));
  EXPECT_EQ(file_bytes(aside), old_key);
  EXPECT_EQ(mode_of(aside), 0600u);
  EXPECT_NE(file_bytes(app.file("trevla.key")), old_key);
  // The new key file takes nothing over from the old one, not even the hint.
  EXPECT_EQ(s.ok("key_status")["hint"], nullptr);

  // Once more in the same millisecond: the earlier copy is not overwritten.
  s.ok("lock");
  const std::string second_key = file_bytes(app.file("trevla.key"));
  fs::remove(app.file("trevla.db"));
  s.ok("create_database", {{"password", "newer"}, {"recovery", kCode}});
  EXPECT_EQ(file_bytes(aside), old_key);
  // The name for t is taken, so the next free number, t + 1, is used.
  EXPECT_EQ(file_bytes(app.file("trevla.key.replaced-" + std::to_string(t + 1))), second_key);

  // A creation that fails puts the key file back where it was.
  s.ok("lock");
  const std::string third_key = file_bytes(app.file("trevla.key"));
  fs::remove(app.file("trevla.db"));
  // A folder in the temporary file's place makes writing the new key file fail, so the creation
  // has to undo what it has done so far.
  fs::create_directories(app.file("trevla.key.tmp") / "blocker");
  EXPECT_EQ(s.err("create_database", {{"password", "x"}, {"recovery", kCode}}).substr(0, 4), "io: ");
  EXPECT_EQ(file_bytes(app.file("trevla.key")), third_key);
  // t and t + 1 are taken, so t + 2 is the name this attempt would have used; nothing may remain
  // there once the key file is back.
  EXPECT_FALSE(fs::exists(app.file("trevla.key.replaced-" + std::to_string(t + 2))));
  EXPECT_FALSE(fs::exists(app.file("trevla.db")));
  fs::remove_all(app.file("trevla.key.tmp"));

  // The old database, put back with the key file that was set aside, opens with its password.
  fs::rename(app.root() / "old.db", app.file("trevla.db"));
  // Replaces the third key file. A database and its key file belong together, so both have to be
  // swapped before the old password works.
  fs::rename(aside, app.file("trevla.key"));
  EXPECT_EQ(s.err("unlock", {{"password", "new"}}), kBadPassword);
  s.ok("unlock", {{"password", "old"}});
  EXPECT_EQ(s.ok("list_notes")[0]["body"], "kept in the old journal");
  EXPECT_EQ(s.ok("key_status")["hint"], "the old one");
}
