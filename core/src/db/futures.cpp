/*
 * Checks futures positions, fills and cashflows and stores them, with the enumerations as fixed
 * text codes and the parsed amounts as decimal text. Adding a fill or cashflow changes what the
 * position's figures rest on, so its writer finishes with a recomputation unless the caller puts
 * that off. A bulk writer can instead start a held position, whose stored fills also gather in
 * memory and whose fill writer skips the position and pair lookups. Deleting a single record
 * clears the position's ledger, removes the row and recomputes, in that order.
 */
#include "db/futures.h"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "db/assets.h"
#include "db/futures_engine.h"
#include "db/ledger.h"
#include "db/prices.h"
#include "db/sql.h"
#include "decimal.h"
#include "helpers.h"

namespace trevla {

namespace {

// The enumerator's numeric value is the index, so a table must list its codes in the order the
// enum declares them. A value beyond the table makes at() throw instead of reading past the end.
template <typename E, size_t N>
std::string_view stored_name(const std::array<std::string_view, N>& names, E value) {
  return names.at(static_cast<size_t>(value));
}

// The reverse of stored_name: the index of the matching code, cast back to the enum. "SHORT" is
// found at index 1 and so becomes Direction::Short.
template <typename E, size_t N>
E parse_stored(const std::array<std::string_view, N>& names, std::string_view stored, std::string_view type) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == stored) return static_cast<E>(i);
  }
  throw ApiError::validation("unknown {}: {}", Shown{type}, Shown{stored});
}

// Indexed by the enumerator's position.
constexpr std::array<std::string_view, 2> kDirectionCodes{"LONG", "SHORT"};
constexpr std::array<std::string_view, 3> kStatusCodes{"OPEN", "CLOSED", "LIQUIDATED"};
constexpr std::array<std::string_view, 2> kFillKindCodes{"OPEN", "CLOSE"};
constexpr std::array<std::string_view, 5> kCashflowKindCodes{"FUNDING", "FEE", "MARGIN_ADD", "MARGIN_REMOVE",
                                                             "ADJUSTMENT"};

// The position must be there before a fill or cashflow names it: the foreign key alone would
// also blame the position for a missing asset.
void require_position(sqlite3* db, int64_t position_id) {
  auto st = sql::Stmt::cached(db, "SELECT 1 FROM futures_positions WHERE id = ?1");
  if (!st.bind(1, position_id).step()) {
    throw ApiError::not_found("futures position {}", position_id);
  }
}

}  // namespace

std::string_view direction_stored(Direction d) { return stored_name(kDirectionCodes, d); }
Direction parse_direction(std::string_view stored) {
  // The enum type is spelled out because it appears only in the return type and cannot be deduced;
  // the last argument serves only the error text.
  return parse_stored<Direction>(kDirectionCodes, stored, "Direction");
}
std::string_view position_status_stored(PositionStatus s) { return stored_name(kStatusCodes, s); }
PositionStatus parse_position_status(std::string_view stored) {
  return parse_stored<PositionStatus>(kStatusCodes, stored, "PositionStatus");
}
std::string_view fill_kind_stored(FillKind k) { return stored_name(kFillKindCodes, k); }
FillKind parse_fill_kind(std::string_view stored) { return parse_stored<FillKind>(kFillKindCodes, stored, "FillKind"); }
std::string_view cashflow_kind_stored(CashflowKind k) { return stored_name(kCashflowKindCodes, k); }
CashflowKind parse_cashflow_kind(std::string_view stored) {
  return parse_stored<CashflowKind>(kCashflowKindCodes, stored, "CashflowKind");
}

// The row starts with the literal status 'OPEN', and nothing is recomputed here since the new
// position has no fills or cashflows yet.
int64_t insert_position(sqlite3* db, const NewFuturesPosition& p, RecordedBy by) {
  if (p.opened_at <= 0) throw ApiError::validation("open time is required");
  // Unlike the liquidation price, leverage is stored from the parsed value, so its text is
  // whatever Decimal prints, not necessarily what was sent.
  const Decimal leverage = p.leverage ? positive_decimal(*p.leverage, "leverage") : Decimal::from_int(1);
  // Only checked: the venue's figure is kept exactly as the user typed it.
  if (p.liquidation_price) positive_decimal(*p.liquidation_price, "liquidation price");
  const std::string margin_mode = p.margin_mode.value_or("CROSS");
  if (margin_mode != "ISOLATED" && margin_mode != "CROSS") {
    throw ApiError::validation("unknown margin mode: {}", Shown{margin_mode});
  }
  bool pair_found = false;
  try {
    // A lookup that fails with a database error is treated like a missing pair, so the caller gets
    // the same not_found either way.
    pair_found = sql::Stmt::cached(db, "SELECT 1 FROM trading_pairs WHERE id = ?1").bind(1, p.pair_id).step();
  } catch (const ApiError&) {
    pair_found = false;
  }
  if (!pair_found) throw ApiError::not_found("trading pair {}", p.pair_id);

  const int64_t now = now_millis();
  // Parameter ?11 appears twice, which makes created_at and updated_at identical on a new row. The
  // thirteen values bound below must keep the order of the parameter numbers, not of the columns.
  sql::Stmt::cached(db,
            "INSERT INTO futures_positions (uuid, pair_id, exchange_id, direction, margin_mode, leverage, "
            "settle_asset_id, status, opened_at, liquidation_price, note, created_at, updated_at, recorded_by, "
            "stated_realized_pnl) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'OPEN', ?8, ?9, ?10, ?11, ?11, ?12, ?13)")
      .bind_all(new_uuid(), p.pair_id, p.exchange_id, direction_stored(p.direction), margin_mode,
                leverage.to_string(), p.settle_asset_id, p.opened_at, p.liquidation_price, p.note, now,
                recorded_by_stored(by), p.stated_realized_pnl)
      .run();
  return sql::last_insert_id(db);
}

