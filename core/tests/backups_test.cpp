// Backup folders through the commands: writing, same-second names, pruning by kind, listing,
// deleting, the storage location and clearing the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/settings.h"
#include "fs_util.h"
#include "services/backup.h"
#include "support/backup_fixture.h"
#include "support/db_test_util.h"
#include "support/expect_api_error.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The half second is there on purpose: folder names carry whole seconds, so a time read back from
// a name comes out 500 ms lower, as 1741940102000.
constexpr int64_t kT = 1741940102500;  // 2025-03-14 08:15:02.500 UTC
// The name of a copy taken at kT starts with this text, followed by an underscore and the kind, as
// in 2025-03-14_081502_manual.
const std::string kSecond = "2025-03-14_081502";
// The whole text is compared, so a path refused for another reason does not pass as this refusal.
const char* kNotListed = "validation: validation error: that folder is not one of the backups";

// A folder that reads back as a backup, with a stand-in database file unless told otherwise.
fs::path make_folder(const fs::path& root, int64_t offset_s, const std::string& kind, bool with_db = true) {
  // The offset is in seconds and the clock in milliseconds: -1 gives 1741940101500, hence a name
  // starting with 2025-03-14_081501.
  fs::path f = root / (backup_time_text(kT + offset_s * 1000) + "_" + kind);
  fs::create_directories(f);
  if (with_db) {
    // These two bytes are the size that the listing test expects as database_bytes.
    std::ofstream(f / "trevla.db") << "db";
    std::ofstream(f / "README.txt") << "finished";
  }
  return f;
}

// Directory iteration has no fixed order, so the names are sorted to let two readings of the same
// folder compare equal. Plain files are included as well as folders.
std::vector<std::string> folder_names(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Adds nothing to JournalTest but a suite name. Each test gets a fresh fixture object, so settings
// and folders are set up inside the test that needs them.
class BackupsTest : public JournalTest {};

}  // namespace

// The request leaves out the kind and gets a manual copy, the one that carries CSV files. The same
// clock then serves an entry copy, so the two folders differ only in their kind.
TEST_F(BackupsTest, ManualCopyHoldsDatabaseKeyCsvAndReadme) {
  set_test_clock(kT);
  // The key file is written before the copy is asked for, so its exact text can be looked for in
  // the backup folder.
  write_file_synced(app.file("trevla.key"), "{\"version\":1}");
  const json out = session.ok("create_backup", json::object());

  const fs::path folder = default_root() / (kSecond + "_manual");
  EXPECT_EQ(out["path"], folder.string());
  EXPECT_EQ(out["pruned"], json::array());
  std::vector<std::string> names;
  for (const auto& f : out["files"]) names.push_back(f["name"]);
  // The order counts too: assets.csv comes first, which is why files[0] below is the assets count.
  EXPECT_EQ(names, (std::vector<std::string>{"assets.csv", "exchanges.csv", "spot-trades.csv", "futures-positions.csv",
                                             "futures-fills.csv", "futures-cashflows.csv", "transfers.csv",
                                             "ledger.csv", "prices.csv"}));
  EXPECT_EQ(out["files"][0]["rows"], 1);  // the seeded USD
  // The reported size must match the file on disk. The next check rules out that both are merely
  // zero.
  EXPECT_EQ(out["database_bytes"], fs::file_size(folder / "trevla.db"));
  EXPECT_GT(out["database_bytes"].get<uint64_t>(), 0u);

  EXPECT_EQ(read_whole_file(folder / "trevla.key"), "{\"version\":1}");
  // The last argument selects the README text: true for a copy with CSV files, false for the short
  // one.
  EXPECT_EQ(read_whole_file(folder / "README.txt"), backup_readme(TREVLA_VERSION, kSecond, true));
  // What the writer made is private; the copy is encrypted under the journal's key.
  for (const fs::path& dir : {default_root().parent_path(), default_root(), folder}) EXPECT_EQ(mode_of(dir), 0700u);
  for (const char* f : {"trevla.db", "trevla.key", "README.txt", "ledger.csv"}) EXPECT_EQ(mode_of(folder / f), 0600u) << f;
  auto copy = trevla::testing::open_raw(folder / "trevla.db", trevla::testing::test_key(1));
  EXPECT_EQ(sql::query_int64(copy.get(), "SELECT COUNT(*) FROM assets WHERE symbol = 'USD'"), 1);
  // Opening with the wrong key does not fail by itself; the first read does, so only the query
  // stands inside the throw check.
  auto wrong = trevla::testing::open_raw(folder / "trevla.db", trevla::testing::test_key(2));
  EXPECT_THROW(sql::query_int64(wrong.get(), "SELECT COUNT(*) FROM sqlite_master"), ApiError);

  const json listed = session.ok("list_backups");
  ASSERT_EQ(listed.size(), 1u);
  // taken_at is read to the whole second, so it is kT less 500 ms. The keys stand in alphabetical
  // order because json sorts them before the dump.
  EXPECT_EQ(listed[0].dump(), json({{"database_bytes", out["database_bytes"]},
                                    {"kind", "manual"},
                                    {"path", folder.string()},
                                    {"restorable", true},
                                    {"taken_at", kT - 500}})
                                  .dump());

  // An automatic copy has no CSV files and the short README.
  const json entry = session.ok("create_backup", {{"kind", "entry"}});
  EXPECT_EQ(entry["files"], json::array());
  EXPECT_EQ(read_whole_file(fs::path(entry["path"].get<std::string>()) / "README.txt"),
            backup_readme(TREVLA_VERSION, kSecond, false));
  EXPECT_FALSE(fs::exists(fs::path(entry["path"].get<std::string>()) / "ledger.csv"));

  // Kinds are matched with their case, so Manual is refused although manual is known.
  EXPECT_EQ(session.err("create_backup", {{"kind", "Manual"}}), "validation: validation error: unknown backup kind: Manual");
  // One manual and one entry folder: the refused request must not leave a folder behind.
  EXPECT_EQ(folder_names(default_root()).size(), 2u);
}

