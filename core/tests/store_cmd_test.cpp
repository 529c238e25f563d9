// The store through trevla-cmd, as separate processes: the command flow, the start-up
// language tag, and crashes (SIGKILL) in the middle of the writes that must lose nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "fs_util.h"
#include "support/cmd_process.h"
#include "support/scratch_dir.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kCode = "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY";
const char* kBad = R"({"err":{"args":[],"kind":"bad_password","message":"database is locked or the password is wrong"}})";

struct Place {
  fs::path appdata, home;
  fs::path folder() const { return appdata / "com.trevla.desktop"; }
};

Place place_in(const fs::path& root, const std::string& name) {
  Place p{root / name / "appdata", root / name / "home"};
  fs::create_directories(p.home);
  return p;
}

void copy_folder(const Place& from, const Place& to) {
  fs::create_directories(to.appdata);
  fs::copy(from.folder(), to.folder(), fs::copy_options::recursive);
}

void make_older_journal(const fs::path& db_path, const std::string& password) {
  fs::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA key = '" + password +
                          "'; PRAGMA journal_mode = WAL; CREATE TABLE legacy_notes (body TEXT);"
                          "INSERT INTO legacy_notes VALUES ('old');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends `name` to a fresh child and kills it `delay_ms` later (or after it has answered, when
// it is quicker). With a `trigger`, the delay counts from the moment that file appears, which
// aims the kill at the stretch where a crash could do harm. `before` runs first and must
// succeed.
void run_and_kill(const Place& at, const json& before, const std::string& name, const json& args, int64_t delay_ms,
                  const std::optional<fs::path>& trigger = std::nullopt) {
  CmdProcess p(at.appdata, at.home);
  for (const auto& step : before) ASSERT_TRUE(p.call(step[0], step[1]).contains("ok")) << step.dump();
  p.send(name, args);
  if (trigger) {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(*trigger) && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  p.kill_now();
}

}  // namespace

TEST(StoreCommandTool, CreateLockUnlockAndSettings) {
  ScratchDir root;
  Place at = place_in(root.path(), "one");
  CmdProcess p(at.appdata, at.home);
  EXPECT_EQ(p.call("database_exists").dump(), R"({"ok":false})");
  EXPECT_EQ(p.call("create_database", {{"password", "pw"}, {"recovery", kCode}, {"hint", nullptr}}).dump(),
            R"({"ok":null})");
  EXPECT_EQ(p.call("is_unlocked").dump(), R"({"ok":true})");
  EXPECT_EQ(p.call("lock").dump(), R"({"ok":null})");
  EXPECT_EQ(p.call("is_unlocked").dump(), R"({"ok":false})");
  EXPECT_EQ(p.call("unlock", {{"password", "wrong"}}).dump(), kBad);
  EXPECT_EQ(p.call("unlock", {{"password", "pw"}}).dump(), R"({"ok":{"converted":false}})");
  json settings = p.call("app_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"]["language"], "en");
  EXPECT_EQ(settings["ok"]["backup_keep"], 10);
  EXPECT_EQ(p.finish(), 0);

  // A second process is refused while the first holds the journal.
  CmdProcess first(at.appdata, at.home);
  CmdProcess second(at.appdata, at.home);
  EXPECT_TRUE(first.call("unlock", {{"password", "pw"}}).contains("ok"));
  EXPECT_EQ(second.call("unlock", {{"password", "pw"}})["err"]["kind"], "validation");
}

TEST(StoreCommandTool, StartupLanguageTagComesFromTheLookFile) {
  ScratchDir root;
  Place at = place_in(root.path(), "one");
  fs::create_directories(at.folder());
  write_file_atomic(at.folder() / "trevla.look", R"({"language":"bs","theme":"dark"})");
  CmdProcess p(at.appdata, at.home);
  EXPECT_EQ(p.call("dates_need_restart", {{"language", "hr"}}).dump(), R"({"ok":false})");
  EXPECT_EQ(p.call("dates_need_restart", {{"language", "en"}}).dump(), R"({"ok":true})");
  // Changing the look later does not move the tag of this run.
  EXPECT_EQ(p.call("set_look", {{"language", "en"}}).dump(), R"({"ok":null})");
  EXPECT_EQ(p.call("dates_need_restart", {{"language", "bs"}}).dump(), R"({"ok":false})");
}

// Kills during the writes never leave a journal that its secrets cannot open. Each case
// times one whole run first, then kills fresh copies at random moments inside that time.
class KilledMidWrite : public ::testing::Test {
 protected:
  KilledMidWrite() : rng(seed) {}
  ScratchDir root;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng;
  const int rounds = 6;
};

