// An import killed (SIGKILL) at any moment of its safety copy or its write leaves a journal that
// opens with its password, passes the integrity check, and holds the whole file or none of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "db/journal_open.h"
#include "db/sql.h"
#include "support/cmd_process.h"
#include "support/scratch_dir.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The expected totals are worked out from this count: one trade and one price point a row and two
// ledger rows, so 5000 gives "5000/10000/5000/0".
constexpr int kRows = 5000;

struct Place {
  fs::path appdata, home;
  fs::path folder() const { return appdata / "com.trevla.desktop"; }
  fs::path db() const { return folder() / "trevla.db"; }
};

// Makes the two directories a child process is pointed at, but not `folder()` itself. That one
// appears when the child creates its database or when the base copy is made.
Place place_in(const fs::path& root, const std::string& name) {
  Place p{root / name / "appdata", root / name / "home"};
  fs::create_directories(p.appdata);
  fs::create_directories(p.home);
  return p;
}

// Imported trades, their ledger rows, derived price points (trades and fills), positions; or the
// failure as text.
std::string what_is_there(const fs::path& db) {
  // Opening with the password is part of the check, so a journal that no longer opens comes back
  // as "error: ..." text. Every outcome is a string, which lets the caller compare once and print
  // what it found.
  try {
    OpenJournal j = open_with_key_file(db, "pw").journal;
    auto g = j.db->lock();
    sqlite3* h = g.handle();
    const std::string check = sql::query_text(h, "PRAGMA integrity_check");
    if (check != "ok") return "integrity: " + check;
    return fmt::format("{}/{}/{}/{}", sql::query_int64(h, "SELECT COUNT(*) FROM spot_trades WHERE recorded_by = 'IMPORT'"),
                       sql::query_int64(h, "SELECT COUNT(*) FROM ledger_entries WHERE ref_table = 'spot_trades'"),
                       sql::query_int64(h, "SELECT COUNT(*) FROM price_points WHERE source = 'derived'"),
                       sql::query_int64(h, "SELECT COUNT(*) FROM futures_positions"));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

TEST(ImportKilled, AtRandomMomentsOfTheCopyAndTheWrite) {
  ScratchDir root;
  const Place base = place_in(root.path(), "base");
  {
    // The journal is created once and its process ended before anything is copied, so the copies
    // start from files that no running process is still writing.
    CmdProcess p(base.appdata, base.home);
    ASSERT_TRUE(p.call("create_database", {{"password", "pw"},
                                           {"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"},
                                           {"hint", nullptr}})
                    .contains("ok"));
    EXPECT_EQ(p.finish(), 0);
  }
  const fs::path trades = root.path() / "trades.csv";
  {
    std::ofstream out(trades);
    out << "Time,Pair,Side,Price,Executed,Amount,Fee\n";
    // Every row gets its own time: minute and hour repeat after 1440 rows, and the seconds then
    // step up by one. Row 4999 comes out as 2024-01-02 11:19:03. No two rows are equal, so none
    // can be taken for a repeat of another.
    for (int i = 0; i < kRows; ++i)
      out << fmt::format("2024-01-{:02} {:02}:{:02}:{:02},ADAUSDT,BUY,0.5,2ADA,1USDT,0\n", 1 + i / 3600 % 28,
                         i / 60 % 24, i % 60, i / 1440 % 60);
  }
  const fs::path positions = root.path() / "positions.csv";
  {
    std::ofstream out(positions);
    out << "pair,side,opened,closed,entry,exit,qty,pnl\n";
    for (int i = 0; i < 500; ++i) out << fmt::format("BTCUSDT,Long,{},{},100,110,2,20\n", 1000 + i, 5000 + i);
  }
  const json trade_args = {{"path", trades.string()}, {"exchangeId", nullptr}, {"offsetMinutes", nullptr},
                           {"createMissing", true},   {"skipTyped", false}};
  // Roles are given in the order of the file's columns, with one shape for each of the eight.
  const json pm = {{"kind", "Positions"},
                   {"roles", {"Pair", "Side", "Time", "ClosedAt", "Price", "ExitPrice", "Quantity", "RealizedPnl"}},
                   {"shapes", json(std::vector<std::string>(8, "Plain"))},
                   {"time_format", "EpochMillis"},
                   {"offset_minutes", 0}};
  const json position_args = {{"path", positions.string()}, {"mapping", pm},         {"exchangeId", nullptr},
                              {"createMissing", true},      {"acceptTyped", false}, {"skipTyped", false}};

  int n = 0;
  // The counter gives each run a new directory, so what a killed run leaves behind cannot reach
  // the next one.
  const auto fresh = [&] {
    Place p = place_in(root.path(), "run-" + std::to_string(n++));
    fs::copy(base.folder(), p.folder(), fs::copy_options::recursive);
    return p;
  };
  struct Kind {
    const char* command;
    json args;
    std::string whole;
  };
  // A position gives two price points, entry and exit, so 500 positions give 1000. They add no
  // spot trades or ledger rows.
  const Kind kinds[] = {{"commit_import", trade_args, fmt::format("{}/{}/{}/0", kRows, 2 * kRows, kRows)},
                        {"commit_mapped_import", position_args, "0/0/1000/500"}};
  for (const Kind& k : kinds) {
    // One whole commit, timed, to spread the kills over it.
    const Place timed = fresh();
    std::chrono::microseconds took{};
    {
      CmdProcess p(timed.appdata, timed.home);
      ASSERT_TRUE(p.call("unlock", {{"password", "pw"}}).contains("ok"));
      // The clock starts after the unlock, so `took` covers the import command alone. The killed
      // runs also unlock before their delay begins.
      const auto start = std::chrono::steady_clock::now();
      const json done = p.call(k.command, k.args);
      took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      ASSERT_TRUE(done.contains("ok")) << done.dump();
      EXPECT_EQ(p.finish(), 0);
    }
    // Proves the expected text on an uninterrupted run first. If it were wrong, a kill that landed
    // after the commit would look like damage.
    ASSERT_EQ(what_is_there(timed.db()), k.whole);

    std::mt19937 rng(20261217);
    // The range runs a tenth past the measured time: for 200000 us, delays go from 0 to 220000.
    // Some kills can therefore land before any work and some after the commit.
    std::uniform_int_distribution<int64_t> delay(0, took.count() * 11 / 10);
    for (int i = 0; i < 6; ++i) {
      const Place at = fresh();
      const int64_t after = delay(rng);
      {
        CmdProcess q(at.appdata, at.home);
        ASSERT_TRUE(q.call("unlock", {{"password", "pw"}}).contains("ok"));
        // `send` is used instead of `call` because the test must not wait for the reply; the kill
        // has to arrive while the import is running.
        q.send(k.command, k.args);
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        q.kill_now();
      }
      const std::string seen = what_is_there(at.db());
      // Anything between the two states fails, such as "2500/5000/2500/0", and so does any
      // "error:" or "integrity:" text.
      EXPECT_TRUE(seen == "0/0/0/0" || seen == k.whole)
          << k.command << " killed after " << after << " us of " << took.count() << ": " << seen;
    }
  }
}
