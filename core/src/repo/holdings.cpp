/*
 * Sums ledger rows into holdings per asset and balances per venue and asset, and looks up first
 * activity and contract sizes. The sums are made here with Decimal, not by SQL, so no amount
 * passes through floating point. Venue balances share one path: a query yields (exchange_id,
 * asset_id, delta) rows, sum_rows gathers them in VenueAssetTotals, and emit_balances adds names,
 * drops zeros and sorts. available_at expects the connection's lock to be held already, while the
 * functions taking a Db lock it themselves.
 */
#include "repo/holdings.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "db/ledger.h"
#include "db/sql.h"

namespace trevla {

namespace {

// The view points into SQLite's own buffer and dies at the next step, reset or finalize, so it has
// to be used before the row changes. The text is fetched before its length because that call may
// convert the value. NULL gives an empty view.
std::string_view column_view(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

// The type is tested first because SQLite returns 0 for a NULL integer, which would turn a
// venue-less row into one of venue 0.
std::optional<int64_t> column_opt_int64(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st, col);
}

// One running total per (asset, venue or none). The ledger is read without joins; names are
// read once per venue and asset afterwards.
struct VenueAssetKey {
  int64_t asset_id;
  std::optional<int64_t> exchange_id;
  bool operator==(const VenueAssetKey&) const = default;
};

struct VenueAssetHash {
  size_t operator()(const VenueAssetKey& k) const noexcept {
    // The venue is multiplied before the XOR so that swapped ids part: with a plain XOR, asset 1
    // at venue 2 and asset 2 at venue 1 would both give 3. A collision costs time but not
    // correctness, since the key's equality decides.
    const uint64_t v = k.exchange_id ? static_cast<uint64_t>(*k.exchange_id) * 0x9E3779B97F4A7C15ull : 0x51ull;
    return std::hash<uint64_t>{}(static_cast<uint64_t>(k.asset_id) ^ v);
  }
};

// The two pointers refer to an element of the map. They survive growth, because unordered_map
// keeps its elements in place, but erasing that element or copying the struct and adding to the
// copy would break them.
struct VenueAssetTotals {
  std::unordered_map<VenueAssetKey, Decimal, VenueAssetHash> totals;
  const VenueAssetKey* last_key = nullptr;
  Decimal* last_total = nullptr;

