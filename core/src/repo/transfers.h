#pragma once
// Read-side queries over movements: the listing, the look-alikes of a movement being typed, and
// which recorded arrivals the uncovered sales of a pair drew on. Nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/recorded_by.h"
#include "db/transfers.h"
#include "decimal.h"

namespace trevla {

namespace sql {
class Stmt;
}

// One movement as the page lists it; amounts as stored.
struct Transfer {
  int64_t id = 0;
  std::string uuid;
  TransferKind kind = TransferKind::Deposit;
  int64_t occurred_at = 0;
  int64_t asset_id = 0;
  std::string asset_symbol;
  std::string amount;
  std::optional<int64_t> from_exchange_id;
  std::optional<std::string> from_exchange_name;
  std::optional<int64_t> to_exchange_id;
  std::optional<std::string> to_exchange_name;
  std::string fee_amount;
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> fee_symbol;
  std::optional<std::string> cost_basis_price;
  std::optional<int64_t> cost_basis_asset_id;
  std::optional<std::string> cost_basis_symbol;
  std::optional<std::string> note;
  std::optional<RecordedBy> recorded_by;
  std::optional<RecordedBy> cost_basis_by;
};

// Reads the 20 columns the listing selects, in its order. An unknown stored kind is validation
// "unknown TransferKind: {}"; an unknown mark reads as none.
Transfer read_transfer_row(const sql::Stmt& row);

struct TransferQuery {
  std::optional<int64_t> asset_id;
  std::optional<TransferKind> kind;
  std::optional<int64_t> from;  // inclusive
  std::optional<int64_t> to;    // inclusive
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
};
// Newest first (at one moment the higher id first). Limit 200 when absent, held to 1..1000;
// an offset below 0 is 0.
std::vector<Transfer> list_transfers(Db& db, const TransferQuery& q);

// Movements of the same coin and kind within a day either side whose absolute amount lies within
// 5 % of the sent one's; the 200 newest in the window are examined. Advisory: an amount that does
// not read or is zero, or a band that does not fit, gives an empty list. The movement being
// edited is left out.
std::vector<Transfer> similar_transfers(Db& db, const NewTransfer& t, std::optional<int64_t> editing);

// One arrival the uncovered sales of a pair drew on; the residue row (sold coins no recorded
// arrival explains) has only the two attributed figures.
struct UncoveredArrival {
  std::optional<int64_t> transfer_id;
  std::optional<TransferKind> kind;
  std::optional<int64_t> occurred_at;
  std::optional<std::string> venue;
  std::optional<Decimal> amount;
  Decimal attributed_quantity;
  Decimal attributed_proceeds;
  std::optional<RecordedBy> recorded_by;
};

// Replays the pair's trades (base `asset`, quote `quote`) with the arrivals priced in the quote,
// and attributes the sales nothing covered to the unpriced arrivals, first in, first out.
std::vector<UncoveredArrival> uncovered_arrivals(Db& db, int64_t asset, int64_t quote);

}  // namespace trevla