// Finds the assets through the position's pair. The row must exist, as one() does not return a
// missing row as an empty result.
std::pair<int64_t, int64_t> position_pair_assets(sqlite3* db, int64_t position_id) {
  auto st = sql::Stmt::cached(db, "SELECT tp.base_asset_id, tp.quote_asset_id FROM futures_positions p "
               "JOIN trading_pairs tp ON tp.id = p.pair_id WHERE p.id = ?1");
  st.bind(1, position_id).one();
  return {st.int64(0), st.int64(1)};
}

// Recognises the failure by searching its detail text, which does not tell which reference was
// broken. Callers therefore check the assets themselves first, so that what remains can be put
// down to the position.
ApiError position_not_found(const ApiError& failure, int64_t position_id) {
  if (failure.detail().find("FOREIGN KEY") != std::string::npos) {
    return ApiError::not_found("futures position {}", position_id);
  }
  return failure;
}

namespace {

// The fill as it will be stored, once its checks pass.
StoredFill checked_fill(const NewFuturesFill& fill) {
  // No database access happens here, so a refused fill leaves nothing behind. The id stays 0 until
  // store_fill sets it.
  StoredFill f;
  f.kind = fill.kind;
  f.executed_at = fill.executed_at;
  f.quantity = positive_decimal(fill.quantity, "quantity");
  f.price = positive_decimal(fill.price, "price");
  // The replay values every fill at its price.
  require_product_fits(f.quantity, "quantity", f.price, "price");
  f.fee = fill.fee_amount ? non_negative_decimal(*fill.fee_amount, "fee") : Decimal();
  f.fee_asset_id = fill.fee_asset_id;
  // A missing fee counts as 0 and needs no asset, and an asset given with a zero fee is accepted.
  // A fee of 0.5 without an asset is refused.
  if (f.fee.signum() > 0 && !fill.fee_asset_id) {
    throw ApiError::validation("a non-zero fee must say which asset it was paid in");
  }
  if (fill.executed_at <= 0) throw ApiError::validation("execution time is required");
  return f;
}

// Inserts the checked fill, whose position is known to exist; sets its id.
void store_fill(sqlite3* db, const NewFuturesFill& fill, StoredFill& f, const std::string& price_text) {
  // Checked before the insert so that a missing fee asset is reported as such and not blamed on
  // the position by the catch below.
  if (fill.fee_asset_id) asset_exists(db, *fill.fee_asset_id);
  try {
    sql::Stmt::cached(db,
              "INSERT INTO futures_fills (uuid, position_id, kind, executed_at, quantity, price, fee_amount, "
              "fee_asset_id, external_id, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
        .bind_all(new_uuid(), fill.position_id, fill_kind_stored(fill.kind), fill.executed_at,
                  f.quantity.to_string(), price_text, f.fee.to_string(), fill.fee_asset_id, fill.external_id, fill.note,
                  now_millis())
        .run();
  } catch (const ApiError& e) {
    throw position_not_found(e, fill.position_id);
  }
  // Must be read before anything else is inserted on this connection, such as the price point the
  // callers add next.
  f.id = sql::last_insert_id(db);
}

}  // namespace

// Value checks come first, then the position, then the writes. With Recompute::later the
// position's figures do not include this fill until the caller recomputes.
int64_t insert_fill(sqlite3* db, const NewFuturesFill& fill, Recompute when) {
  StoredFill f = checked_fill(fill);
  require_position(db, fill.position_id);
  // One text serves both the fill row and the price point, so the two cannot differ in how the
  // price is written.
  const std::string price_text = f.price.to_string();
  store_fill(db, fill, f, price_text);
  const auto [base, quote] = position_pair_assets(db, fill.position_id);
  insert_price_point(db, base, quote, fill.executed_at, price_text, "derived", std::nullopt);
  if (when == Recompute::now) recompute_position(db, fill.position_id, true);
  return f.id;
}

// The pair's assets are taken from the caller without a lookup, so they must be the base and quote
// of position.pair_id; the price points of later fills are filed under them.
HeldPosition insert_held_position(sqlite3* db, const NewFuturesPosition& position, RecordedBy by,
                                  int64_t base_asset_id, int64_t quote_asset_id) {
  HeldPosition held;
  held.id = insert_position(db, position, by);
  held.base_asset_id = base_asset_id;
  held.quote_asset_id = quote_asset_id;
  held.settle_asset_id = position.settle_asset_id;
  held.exchange_id = position.exchange_id;
  held.direction = position.direction;
  held.opened_at = position.opened_at;
  held.stated_realized_pnl = position.stated_realized_pnl;
  return held;
}

int64_t insert_fill(sqlite3* db, const NewFuturesFill& fill, HeldPosition& position) {
  // A mismatch is a mistake in the calling code, not bad input, hence a logic_error and not an
  // ApiError.
  if (fill.position_id != position.id) throw std::logic_error("a fill for another position than the one held");
  StoredFill f = checked_fill(fill);
  const std::string price_text = f.price.to_string();
  store_fill(db, fill, f, price_text);
  insert_price_point(db, position.base_asset_id, position.quote_asset_id, fill.executed_at, price_text, "derived",
                     std::nullopt);
  // Added only after the insert succeeded, so the copy in memory carries its row id and the list
  // holds stored fills only.
  position.fills.push_back(f);
  return f.id;
}

// The amount keeps its sign: -1.5 is accepted, while 0 and 0.00 are both refused. Both references
// are looked up before the insert, so each missing one gets its own message.
int64_t insert_cashflow(sqlite3* db, const NewFuturesCashflow& cashflow, Recompute when) {
  const Decimal amount = parse_decimal(cashflow.amount);
  if (amount.is_zero()) throw ApiError::validation("amount cannot be zero");
  if (cashflow.occurred_at <= 0) throw ApiError::validation("time is required");
  require_position(db, cashflow.position_id);
  asset_exists(db, cashflow.asset_id);

  try {
    sql::Stmt::cached(db,
              "INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, note, "
              "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind_all(new_uuid(), cashflow.position_id, cashflow_kind_stored(cashflow.kind), cashflow.occurred_at,
                  amount.to_string(), cashflow.asset_id, cashflow.note, now_millis())
        .run();
  } catch (const ApiError& e) {
    throw position_not_found(e, cashflow.position_id);
  }
  const int64_t id = sql::last_insert_id(db);
  if (when == Recompute::now) recompute_position(db, cashflow.position_id, true);
  return id;
}

namespace {

// Shared by the two record deletes: the ledger is cleared while the row still exists, because
// the rows are found through the position's current fills and cashflows.
void delete_position_record(sqlite3* db, int64_t id, std::string_view table, std::string_view what) {
  // The position id has to be read while the record still exists, since the ledger clearing and
  // the recomputation both need it. A failed lookup ends as not_found, like a missing record.
  std::optional<int64_t> position;
  try {
    // A table name cannot be a bound parameter, so it is formatted into the SQL; pass only fixed
    // names such as the two used below.
    position = sql::query_opt_int64(db, fmt::format("SELECT position_id FROM {} WHERE id = ?1", table), id);
  } catch (const ApiError&) {
    position.reset();
  }
  if (!position) throw ApiError::not_found("{} {}", Shown{what}, id);
  delete_position_ledger(db, *position);
  sql::Stmt::cached(db, fmt::format("DELETE FROM {} WHERE id = ?1", table)).bind(1, id).run();
  // Clearing took out the ledger rows of the whole position, not just of the deleted record, so
  // this run has to rebuild those of the records that remain.
  recompute_position(db, *position, true);
}

}  // namespace

void delete_fill(sqlite3* db, int64_t fill_id) {
  delete_position_record(db, fill_id, "futures_fills", "futures fill");
}

void delete_cashflow(sqlite3* db, int64_t cashflow_id) {
  delete_position_record(db, cashflow_id, "futures_cashflows", "futures cashflow");
}

// The ledger goes first, for the same reason as in the record deletes. An unknown id is noticed
// only afterwards, from the count of deleted rows, which must be read before another statement
// changes it.
void delete_position(sqlite3* db, int64_t position_id) {
  delete_position_ledger(db, position_id);
  sql::Stmt::cached(db, "DELETE FROM futures_positions WHERE id = ?1").bind(1, position_id).run();
  if (sql::changes(db) == 0) throw ApiError::not_found("futures position {}", position_id);
}

// A note of only white space, like no note at all, is stored as NULL; "  hedge " becomes "hedge".
void set_position_note(sqlite3* db, int64_t position_id, const std::optional<std::string>& note) {
  std::optional<std::string> stored;
  if (note) {
    const std::string_view trimmed = trim_unicode(*note);
    if (!trimmed.empty()) stored = std::string(trimmed);
  }
  sql::Stmt::cached(db, "UPDATE futures_positions SET note = ?2 WHERE id = ?1").bind_all(position_id, stored).run();
  // SQLite counts rows the WHERE clause matched, even if the value stays the same, so saving an
  // unchanged note is not mistaken for a missing position.
  if (sql::changes(db) == 0) throw ApiError::not_found("position");
}

}  // namespace trevla
