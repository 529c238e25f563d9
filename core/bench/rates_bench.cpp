// The online price features against the fake HTTPS server of the tests, each figure measured
// alternately with its floor (ratio.h).
//
//   refresh_rates, 300 coins and 160 currencies   vs  its two requests alone (the same client
//                                                     settings, the answers read) plus as many
//                                                     bare one-row writes, each committed on its
//                                                     own, as it stores (460): every stored value
//                                                     is its own statement, and each commit is
//                                                     synced to disk
//
//   price_fee_batch without its request: 10,000 open fee rows of one coin against a 1,100-entry
//   range (its two fee_gap_rows and the matching)  vs  two bare scans of the rows fee_gap_rows'
//                                                     main query lists, each row followed by the
//                                                     indexed single-row reads its two lookups
//                                                     need (the nearest own trade and the nearest
//                                                     USD price point, each the last row before
//                                                     and the first after its moment)
//
// Options: those of ratio.h (--repetitions=N, --min-time=S, --filter=TEXT).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_rates.h"
#include "helpers.h"
#include "ratio.h"
#include "services/fee_batch.h"
#include "services/price_hosts.h"
#include "services/price_sources.h"
#include "services/rates.h"
#include "support/price_services.h"

namespace {

using trevla::testing::FakeRoute;
using trevla::testing::on;

constexpr int kCoins = 300;
constexpr int kCurrencies = 160;
constexpr int kOpenFees = 10'000;
constexpr int kRangeEntries = 1'100;

// The main query of fee_gap_rows.
constexpr const char* kFeeGapQuery =
    "SELECT t.id, t.executed_at, b.symbol, q.symbol, t.fee_amount, fa.symbol, t.fee_asset_id, "
    "p.quote_asset_id, q.is_stablecoin FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
    "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id "
    "JOIN assets fa ON fa.id = t.fee_asset_id "
    "WHERE t.fee_value IS NULL AND t.fee_amount <> '0' AND t.fee_asset_id IS NOT NULL "
    "AND t.fee_asset_id <> p.base_asset_id AND t.fee_asset_id <> p.quote_asset_id "
    "ORDER BY t.executed_at DESC, t.id DESC";

constexpr int64_t kTradeWindow = 604'800'000;
constexpr int64_t kPointWindow = 172'800'000;

// One bare scan of the main query's rows, touching every column, and after each row the four
// single-row index reads of its lookups. Returns a sum so nothing is left out.
int64_t scan_with_lookups(trevla::Db& db, const trevla::bench::OpenFees& fees) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  trevla::sql::Stmt st(h, kFeeGapQuery);
  trevla::sql::Stmt trade_before(h,
                                 "SELECT price, executed_at FROM spot_trades WHERE pair_id = ?1 AND executed_at "
                                 "BETWEEN ?2 AND ?3 ORDER BY executed_at DESC LIMIT 1");
  trevla::sql::Stmt trade_after(h,
                                "SELECT price, executed_at FROM spot_trades WHERE pair_id = ?1 AND executed_at > ?2 "
                                "AND executed_at <= ?3 ORDER BY executed_at ASC LIMIT 1");
  trevla::sql::Stmt point_before(h,
                                 "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = 1 "
                                 "AND ts BETWEEN ?2 AND ?3 ORDER BY ts DESC LIMIT 1");
  trevla::sql::Stmt point_after(h,
                                "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = 1 "
                                "AND ts > ?2 AND ts <= ?3 ORDER BY ts ASC LIMIT 1");
  auto one = [](trevla::sql::Stmt& s, int64_t key, int64_t low, int64_t high) {
    s.reset().bind_all(key, low, high);
    const int64_t found = s.step() ? s.int64(1) : 0;
    s.reset();
    return found;
  };
  sqlite3_stmt* raw = st.raw();
  int64_t sink = 0;
  while (st.step()) {
    for (int c : {0, 1, 6, 7, 8}) sink += sqlite3_column_int64(raw, c);
    for (int c : {2, 3, 4, 5}) sink += sqlite3_column_bytes(raw, c) + *sqlite3_column_text(raw, c);
    const int64_t at = sqlite3_column_int64(raw, 1);
    sink += one(trade_before, fees.fee_pair, at - kTradeWindow, at) + one(trade_after, fees.fee_pair, at, at + kTradeWindow);
    sink += one(point_before, fees.fee_coin, at - kPointWindow, at) + one(point_after, fees.fee_coin, at, at + kPointWindow);
  }
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);

  if (run.wanted("refresh_rates")) {
    auto j = trevla::bench::make_journal(kCoins, 1);
    const auto codes = trevla::bench::add_rate_reference(j, kCurrencies);
    trevla::testing::PriceServices services;
    services.serve({on(trevla::testing::kFxHost, FakeRoute::json("/v6/latest/USD", trevla::bench::exchange_rate_answer(codes))),
                    on(trevla::testing::kCoinGeckoHost,
                       FakeRoute::json("/api/v3/simple/price", trevla::bench::coingecko_answer(kCoins)))});
    std::vector<std::string> ids;
    for (int i = 0; i < kCoins; ++i) ids.push_back("coin-" + std::to_string(i));

    // Each refresh runs a minute after the last, so the cool-down lets it through.
    int64_t now = 1'710'072'000'000;
    trevla::set_test_clock(now);
    auto next_minute = [&] { trevla::set_test_clock(now += 60'000); };
    auto refresh = [&] {
      const auto outcome = trevla::refresh_rates(j.db());
      if (outcome.prices_updated != kCoins || outcome.fiat_rates_updated != static_cast<int64_t>(codes.size()))
        throw std::runtime_error("the refresh did not store every value");
      benchmark::DoNotOptimize(outcome);
    };
    {
      auto g = j.db().lock();
      trevla::sql::exec(g.handle(), "CREATE TABLE bench_rows (n INTEGER NOT NULL, text TEXT NOT NULL)");
    }
    const size_t writes = static_cast<size_t>(kCoins) + codes.size();
    auto floor = [&] {
      trevla::http::HttpClient client = trevla::refresh_client_builder().build();
      trevla::http::Request fx;
      fx.url = trevla::price_hosts().exchange_rate + "/v6/latest/USD";
      auto rates = trevla::read_exchange_rates(client.get(fx).body);
      auto prices = trevla::CoinGeckoSource(std::nullopt).fetch_prices(client, ids);
      benchmark::DoNotOptimize(rates);
      benchmark::DoNotOptimize(prices);
      for (size_t i = 0; i < writes; ++i) {
        auto g = j.db().lock();
        trevla::sql::Stmt::cached(g, "INSERT INTO bench_rows (n, text) VALUES (?1, ?2)").bind_all(int64_t(i), "1.5").run();
      }
    };
    auto clear = [&] {
      auto g = j.db().lock();
      trevla::sql::exec(g.handle(), "DELETE FROM bench_rows");
    };
    run.compare("refresh_rates, 300 coins and 160 currencies / its two requests and 460 bare one-row commits",
                {refresh, next_minute}, {floor, clear});
    trevla::set_test_clock(std::nullopt);
  }
  if (run.wanted("price_fee_batch")) {
    auto j = trevla::bench::make_journal(2, 3);
    // 10,000 fees 378 s apart span 43.75 days; 1,100 hourly entries from a day before the first
    // reach a day past the last, as the range request would answer.
    const auto fees = trevla::bench::add_open_fees(j, kOpenFees, 378'000);
    const auto range = trevla::bench::hourly_range(fees.first, kRangeEntries);
    auto batch = [&] {
      const auto priced = trevla::price_fee_batch(j.db(), [&](int64_t, int64_t, int64_t) { return range; });
      if (!priced || priced->proposals.size() != static_cast<size_t>(kOpenFees))
        throw std::runtime_error("the batch did not price every open fee");
      benchmark::DoNotOptimize(priced);
    };
    auto floor = [&] {
      benchmark::DoNotOptimize(scan_with_lookups(j.db(), fees));
      benchmark::DoNotOptimize(scan_with_lookups(j.db(), fees));
    };
    run.compare(
        "price_fee_batch without its request, 10,000 open fees, 1,100 entries / two bare scans of its rows with "
        "their indexed single-row lookups",
        batch, floor);
  }
  return run.finish();
}
