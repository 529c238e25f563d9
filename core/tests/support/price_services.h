#pragma once
// Every price and rate service on one fake HTTPS server: CoinGecko's public host a.test and pro
// host b.test, binance.test, kraken.test, the exchange-rate service fx.test and the snapshot
// files on snap.test. While a PriceServices lives, every request of the process goes there.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_https.h"

namespace trevla::testing {

inline constexpr const char* kCoinGeckoHost = "a.test";
inline constexpr const char* kCoinGeckoProHost = "b.test";
inline constexpr const char* kBinanceHost = "binance.test";
inline constexpr const char* kKrakenHost = "kraken.test";
inline constexpr const char* kFxHost = "fx.test";
inline constexpr const char* kSnapshotHost = "snap.test";
// The path of the latest snapshot file on kSnapshotHost.
inline constexpr const char* kLatestSnapshotPath = "/npm/@fawazahmed0/currency-api@latest/v1/currencies/usd.json";

// The route answering only for `host`.
FakeRoute on(const char* host, FakeRoute route);

class PriceServices {
 public:
  explicit PriceServices(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  ~PriceServices();
  PriceServices(const PriceServices&) = delete;
  PriceServices& operator=(const PriceServices&) = delete;

  FakeHttps& server() { return server_; }
  // Routes replaced and the request log cleared.
  void serve(const std::vector<FakeRoute>& routes);
  // Requests to one host, in order.
  std::vector<RecordedRequest> to(const std::string& host) const;
  // "host path?query" of every request, in order.
  std::vector<std::string> asked() const;

 private:
  FakeHttps server_;
  ScopedSeam seam_;
};

}  // namespace trevla::testing
