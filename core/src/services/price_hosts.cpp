/*
 * Supplies the origins, the snapshot address and the HTTP client builders that price requests
 * start from. Each origin is a macro the build may define beforehand; otherwise the default here
 * applies. With TREVLA_TEST_SEAMS defined, a mutex-guarded override is looked up on every call, so
 * changing it affects only hosts and builders obtained afterwards.
 */
#include "services/price_hosts.h"

#include <mutex>
#include <utility>

#ifndef TREVLA_BINANCE_ORIGIN
#define TREVLA_BINANCE_ORIGIN "https://api.binance.com"
#endif
#ifndef TREVLA_KRAKEN_ORIGIN
#define TREVLA_KRAKEN_ORIGIN "https://api.kraken.com"
#endif
#ifndef TREVLA_EXCHANGE_RATE_ORIGIN
#define TREVLA_EXCHANGE_RATE_ORIGIN "https://open.er-api.com"
#endif
#ifndef TREVLA_SNAPSHOT_ORIGIN
#define TREVLA_SNAPSHOT_ORIGIN "https://cdn.jsdelivr.net"
#endif

namespace trevla {

namespace {

#ifdef TREVLA_TEST_SEAMS
std::mutex g_seam_mutex;
std::optional<PriceTestSeam> g_seam;

std::optional<PriceTestSeam> seam() {
  // The seam is copied under the lock, so a caller can read its hosts and timeout unlocked while
  // another thread replaces it.
  std::lock_guard lk(g_seam_mutex);
  return g_seam;
}
#endif

http::ClientBuilder builder_with(std::chrono::milliseconds timeout) {
#ifdef TREVLA_TEST_SEAMS
  if (auto s = seam(); s && s->timeout) timeout = *s->timeout;
#endif
  return http::http_client_builder(http::ClientBuilder().timeout(timeout));
}

}  // namespace

#ifdef TREVLA_TEST_SEAMS
void set_price_test_seam(std::optional<PriceTestSeam> s) {
  std::lock_guard lk(g_seam_mutex);
  g_seam = std::move(s);
}
#endif

PriceHosts price_hosts() {
#ifdef TREVLA_TEST_SEAMS
  if (auto s = seam(); s && s->hosts) return *s->hosts;
#endif
  return PriceHosts{TREVLA_BINANCE_ORIGIN, TREVLA_KRAKEN_ORIGIN, TREVLA_EXCHANGE_RATE_ORIGIN, TREVLA_SNAPSHOT_ORIGIN};
}

std::string snapshot_url(std::string_view version) {
  return price_hosts().snapshots + "/npm/@fawazahmed0/currency-api@" + std::string(version) + "/v1/currencies/usd.json";
}

http::ClientBuilder refresh_client_builder() { return builder_with(kRefreshTimeout); }
http::ClientBuilder history_client_builder() { return builder_with(kHistoryTimeout); }

}  // namespace trevla
