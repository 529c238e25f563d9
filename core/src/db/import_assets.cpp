/*
 * Resolves symbols to asset ids by comparing normalize_symbol keys on both sides, with one map
 * loaded up front that successive asset_for_import calls share and extend.
 */
#include "db/import_assets.h"

#include <fmt/format.h>

#include "db/assets.h"
#include "db/sql.h"

namespace trevla {

std::set<std::string> known_symbols(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(), "SELECT symbol FROM assets");
  std::set<std::string> out;
  while (st.step()) out.insert(normalize_symbol(st.text(0)));
  return out;
}

AssetIdsBySymbol asset_ids_by_symbol(sqlite3* db) {
  sql::Stmt st(db, "SELECT symbol, id FROM assets");
  AssetIdsBySymbol out;
  while (st.step()) out[normalize_symbol(st.text(0))] = st.int64(1);
  return out;
}

int64_t asset_for_import(AssetIdsBySymbol& ids, bool may_create, sqlite3* db, std::vector<std::string>& created,
                         std::string_view symbol) {
  std::string key = normalize_symbol(symbol);
  if (const auto it = ids.find(key); it != ids.end()) return it->second;
  if (!may_create) {
    throw ApiError::validation("{} is not an asset yet; agree to the new ones or add it first", Shown{key});
  }
  NewAsset a;
  a.symbol = key;
  a.name = key;
  a.kind = AssetKind::Crypto;
  const int64_t id = insert_asset(db, a, key).id;
  // Recorded at once, so the same symbol met again finds this id instead of inserting a second
  // asset.
  ids.emplace(key, id);
  // Moves key away, so it has to come after the insert and the emplace.
  created.push_back(std::move(key));
  return id;
}

}  // namespace trevla