// The start-up copy runs off the command thread on a connection of its own. Held inside its copy,
// it lets a read and a write be answered, and the copy still opens and holds the journal exactly
// as it was when the copy began; the write is in the journal, not in the copy.
TEST_F(BackupsTest, StartupCopyLetsCommandsRunAndHoldsTheJournalAsItWas) {
  set_test_clock(kT);
  // The recursive query writes 2000 ledger rows with times from 1001 to 3000, so the copy has many
  // database pages to carry over and a row lost or added would show.
  exec("INSERT INTO assets (uuid, symbol, kind, is_stablecoin, created_at) VALUES ('a-btc', 'BTC', 'CRYPTO', 0, 1);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
       "INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
       "SELECT 1000 + i, (SELECT id FROM assets WHERE symbol = 'BTC'), '0.5', 'TRANSFER_IN', 'transfers', i FROM n;");
  // Both tables are flattened into one sorted string, so a single comparison covers every asset
  // and ledger row. An asset added during the copy would change that string.
  const auto dump = [](sqlite3* h) {
    return sql::query_text(h, "SELECT group_concat(t, '|') FROM (SELECT symbol || ':' || kind AS t FROM assets "
                              "UNION ALL SELECT occurred_at || ':' || asset_id || ':' || delta FROM ledger_entries "
                              "ORDER BY 1)");
  };
  // Taken under the connection's lock in a scope of its own. The guard must be gone before the
  // requests are sent, or they would wait for this very thread.
  std::string before;
  {
    auto j = journal();
    auto g = j.db->lock();
    before = dump(g.handle());
  }

  // Each request is sent without waiting and awaited with a bound, so a command thread held by
  // the copy fails the test instead of hanging it.
  const auto send = [&](const std::string& name, const json& args) {
    // The promise is shared with the callback because send returns before the answer arrives; a
    // local promise would be gone by then.
    auto answer = std::make_shared<std::promise<Reply>>();
    session.dispatcher().dispatch(name, args, [answer](Reply r) { answer->set_value(std::move(r)); });
    return answer->get_future();
  };
  // Answers false after a minute instead of waiting forever. Callers use get() only after this was
  // true, since get() itself has no bound.
  const auto ready = [](auto& future) { return future.wait_for(std::chrono::seconds(60)) == std::future_status::ready; };

  std::promise<void> copying;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  // The hook runs inside the copy: it first reports that the copy has begun, then waits until the
  // test lets it go on. The first promise can be set only once, so this hook serves a single copy.
  set_backup_copy_hook([&] {
    copying.set_value();
    resumed.wait();
  });
  auto copied = send("create_backup", {{"kind", "startup"}});
  auto in_copy = copying.get_future();
  // If the hook is never reached there is no copy to hold, so the read and write are skipped and
  // the test goes on to release and collect the answer.
  const bool held = ready(in_copy);
  EXPECT_TRUE(held) << "the copy was not taken on a connection of its own";
  if (held) {
    auto read = send("holdings", json::object());
    auto write = send("create_asset", {{"asset", {{"symbol", "ETH"}, {"kind", "Crypto"}, {"is_stablecoin", false}}}});
    // The && matters: get() is reached only when the answer is there, so a blocked command fails
    // the check without hanging.
    EXPECT_TRUE(ready(read) && read.get().ok) << "a read waited for the copy";
    EXPECT_TRUE(ready(write) && write.get().ok) << "a write waited for the copy";
  }
  // Released whether or not the copy was seen in time; a hook reached late would otherwise wait
  // forever.
  resume.set_value();
  ASSERT_TRUE(ready(copied));
  // The hook refers to locals of this test, so it is taken out once the copy has answered.
  set_backup_copy_hook(nullptr);
  const Reply r = copied.get();
  ASSERT_TRUE(r.ok) << r.dump();

  auto copy = trevla::testing::open_raw(fs::path(r.value["path"].get<std::string>()) / "trevla.db",
                                        trevla::testing::test_key(1));
  // A copy taken while a write goes on could mix old and new pages, so the file's structure is
  // checked before its content.
  EXPECT_EQ(sql::query_text(copy.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(dump(copy.get()), before);
  // The write made during the copy is looked for in the live journal, which shows it was carried
  // out and not dropped.
  EXPECT_EQ(count("assets WHERE symbol = 'ETH'"), 1);
}

// A copy asked for right after a write holds it, even while the write still waits behind a slow
// read: the copy starts only once every command sent before it has been answered.
TEST_F(BackupsTest, CopyHoldsEveryWriteSentBeforeIt) {
  // Three commands are queued behind a held connection, in the order read, write, copy. The hook
  // records whether the write had been answered at the moment the copy began.
  set_test_clock(kT);
  std::atomic<bool> written{false};
  std::promise<bool> began;  // whether the write had been answered when the copy began
  auto began_with = began.get_future();
  // A promise accepts one value and a second would throw, so only the first run of the hook is
  // recorded.
  std::once_flag once;
  set_backup_copy_hook([&] { std::call_once(once, [&] { began.set_value(written.load()); }); });

  const auto send = [&](const std::string& name, const json& args, std::atomic<bool>* done = nullptr) {
    auto answer = std::make_shared<std::promise<Reply>>();
    // The flag is set before the promise, so whoever sees the future ready also sees the flag set.
    // Only the write passes a flag.
    session.dispatcher().dispatch(name, args, [answer, done](Reply r) {
      if (done) *done = true;
      answer->set_value(std::move(r));
    });
    return answer->get_future();
  };
  const auto ready = [](auto& future) { return future.wait_for(std::chrono::seconds(60)) == std::future_status::ready; };
  // Declared outside the block because the answers are collected after the lock has been released.
  std::future<Reply> read, write, copied;
  {
    // The read waits on the journal's connection, as a long one holds it.
    auto j = journal();
    // While this guard lives the read cannot finish, and the write stays behind it. The guard ends
    // with the block, before the waits below, which would otherwise run out.
    auto held = j.db->lock();
    read = send("holdings", json::object());
    write = send("create_asset", {{"asset", {{"symbol", "BEFORE"}, {"kind", "Crypto"}, {"is_stablecoin", false}}}},
                 &written);
    copied = send("create_backup", {{"kind", "entry"}});
    // Room for a copy that started too early to reach its snapshot; what is checked below does
    // not depend on how long this is.
    began_with.wait_for(std::chrono::milliseconds(300));
  }
  // Stops at the first answer that does not come, so the three get() calls below are reached only
  // when all of them are ready.
  const bool all_answered = ready(read) && ready(write) && ready(copied);
  // Removed before the assertion that may leave the test, because the hook refers to its locals.
  set_backup_copy_hook(nullptr);
  ASSERT_TRUE(all_answered);
  EXPECT_TRUE(read.get().ok);
  EXPECT_TRUE(write.get().ok);
  const Reply r = copied.get();
  ASSERT_TRUE(r.ok) << r.dump();
  // A wait of zero only asks whether the hook ran. Without this check the get() below would block
  // forever if it had not.
  ASSERT_EQ(began_with.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the copy never began";
  EXPECT_TRUE(began_with.get()) << "the copy began before the write sent ahead of it was answered";
  auto copy = trevla::testing::open_raw(fs::path(r.value["path"].get<std::string>()) / "trevla.db",
                                        trevla::testing::test_key(1));
  // The flag shows the order of events; this shows that the row really reached the copied file.
  EXPECT_EQ(sql::query_int64(copy.get(), "SELECT COUNT(*) FROM assets WHERE symbol = 'BEFORE'"), 1);
}

TEST_F(BackupsTest, SameSecondTakesSuffixesUpToFiftyAndReusesFoldersWithoutDatabase) {
  const fs::path root = default_root();
  // A folder of the right name without trevla.db is reused, its older files overwritten.
  fs::create_directories(root / (kSecond + "_manual"));
  // Placed under the name the next copy would take, so the check on the README shows that the old
  // text was replaced and not kept.
  std::ofstream(root / (kSecond + "_manual") / "README.txt") << "left over";
  set_test_clock(kT);
  // The bare name comes back, not the one with -2: a folder blocks a name only when it holds a
  // database.
  EXPECT_EQ(session.ok("create_backup", json::object())["path"], (root / (kSecond + "_manual")).string());
  EXPECT_EQ(read_whole_file(root / (kSecond + "_manual") / "README.txt"), backup_readme(TREVLA_VERSION, kSecond, true));

  // Fifty entry copies in one second: the bare name, then -2 … -50.
  for (int i = 1; i <= 50; ++i) {
    // Called directly because the create_backup command also prunes, and entry copies would never
    // pile up to fifty.
    BackupOutcome o = write_backup(root, journal(), BackupKind::entry, kT);
    // The first copy has no number: i = 1 gives the bare name, i = 2 gives -2 and i = 50 gives
    // -50.
    const std::string expected = kSecond + "_entry" + (i == 1 ? "" : "-" + std::to_string(i));
    ASSERT_EQ(o.path, (root / expected).string());
  }
  const auto before = folder_names(root);
  // 400 ms later is 08:15:02.900, still the same second, so the fifty names are all taken.
  EXPECT_EQ(api_failure([&] { write_backup(root, journal(), BackupKind::entry, kT + 400); }),
            "validation: validation error: too many backups taken in the same second as " + kSecond + "_entry");
  // The refused copy must leave neither a new folder nor a missing one.
  EXPECT_EQ(folder_names(root), before);
  // Another kind in that second still has its own names.
  EXPECT_EQ(write_backup(root, journal(), BackupKind::pre_clear, kT).path, (root / (kSecond + "_pre-clear")).string());
}

// The limit counts the new copy. Three entry folders and the new one make four, so with a limit of
// three the one at -3 goes.
TEST_F(BackupsTest, PruningKeepsTheLimitPerKindAndNeverTheNewCopy) {
  struct Case {
    const char* name;
    std::string kind;
    std::optional<std::string> backup_keep;
    std::vector<int> entry_offsets;  // seconds from the new copy's moment, folders of `kind`
    std::vector<int> pruned_offsets; // in the order they are removed
  };
  // With backup_keep 5, six old startup folders and the new one make seven: the new one and -1 to
  // -4 stay, and -5 goes before -6 because the surplus is removed from its newest end. With the
  // clock set back, the new copy is older than 1, 2 and 3 but is kept, so 1 goes instead.
  const Case cases[] = {
      {"entry keeps three", "entry", std::nullopt, {-3, -2, -1}, {-3}},
      {"clock set back: the new copy is kept", "entry", std::nullopt, {1, 2, 3}, {1}},
      {"startup follows backup_keep", "startup", "5", {-6, -5, -4, -3, -2, -1}, {-5, -6}},
      {"startup default keeps ten", "startup", std::nullopt, {-3, -2, -1}, {}},
      {"safety kinds keep five", "pre-import", std::nullopt, {-6, -5, -4, -3, -2, -1}, {-5, -6}},
      {"manual is never pruned", "manual", std::nullopt, {-9, -8, -7, -6, -5, -4, -3, -2, -1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = default_root();
    // The cases share one root, and folders left from an earlier case would count against the
    // limit of a later one.
    fs::remove_all(root);
    set_setting(*journal().db, "backup_keep", c.backup_keep.value_or(""));
    for (int off : c.entry_offsets) make_folder(root, off, c.kind);
    // Other kinds and foreign folders are never touched.
    const fs::path other = make_folder(root, -100, c.kind == "entry" ? "startup" : "entry");
    // This name has neither a time nor a kind, so it cannot be read as a backup.
    fs::create_directories(root / "notes");

    set_test_clock(kT);
    const json out = session.ok("create_backup", {{"kind", c.kind}});
    json expected = json::array();
    // The array is compared in order, so the sequence of removal is checked along with the set.
    for (int off : c.pruned_offsets) expected.push_back((root / (backup_time_text(kT + off * 1000) + "_" + c.kind)).string());
    EXPECT_EQ(out["pruned"], expected);
    EXPECT_TRUE(fs::exists(fs::path(out["path"].get<std::string>()) / "trevla.db"));
    for (const auto& p : expected) EXPECT_FALSE(fs::exists(p.get<std::string>()));
    // At 100 seconds back this folder is older than all those of the tested kind, so it would be
    // the first to go if pruning ignored the kind.
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(root / "notes"));
  }
}

TEST_F(BackupsTest, CopiesWithinOneSecondArePrunedOldestFirstWhateverSuffixTheyReuse) {
  // Seven entry copies within one second: from the fifth on, each finds a suffix an older one
  // freed, so their names no longer say which is newer.
  std::vector<std::string> made;
  // Steps of 70 ms reach 420 ms at the last copy, which is 08:15:02.920, so all seven share one
  // second.
  for (int i = 0; i < 7; ++i) {
    set_test_clock(kT + i * 70);
    made.push_back(session.ok("create_backup", {{"kind", "entry"}})["path"].get<std::string>());
  }
  std::vector<std::string> listed;
  for (const auto& e : session.ok("list_backups")) listed.push_back(e["path"].get<std::string>());
  // The fifth copy takes the freed bare name and the sixth takes -2. Going by suffix, the sixth
  // would then prune the bare name, which is the fifth copy, instead of the third copy at -3. The
  // three newest survive only if the real order is known.
  EXPECT_EQ(listed, (std::vector<std::string>{made[6], made[5], made[4]}));
}

TEST_F(BackupsTest, LinkedFoldersLoseTheLinkNotTheirTarget) {
  const fs::path root = default_root();
  const fs::path target = app.root() / "elsewhere";
  fs::create_directories(target);
  // With these two files the target reads as a finished backup, so the link to it is listed. The
  // third file shows whether a deletion went through the link.
  std::ofstream(target / "trevla.db") << "db";
  std::ofstream(target / "README.txt") << "finished";
  std::ofstream(target / "precious.txt") << "keep me";

  // Deleting a listed link.
  const fs::path link = root / "2025-01-01_000000_entry";
  fs::create_directories(root);
  fs::create_directory_symlink(target, link);
  const json listed = session.ok("list_backups");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0]["restorable"].get<bool>());
  EXPECT_EQ(session.ok("delete_backup", {{"path", link.string()}}), nullptr);
  // symlink_status looks at the link itself. A plain exists follows the link and would not tell a
  // removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_whole_file(target / "precious.txt"), "keep me");

  // Pruning a link as the oldest entry copy.
  fs::create_directory_symlink(target, link);
  // The link is dated 1 January, before these two and the new copy of 14 March. That makes four
  // entry copies with a limit of three, so the link is the one pruned.
  make_folder(root, -2, "entry");
  make_folder(root, -1, "entry");
  set_test_clock(kT);
  const json out = session.ok("create_backup", {{"kind", "entry"}});
  EXPECT_EQ(out["pruned"], json::array({link.string()}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_whole_file(target / "precious.txt"), "keep me");
  EXPECT_TRUE(fs::exists(target / "trevla.db"));
}

TEST_F(BackupsTest, DeleteRemovesOnlyAFolderTheListShows) {
  const fs::path root = default_root();
  const fs::path listed = make_folder(root, 0, "manual");
  // Inside the root, but with a capital letter in the kind, so it is not taken for a backup and
  // cannot be deleted as one.
  fs::create_directories(root / "2025-01-01_000000_Manual");
  // The name is a valid one, but the folder lies outside the backup root.
  const fs::path outside = app.root() / "2025-01-01_000000_manual";
  fs::create_directories(outside);
  for (const std::string& path :
       {root.string(), root.string() + "/", outside.string(), (root / "2025-01-01_000000_Manual").string(),
        listed.string() + "/", root.string() + "//" + listed.filename().string(),
        (root / "x" / ".." / listed.filename()).string(), listed.filename().string()}) {
    // A path must equal a listed one as text. A trailing slash, a doubled slash, a detour through
    // x/.. or the bare folder name is refused even where it leads to the listed folder.
    EXPECT_EQ(session.err("delete_backup", {{"path", path}}), kNotListed) << path;
  }
  EXPECT_TRUE(fs::exists(listed));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(root / "2025-01-01_000000_Manual"));
  EXPECT_EQ(session.ok("delete_backup", {{"path", listed.string()}}), nullptr);
  EXPECT_FALSE(fs::exists(listed));
  // A second deletion is refused like an unknown path, since the folder is no longer in the list.
  EXPECT_EQ(session.err("delete_backup", {{"path", listed.string()}}), kNotListed);
}

TEST_F(BackupsTest, ListingOrderRootsThatAreNotFoldersAndTheLockedStore) {
  const fs::path root = default_root();
  // Newest first; in one second the later suffix first.
  make_folder(root, -60, "startup");
  // The folders are made out of order, so the sorted result cannot come from the order of
  // creation.
  make_folder(root, 0, "entry");
  fs::create_directories(root / (kSecond + "_entry-2"));  // no database: listed, not restorable
  make_folder(root, -1, "pre-clear");
  // The name is right for a manual copy, but it belongs to a file, so it must be missing from the
  // result.
  std::ofstream(root / (kSecond + "_manual")) << "a file, not a folder";
  const json listed = session.ok("list_backups");
  std::vector<std::string> order;
  // Each entry becomes name, r or - for restorable, and size: a folder with the two-byte database
  // ends in :r:2, one without a database in :-:0.
  for (const auto& e : listed) order.push_back(fs::path(e["path"].get<std::string>()).filename().string() + ":" +
                                               (e["restorable"].get<bool>() ? "r" : "-") + ":" +
                                               std::to_string(e["database_bytes"].get<uint64_t>()));
  EXPECT_EQ(order, (std::vector<std::string>{kSecond + "_entry-2:-:0", kSecond + "_entry:r:2",
                                             "2025-03-14_081501_pre-clear:r:2", "2025-03-14_081402_startup:r:2"}));

  // A root that is a file, or missing, lists nothing.
  const fs::path file_root = app.root() / "a-file";
  std::ofstream(file_root) << "x";
  EXPECT_TRUE(scan_backups(file_root).empty());
  EXPECT_TRUE(scan_backups(app.root() / "missing").empty());

  // While locked, only the default root is listed, whatever the setting says.
  const fs::path custom = app.root() / "custom";
  // The setting is stored in the journal itself, so it can be read only while the journal is open.
  set_setting(*journal().db, "backup_root", custom.string());
  set_test_clock(kT + 3600'000);
  const json made = session.ok("create_backup", {{"kind", "entry"}});
  EXPECT_EQ(fs::path(made["path"].get<std::string>()).parent_path(), custom);
  // Only the chosen root is listed while the journal is open; the four folders in the default root
  // do not show.
  EXPECT_EQ(session.ok("list_backups").size(), 1u);
  (void)session.state().close();
  // These are the four folders made in the default root at the start; the copy in the chosen root
  // is no longer seen.
  EXPECT_EQ(session.ok("list_backups").size(), 4u);
  // Listing works on a closed journal, but taking a copy needs it open.
  EXPECT_EQ(session.err("create_backup", json::object()), kBadPassword);
}

TEST_F(BackupsTest, ChosenRootWithAQuoteIsCreatedWithItsParents) {
  // The quote would end a quoted SQL string early if the path were put into one as it stands. None
  // of the three folders exists yet.
  const fs::path root = app.root() / "O'Brien" / "new" / "backups";
  set_setting(*journal().db, "backup_root", root.string());
  const json out = session.ok("create_backup", {{"kind", "startup"}});
  EXPECT_EQ(fs::path(out["path"].get<std::string>()).parent_path(), root);
  auto copy = trevla::testing::open_raw(fs::path(out["path"].get<std::string>()) / "trevla.db", trevla::testing::test_key(1));
  // The one asset is the seeded USD, so the file at this path is a readable copy of the journal.
  EXPECT_EQ(sql::query_int64(copy.get(), "SELECT COUNT(*) FROM assets"), 1);
  // The topmost new folder is checked, because parents made along the way must be as private as
  // the backup folder.
  EXPECT_EQ(mode_of(app.root() / "O'Brien"), 0700u);
  // A chosen root that already exists keeps its mode.
  const fs::path open_root = app.root() / "shared";
  fs::create_directories(open_root);
  fs::permissions(open_root, fs::perms(0755));
  set_setting(*journal().db, "backup_root", open_root.string());
  session.ok("create_backup", {{"kind", "startup"}});
  // The mode was set to 0755 above; writing a copy into the folder must not narrow it.
  EXPECT_EQ(mode_of(open_root), 0755u);
}

TEST_F(BackupsTest, StorageLocation) {
  const auto ordered = session.ok("storage_location");
  // Turning the reply into json sorts its keys, so the values are compared here without regard to
  // order. The original order is checked separately below.
  const json base = ordered;
  EXPECT_EQ(base.dump(), json({{"backup_root", default_root().string()},
                               {"backup_root_is_default", true},
                               {"backup_root_synced", false},
                               {"database_path", app.file("trevla.db").string()},
                               {"encrypted", true},
                               {"schema_expected", 23},
                               {"schema_version", 23}})
                             .dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"database_path", "backup_root", "backup_root_is_default",
                                            "backup_root_synced", "encrypted", "schema_version", "schema_expected"}));

  struct Case {
    std::string setting;
    bool is_default;
    bool synced;
  };
  const std::string home = (app.root() / "home").string();
  // The second case adds only a slash to the default root and still counts as the default, while a
  // lower-case trevla does not.
  const Case cases[] = {
      {"", true, false},
      {default_root().string() + "/", true, false},
      {home + "/trevla/backups", false, false},
      {home + "/OneDrive/Trevla", false, true},
      {home + "/omega", false, true},
  };
  for (const auto& c : cases) {
    set_setting(*journal().db, "backup_root", c.setting);
    const json out = session.ok("storage_location");
    EXPECT_EQ(out["backup_root_is_default"], c.is_default) << c.setting;
    EXPECT_EQ(out["backup_root_synced"], c.synced) << c.setting;
    // The setting is given back as it was entered, trailing slash included, even when it counts as
    // the default.
    EXPECT_EQ(out["backup_root"], c.setting.empty() ? default_root().string() : c.setting);
  }
  exec("INSERT INTO schema_migrations (version, applied_at, description) VALUES (30, 0, 'later')");
  // The version comes from the recorded migrations, so a journal with a later one reports 30 and
  // not the 23 this program expects.
  EXPECT_EQ(session.ok("storage_location")["schema_version"], 30);
}

TEST_F(BackupsTest, ClearRecordsEmptiesActivityAfterASafetyCopy) {
  // Builds one row or more in each kind of table: activity that must go, and assets, pairs,
  // venues, notes, prices, mappings and settings that must stay. Asset 1, the quote side of the
  // pair, is the seeded USD.
  exec(R"sql(
    INSERT INTO exchanges (id, uuid, name, created_at) VALUES (1, 'e1', 'Kraken', 0);
    INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (2, 'a2', 'BTC', 'CRYPTO', 0);
    INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES (1, 'p1', 2, 1, 0);
    INSERT INTO spot_trades (id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount, created_at, updated_at)
      VALUES (1, 't1', 1, 1, 'BUY', 1000, '1', '10', '10', 0, 0),
             (2, 't2', 1, 1, 'BUY', 2000, '1', '12', '12', 0, 0),
             (3, 't3', 1, 1, 'SELL', 3000, '1', '15', '15', 0, 0);
    INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) VALUES (1, 3, '1', 0);
    INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) VALUES
      (1000, 2, 1, '1', 'SPOT_BUY_IN', 'spot_trades', 1), (1000, 1, 1, '-10', 'SPOT_BUY_OUT', 'spot_trades', 1),
      (2000, 2, 1, '1', 'SPOT_BUY_IN', 'spot_trades', 2), (2000, 1, 1, '-12', 'SPOT_BUY_OUT', 'spot_trades', 2),
      (3000, 2, 1, '-1', 'SPOT_SELL_OUT', 'spot_trades', 3), (3000, 1, 1, '15', 'SPOT_SELL_IN', 'spot_trades', 3),
      (3000, 1, 1, '-0.1', 'FEE', 'spot_trades', 3);
    INSERT INTO portfolio_snapshots (ts, asset_id, quantity, avg_cost, value_usd, trigger_table, trigger_id)
      VALUES (86400000, 2, '1', '11', '15', 'daily', 0);
    INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) VALUES (2, 1, 3000, '15', 'derived');
    INSERT INTO notes (uuid, asset_id, body, created_at, updated_at) VALUES ('n1', 2, 'hold', 0, 0);
    INSERT INTO import_mappings (name, mapping, created_at, updated_at) VALUES ('mine', '{}', 0, 0);
    INSERT INTO app_settings (key, value, updated_at) VALUES ('theme', 'light', 0);
  )sql");
  const fs::path root = default_root();
  set_test_clock(kT);
  const auto ordered = session.ok("clear_records");
  const json out = ordered;
  // The 12 records are 3 trades, 1 trade link, 7 ledger entries and 1 snapshot. The 2 assets kept
  // are USD and BTC.
  EXPECT_EQ(out.dump(), json({{"assets_kept", 2},
                              {"backup_path", (root / (kSecond + "_pre-clear")).string()},
                              {"pairs_kept", 1},
                              {"records", 12},
                              {"venues_kept", 1}})
                            .dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"records", "assets_kept", "pairs_kept", "venues_kept", "backup_path"}));

  for (const char* t : {"trade_links", "ledger_entries", "spot_trades", "portfolio_snapshots"}) EXPECT_EQ(count(t), 0) << t;
  // Each of these tables was given one row above, so a count of 1 means that nothing was removed
  // or doubled.
  for (const char* t : {"notes", "price_points", "import_mappings", "exchanges", "trading_pairs"}) EXPECT_EQ(count(t), 1) << t;
  EXPECT_EQ(count("app_settings WHERE key = 'theme'"), 1);
  // The safety copy holds what was cleared.
  auto copy = trevla::testing::open_raw(root / (kSecond + "_pre-clear") / "trevla.db", trevla::testing::test_key(1));
  // Two entries for each of the three trades and one for the fee make seven, all of them already
  // gone from the journal.
  EXPECT_EQ(sql::query_int64(copy.get(), "SELECT COUNT(*) FROM ledger_entries"), 7);

  // Transfers and their links go too; an empty journal still gets its copy.
  exec(R"sql(
    INSERT INTO transfers (id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, created_at, updated_at)
      VALUES (1, 'w', 'WITHDRAWAL', 1, 2, '1', 1, 0, 0);
    INSERT INTO transfers (id, uuid, kind, occurred_at, asset_id, amount, to_exchange_id, created_at, updated_at)
      VALUES (2, 'd', 'DEPOSIT', 2, 2, '1', 1, 0, 0);
    INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (1, 2, 0);
  )sql");
  // The number counts the two transfers; their link is removed without adding to it.
  EXPECT_EQ(session.ok("clear_records")["records"], 2);
  EXPECT_EQ(count("transfer_links"), 0);
  // The clock still stands at kT, so this is the third copy of its kind in that second and needs a
  // suffix of its own.
  const json again = session.ok("clear_records");
  EXPECT_EQ(again["records"], 0);
  EXPECT_TRUE(fs::exists(fs::path(again["backup_path"].get<std::string>()) / "trevla.db"));
}

TEST_F(BackupsTest, ClearRecordsDeletesNothingWhenTheCopyFails) {
  exec("INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (2, 'a2', 'BTC', 'CRYPTO', 0);"
       "INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id)"
       " VALUES (1, 2, '1', 'ADJUSTMENT', 'transfers', 1);");
  // No folder can be created beneath a plain file, so the copy fails whatever rights the user
  // running the test has.
  const fs::path blocker = app.root() / "blocker";
  std::ofstream(blocker) << "a file where a folder should be";
  set_setting(*journal().db, "backup_root", (blocker / "backups").string());
  const std::string failure = session.err("clear_records");
  // Only the start is compared, because the rest of the text depends on the system and the path.
  EXPECT_TRUE(failure.starts_with("io: io error: ")) << failure;
  // The copy comes before the deletion, so a copy that fails must leave the ledger entry in place.
  EXPECT_EQ(count("ledger_entries"), 1);
  // The same text from a plain copy shows that clear_records passes on the error of its copy
  // unchanged.
  EXPECT_EQ(session.err("create_backup", json::object()), failure);
}
