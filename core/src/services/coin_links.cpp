#include "services/coin_links.h"

#include <exception>
#include <limits>

#include "api_error.h"
#include "db/assets.h"
#include "helpers.h"
#include "services/asset_icons.h"
#include "services/coin_directory.h"

namespace trevla::coins {

namespace {

const Asset* find_asset(const std::vector<Asset>& assets, std::string_view symbol) {
  for (const auto& a : assets)
    if (ascii_iequals(a.symbol, symbol)) return &a;
  return nullptr;
}

// The lowest rank among the coins with exactly this ticker; the first of equal ranks.
// Unranked coins are never chosen, however exact their ticker.
const CoinMatch* choose_coin(const std::vector<CoinMatch>& coins, std::string_view symbol) {
  const CoinMatch* best = nullptr;
  for (const auto& c : coins) {
    if (!c.rank || !ascii_iequals(c.symbol, symbol)) continue;
    if (!best || *c.rank < *best->rank) best = &c;
  }
  return best;
}

bool has_name(const std::optional<std::string>& name) { return name && !trim_unicode(*name).empty(); }

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

CoinLinks link_imported_coins(Db& db, const std::vector<std::string>& symbols) {
  // The run works on the list read now, even if assets change while it goes.
  const std::vector<Asset> assets = list_assets_query(db, /*include_archived=*/true);
  CoinLinks out;
  for (const auto& entry : symbols) {
    const Asset* asset = find_asset(assets, entry);
    if (!asset || asset->kind == AssetKind::Fiat || asset->coingecko_id) continue;
    if (out.failure) {
      out.unlinked.push_back(asset->symbol);
      continue;
    }
    std::vector<CoinMatch> found;
    try {
      found = coingecko_search(db, asset->symbol);  // a fresh client per search
    } catch (const ApiError& e) {
      out.failure = e.message();
      out.unlinked.push_back(asset->symbol);
      continue;
    }
    const CoinMatch* coin = choose_coin(found, asset->symbol);
    if (!coin) {
      out.unlinked.push_back(asset->symbol);
      continue;
    }
    NewAsset update;
    update.symbol = asset->symbol;
    update.name = has_name(asset->name) ? asset->name : std::optional<std::string>(coin->name);
    update.kind = asset->kind;
    update.is_stablecoin = asset->is_stablecoin;
    update.pegged_to_id = asset->pegged_to_id;
    update.precision = asset->precision;
    update.coingecko_id = coin->id;
    // Commits on its own; a refusal ends the run, the links made so far stay.
    update_asset_checked(db, asset->id, update);
    out.linked.push_back(CoinLinked{asset->symbol, coin->id, coin->name});
  }
  if (!out.linked.empty()) {
    try {
      (void)fetch_missing_icons(db);
    } catch (const std::exception&) {
      // Icons are a nicety here: the links are what was asked for.
    }
  }
  return out;
}

}  // namespace trevla::coins
