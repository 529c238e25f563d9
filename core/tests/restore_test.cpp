// Restoring a backup through the commands, with real key files: the copy is proven with the
// typed password before anything changes, the key file follows the journal it belongs to, and
// the pre-restore copy undoes the restore.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/settings.h"
#include "fs_util.h"
#include "services/backup.h"
#include "services/restore.h"
#include "support/db_test_util.h"
#include "db/key_file.h"
#include "support/backup_fixture.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY";

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { env.set("XDG_DOCUMENTS_DIR", std::nullopt); }

  void create(StoreSession& s, const std::string& password) {
    s.ok("create_database", {{"password", password}, {"recovery", kCode}, {"hint", nullptr}});
  }
  // The body of the note about USD (asset 1), the one row these tests follow.
  std::string note(StoreSession& s) {
    const json list = s.ok("list_notes");
    return list.empty() ? "" : list[0]["body"].get<std::string>();
  }
  void write_note(StoreSession& s, const std::string& body) {
    s.ok("save_note", {{"assetId", 1}, {"body", body}, {"importance", "Normal"}});
  }
  json restore(const std::string& path, const std::string& password) {
    return session.ok("restore_backup", {{"path", path}, {"password", password}});
  }
  std::vector<std::string> backups_of_kind(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : session.ok("list_backups"))
      if (e["kind"] == kind) out.push_back(e["path"]);
    return out;
  }
  // Nothing of a replacement is left beside the journal.
  void expect_no_leftovers() {
    for (const char* f : {"restore-pending", "trevla.db.restore", "trevla.key.restore", "restore-pending.tmp"})
      EXPECT_FALSE(fs::exists(app.file(f))) << f;
  }

  EnvScope env;
  ScratchAppData app;
  StoreSession session;
};

}  // namespace

TEST_F(RestoreTest, OldRowsComeBackAndThePreRestoreCopyHoldsTheChangedOnes) {
  create(session, "pw");
  write_note(session, "before");
  // Characters that mean something in SQL text or in a file URI are only characters here.
  const fs::path root = app.root() / "O'Brien %41 #1?x=y";
  set_setting(*session.state().current_db().db, "backup_root", root.string());
  const std::string copy = session.ok("create_backup", json::object())["path"];
  ASSERT_EQ(fs::path(copy).parent_path(), root);
  write_note(session, "after");
  const std::string key_before = read_whole_file(app.file("trevla.key"));

  const json out = restore(copy, "pw");
  EXPECT_EQ(out["restored_from"], copy);
  EXPECT_EQ(backups_of_kind("pre-restore"), std::vector<std::string>{out["previous_state"].get<std::string>()});
  EXPECT_EQ(session.ok("is_unlocked"), true);
  EXPECT_EQ(note(session), "before");
  EXPECT_EQ(read_whole_file(app.file("trevla.key")), key_before);  // same journal: the live key file stays
  expect_no_leftovers();

  // The pre-restore copy undoes the restore.
  restore(out["previous_state"], "pw");
  EXPECT_EQ(note(session), "after");

  session.ok("lock");
  session.ok("unlock", {{"password", "pw"}});
  EXPECT_EQ(note(session), "after");
}

TEST_F(RestoreTest, CopyThatTheTypedPasswordDoesNotOpenChangesNothing) {
  create(session, "pw");
  write_note(session, "live");
  const std::string copy = session.ok("create_backup", {{"kind", "manual"}})["path"];
  const fs::path no_db = app.root() / "empty-copy";
  fs::create_directories(no_db);
  const std::string key_before = read_whole_file(app.file("trevla.key"));

  EXPECT_EQ(session.err("restore_backup", {{"path", copy}, {"password", "not it"}}), kBadPassword);
  EXPECT_EQ(session.err("restore_backup", {{"path", no_db.string()}, {"password", "pw"}}),
            "not_found: not found: that backup has no database file in it");
  // A damaged key file in the copy says so.
  write_file_synced(fs::path(copy) / "trevla.key", "{");
  EXPECT_TRUE(session.err("restore_backup", {{"path", copy}, {"password", "pw"}}).starts_with("validation: "));

  // The journal stayed open and untouched, and no safety copy was taken.
  EXPECT_EQ(session.ok("is_unlocked"), true);
  EXPECT_EQ(note(session), "live");
  EXPECT_EQ(read_whole_file(app.file("trevla.key")), key_before);
  EXPECT_TRUE(backups_of_kind("pre-restore").empty());
  expect_no_leftovers();
}

