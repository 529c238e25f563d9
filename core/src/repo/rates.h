#pragma once
// The asset rows the online price features read: the currencies and coins a refresh asks about,
// and a coin's CoinGecko id. The caller holds the connection's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace trevla {

struct FiatAssetRow {
  int64_t id = 0;
  std::string symbol;
};

// A coin as the price sources name it.
struct CryptoAssetRow {
  int64_t id = 0;
  std::string symbol;
  std::optional<std::string> coingecko_id;
};

// Every fiat currency that is not archived, by symbol. A failing statement is a database error.
std::vector<FiatAssetRow> fiat_assets(const Db::Guard& guard);
// Every coin that is not archived (stablecoins and coins not held included), by symbol.
std::vector<CryptoAssetRow> crypto_asset_rows(const Db::Guard& guard);
// The stored coingecko_id of the asset: none for no such asset or a null id. Failures throw.
std::optional<std::string> stored_coingecko_id(const Db::Guard& guard, int64_t asset_id);

}  // namespace trevla
