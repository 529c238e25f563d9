#pragma once
// The read side of futures positions: the position as the page sees it, its fills and
// cashflows, the valuation at a typed mark price, look-alike positions, and risk-based sizing.
// Connection functions run under the caller's lock on the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/futures.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

namespace sql {
class Stmt;
}

struct FuturesPosition {
  int64_t id = 0;
  std::string uuid;
  int64_t pair_id = 0;
  std::string base_symbol;
  std::string quote_symbol;
  std::optional<int64_t> exchange_id;
  std::optional<std::string> exchange_name;
  Direction direction = Direction::Long;
  std::string margin_mode;
  std::string leverage;
  int64_t settle_asset_id = 0;
  std::string settle_symbol;
  PositionStatus status = PositionStatus::Open;
  int64_t opened_at = 0;
  std::optional<int64_t> closed_at;
  std::optional<std::string> liquidation_price;
  Decimal qty_opened;
  Decimal qty_closed;
  Decimal qty_open_now;
  // As stored: the engine writes them canonical.
  std::string avg_entry_price;
  std::string avg_exit_price;
  std::string realized_pnl;
  std::string fees_total;
  std::string funding_total;
  std::optional<std::string> note;
  bool fees_outside_settle = false;
};

// The one SELECT behind every position read; callers append WHERE, ORDER and LIMIT. Columns:
// p.id, p.uuid, p.pair_id, b.symbol, q.symbol, p.exchange_id, e.name, p.direction,
// p.margin_mode, p.leverage, p.settle_asset_id, s.symbol, p.status, p.opened_at, p.closed_at,
// p.liquidation_price, p.qty_opened, p.qty_closed, p.avg_entry_price, p.avg_exit_price,
// p.realized_pnl, p.fees_total, p.funding_total, p.note, p.fees_outside_settle.
extern const std::string_view kPositionSelect;
// One row of kPositionSelect; unknown stored enumerations and bad quantities fail with their texts.
FuturesPosition position_from_row(const sql::Stmt& row);

// Newest opening first (then the higher id); `limit` clamped to 1..1000 (200 when none),
// `offset` below 1 counts as 0.
std::vector<FuturesPosition> list_positions(sqlite3* db, std::optional<PositionStatus> status,
                                            std::optional<int64_t> limit, std::optional<int64_t> offset);
// not_found "futures position {}".
FuturesPosition get_position(sqlite3* db, int64_t id);
// Open positions of the same pair and direction opened within a day either side of the new
// one, on its venue when it names one, leaving out `editing`; the 20 newest.
std::vector<FuturesPosition> similar_positions(sqlite3* db, const NewFuturesPosition& position,
                                               std::optional<int64_t> editing);

struct FuturesFill {
  int64_t id = 0;
  std::string uuid;
  int64_t position_id = 0;
  FillKind kind = FillKind::Open;
  int64_t executed_at = 0;
  std::string quantity;
  std::string price;
  std::string fee_amount;
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> fee_symbol;
  std::optional<std::string> external_id;
  std::optional<std::string> note;
};

struct FuturesCashflow {
  int64_t id = 0;
  std::string uuid;
  int64_t position_id = 0;
  CashflowKind kind = CashflowKind::Funding;
  int64_t occurred_at = 0;
  std::string amount;
  int64_t asset_id = 0;
  std::string asset_symbol;
  std::optional<std::string> note;
};

// In time order, then by id; an unknown position lists nothing.
std::vector<FuturesFill> list_fills(sqlite3* db, int64_t position_id);
std::vector<FuturesCashflow> list_cashflows(sqlite3* db, int64_t position_id);

struct PositionValuation {
  int64_t position_id = 0;
  Decimal mark_price;
  Decimal unrealized_pnl;
  std::string settle_symbol;
};

// The open quantity at `mark_price`, measured from the mean price of every OPEN fill, from a
// fresh replay (never the stored figures).
PositionValuation value_position(sqlite3* db, int64_t id, const Decimal& mark_price);

// The risk calculator's question. Amounts stay text; blank leverage and fee rate mean none.
struct RiskDraft {
  std::string risk;
  std::string entry;
  std::string stop;
  bool is_long = true;
  std::optional<std::string> leverage;
  std::optional<std::string> fee_rate;
};

struct RiskPlan {
  Decimal quantity;
  Decimal notional;
  std::optional<Decimal> margin;
  Decimal loss_at_stop;
  std::optional<Decimal> fees;
  Decimal stop_distance;
  bool liquidation_before_stop = false;
};

// Pure arithmetic: reads nothing, needs no journal. Every refusal is validation.
RiskPlan size_from_risk(const RiskDraft& draft);

}  // namespace trevla
