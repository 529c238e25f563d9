#pragma once
// The price sources: one object per source id, in the order the user asks them.
//
// The registry side says which ids exist, which take a key, which quote in USDT and gives the
// ordered list from the settings. Each source also names a coin the way its service does
// (`market_code`) and asks its service for the current USD prices of a list of such codes
// (`fetch_prices`), over the refresh's client (hosts in services/price_hosts.h). Every failure of
// a fetch is ApiError::network; the refresh only records that the source failed.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "repo/rates.h"
#include "services/http_client.h"

namespace trevla {

// Market code -> the price in USD as read, ordered by code. Zero, negative and non-finite prices
// are returned as read; the refresh passes them over.
using PriceMap = std::map<std::string, double>;

class PriceSource {
 public:
  virtual ~PriceSource() = default;
  virtual std::string_view source_id() const = 0;
  // Whether the source can be given an API key.
  virtual bool accepts_key() const = 0;
  // Whether its "USD" prices are really USDT prices.
  virtual bool quotes_usdt() const = 0;
  // The code the service knows the coin by, or none when it cannot price it.
  virtual std::optional<std::string> market_code(const CryptoAssetRow& row) const = 0;
  // One request (two for CoinGecko with a key) for the prices of `codes`; codes the answer does
  // not price are missing from the map.
  virtual PriceMap fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const = 0;
};

class CoinGeckoSource final : public PriceSource {
 public:
  explicit CoinGeckoSource(std::optional<std::string> api_key) : api_key_(std::move(api_key)) {}
  std::string_view source_id() const override { return "coingecko"; }
  bool accepts_key() const override { return true; }
  bool quotes_usdt() const override { return false; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  // The coin's CoinGecko id, trimmed.
  std::optional<std::string> market_code(const CryptoAssetRow& row) const override;
  // Without a key one request to the public host. With one, the public host with the demo-key
  // header and, after any failure of it, the pro host with the pro-key header, which decides.
  PriceMap fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const override;

 private:
  std::optional<std::string> api_key_;
};

class BinanceSource final : public PriceSource {
 public:
  std::string_view source_id() const override { return "binance"; }
  bool accepts_key() const override { return false; }
  bool quotes_usdt() const override { return true; }
  // The symbol trimmed and upper-cased, then "USDT" (BTC gives BTCUSDT); none for USDT itself.
  std::optional<std::string> market_code(const CryptoAssetRow& row) const override;
  // The whole ticker list, read whatever the status.
  PriceMap fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const override;
};

class KrakenSource final : public PriceSource {
 public:
  std::string_view source_id() const override { return "kraken"; }
  bool accepts_key() const override { return false; }
  bool quotes_usdt() const override { return false; }
  // The symbol trimmed and upper-cased, BTC as XBT and DOGE as XDG, then "USD" (BTC gives
  // XBTUSD); none for USD itself.
  std::optional<std::string> market_code(const CryptoAssetRow& row) const override;
  // The whole ticker list, read whatever the status.
  PriceMap fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const override;
};

// The answers, read strictly (a member given twice, a required member missing or of another type
// makes the answer unreadable: network "unreadable price response: ..."). A price text that does
// not read as a number is passed over.
// CoinGecko: every coin of the answer that has a "usd" number.
PriceMap read_coingecko_prices(std::string_view body);
// Binance: the asked symbols; a symbol listed twice takes the later price.
PriceMap read_binance_prices(std::string_view body, const std::vector<std::string>& codes);
// Kraken: the asked codes, pair names brought to the codes' form first; a non-empty `error` fails
// with "the exchange reported: {}" (its first element).
PriceMap read_kraken_prices(std::string_view body, const std::vector<std::string>& codes);
// XXBTZUSD -> XBTUSD, XETHZUSD -> ETHUSD, USDTZUSD -> USDTUSD; every other name unchanged.
std::string kraken_pair_code(std::string_view name);
// A price text as a 64-bit float: an optional sign, digits with an optional point and exponent,
// or inf / infinity / nan in any case; nothing else, no blanks.
std::optional<double> read_price_text(std::string_view text);

using PriceSourceList = std::vector<std::unique_ptr<PriceSource>>;

// The default order, also the order of the sources not enabled on the settings screen.
inline constexpr std::array<std::string_view, 3> kPriceSourceIds = {"coingecko", "binance", "kraken"};

// The source for an id compared exactly (no trimming, case matters); the key is kept only by
// a source that takes one. nullptr for an unknown id.
std::unique_ptr<PriceSource> price_source_by_id(std::string_view id, std::optional<std::string> api_key = {});

// The enabled sources in the order asked, each with its stored key: the `price_sources`
// setting split at ",", pieces trimmed, empty pieces and unknown ids skipped (repeats kept);
// all three in the default order when nothing known remains. Never empty.
// The caller holds the connection's lock.
PriceSourceList price_sources_setting(const Db::Guard& guard);
// Takes the connection's lock for the reading.
PriceSourceList price_sources_locked(Db& db);

}  // namespace trevla