// Folders the writer left at each of its steps when it was cut off: none of them is offered for a
// restore, and asking for one answers that it is damaged (never that the password is wrong),
// before anything changes.
TEST_F(RestoreTest, CopyTheWriterNeverFinishedIsNotRestorableAndChangesNothing) {
  create(session, "pw");
  write_note(session, "live");
  const fs::path whole = session.ok("create_backup", json::object())["path"].get<std::string>();
  const fs::path root = whole.parent_path();
  const std::string db = read_whole_file(whole / "trevla.db");
  const std::string key_before = read_whole_file(app.file("trevla.key"));
  const auto attempts = try_read_whole_file(app.file("unlock-attempts"));

  struct Stage {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
  };
  std::vector<Stage> stages = {
      {"database only", {{"trevla.db", db}}},
      {"database being written", {{"trevla.db", db.substr(0, db.size() / 2)}, {"trevla.db-journal", "journal"}}},
      {"database and key", {{"trevla.db", db}, {"trevla.key", key_before}}},
      {"all but the last file", {{"trevla.db", db}, {"trevla.key", key_before}}},
  };
  for (const auto& entry : fs::directory_iterator(whole)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".csv")) stages.back().files.emplace_back(name, read_whole_file(entry.path()));
  }
  ASSERT_EQ(stages.back().files.size(), 11u);

  std::vector<std::string> cut;
  fs::create_directories(root / "2020-01-01_000000_manual");  // nothing written yet
  cut.push_back((root / "2020-01-01_000000_manual").string());
  for (size_t i = 0; i < stages.size(); ++i) {
    const fs::path folder = root / ("2020-01-01_00000" + std::to_string(i + 1) + "_manual");
    fs::create_directories(folder);
    for (const auto& [name, bytes] : stages[i].files) write_file_synced(folder / name, bytes);
    cut.push_back(folder.string());
  }
  for (const auto& e : session.ok("list_backups")) {
    const bool finished = e["path"] == whole.string();
    EXPECT_EQ(e["restorable"], finished) << e.dump();
  }
  EXPECT_EQ(session.ok("list_backups").size(), cut.size() + 1);

  for (size_t i = 0; i < cut.size(); ++i) {
    const std::string what = i == 0 ? "empty" : stages[i - 1].name;
    const std::string answer = session.err("restore_backup", {{"path", cut[i]}, {"password", "pw"}});
    EXPECT_EQ(answer, i == 0 ? "not_found: not found: that backup has no database file in it"
                             : "io: io error: the backup's database file is damaged: the copy was cut off before "
                               "it was finished")
        << what;
    EXPECT_EQ(session.ok("is_unlocked"), true) << what;
    EXPECT_EQ(note(session), "live") << what;
    EXPECT_EQ(read_whole_file(app.file("trevla.key")), key_before) << what;
    EXPECT_EQ(try_read_whole_file(app.file("unlock-attempts")), attempts) << what;
    EXPECT_TRUE(backups_of_kind("pre-restore").empty()) << what;
    expect_no_leftovers();
  }
  for (size_t i = 1; i < cut.size(); ++i) {
    for (const auto& [name, bytes] : stages[i - 1].files) EXPECT_EQ(read_whole_file(fs::path(cut[i]) / name), bytes);
  }

  // The finished copy beside them still restores.
  restore(whole.string(), "pw");
  EXPECT_EQ(note(session), "live");
}

TEST_F(RestoreTest, OlderCopyOpensWithThePasswordItWasTakenUnder) {
  create(session, "old");
  write_note(session, "v1");
  const std::string copy = session.ok("create_backup", json::object())["path"];
  session.ok("change_password", {{"current", "old"}, {"recovery", nullptr}, {"next", "new"}});
  write_note(session, "v2");
  const std::string key_now = read_whole_file(app.file("trevla.key"));

  // The current password does not open the copy's key file: refused, nothing replaced.
  EXPECT_EQ(session.err("restore_backup", {{"path", copy}, {"password", "new"}}), kBadPassword);
  EXPECT_EQ(note(session), "v2");

  // The copy's own password proves it; the live key file (same journal) stays.
  restore(copy, "old");
  EXPECT_EQ(session.ok("is_unlocked"), true);
  EXPECT_EQ(note(session), "v1");
  EXPECT_EQ(read_whole_file(app.file("trevla.key")), key_now);
  session.ok("lock");
  EXPECT_EQ(session.err("unlock", {{"password", "old"}}), kBadPassword);
  session.ok("unlock", {{"password", "new"}});
  EXPECT_EQ(note(session), "v1");
}

