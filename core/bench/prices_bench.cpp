// Valuation, value history, the daily snapshot and the allocation history on the large journal,
// each figure measured alternately with its floor (ratio.h).
//
//   valuation (USD, EUR)  vs  a bare scan of the ledger's asset_id, delta (400,000 rows)
//   value_history         vs  a bare scan of the snapshots' ts, value_usd in ts order
//   take_snapshot         beside the valuation in USD it starts with (the write's share)
//   allocation_history    vs  a bare ordered scan of the ledger plus the answer's texts written
//                             into a JSON array (one per balance written, one number per moment),
//                             on the whole journal and on 20,000 rows over 50 assets; with its
//                             peak memory and its answer size beside the full table's.
//
// Options: those of ratio.h (--repetitions=N, --min-time=S, --filter=TEXT).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <new>
#include <string>
#include <vector>

#include "app_state.h"
#include "dispatcher.h"
#include "fixture.h"
#include "ratio.h"
#include "platform/headless_platform.h"
#include "records/prices.h"
#include "repo/portfolio.h"

// ---- live and peak bytes of C++ allocations while counting is on (SQLite's own pages are not
// counted). Off, an allocation costs one extra load, so the timed runs are not slowed.

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted_alloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    const auto size = static_cast<int64_t>(malloc_usable_size(p));
    const int64_t live = g_live.fetch_add(size) + size;
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

// The most C++ heap `f` held at once beyond what was live when it started.
template <typename F>
int64_t peak_bytes(F&& f) {
  g_live.store(0);
  g_peak.store(0);
  g_counting.store(true);
  f();
  g_counting.store(false);
  return g_peak.load();
}
}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

using trevla::ojson;

// ---- floors

int64_t bare_scan_ledger(trevla::Db& db) {
  auto g = db.lock();
  trevla::sql::Stmt st(g.handle(), "SELECT asset_id, delta FROM ledger_entries");
  sqlite3_stmt* raw = st.raw();
  int64_t sink = 0;
  while (st.step()) {
    sink += sqlite3_column_int64(raw, 0);
    sink += sqlite3_column_bytes(raw, 1) + static_cast<unsigned char>(*sqlite3_column_text(raw, 1));
  }
  return sink;
}

int64_t bare_scan_snapshots(trevla::Db& db) {
  auto g = db.lock();
  trevla::sql::Stmt st(g.handle(), "SELECT ts, value_usd FROM portfolio_snapshots ORDER BY ts");
  sqlite3_stmt* raw = st.raw();
  int64_t sink = 0;
  while (st.step()) {
    sink += sqlite3_column_int64(raw, 0);
    sink += sqlite3_column_bytes(raw, 1) + static_cast<unsigned char>(*sqlite3_column_text(raw, 1));
  }
  return sink;
}

