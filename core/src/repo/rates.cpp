/*
 * Lists the unarchived fiat and crypto assets by symbol and looks up one asset's stored CoinGecko
 * id, all under the caller's lock and with statement errors passed on.
 */
#include "repo/rates.h"

#include "db/sql.h"

namespace trevla {

std::vector<FiatAssetRow> fiat_assets(const Db::Guard& guard) {
  auto st = sql::Stmt::cached(guard, "SELECT id, symbol FROM assets WHERE kind = 'FIAT' AND is_archived = 0 ORDER BY symbol");
  std::vector<FiatAssetRow> out;
  while (st.step()) out.push_back(FiatAssetRow{st.int64(0), st.text(1)});
  return out;
}

std::vector<CryptoAssetRow> crypto_asset_rows(const Db::Guard& guard) {
  auto st = sql::Stmt::cached(
      guard, "SELECT id, symbol, coingecko_id FROM assets WHERE kind = 'CRYPTO' AND is_archived = 0 ORDER BY symbol");
  std::vector<CryptoAssetRow> out;
  while (st.step()) out.push_back(CryptoAssetRow{st.int64(0), st.text(1), st.opt_text(2)});
  return out;
}

std::optional<std::string> stored_coingecko_id(const Db::Guard& guard, int64_t asset_id) {
  auto st = sql::Stmt::cached(guard, "SELECT coingecko_id FROM assets WHERE id = ?1");
  st.bind(1, asset_id);
  // A plain step() makes a missing asset an ordinary answer; one() would raise an error for it.
  if (!st.step()) return std::nullopt;
  return st.opt_text(0);
}

}  // namespace trevla
