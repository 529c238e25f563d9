// A restore killed (SIGKILL) at any moment never leaves a journal that cannot be opened: the
// next unlock finds either the old journal with its own password or the restored one with the
// copy's, never a mix, and nothing staged is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "api_error.h"
#include "db/journal_open.h"
#include "db/sql.h"
#include "services/restore.h"
#include "support/cmd_process.h"
#include "support/scratch_dir.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY";
const char* const kSteps[] = {"staged", "marked", "sides-removed", "database-renamed", "key-renamed", "done"};

struct Place {
  fs::path appdata, home;
  fs::path folder() const { return appdata / "com.trevla.desktop"; }
  fs::path db() const { return folder() / "trevla.db"; }
};

Place place_in(const fs::path& root, const std::string& name) {
  Place p{root / name / "appdata", root / name / "home"};
  fs::create_directories(p.appdata);
  fs::create_directories(p.home);
  return p;
}

// A journal with one note about USD; returns the path of an entry copy taken with `copied` as
// the note's text (the live text afterwards is `live`).
std::string make_journal(const Place& at, const std::string& password, const std::string& copied,
                         const std::string& live) {
  CmdProcess p(at.appdata, at.home);
  EXPECT_TRUE(p.call("create_database", {{"password", password}, {"recovery", kCode}, {"hint", nullptr}}).contains("ok"));
  EXPECT_TRUE(p.call("save_note", {{"assetId", 1}, {"body", copied}, {"importance", "Normal"}}).contains("ok"));
  const json copy = p.call("create_backup", {{"kind", "entry"}});
  EXPECT_TRUE(p.call("save_note", {{"assetId", 1}, {"body", live}, {"importance", "Normal"}}).contains("ok"));
  EXPECT_EQ(p.finish(), 0);
  return copy["ok"]["path"];
}

// What the next unlock sees: the note's text under whichever password opens the journal, or
// a failure text when neither does.
std::string unlocked_note(const fs::path& db, const std::string& a, const std::string& b) {
  for (const std::string& pw : {a, b}) {
    try {
      finish_pending_restore(db);  // as every unlock does before it reads the files
      OpenJournal j = open_with_key_file(db, pw).journal;
      auto g = j.db->lock();
      return pw + ":" + sql::query_text(g.handle(), "SELECT body FROM notes WHERE asset_id = 1");
    } catch (const ApiError& e) {
      if (e.kind() != ApiError::Kind::bad_password) return std::string("error: ") + e.what();
    }
  }
  return "neither password opens the journal";
}

class RestoreKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    mine = place_in(root.path(), "mine");
    theirs = place_in(root.path(), "theirs");
    own_copy = make_journal(mine, "mine", "mine, copied", "mine, live");
    their_copy = make_journal(theirs, "theirs", "theirs, copied", "theirs, live");
  }

  // A fresh copy of my closed journal to restore into.
  Place fresh(const std::string& name) {
    Place p = place_in(root.path(), name);
    fs::copy(mine.folder(), p.folder(), fs::copy_options::recursive);
    return p;
  }

  void expect_whole(const Place& at, const std::string& copy_password, const std::string& copied_text,
                    const std::string& where) {
    const std::string seen = unlocked_note(at.db(), "mine", copy_password);
    EXPECT_TRUE(seen == "mine:mine, live" || seen == copy_password + ":" + copied_text) << where << ": " << seen;
    for (const char* f : {"restore-pending", "trevla.db.restore", "trevla.key.restore"})
      EXPECT_FALSE(fs::exists(at.folder() / f)) << where << ": " << f;
  }

  ScratchDir root;
  Place mine, theirs;
  std::string own_copy, their_copy;
};

}  // namespace

TEST_F(RestoreKilled, AtEveryStepOfTheReplacement) {
  struct Scenario {
    const char* name;
    std::string copy;
    std::string password;
    std::string text;
  };
  const Scenario scenarios[] = {
      {"another journal, its key file replaces mine", their_copy, "theirs", "theirs, copied"},
      {"my own older copy, my key file stays", own_copy, "mine", "mine, copied"},
  };
  int n = 0;
  for (const auto& s : scenarios) {
    for (const char* step : kSteps) {
      const std::string where = std::string(s.name) + " / killed at " + step;
      Place at = fresh("step-" + std::to_string(n++));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child runs the restore on its own and dies where it is told to.
        const std::string target = step;
        set_restore_step_hook([target](std::string_view reached) {
          if (reached == target) ::raise(SIGKILL);
        });
        try {
          AppState state;
          state.open(open_with_key_file(at.db(), "mine").journal);
          restore_backup(state, at.home / "backups", at.db(), s.copy, s.password);
        } catch (...) {
          ::_exit(3);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where << " status " << status;
      expect_whole(at, s.password, s.text, where);
    }
  }
}

TEST_F(RestoreKilled, AtRandomMomentsThroughTheCommandTool) {
  // How long one whole restore takes here, to spread the kills over it.
  Place timed = fresh("timed");
  CmdProcess p(timed.appdata, timed.home);
  ASSERT_TRUE(p.call("unlock", {{"password", "mine"}}).contains("ok"));
  const auto start = std::chrono::steady_clock::now();
  const json done = p.call("restore_backup", {{"path", their_copy}, {"password", "theirs"}});
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(p.finish(), 0);
  expect_whole(timed, "theirs", "theirs, copied", "not killed");

  std::mt19937 rng(20250314);
  std::uniform_int_distribution<int64_t> delay(0, took.count() * 11 / 10);
  for (int i = 0; i < 6; ++i) {
    Place at = fresh("random-" + std::to_string(i));
    const int64_t after = delay(rng);
    {
      CmdProcess q(at.appdata, at.home);
      ASSERT_TRUE(q.call("unlock", {{"password", "mine"}}).contains("ok"));
      q.send("restore_backup", {{"path", their_copy}, {"password", "theirs"}});
      std::this_thread::sleep_for(std::chrono::microseconds(after));
      q.kill_now();
    }
    // The next start of the tool finishes what the marker says before anything else.
    {
      CmdProcess next(at.appdata, at.home);
      EXPECT_EQ(next.finish(), 0);
    }
    expect_whole(at, "theirs", "theirs, copied", "killed after " + std::to_string(after) + " us");
  }
}
