#pragma once
// Where the price and rate requests go, and the clients they go with. The hosts are fixed when
// the program is built (CoinGecko's are the coin directory's: coins::directory_hosts()); a test
// build's seam may point them at the fake server.
//
//   Binance ticker list          https://api.binance.com/api/v3/ticker/price
//   Kraken ticker list           https://api.kraken.com/0/public/Ticker
//   exchange rates against USD   https://open.er-api.com/v6/latest/USD
//   daily currency snapshots     https://cdn.jsdelivr.net/npm/@fawazahmed0/currency-api@<version>/v1/currencies/usd.json
//                                (<version> "latest", or a day such as "2024-03-02")
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services/http_client.h"

namespace trevla {

// Total time of one request, from connecting to the end of the answer.
inline constexpr std::chrono::seconds kRefreshTimeout{15};
inline constexpr std::chrono::seconds kHistoryTimeout{20};

struct PriceHosts {
  std::string binance;        // "https://host", no trailing slash
  std::string kraken;
  std::string exchange_rate;
  std::string snapshots;
};
PriceHosts price_hosts();

// The address of the currency snapshot file of `version` ("latest" or "%Y-%m-%d").
std::string snapshot_url(std::string_view version);

// Builders with the refresh's 15-second and the day and range requests' 20-second time-out,
// passed through http_client_builder (User-Agent "Trevla").
http::ClientBuilder refresh_client_builder();
http::ClientBuilder history_client_builder();

#ifdef TREVLA_TEST_SEAMS
// Test builds only, set from C++: other origins, and a shorter time-out for both builders. The CA
// the client trusts and the host-to-port mapping come from http::set_test_seam.
struct PriceTestSeam {
  std::optional<PriceHosts> hosts;
  std::optional<std::chrono::milliseconds> timeout;
};
void set_price_test_seam(std::optional<PriceTestSeam> seam);
#endif

}  // namespace trevla