// The ordered scan the replay makes, then the answer's own texts copied into one JSON array, one
// per balance it writes, and one number per moment: what building the answer costs beyond the
// replay itself.
size_t bare_allocation_floor(trevla::Db& db, const std::vector<std::string>& texts) {
  size_t moments = 0;
  int64_t sink = 0;
  {
    auto g = db.lock();
    trevla::sql::Stmt st(g.handle(), "SELECT occurred_at, asset_id, delta FROM ledger_entries ORDER BY occurred_at, id");
    sqlite3_stmt* raw = st.raw();
    int64_t last_ts = 0;
    while (st.step()) {
      const int64_t ts = sqlite3_column_int64(raw, 0);
      sink += sqlite3_column_int64(raw, 1);
      sink += sqlite3_column_bytes(raw, 2) + static_cast<unsigned char>(*sqlite3_column_text(raw, 2));
      if (moments == 0 || ts != last_ts) {
        ++moments;
        last_ts = ts;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  ojson out = ojson::array();
  auto& arr = out.get_ref<ojson::array_t&>();
  arr.reserve(moments + texts.size());
  for (size_t m = 0; m < moments; ++m) arr.emplace_back(static_cast<int64_t>(m));
  for (const auto& t : texts) arr.emplace_back(t);
  return out.size();
}

// The length the answer would have as the full table of every asset's quantity at every moment
// ({symbols, points: [{ts, quantities}]}), counted without building it.
size_t full_table_json_size(const trevla::AllocationHistory& h) {
  size_t n = std::strlen(R"({"symbols":[],"points":[]})");
  for (size_t i = 0; i < h.symbols.size(); ++i) n += ojson(h.symbols[i]).dump().size() + (i ? 1 : 0);
  std::vector<size_t> width(h.series.size(), 1);  // "0" before an asset's first balance
  std::vector<size_t> next(h.series.size(), 0);
  size_t row = 0;
  for (size_t m = 0; m < h.times.size(); ++m) {
    for (size_t c = 0; c < h.series.size(); ++c) {
      const auto& s = h.series[c];
      if (next[c] < s.moments.size() && s.moments[next[c]] == m) width[c] = s.balances[next[c]++].to_string().size();
    }
    n += (m ? 1 : 0) + std::strlen(R"({"ts":,"quantities":[]})") + std::to_string(h.times[m]).size();
    row = 0;
    for (size_t c = 0; c < width.size(); ++c) row += width[c] + 2 + (c ? 1 : 0);
    n += row;
  }
  return n;
}

// The answer's quantity texts, in its order.
std::vector<std::string> answer_texts(const ojson& answer) {
  std::vector<std::string> out;
  for (const auto& s : answer["series"]) {
    for (const auto& q : s["quantities"]) out.push_back(q.get<std::string>());
  }
  return out;
}

double mib(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);

  std::printf("filling the journal: 400,000 ledger rows, 200 assets x 1095 daily prices, 1095 EUR rates, "
              "1095 days x 200 snapshot rows\n");
  auto j = trevla::bench::make_journal(200, 10);
  trevla::bench::fill_ledger(j, 400'000);
  trevla::bench::fill_daily_prices(j);
  const int64_t eur = trevla::bench::add_daily_eur_rates(j);
  trevla::bench::fill_daily_snapshots(j);
  trevla::Db& db = j.db();
  {
    const auto in_usd = trevla::compute_valuation(db, 1);
    const auto in_eur = trevla::compute_valuation(db, eur);
    std::printf("valuation: %zu rows, %zu unpriced in USD, %zu in EUR; value history: %zu days\n", in_usd.rows.size(),
                in_usd.unpriced.size(), in_eur.unpriced.size(), trevla::value_history(db).size());
  }

  const auto scan_ledger = [&] { benchmark::DoNotOptimize(bare_scan_ledger(db)); };
  const auto valuation_usd = [&] { benchmark::DoNotOptimize(trevla::to_json(trevla::compute_valuation(db, 1))); };
  run.compare("valuation in USD / bare scan of asset_id, delta", valuation_usd, scan_ledger);
  run.compare("valuation in EUR / bare scan of asset_id, delta",
              [&] { benchmark::DoNotOptimize(trevla::to_json(trevla::compute_valuation(db, eur))); }, scan_ledger);
  run.compare(
      "value_history / bare scan of ts, value_usd by ts",
      [&] {
        ojson out = ojson::array();
        for (const auto& p : trevla::value_history(db)) out.push_back(trevla::to_json(p));
        benchmark::DoNotOptimize(out);
      },
      [&] { benchmark::DoNotOptimize(bare_scan_snapshots(db)); });

  if (run.wanted("take_snapshot")) {
    trevla::AppState state;
    state.open(j.open);
    trevla::HeadlessPlatform platform;
    trevla::Dispatcher dispatcher(state, platform);
    run.compare(
        "take_snapshot / valuation in USD",
        [&] {
          const auto reply = dispatcher.call("take_snapshot", trevla::json::object());
          if (!reply.ok) throw std::runtime_error(reply.dump());
        },
        valuation_usd);
    state.close();
  }

  // The answer, its size against the full table it stands for, its peak memory, and its time
  // against the floor, on a journal of `rows` ledger rows.
  const auto allocation = [&](const char* name, trevla::Db& adb) {
    size_t answer_bytes = 0, written = 0, moments = 0, assets = 0, table_bytes = 0;
    std::vector<std::string> texts;
    const int64_t peak_with_text = peak_bytes([&] {
      const auto history = trevla::allocation_history(adb);
      const ojson answer = trevla::to_json(history);
      answer_bytes = answer.dump().size();
      g_counting.store(false);  // what follows only measures
      texts = answer_texts(answer);
      written = texts.size();
      moments = history.times.size();
      assets = history.symbols.size();
      table_bytes = full_table_json_size(history);
    });
    const int64_t peak =
        peak_bytes([&] { benchmark::DoNotOptimize(trevla::to_json(trevla::allocation_history(adb))); });
    std::printf("allocation_history of %s: %zu moments x %zu assets, %zu balances written; answer %.2f MiB "
                "(%zu bytes) where the full table would be %.1f MiB; peak memory %.1f MiB (%.1f MiB with the "
                "answer's text)\n",
                name, moments, assets, written, mib(static_cast<int64_t>(answer_bytes)), answer_bytes,
                mib(static_cast<int64_t>(table_bytes)), mib(peak), mib(peak_with_text));
    run.compare(fmt::format("allocation_history of {} / ordered scan + the answer's texts into a JSON array", name),
                [&] { benchmark::DoNotOptimize(trevla::to_json(trevla::allocation_history(adb))); },
                [&] { benchmark::DoNotOptimize(bare_allocation_floor(adb, texts)); });
  };
  if (run.wanted("allocation_history")) allocation("the whole journal (400,000 rows, 200 assets)", db);
  j = {};

  if (run.wanted("allocation_history")) {
    auto small = trevla::bench::make_journal(50, 10);
    trevla::bench::fill_ledger(small, 20'000);
    allocation("20,000 rows over 50 assets", small.db());
  }
  return run.finish();
}
