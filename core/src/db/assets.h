#pragma once
// Assets: the records, the stored kind codec, the lookups the rest of the core uses and the two
// writers. The page's side of the records (the argument reader, the result writer) is records/assets.h.
//
// "Connection" functions take a sqlite3* whose lock the caller holds (and, for writes, inside the
// caller's transaction). Functions taking Db& lock the connection themselves, so their callers
// must not hold that lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "db/connection.h"

struct sqlite3;

namespace trevla {

namespace sql {
class Stmt;
}

enum class AssetKind { Crypto, Fiat };

// "CRYPTO" / "FIAT" -> kind; anything else is validation "unknown AssetKind: {}".
AssetKind parse_asset_kind(std::string_view stored);
std::string_view asset_kind_stored(AssetKind kind);  // "CRYPTO" / "FIAT"

struct Asset {
  int64_t id = 0;
  std::string uuid;
  std::string symbol;
  std::optional<std::string> name;
  AssetKind kind = AssetKind::Crypto;
  bool is_stablecoin = false;
  std::optional<int64_t> pegged_to_id;
  int64_t precision = 8;
  std::optional<std::string> coingecko_id;
  bool is_archived = false;
  std::optional<std::string> icon;
};

struct NewAsset {
  std::string symbol;
  std::optional<std::string> name;
  AssetKind kind = AssetKind::Crypto;
  bool is_stablecoin = false;
  std::optional<int64_t> pegged_to_id;
  std::optional<int64_t> precision;
  std::optional<std::string> coingecko_id;
};

// Trims Unicode white space at both ends, then upper-cases with full case mapping (ß -> SS).
std::string normalize_symbol(std::string_view text);

// "id, uuid, symbol, name, kind, is_stablecoin, pegged_to_id, precision, coingecko_id, is_archived, icon"
extern const std::string_view kAssetColumns;
// The same list with every name prefixed by `alias` and a dot.
std::string asset_columns(std::string_view alias);
// Reads the eleven asset columns from `first` onwards.
Asset read_asset_row(const sql::Stmt& row, int first);

// not_found "asset {}" when missing.
Asset get_asset(sqlite3* db, int64_t id);
// Any failure, a missing row included, is not_found "asset {}".
void asset_exists(sqlite3* db, int64_t id);
std::vector<Asset> list_assets_query(Db& db, bool include_archived);
// Never fails: a failed lookup is false.
bool is_usd_asset(sqlite3* db, int64_t id);
// not_found "USD is not defined as an asset".
int64_t usd_asset_id(Db& db);
// Recorded rows that refer to the asset (ledger, pairs, trades, transfers, positions, fills,
// cashflows, pegs).
int64_t asset_use_count(sqlite3* db, int64_t id);
// A uniqueness failure of `assets` as a sentence; any other error unchanged.
ApiError asset_conflict_message(sqlite3* db, const ApiError& failure, std::string_view symbol, AssetKind kind);

// Inserts inside the caller's transaction, storing `normalized_symbol`.
Asset insert_asset(sqlite3* db, const NewAsset& asset, std::string_view normalized_symbol);
// Validates, updates and commits in a transaction of its own.
Asset update_asset_checked(Db& db, int64_t id, const NewAsset& asset);

// The USD refusal shared by update, archive and delete.
ApiError usd_refusal();

}  // namespace trevla
