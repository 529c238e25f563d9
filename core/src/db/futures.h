#pragma once
// Futures positions, their fills and their cashflows: the stored enumerations, the records the
// page and the import hand in, and the writers. A position's figures are never written here:
// every writer ends in the position engine (db/futures_engine.h), which replays the fills and
// cashflows into the position row and its ledger rows.
//
// Every function takes a connection whose lock the caller holds, runs inside the caller's
// transaction and neither begins nor commits: the import calls the same writers inside its
// own transaction, and any error thrown means the caller rolls back everything it wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_error.h"
#include "db/recorded_by.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

enum class Direction { Long, Short };
enum class PositionStatus { Open, Closed, Liquidated };
enum class FillKind { Open, Close };
enum class CashflowKind { Funding, Fee, MarginAdd, MarginRemove, Adjustment };

// The stored codes ("LONG", "OPEN", "MARGIN_ADD", ...). The parsers match exactly (no trimming,
// no case folding) and refuse anything else as validation "unknown Direction: {}",
// "unknown PositionStatus: {}", "unknown FillKind: {}", "unknown CashflowKind: {}".
std::string_view direction_stored(Direction d);
Direction parse_direction(std::string_view stored);
std::string_view position_status_stored(PositionStatus s);
PositionStatus parse_position_status(std::string_view stored);
std::string_view fill_kind_stored(FillKind k);
FillKind parse_fill_kind(std::string_view stored);
std::string_view cashflow_kind_stored(CashflowKind k);
CashflowKind parse_cashflow_kind(std::string_view stored);

// The note that marks the one correction the engine keeps for an exchange's stated result.
inline constexpr std::string_view kReconciledNote = "reconciled-with-exchange";

// Amounts stay text as sent; the writers parse and check them.
struct NewFuturesPosition {
  int64_t pair_id = 0;
  std::optional<int64_t> exchange_id;
  Direction direction = Direction::Long;
  std::optional<std::string> margin_mode;  // "CROSS" when absent
  std::optional<std::string> leverage;     // 1 when absent
  int64_t settle_asset_id = 0;
  int64_t opened_at = 0;
  std::optional<std::string> liquidation_price;
  std::optional<std::string> note;
  // The venue's own figure for the result, stored as sent; the engine keeps the position's
  // result to it with one correction cashflow.
  std::optional<std::string> stated_realized_pnl;
};

struct NewFuturesFill {
  int64_t position_id = 0;
  FillKind kind = FillKind::Open;
  int64_t executed_at = 0;
  std::string quantity;
  std::string price;
  std::optional<std::string> fee_amount;  // 0 when absent
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> external_id;
  std::optional<std::string> note;
};

struct NewFuturesCashflow {
  int64_t position_id = 0;
  CashflowKind kind = CashflowKind::Funding;
  int64_t occurred_at = 0;
  std::string amount;  // signed, never zero
  int64_t asset_id = 0;
  std::optional<std::string> note;
};

// A new OPEN position with zero figures; returns its id. Checks, in order: the opening time,
// the leverage, the liquidation price (stored as sent, only checked), the margin mode (exactly
// "CROSS" or "ISOLATED"), the pair (not_found "trading pair {}").
int64_t insert_position(sqlite3* db, const NewFuturesPosition& position, RecordedBy by);
// `later` leaves the position's figures and ledger as they were: for a writer adding many
// records to one position in a transaction, which then calls `recompute_position` once (the
// result is the same as recomputing after each record; only the replaced rows' ids differ).
enum class Recompute { now, later };

// Checks the fill, makes sure its position and fee asset exist, inserts it, records its price
// as a "derived" price point of the pair and recomputes the position; returns the fill's id.
int64_t insert_fill(sqlite3* db, const NewFuturesFill& fill, Recompute when = Recompute::now);
// Checks the cashflow, makes sure its position and asset exist, inserts it and recomputes the
// position; returns the cashflow's id.
int64_t insert_cashflow(sqlite3* db, const NewFuturesCashflow& cashflow, Recompute when = Recompute::now);

// A fill as stored, for a writer that keeps what it wrote instead of reading it back.
struct StoredFill {
  int64_t id = 0;
  FillKind kind = FillKind::Open;
  int64_t executed_at = 0;
  Decimal quantity;
  Decimal price;
  Decimal fee;
  std::optional<int64_t> fee_asset_id;
};

// A position its writer inserted in the current transaction, with what that writer already
// holds of it. From insert_position until recompute_held_position it has no cashflows and no
// ledger rows, and only the fills written through it: `fills`.
struct HeldPosition {
  int64_t id = 0;
  int64_t base_asset_id = 0;  // of its pair
  int64_t quote_asset_id = 0;
  int64_t settle_asset_id = 0;
  std::optional<int64_t> exchange_id;
  Direction direction = Direction::Long;
  int64_t opened_at = 0;
  std::optional<std::string> stated_realized_pnl;
  std::vector<StoredFill> fills;
};

// insert_position for a writer that keeps what it wrote: the new position with its pair's
// assets, held for insert_fill(…, HeldPosition&) and recompute_held_position.
HeldPosition insert_held_position(sqlite3* db, const NewFuturesPosition& position, RecordedBy by,
                                  int64_t base_asset_id, int64_t quote_asset_id);

// insert_fill(db, fill, Recompute::later) on a held position, without reading back the position
// or its pair; the fill joins `position.fills`. `fill.position_id` must be `position.id`.
int64_t insert_fill(sqlite3* db, const NewFuturesFill& fill, HeldPosition& position);

// (base asset id, quote asset id) of the position's pair; no row is a database error.
std::pair<int64_t, int64_t> position_pair_assets(sqlite3* db, int64_t position_id);
// A foreign-key failure becomes not_found "futures position {}"; anything else is unchanged.
ApiError position_not_found(const ApiError& failure, int64_t position_id);

// Removes the fill (not_found "futures fill {}") with its ledger rows and recomputes its position.
void delete_fill(sqlite3* db, int64_t fill_id);
// Removes the cashflow (not_found "futures cashflow {}") likewise. Deleting the correction of a
// stated result writes it again in the same recomputation.
void delete_cashflow(sqlite3* db, int64_t cashflow_id);
// Removes the position's ledger rows, then the position (not_found "futures position {}"); its
// fills and cashflows go with it, the price points of its fills stay.
void delete_position(sqlite3* db, int64_t position_id);
// Trims the note of Unicode white space; empty or none clears it. not_found "position".
void set_position_note(sqlite3* db, int64_t position_id, const std::optional<std::string>& note);

}  // namespace trevla
