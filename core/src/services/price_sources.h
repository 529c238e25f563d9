#pragma once
// The price sources: one object per source id, in the order the user asks them.
// This is the registry side (which ids exist, which take a key, which quote in USDT, the
// ordered list from the settings); fetching adds its operations to the same classes.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla {

class PriceSource {
 public:
  virtual ~PriceSource() = default;
  virtual std::string_view source_id() const = 0;
  // Whether the source can be given an API key.
  virtual bool accepts_key() const = 0;
  // Whether its "USD" prices are really USDT prices.
  virtual bool quotes_usdt() const = 0;
};

class CoinGeckoSource final : public PriceSource {
 public:
  explicit CoinGeckoSource(std::optional<std::string> api_key) : api_key_(std::move(api_key)) {}
  std::string_view source_id() const override { return "coingecko"; }
  bool accepts_key() const override { return true; }
  bool quotes_usdt() const override { return false; }
  const std::optional<std::string>& api_key() const { return api_key_; }

 private:
  std::optional<std::string> api_key_;
};

class BinanceSource final : public PriceSource {
 public:
  std::string_view source_id() const override { return "binance"; }
  bool accepts_key() const override { return false; }
  bool quotes_usdt() const override { return true; }
};

class KrakenSource final : public PriceSource {
 public:
  std::string_view source_id() const override { return "kraken"; }
  bool accepts_key() const override { return false; }
  bool quotes_usdt() const override { return false; }
};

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
