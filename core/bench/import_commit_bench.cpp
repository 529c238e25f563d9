// Import previews and commits on a full journal (fixture_import.h: 100,000 spot trades, a tenth
// typed by hand; 20,000 typed movements; 5,000 positions with their fills and cashflows), each
// command through the dispatcher beside the least the same work costs, measured alternately
// (ratio.h):
//   - commit_import of a 100,000-row Binance file over the fixture's pairs and years (skipTyped
//     on: its one-to-one twins and slices of typed trades are left out) beside raw inserts of
//     the rows the commit wrote (trades, ledger rows, price points) in one transaction; then the
//     pre-import safety copy beside the commit, whose ratio is the copy's share of it;
//   - preview_import of that file beside reading its table plus a bare scan of the ledger's
//     asset_id and delta and of the trade columns the preview loads;
//   - commit_mapped_import of 20,000 deposits, of 5,000 closed positions and of 50,000 funding
//     payments on those positions, each beside raw inserts of the rows it wrote.
// Every commit is undone untimed after each call (the rows past the marks deleted, the copy
// removed; the funding's recomputed positions brought back from a snapshot of the journal), so
// every call meets the same journal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app_state.h"
#include "db/open.h"
#include "db/settings.h"
#include "dispatcher.h"
#include "fixture.h"
#include "fixture_import.h"
#include "platform/headless_platform.h"
#include "ratio.h"
#include "scan.h"
#include "records/import.h"
#include "services/backup.h"
#include "services/binance.h"
#include "services/import/table.h"
#include "services/import_commit.h"

namespace {

using trevla::json;
namespace fs = std::filesystem;
namespace sql = trevla::sql;
using trevla::bench::TableMarks;

using trevla::bench::touch_rows;

// The whole journal copied page by page into another file and back, for a command whose writes
// also rewrite rows that were there before.
class Snapshot {
 public:
  Snapshot(sqlite3* live, const fs::path& path) {
    if (sqlite3_open(path.string().c_str(), &copy_) != SQLITE_OK) throw std::runtime_error("cannot open the snapshot");
    trevla::apply_key(copy_, trevla::bench::bench_key());
    transfer(live, copy_);
  }
  ~Snapshot() { sqlite3_close(copy_); }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  void restore(sqlite3* live) const { transfer(copy_, live); }

 private:
  static void transfer(sqlite3* from, sqlite3* to) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (b == nullptr) throw std::runtime_error(std::string("snapshot: ") + sqlite3_errmsg(to));
    const int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("snapshot: ") + sqlite3_errstr(rc));
  }
  sqlite3* copy_ = nullptr;
};

