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
// Options: those of ratio.h (--repetitions=N, --min-time=S, --filter=TEXT).
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_rates.h"
#include "helpers.h"
#include "ratio.h"
#include "services/price_hosts.h"
#include "services/price_sources.h"
#include "services/rates.h"
#include "support/price_services.h"

namespace {

using trevla::testing::FakeRoute;
using trevla::testing::on;

constexpr int kCoins = 300;
constexpr int kCurrencies = 160;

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
  return run.finish();
}
