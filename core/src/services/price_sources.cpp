#include "services/price_sources.h"

#include "db/app_settings.h"
#include "db/settings.h"
#include "helpers.h"

namespace trevla {

std::unique_ptr<PriceSource> price_source_by_id(std::string_view id, std::optional<std::string> api_key) {
  if (id == "coingecko") return std::make_unique<CoinGeckoSource>(std::move(api_key));
  if (id == "binance") return std::make_unique<BinanceSource>();
  if (id == "kraken") return std::make_unique<KrakenSource>();
  return nullptr;
}

PriceSourceList price_sources_setting(const Db::Guard& guard) {
  PriceSourceList list;
  const std::string stored = get_setting(guard, "price_sources").value_or("");
  for (std::string_view piece : split_setting_list(stored)) {
    auto source = price_source_by_id(piece, source_api_key(guard, piece));
    if (source) list.push_back(std::move(source));
  }
  if (list.empty()) {
    for (std::string_view id : kPriceSourceIds) list.push_back(price_source_by_id(id, source_api_key(guard, id)));
  }
  return list;
}

PriceSourceList price_sources_locked(Db& db) {
  auto guard = db.lock();
  return price_sources_setting(guard);
}

}  // namespace trevla
