// Fills a journal with 400,000 ledger rows over 200 assets and 10 venues in one transaction
// and reports the insert rate (rows_per_second).
#include <benchmark/benchmark.h>

#include "fixture.h"

namespace {

constexpr int64_t kRows = 400'000;

void BM_FillLedger(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = trevla::bench::make_journal(200, 10);
    state.ResumeTiming();
    trevla::bench::fill_ledger(journal, kRows);
    state.PauseTiming();
    {
      auto g = journal.db().lock();
      if (trevla::sql::query_int64(g.handle(), "SELECT count(*) FROM ledger_entries") != kRows) {
        state.SkipWithError("the ledger does not hold every row");
      }
    }
    journal = {};  // closing and removing the files is not part of the figure
    state.ResumeTiming();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FillLedger)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