TEST_F(RestoreTest, CopyOfAnotherJournalBringsItsOwnKeyFile) {
  const fs::path shared = app.root() / "shared-backups";
  std::string other_copy, other_key;
  {
    ScratchAppData other;
    StoreSession s;
    create(s, "theirs");
    write_note(s, "their journal");
    set_setting(*s.state().current_db().db, "backup_root", shared.string());
    other_copy = s.ok("create_backup", {{"kind", "entry"}})["path"];
    other_key = read_whole_file(other.file("trevla.key"));
  }
  create(session, "mine");
  write_note(session, "my journal");

  EXPECT_EQ(session.err("restore_backup", {{"path", other_copy}, {"password", "mine"}}), kBadPassword);
  restore(other_copy, "theirs");
  EXPECT_EQ(note(session), "their journal");
  EXPECT_EQ(read_whole_file(app.file("trevla.key")), other_key);
  expect_no_leftovers();
  session.ok("lock");
  EXPECT_EQ(session.err("unlock", {{"password", "mine"}}), kBadPassword);
  session.ok("unlock", {{"password", "theirs"}});
  EXPECT_EQ(note(session), "their journal");
}

TEST_F(RestoreTest, CopyWithoutKeyFileIsConvertedWithItsPassphrase) {
  // A copy of a journal from before key files: keyed with the password itself.
  const fs::path folder = app.root() / "2020-01-01_000000_manual";
  fs::create_directories(folder);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "trevla.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA key = 'it''s old'; CREATE TABLE legacy_notes (body TEXT);"
                           "INSERT INTO legacy_notes VALUES ('from long ago');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  write_file_synced(folder / "README.txt", "Trevla backup");  // finished, as every writer leaves a copy
  create(session, "now");
  EXPECT_EQ(session.err("restore_backup", {{"path", folder.string()}, {"password", "now"}}), kBadPassword);
  ASSERT_TRUE(fs::exists(app.file("trevla.key")));

  restore(folder.string(), "it's old");
  EXPECT_EQ(session.ok("is_unlocked"), true);
  {
    auto j = session.state().current_db();
    auto g = j.db->lock();
    EXPECT_EQ(sql::query_text(g.handle(), "SELECT body FROM legacy_notes"), "from long ago");
  }
  // The conversion wrote a key file of its own; the journal now unlocks like any other.
  EXPECT_EQ(session.ok("key_status")["has_recovery"], false);
  session.ok("lock");
  session.ok("unlock", {{"password", "it's old"}});
  expect_no_leftovers();
}

TEST_F(RestoreTest, PendingRestoreIsFinishedBeforeTheNextUnlock) {
  // A restore that stopped right after its marker: the next unlock completes it first.
  create(session, "pw");
  write_note(session, "copied");
  const std::string copy = session.ok("create_backup", json::object())["path"];
  // Live database laid out page for page like the copy, so an old WAL frame would land.
  restore(copy, "pw");
  session.ok("lock");

  // A WAL of the old database (same key, valid frames) left beside it must not be mixed into
  // the restored one.
  const fs::path aside = app.root() / "old.db-wal";
  {
    SecretKey key = unwrap_data_key("pw", read_key_file(app.file("trevla.key")).password);
    std::array<uint8_t, 32> raw{};
    std::copy(key.bytes().begin(), key.bytes().end(), raw.begin());
    auto conn = trevla::testing::open_raw(app.file("trevla.db"), raw);
    sql::exec(conn.get(), "PRAGMA wal_autocheckpoint = 0; UPDATE notes SET body = 'from the old wal'");
    fs::copy_file(app.file("trevla.db-wal"), aside);
  }
  fs::copy_file(aside, app.file("trevla.db-wal"));
  fs::copy_file(fs::path(copy) / "trevla.db", app.file("trevla.db.restore"));
  write_file_synced(app.file("restore-pending"), "trevla restore\nkey keep\n");
  session.ok("unlock", {{"password", "pw"}});
  EXPECT_EQ(note(session), "copied");
  expect_no_leftovers();

  // Staged files without a marker are leftovers of a restore that never began to replace.
  session.ok("lock");
  write_file_synced(app.file("trevla.db.restore"), "not a database");
  write_file_synced(app.file("trevla.key.restore"), "{}");
  write_file_synced(app.file("restore-pending.tmp"), "trevla restore\nkey replace\n");
  session.ok("unlock", {{"password", "pw"}});
  EXPECT_EQ(note(session), "copied");
  expect_no_leftovers();
}