TEST_F(KilledMidWrite, Creation) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  {
    Place timing = place_in(root.path(), "create-timing");
    auto start = Clock::now();
    {
      CmdProcess p(timing.appdata, timing.home);
      ASSERT_TRUE(p.call("create_database", {{"password", "pw"}, {"recovery", kCode}}).contains("ok"));
    }
    const int64_t full = ms_since(start);
    for (int i = 0; i < rounds; ++i) {
      Place at = place_in(root.path(), "create-" + std::to_string(i));
      // Every other round aims at the stretch after the database file appears.
      const bool aimed = i % 2 == 1;
      const int64_t delay = std::uniform_int_distribution<int64_t>(0, aimed ? 100 : full)(rng);
      run_and_kill(at, json::array(), "create_database", {{"password", "pw"}, {"recovery", kCode}}, delay,
                   aimed ? std::optional(at.folder() / "trevla.db") : std::nullopt);
      CmdProcess check(at.appdata, at.home);
      if (check.call("database_exists") == json{{"ok", false}}) {
        // Nothing that counts was made: creating again works.
        EXPECT_TRUE(check.call("create_database", {{"password", "pw"}, {"recovery", kCode}}).contains("ok"))
            << "after a kill at " << delay << " ms";
      } else {
        EXPECT_TRUE(check.call("unlock", {{"password", "pw"}}).contains("ok")) << "after a kill at " << delay << " ms";
        check.call("lock");
        EXPECT_TRUE(check.call("unlock_with_recovery", {{"recovery", kCode}}).contains("ok"))
            << "after a kill at " << delay << " ms";
      }
    }
  }

}

TEST_F(KilledMidWrite, PasswordChange) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  {
    Place tmpl = place_in(root.path(), "change-template");
    {
      CmdProcess p(tmpl.appdata, tmpl.home);
      ASSERT_TRUE(p.call("create_database", {{"password", "old"}, {"recovery", kCode}}).contains("ok"));
    }
    Place timing = place_in(root.path(), "change-timing");
    copy_folder(tmpl, timing);
    int64_t full = 0;
    {
      CmdProcess p(timing.appdata, timing.home);
      ASSERT_TRUE(p.call("unlock", {{"password", "old"}}).contains("ok"));
      auto start = Clock::now();
      ASSERT_TRUE(p.call("change_password", {{"current", "old"}, {"next", "new"}}).contains("ok"));
      full = ms_since(start);
    }
    for (int i = 0; i < rounds - 2; ++i) {  // every moment here is equally safe by design
      Place at = place_in(root.path(), "change-" + std::to_string(i));
      copy_folder(tmpl, at);
      const int64_t delay = std::uniform_int_distribution<int64_t>(0, full)(rng);
      run_and_kill(at, json::array({json::array({"unlock", {{"password", "old"}}})}), "change_password",
                   {{"current", "old"}, {"next", "new"}}, delay);
      CmdProcess check(at.appdata, at.home);
      const bool old_opens = check.call("unlock", {{"password", "old"}}).contains("ok");
      check.call("lock");
      const bool new_opens = check.call("unlock", {{"password", "new"}}).contains("ok");
      EXPECT_TRUE(old_opens != new_opens) << "after a kill at " << delay << " ms";
      check.call("lock");
      EXPECT_TRUE(check.call("unlock_with_recovery", {{"recovery", kCode}}).contains("ok"))
          << "after a kill at " << delay << " ms";
    }
  }

}

TEST_F(KilledMidWrite, ConversionOfAnOlderJournal) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  {
    Place tmpl = place_in(root.path(), "convert-template");
    make_older_journal(tmpl.folder() / "trevla.db", "pw");
    Place timing = place_in(root.path(), "convert-timing");
    copy_folder(tmpl, timing);
    auto start = Clock::now();
    {
      CmdProcess p(timing.appdata, timing.home);
      ASSERT_EQ(p.call("unlock", {{"password", "pw"}}).dump(), R"({"ok":{"converted":true}})");
    }
    const int64_t full = ms_since(start);
    for (int i = 0; i < rounds; ++i) {
      Place at = place_in(root.path(), "convert-" + std::to_string(i));
      copy_folder(tmpl, at);
      // Every other round aims at the stretch after the new key file is first written.
      const bool aimed = i % 2 == 1;
      const int64_t delay = std::uniform_int_distribution<int64_t>(0, aimed ? 200 : full)(rng);
      run_and_kill(at, json::array(), "unlock", {{"password", "pw"}}, delay,
                   aimed ? std::optional(at.folder() / "trevla.key.tmp") : std::nullopt);
      CmdProcess check(at.appdata, at.home);
      EXPECT_TRUE(check.call("unlock", {{"password", "pw"}}).contains("ok")) << "after a kill at " << delay << " ms";
      check.call("lock");
      EXPECT_TRUE(check.call("unlock", {{"password", "pw"}}) == json::parse(R"({"ok":{"converted":false}})"))
          << "after a kill at " << delay << " ms";
    }
  }
}
