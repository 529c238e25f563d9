#pragma once
// Turning the symbols an export names into asset ids, creating plain crypto assets for the
// missing ones when the user agreed. Symbols are compared by their key: trimmed, upper-cased.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/connection.h"

struct sqlite3;

namespace trevla {

using AssetIdsBySymbol = std::unordered_map<std::string, int64_t>;

// The keys of every asset, archived ones included. Takes the connection's lock.
std::set<std::string> known_symbols(Db& db);
// Key -> id over every asset, archived ones included; of two assets with one key the one read
// last wins. The caller holds the connection's lock.
AssetIdsBySymbol asset_ids_by_symbol(sqlite3* db);

// The asset of `symbol`: found by its key; else, when `may_create`, a new CRYPTO asset named by
// the key (it joins `ids`, and the key joins `created`); else validation "{} is not an asset
// yet; agree to the new ones or add it first". Inside the writer's transaction.
int64_t asset_for_import(AssetIdsBySymbol& ids, bool may_create, sqlite3* db, std::vector<std::string>& created,
                         std::string_view symbol);

}  // namespace trevla