void remove_children(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto f = trevla::bench::make_import_journal();
  trevla::Db& db = f.j.db();
  const fs::path dir = f.j.dir->path();
  const fs::path backups = dir / "backups";
  fs::create_directories(backups);
  trevla::set_setting(db, "backup_root", backups.string());
  const int64_t venue = f.j.venues.front();

  const fs::path binance = dir / "binance.csv", deposits = dir / "deposits.csv", positions = dir / "positions.csv",
                 funding = dir / "funding.csv";
  const int64_t binance_rows = trevla::bench::write_binance_file(f, binance);
  const int64_t deposit_rows = trevla::bench::write_deposit_file(f, deposits);
  const auto file_positions = trevla::bench::write_position_file(f, positions);
  const int64_t funding_rows = trevla::bench::write_funding_file(file_positions, funding);
  {
    auto g = db.lock();
    sqlite3* h = g.handle();
    std::printf("%lld spot trades (%lld typed by hand), %lld movements, %lld positions, %lld ledger rows, "
                "%lld price points; files of %lld trades, %lld deposits, %zu positions, %lld funding payments\n",
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM spot_trades")),
                static_cast<long long>(f.typed_trades),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM transfers")),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM futures_positions")),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM ledger_entries")),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM price_points")),
                static_cast<long long>(binance_rows), static_cast<long long>(deposit_rows), file_positions.size(),
                static_cast<long long>(funding_rows));
    std::fflush(stdout);
  }

  trevla::AppState state;
  state.open(f.j.open);
  trevla::HeadlessPlatform platform;
  trevla::Dispatcher dispatcher(state, platform);
  auto command = [&](std::string_view name, const json& args) {
    trevla::Reply r = dispatcher.call(name, args);
    if (!r.ok) throw std::runtime_error(std::string(name) + ": " + r.dump());
    return std::move(r.value);
  };

  // A commit beside raw inserts of what it wrote: one commit untimed shows what that is.
  // `steps` does what the command does but the safety copy, through the same service calls: the
  // copy of the whole journal costs the same for a file of ten rows, so each commit is also
  // shown without it.
  const auto compare_commit = [&](const std::string& name, std::string_view cmd, const json& args,
                                  const std::function<void()>& undo_extra, const std::function<void()>& steps) {
    const std::string bare = name + ", without the safety copy";
    if (!run.wanted(name) && !run.wanted(bare)) return;
    std::optional<TableMarks> marks;
    {
      auto g = db.lock();
      marks.emplace(g.handle());
    }
    const auto undo = [&] {
      {
        auto g = db.lock();
        marks->undo(g.handle());
      }
      if (undo_extra) undo_extra();
      remove_children(backups);
    };
    const json outcome = command(cmd, args);
    TableMarks::Written written;
    {
      auto g = db.lock();
      written = marks->capture(g.handle());
    }
    undo();
    std::printf("%s writes %zu rows: %s\n", std::string(cmd).c_str(), written.count(), outcome.dump().c_str());
    std::fflush(stdout);
    const auto floor = [&] {
      auto g = db.lock();
      sql::Transaction tx(g);
      TableMarks::write(g.handle(), written);
      tx.commit();
    };
    if (run.wanted(name)) run.compare(name, {[&] { benchmark::DoNotOptimize(command(cmd, args)); }, undo}, {floor, undo});
    if (run.wanted(bare)) run.compare(bare, {steps, undo}, {floor, undo});
  };

  // --- The Binance file ------------------------------------------------------------------------
  const json binance_commit = {{"path", binance.string()}, {"exchangeId", venue},  {"offsetMinutes", 0},
                               {"createMissing", false},   {"skipTyped", true}};
  compare_commit("commit_import of 100,000 trades, skipTyped / raw inserts of the rows it wrote", "commit_import",
                 binance_commit, nullptr, [&] {
                   const trevla::TradeFile file = trevla::read_binance_trades(binance.string(), 0);
                   benchmark::DoNotOptimize(trevla::write_trade_rows(db, venue, file.rows, false, true));
                 });
  if (run.wanted("copy's share")) {
    std::optional<TableMarks> marks;
    {
      auto g = db.lock();
      marks.emplace(g.handle());
    }
    const auto undo = [&] {
      {
        auto g = db.lock();
        marks->undo(g.handle());
      }
      remove_children(backups);
    };
    run.compare("the copy's share: pre-import copy / commit_import of the same file",
                {[&] { trevla::take_pre_import_copy(f.j.open); }, [&] { remove_children(backups); }},
                {[&] { benchmark::DoNotOptimize(command("commit_import", binance_commit)); }, undo});
  }

  if (run.wanted("preview_import")) {
    const json p = command("preview_import", {{"path", binance.string()}, {"exchangeId", venue}, {"offsetMinutes", 0}});
    const json& v = p.at("preview");
    std::printf("preview_import: %s rows, %s ready, %s duplicates, %zu problems, %zu resembling, %s typed twins\n",
                v.at("rows").dump().c_str(), v.at("ready").dump().c_str(), v.at("duplicates").dump().c_str(),
                v.at("problems").size(), v.at("resembling").size(), v.at("typed_twins").dump().c_str());
    if (!v.at("problems").empty()) std::printf("  first problem: %s\n", v.at("problems").at(0).dump().c_str());
    std::fflush(stdout);
  }
  run.compare(
      "preview_import of 100,000 trades / read_table of the file, bare scans of the ledger and the trades",
      [&] {
        // The answer as the dispatcher gives it, not copied into another kind of JSON object.
        const trevla::ojson p =
            command("preview_import", {{"path", binance.string()}, {"exchangeId", venue}, {"offsetMinutes", 0}});
        benchmark::DoNotOptimize(p);
      },
      [&] {
        const trevla::Table table = trevla::read_table(trevla::read_import_file(binance.string()));
        benchmark::DoNotOptimize(table.size());
        auto g = db.lock();
        sql::Stmt ledger(g.handle(), "SELECT asset_id, delta FROM ledger_entries");
        sql::Stmt trades(g.handle(),
                         "SELECT b.symbol, q.symbol, t.side, t.executed_at, t.quantity, t.price, t.fee_amount, "
                         "t.recorded_by FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
                         "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id");
        benchmark::DoNotOptimize(touch_rows(ledger) + touch_rows(trades));
      });

  // --- Mapped files ------------------------------------------------------------------------------
  const auto mapped = [&](const fs::path& path, const json& mapping) {
    return json{{"path", path.string()}, {"mapping", mapping}, {"exchangeId", venue},
                {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}};
  };
  const json deposit_mapping = {{"kind", "Deposits"},
                                {"roles", {"Time", "Asset", "Quantity", "Fee", "ExternalId"}},
                                {"shapes", {"Plain", "Plain", "Plain", "Plain", "Plain"}},
                                {"time_format", "EpochMillis"},
                                {"offset_minutes", 0}};
  const auto steps = [&](const fs::path& path, const json& mapping) {
    return [&db, venue, path, m = trevla::read_mapping(mapping)] {
      benchmark::DoNotOptimize(
          trevla::write_mapped_table(db, trevla::read_mapped_table(path.string()), m, venue, false, false, false));
    };
  };
  compare_commit("commit_mapped_import of 20,000 deposits / raw inserts of the rows it wrote", "commit_mapped_import",
                 mapped(deposits, deposit_mapping), nullptr, steps(deposits, deposit_mapping));

  const json position_mapping = {
      {"kind", "Positions"},
      {"roles", {"Pair", "Side", "Time", "ClosedAt", "Price", "ExitPrice", "Quantity", "Fee", "RealizedPnl"}},
      {"shapes", json(std::vector<std::string>(9, "Plain"))},
      {"time_format", "EpochMillis"},
      {"offset_minutes", 0}};
  const json position_commit = mapped(positions, position_mapping);
  compare_commit("commit_mapped_import of 5,000 positions / raw inserts of the rows it wrote", "commit_mapped_import",
                 position_commit, nullptr, steps(positions, position_mapping));

  const std::string funding_name = "commit_mapped_import of 50,000 funding payments / raw inserts of the rows it wrote";
  if (run.wanted(funding_name) || run.wanted(funding_name + ", without the safety copy")) {
    // The payments land on the file's positions, written once for good; each payment's
    // recompute rewrites its position, so the undo brings the journal back from a snapshot.
    std::printf("positions for the funding: %s\n", command("commit_mapped_import", position_commit).dump().c_str());
    remove_children(backups);
    std::optional<Snapshot> snapshot;
    {
      auto g = db.lock();
      snapshot.emplace(g.handle(), dir / "snapshot.db");
    }
    const json funding_mapping = {{"kind", "Funding"},
                                  {"roles", {"Time", "Pair", "FlowType", "Quantity"}},
                                  {"shapes", {"Plain", "Plain", "Plain", "Plain"}},
                                  {"time_format", "EpochMillis"},
                                  {"offset_minutes", 0}};
    compare_commit(
        funding_name, "commit_mapped_import", mapped(funding, funding_mapping),
        [&] {
          auto g = db.lock();
          snapshot->restore(g.handle());
        },
        steps(funding, funding_mapping));
  }
  return run.finish();
}
