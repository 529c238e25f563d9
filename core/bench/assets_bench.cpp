// Holdings, balances per venue and available amounts on a 400,000-row ledger, each beside a
// bare scan of the same rows' asset_id, exchange_id and delta, with the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "repo/holdings.h"

namespace {

constexpr int64_t kRows = 400'000;
constexpr int64_t kLateMoment = INT64_MAX;

trevla::bench::Journal& journal() {
  static std::unique_ptr<trevla::bench::Journal> j = [] {
    auto made = std::make_unique<trevla::bench::Journal>(trevla::bench::make_journal(200, 10));
    trevla::bench::fill_ledger(*made, kRows);
    return made;
  }();
  return *j;
}

// The fixture pairs every coin with USD, which has no ledger rows; the available-amount
// benchmarks use a pair of two coins instead, so both of its sides have rows to sum.
struct TwoAssets {
  int64_t pair_id;
  int64_t a;
  int64_t b;
};

TwoAssets pair_assets() {
  static TwoAssets two = [] {
    auto& j = journal();
    auto g = j.db().lock();
    trevla::sql::Transaction tx(g);
    const int64_t pair = [&] {
      trevla::sql::Stmt st(g.handle(),
                           "INSERT INTO trading_pairs (uuid, base_asset_id, quote_asset_id, created_at) "
                           "VALUES ('bench-two-coins', ?1, ?2, 1)");
      st.bind_all(j.assets[0], j.assets[1]).run();
      return trevla::sql::last_insert_id(g.handle());
    }();
    tx.commit();
    return TwoAssets{pair, j.assets[0], j.assets[1]};
  }();
  return two;
}

// Reads the three columns of every row the statement gives, touching each value once.
int64_t bare_scan(trevla::Db& db, const char* sql, const std::vector<int64_t>& binds) {
  auto g = db.lock();
  trevla::sql::Stmt st(g.handle(), sql);
  for (size_t i = 0; i < binds.size(); ++i) st.bind(static_cast<int>(i + 1), binds[i]);
  sqlite3_stmt* raw = st.raw();
  int64_t sink = 0;
  while (st.step()) {
    sink += sqlite3_column_int64(raw, 0);
    if (sqlite3_column_type(raw, 1) != SQLITE_NULL) sink += sqlite3_column_int64(raw, 1);
    sink += sqlite3_column_bytes(raw, 2) + static_cast<unsigned char>(*sqlite3_column_text(raw, 2));
  }
  return sink;
}

void BM_BareScanAllRows(benchmark::State& state) {
  auto& db = journal().db();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_scan(db, "SELECT asset_id, exchange_id, delta FROM ledger_entries", {}));
  }
}
BENCHMARK(BM_BareScanAllRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Holdings(benchmark::State& state) {
  auto& db = journal().db();
  for (auto _ : state) benchmark::DoNotOptimize(trevla::holdings_from_ledger(db, false));
}
BENCHMARK(BM_Holdings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BalancesByExchange(benchmark::State& state) {
  auto& db = journal().db();
  for (auto _ : state) benchmark::DoNotOptimize(trevla::balances_by_exchange(db));
}
BENCHMARK(BM_BalancesByExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareScanPairAssets(benchmark::State& state) {
  auto& db = journal().db();
  const TwoAssets two = pair_assets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_scan(
        db, "SELECT asset_id, exchange_id, delta FROM ledger_entries WHERE asset_id IN (?1, ?2)", {two.a, two.b}));
  }
}
BENCHMARK(BM_BareScanPairAssets)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AvailableForPair(benchmark::State& state) {
  auto& db = journal().db();
  const TwoAssets two = pair_assets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(trevla::available_for_pair_balances(db, two.pair_id, kLateMoment, std::nullopt));
  }
}
BENCHMARK(BM_AvailableForPair)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Collects each benchmark's mean real time per iteration while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const std::pair<const char*, const char*> pairs[] = {{"BM_Holdings", "BM_BareScanAllRows"},
                                                         {"BM_BalancesByExchange", "BM_BareScanAllRows"},
                                                         {"BM_AvailableForPair", "BM_BareScanPairAssets"}};
    for (const auto& [query, scan] : pairs) {
      auto q = times_.find(std::string(query) + "/real_time");
      auto s = times_.find(std::string(scan) + "/real_time");
      if (q == times_.end() || s == times_.end()) continue;
      std::printf("ratio %s / %s = %.2f\n", query, scan, q->second / s->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  journal();  // the fill is not part of any figure
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
