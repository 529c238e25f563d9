#pragma once
// Sums over the ledger: holdings, balances per venue, first activity, available amounts at a
// moment, and the contract sizes learned by the import. Every sum is an exact Decimal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/assets.h"
#include "db/connection.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

struct Holding {
  int64_t asset_id = 0;
  std::string symbol;
  AssetKind kind = AssetKind::Crypto;
  bool is_stablecoin = false;
  Decimal quantity;
  std::optional<int64_t> last_movement_at;
  std::optional<std::string> icon;
};

struct ExchangeBalance {
  std::optional<int64_t> exchange_id;
  std::optional<std::string> exchange_name;
  std::optional<std::string> exchange_kind;
  int64_t asset_id = 0;
  std::string asset_symbol;
  Decimal quantity;
};

struct AssetMoment {
  int64_t asset_id = 0;
  std::string symbol;
  int64_t first_at = 0;
};

// Per asset, by symbol (byte order; equal symbols in asset id order). Zero totals only with
// `keep_all`. Takes the connection's lock itself.
std::vector<Holding> holdings_from_ledger(Db& db, bool keep_all);
// Per venue and asset, zero totals left out: the venue-less lines first, then by venue id,
// within a venue by asset id.
std::vector<ExchangeBalance> balances_by_exchange(Db& db);
// Per asset with ledger rows: its earliest row's time, by symbol.
std::vector<AssetMoment> first_activity(Db& db);

// What the ledger says the assets came to at each venue at `at` (inclusive), leaving out the
// rows of the spot trade being edited. By asset id, then venue-less first, then venue id.
// The caller holds the connection's lock.
std::vector<ExchangeBalance> available_at(sqlite3* db, const std::vector<int64_t>& asset_ids, int64_t at,
                                          std::optional<int64_t> editing);
std::vector<ExchangeBalance> available_at_locked(Db& db, int64_t asset_id, int64_t at,
                                                 std::optional<int64_t> editing);
// Both sides of a pair under one lock; an unknown pair is the database layer's
// "Query returned no rows".
std::vector<ExchangeBalance> available_for_pair_balances(Db& db, int64_t pair_id, int64_t at,
                                                         std::optional<int64_t> editing);

// The stored size of one contract of the pair at the venue (the venue's own before the
// venue-less one, the latest learned first), or none. Never fails.
std::optional<std::string> contract_size(Db& db, int64_t pair_id, std::optional<int64_t> exchange_id);

}  // namespace trevla