  // Consecutive rows of one key are common (the asset index), so the last key is kept at hand.
  void add(int64_t asset_id, std::optional<int64_t> exchange_id, std::string_view delta) {
    // Parsed before the map is touched, so an amount that is refused leaves no empty total behind.
    const Decimal d = parse_decimal(delta);
    if (!last_key || last_key->asset_id != asset_id || last_key->exchange_id != exchange_id) {
      // A key met again keeps its total; a new one starts at zero.
      auto [it, _] = totals.try_emplace(VenueAssetKey{asset_id, exchange_id});
      last_key = &it->first;
      last_total = &it->second;
    }
    add_to_total(*last_total, d);
  }
};

// Reads (exchange_id, asset_id, delta) rows into totals.
void sum_rows(sql::Stmt& st, VenueAssetTotals& totals) {
  // Reading through the raw handle avoids copying each delta into a string. The view is consumed
  // inside add, before the next step invalidates it. The venue is column 0 and the asset column 1,
  // the reverse of the argument order of add.
  sqlite3_stmt* raw = st.raw();
  while (st.step()) totals.add(sqlite3_column_int64(raw, 1), column_opt_int64(raw, 0), column_view(raw, 2));
}

struct VenueInfo {
  std::string name;
  std::string kind;
};

std::unordered_map<int64_t, VenueInfo> read_venues(sqlite3* h) {
  std::unordered_map<int64_t, VenueInfo> out;
  sql::Stmt st(h, "SELECT id, name, kind FROM exchanges");
  while (st.step()) out.emplace(st.int64(0), VenueInfo{st.text(1), st.text(2)});
  return out;
}

// Symbols of the assets among `wanted` (a ledger row whose asset is missing counts nowhere).
template <typename Map>
std::unordered_map<int64_t, std::string> read_symbols(sqlite3* h, const Map& wanted) {
  std::unordered_map<int64_t, std::string> out;
  sql::Stmt st(h, "SELECT id, symbol FROM assets");
  while (st.step()) {
    const int64_t id = st.int64(0);
    if (wanted.contains(id)) out.emplace(id, st.text(1));
  }
  return out;
}

// Non-zero totals as balances, in the order `less` gives.
template <typename Less>
std::vector<ExchangeBalance> emit_balances(sqlite3* h, const VenueAssetTotals& totals, Less less) {
  // Several venues can hold the same asset, so the ids are gathered once each before the symbols
  // are read.
  std::unordered_map<int64_t, bool> asset_ids;
  for (const auto& [k, _] : totals.totals) asset_ids.emplace(k.asset_id, true);
  const auto symbols = read_symbols(h, asset_ids);
  const auto venues = totals.totals.empty() ? std::unordered_map<int64_t, VenueInfo>() : read_venues(h);

  // Pointers into the map are sorted instead of copies; they hold because the totals do not change
  // from here on.
  std::vector<const std::pair<const VenueAssetKey, Decimal>*> kept;
  for (const auto& entry : totals.totals) {
    // Requiring a symbol here is what lets the at() below find one for each kept entry.
    if (!entry.second.is_zero() && symbols.contains(entry.first.asset_id)) kept.push_back(&entry);
  }
  std::sort(kept.begin(), kept.end(), [&](const auto* a, const auto* b) { return less(a->first, b->first); });

  std::vector<ExchangeBalance> out;
  out.reserve(kept.size());
  for (const auto* entry : kept) {
    const VenueAssetKey& k = entry->first;
    ExchangeBalance b;
    b.exchange_id = k.exchange_id;
    // A venue id without a row in exchanges keeps its id and its balance, but has no name or kind.
    if (k.exchange_id) {
      if (auto v = venues.find(*k.exchange_id); v != venues.end()) {
        b.exchange_name = v->second.name;
        b.exchange_kind = v->second.kind;
      }
    }
    b.asset_id = k.asset_id;
    b.asset_symbol = symbols.at(k.asset_id);
    b.quantity = entry->second;
    out.push_back(std::move(b));
  }
  return out;
}

// The venue-less line before any venue, venues by id.
bool venue_less(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  // Two absent venues compare as equal, not less, as std::sort requires of its ordering: none
  // before 5 is true, 5 before none and none before none are false.
  if (a.has_value() != b.has_value()) return !a.has_value();
  return a && *a < *b;
}

}  // namespace

std::vector<Holding> holdings_from_ledger(Db& db, bool keep_all) {
  struct Acc {
    Decimal total;
    // The lowest value, so the first row's time replaces it, even a negative one.
    int64_t last = INT64_MIN;
  };
  std::unordered_map<int64_t, Acc> per_asset;
  std::vector<Holding> out;
  {
    auto g = db.lock();
    sqlite3* h = g.handle();
    sql::Stmt st(h, "SELECT asset_id, delta, occurred_at FROM ledger_entries");
    sqlite3_stmt* raw = st.raw();
    int64_t last_id = 0;
    // Null until the first row, which tells "no asset yet" apart from an asset whose id equals the
    // initial last_id.
    Acc* last_acc = nullptr;
    while (st.step()) {
      const int64_t asset_id = sqlite3_column_int64(raw, 0);
      const Decimal d = parse_decimal(column_view(raw, 1));
      const int64_t at = sqlite3_column_int64(raw, 2);
      if (!last_acc || last_id != asset_id) {
        // Creates the entry on first sight. The pointer stays good while other assets are added,
        // so a run of rows for one asset needs a single lookup.
        last_acc = &per_asset[asset_id];
        last_id = asset_id;
      }
      add_to_total(last_acc->total, d);
      last_acc->last = std::max(last_acc->last, at);
    }
    if (per_asset.empty()) return out;

    sql::Stmt assets(h, "SELECT id, symbol, kind, is_stablecoin, icon FROM assets");
    while (assets.step()) {
      const int64_t id = assets.int64(0);
      auto it = per_asset.find(id);
      if (it == per_asset.end()) continue;
      // Parsed before the zero test, so an unknown stored kind fails the call even for an asset
      // that would have been left out.
      const AssetKind kind = parse_asset_kind(assets.text(2));
      if (!keep_all && it->second.total.is_zero()) continue;
      Holding item;
      item.asset_id = id;
      item.symbol = assets.text(1);
      item.kind = kind;
      item.is_stablecoin = assets.int64(3) != 0;
      item.quantity = it->second.total;
      item.last_movement_at = it->second.last;
      item.icon = assets.opt_text(4);
      out.push_back(std::move(item));
    }
  }
  // Sorted after the block above has released the lock, since only the local result is involved.
  std::sort(out.begin(), out.end(), [](const Holding& a, const Holding& b) {
    if (a.symbol != b.symbol) return a.symbol < b.symbol;
    return a.asset_id < b.asset_id;
  });
  return out;
}

std::vector<ExchangeBalance> balances_by_exchange(Db& db) {
  // Held until the balances are built, so the sums and the names are read under one lock.
  auto g = db.lock();
  sqlite3* h = g.handle();
  VenueAssetTotals totals;
  sql::Stmt st(h, "SELECT exchange_id, asset_id, delta FROM ledger_entries");
  sum_rows(st, totals);
  return emit_balances(h, totals, [](const VenueAssetKey& a, const VenueAssetKey& b) {
    if (a.exchange_id != b.exchange_id) return venue_less(a.exchange_id, b.exchange_id);
    return a.asset_id < b.asset_id;
  });
}

std::vector<AssetMoment> first_activity(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT a.id, a.symbol, MIN(l.occurred_at) FROM ledger_entries l JOIN assets a ON a.id = l.asset_id "
               "GROUP BY a.id ORDER BY a.symbol, a.id");
  std::vector<AssetMoment> out;
  while (st.step()) out.push_back(AssetMoment{st.int64(0), st.text(1), st.int64(2)});
  return out;
}