TEST_F(RestoreTest, CopyWhoseDatabaseIsShorterThanOnePageIsRefusedBeforeAnythingChanges) {
  create(session, "pw");
  write_note(session, "live");
  const std::string copy = session.ok("create_backup", json::object())["path"];
  const std::string whole = read_whole_file(fs::path(copy) / "trevla.db");
  ASSERT_GE(whole.size(), 4096u);
  const std::string key_before = read_whole_file(app.file("trevla.key"));
  const std::string damaged =
      "io: io error: the backup's database file is damaged: it is shorter than one database page";
  for (bool with_key : {true, false}) {
    // Without its key file the copy would be taken for a journal keyed with the password.
    if (!with_key) fs::remove(fs::path(copy) / "trevla.key");
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{4095}}) {
      const std::string where = "size " + std::to_string(size) + (with_key ? " with" : " without") + " key file";
      write_file_synced(fs::path(copy) / "trevla.db", whole.substr(0, size));
      EXPECT_EQ(session.err("restore_backup", {{"path", copy}, {"password", "pw"}}), damaged) << where;
      EXPECT_EQ(read_whole_file(fs::path(copy) / "trevla.db"), whole.substr(0, size)) << where;
      EXPECT_EQ(session.ok("is_unlocked"), true) << where;
      EXPECT_EQ(note(session), "live") << where;
      EXPECT_EQ(read_whole_file(app.file("trevla.key")), key_before) << where;
      EXPECT_TRUE(backups_of_kind("pre-restore").empty()) << where;
      expect_no_leftovers();
    }
  }
  session.ok("lock");
  session.ok("unlock", {{"password", "pw"}});
  EXPECT_EQ(note(session), "live");
}

TEST_F(RestoreTest, CopyThatDoesNotReadUnderItsKeyIsDamagedAndNothingChanges) {
  create(session, "pw");
  for (int i = 0; i < 30; ++i) {
    session.ok("create_asset",
               {{"asset", {{"symbol", "C" + std::to_string(i)}, {"kind", "Crypto"}, {"is_stablecoin", false}}}});
  }
  write_note(session, "live");
  const std::string copy = session.ok("create_backup", json::object())["path"];
  const std::string whole = read_whole_file(fs::path(copy) / "trevla.db");
  ASSERT_GE(whole.size(), 8u * 4096);
  const std::string key_before = read_whole_file(app.file("trevla.key"));
  std::string flipped = whole;
  flipped[4096 + 100] = static_cast<char>(flipped[4096 + 100] ^ 0xFF);
  const std::pair<const char*, std::string> damages[] = {
      {"one page and a byte", whole.substr(0, 4097)},
      {"half", whole.substr(0, whole.size() / 2)},
      {"all but the last page", whole.substr(0, whole.size() - 4096)},
      {"a byte of page 2 changed", flipped},
  };
  for (const auto& [what, bytes] : damages) {
    write_file_synced(fs::path(copy) / "trevla.db", bytes);
    EXPECT_EQ(session.err("restore_backup", {{"path", copy}, {"password", "pw"}}),
              "io: io error: the backup's database file is damaged: the password is right but the file does not read")
        << what;
    EXPECT_EQ(session.err("restore_backup", {{"path", copy}, {"password", "wrong"}}), kBadPassword) << what;
    EXPECT_EQ(read_whole_file(fs::path(copy) / "trevla.db"), bytes) << what;
    EXPECT_EQ(session.ok("is_unlocked"), true) << what;
    EXPECT_EQ(note(session), "live") << what;
    EXPECT_EQ(read_whole_file(app.file("trevla.key")), key_before) << what;
    EXPECT_TRUE(backups_of_kind("pre-restore").empty()) << what;
    expect_no_leftovers();
  }
}
