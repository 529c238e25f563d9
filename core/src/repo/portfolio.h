#pragma once
// The portfolio read from stored prices and rates only: the valuation in one fiat currency, the
// value history of the daily snapshots and the allocation replayed from the ledger. Each
// function takes the connection's lock itself, so its caller must not hold it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/assets.h"
#include "db/connection.h"
#include "decimal.h"

namespace trevla {

struct AssetValuation {
  int64_t asset_id = 0;
  std::string symbol;
  AssetKind kind = AssetKind::Crypto;
  Decimal quantity;
  std::optional<Decimal> price;  // one unit in the valuation currency
  std::optional<Decimal> value;  // quantity x price
  std::optional<std::string> icon;
  std::optional<int64_t> priced_at;
  bool assumed_peg = false;
  std::optional<std::string> priced_by;
  std::optional<std::string> quoted_in;
};

struct PortfolioValuation {
  int64_t fiat_asset_id = 0;
  std::string fiat_symbol;
  Decimal total;                     // of the priced rows only
  std::optional<int64_t> priced_at;  // the oldest price moment behind the total
  std::optional<int64_t> last_sync;
  std::vector<std::string> unpriced;  // in holdings order
  bool assumed_pegs = false;
  std::vector<AssetValuation> rows;  // valued rows by value, largest first, then the rest by symbol
  std::optional<Decimal> fx_rate;    // units of the currency per USD; none for USD itself
  std::optional<std::string> fx_date;
};

// The current holdings valued in `currency` (none: the display currency) from stored prices and
// rates. Holdings without a price, or any holding when no rate joins USD and the currency, are
// listed unpriced, never counted as zero. A currency that names no asset is a database error, a
// non-fiat one validation "{} is not a fiat currency"; a sum or product that does not fit is
// validation "decimal overflow while summing".
PortfolioValuation compute_valuation(Db& db, std::optional<int64_t> currency);

// One day of the value history.
struct ValuePoint {
  int64_t ts = 0;  // the day's start
  Decimal total;   // exact sum of the day's value_usd
  int64_t assets = 0;
};
// The "daily" snapshot rows summed per day, oldest first.
std::vector<ValuePoint> value_history(Db& db);

// The ledger replayed in (occurred_at, id) order: for every distinct moment, each asset's
// running balance after that moment's rows. Kept as each asset's balance changes, so its size
// follows the ledger rather than moments x assets: an asset's balance at a moment is the one
// written at its latest moment not after it, "0" before its first.
struct AllocationHistory {
  struct Series {
    std::vector<uint32_t> moments;  // indices into `times`, ascending: the moments with a row of the asset
    std::vector<Decimal> balances;  // the running balance after each of those moments
  };
  // The symbol of every asset with a ledger row, by asset id.
  std::vector<std::string> symbols;
  // Every distinct ledger moment, oldest first.
  std::vector<int64_t> times;
  // Aligned with `symbols`.
  std::vector<Series> series;
};
// Which symbols' series to fill: `limit` of them (all when unset) from position `offset` of
// `symbols`. The rest come empty, a shape no listed symbol has otherwise (each has a row).
struct AllocationColumns {
  int64_t offset = 0;
  std::optional<int64_t> limit;
};
// One ordered pass over every ledger row (every venue and kind, archived assets included). A
// delta that does not read is parse_decimal's error; a balance that does not fit is validation
// "decimal overflow while summing". Only the filled series read their deltas: a page of charts
// costs the pass over the moments, not the balances of every asset. A negative offset or limit
// is a validation error.
AllocationHistory allocation_history(Db& db, const AllocationColumns& columns = {});

}  // namespace trevla