std::vector<ExchangeBalance> available_at(sqlite3* h, const std::vector<int64_t>& asset_ids, int64_t at,
                                          std::optional<int64_t> editing) {
  const size_t n = asset_ids.size();
  std::string placeholders;
  // Two assets give "?1, ?2", which puts the moment at ?3 and the edited trade at ?4. The ids
  // themselves are bound, not written into the text. An id listed twice does not count its rows
  // twice, and an empty list matches nothing, as SQLite accepts an empty IN ().
  for (size_t i = 1; i <= n; ++i) {
    if (i > 1) placeholders += ", ";
    placeholders += fmt::format("?{}", i);
  }
  sql::Stmt st(h, fmt::format("SELECT l.exchange_id, l.asset_id, l.delta FROM ledger_entries l "
                              "WHERE l.asset_id IN ({}) AND l.occurred_at <= ?{} "
                              "AND NOT (?{} IS NOT NULL AND l.ref_table = 'spot_trades' AND l.ref_id = ?{})",
                              placeholders, n + 1, n + 2, n + 2));
  for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), asset_ids[i]);
  st.bind(static_cast<int>(n + 1), at);
  // When no trade is being edited this binds NULL; the bracketed condition is then false and its
  // NOT keeps the row.
  st.bind(static_cast<int>(n + 2), editing);
  VenueAssetTotals totals;
  sum_rows(st, totals);
  return emit_balances(h, totals, [](const VenueAssetKey& a, const VenueAssetKey& b) {
    if (a.asset_id != b.asset_id) return a.asset_id < b.asset_id;
    return venue_less(a.exchange_id, b.exchange_id);
  });
}

std::vector<ExchangeBalance> available_at_locked(Db& db, int64_t asset_id, int64_t at,
                                                 std::optional<int64_t> editing) {
  auto g = db.lock();
  return available_at(g.handle(), {asset_id}, at, editing);
}

std::vector<ExchangeBalance> available_for_pair_balances(Db& db, int64_t pair_id, int64_t at,
                                                         std::optional<int64_t> editing) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Stmt pair(h, "SELECT base_asset_id, quote_asset_id FROM trading_pairs WHERE id = ?1");
  pair.bind(1, pair_id).one();
  const std::vector<int64_t> ids{pair.int64(0), pair.int64(1)};
  // Uses the unlocked form because the lock is already held. The lines come back by asset id, so
  // the quote asset's may precede the base's.
  return available_at(h, ids, at, editing);
}

std::optional<std::string> contract_size(Db& db, int64_t pair_id, std::optional<int64_t> exchange_id) {
  try {
    auto g = db.lock();
    // Without a venue, `exchange_id = NULL` is not true for any row and just the venue-less sizes
    // remain. IS NULL sorts as 0 before 1, so a venue's own size wins even over a venue-less one
    // learned later.
    return sql::query_opt_text(g.handle(),
                               "SELECT size FROM contract_sizes WHERE pair_id = ?1 "
                               "AND (exchange_id = ?2 OR exchange_id IS NULL) "
                               "ORDER BY exchange_id IS NULL, learned_at DESC LIMIT 1",
                               pair_id, exchange_id);
  } catch (const ApiError&) {
    // A failed read looks the same to the caller as a size that was not stored.
    return std::nullopt;
  }
}

}  // namespace trevla
