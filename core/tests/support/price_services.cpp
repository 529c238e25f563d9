/*
 * Sends the price and rate services to one fake HTTPS server. Two layers work together: the
 * service seams swap the base addresses for test hosts, and the HTTP seam leads those hosts to the
 * server's port.
 */
#include "support/price_services.h"

#include "services/coin_directory.h"
#include "services/price_hosts.h"

namespace trevla::testing {

namespace {
FakeHttps::Options price_options() {
  FakeHttps::Options o;
  // A host must be listed here to be covered by the certificate and mapped by the seam.
  o.hosts = {kCoinGeckoHost, kCoinGeckoProHost, kBinanceHost, kKrakenHost, kFxHost, kSnapshotHost};
  return o;
}
std::string origin(const char* host) { return std::string("https://") + host; }
}  // namespace

FakeRoute on(const char* host, FakeRoute route) {
  route.host = host;
  return route;
}

// server_ is declared before seam_, so its port is known when the seam is made.
PriceServices::PriceServices(std::optional<std::chrono::milliseconds> timeout)
    : server_(price_options()), seam_(server_.seam()) {
  coins::set_test_seam(coins::TestSeam{coins::Hosts{origin(kCoinGeckoHost), origin(kCoinGeckoProHost)}, timeout});
  set_price_test_seam(PriceTestSeam{
      PriceHosts{origin(kBinanceHost), origin(kKrakenHost), origin(kFxHost), origin(kSnapshotHost)}, timeout});
}

PriceServices::~PriceServices() {
  // The service addresses are reset first; the members follow in reverse order, seam_ before
  // server_.
  set_price_test_seam(std::nullopt);
  coins::set_test_seam(std::nullopt);
}

void PriceServices::serve(const std::vector<FakeRoute>& routes) {
  server_.set_routes(routes);
  // Cleared after the new routes are in place, so that to() and asked() start afresh.
  server_.clear_requests();
}

std::vector<RecordedRequest> PriceServices::to(const std::string& host) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.host == host) out.push_back(r);
  return out;
}

std::vector<std::string> PriceServices::asked() const {
  std::vector<std::string> out;
  // Gives "fx.test /x?y=1", or "fx.test /x" without a query.
  for (const auto& r : server_.requests()) out.push_back(r.host + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  return out;
}

}  // namespace trevla::testing
