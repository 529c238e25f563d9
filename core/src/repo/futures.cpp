/*
 * Reads futures positions, their fills and cashflows from the database, values a position at a
 * given mark price, and works out a position size from an amount at risk. Position rows pass
 * through position_from_row, which reads columns by number, so each SELECT feeding it has to keep
 * the same column order. Paged lists go through for_each_position, which looks names up
 * separately, while single and look-alike reads use the joined kPositionSelect. Valuation replays
 * the position instead of trusting stored figures. Sizing touches no database and turns an
 * out-of-range result into a validation error.
 */
#include "repo/futures.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "api_error.h"
#include "db/futures_engine.h"
#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

// The inner joins drop a position whose pair, pair assets or settle asset is missing, while the
// LEFT JOIN keeps one without a venue. The trailing space matters, because callers append their
// WHERE directly. Moving a column here means moving it in position_from_row and in the page query
// of for_each_position too.
const std::string_view kPositionSelect =
    "SELECT p.id, p.uuid, p.pair_id, b.symbol, q.symbol, p.exchange_id, e.name, p.direction, p.margin_mode, "
    "p.leverage, p.settle_asset_id, s.symbol, p.status, p.opened_at, p.closed_at, p.liquidation_price, "
    "p.qty_opened, p.qty_closed, p.avg_entry_price, p.avg_exit_price, p.realized_pnl, p.fees_total, "
    "p.funding_total, p.note, p.fees_outside_settle "
    "FROM futures_positions p "
    "JOIN trading_pairs tp ON tp.id = p.pair_id "
    "JOIN assets b ON b.id = tp.base_asset_id "
    "JOIN assets q ON q.id = tp.quote_asset_id "
    "JOIN assets s ON s.id = p.settle_asset_id "
    "LEFT JOIN exchanges e ON e.id = p.exchange_id ";

// Columns 3, 4, 6 and 11 hold the joined names. With `with_names` false they are not read at all,
// which lets a query put NULL there and fill the names in afterwards.
FuturesPosition position_from_row(const sql::Stmt& row, bool with_names) {
  FuturesPosition p;
  p.id = row.int64(0);
  p.uuid = row.text(1);
  p.pair_id = row.int64(2);
  p.exchange_id = row.opt_int64(5);
  if (with_names) {
    p.base_symbol = row.text(3);
    p.quote_symbol = row.text(4);
    p.exchange_name = row.opt_text(6);
    p.settle_symbol = row.text(11);
  }
  p.direction = parse_direction(row.text(7));
  p.margin_mode = row.text(8);
  p.leverage = row.text(9);
  p.settle_asset_id = row.int64(10);
  p.status = parse_position_status(row.text(12));
  p.opened_at = row.int64(13);
  p.closed_at = row.opt_int64(14);
  p.liquidation_price = row.opt_text(15);
  p.qty_opened = parse_decimal(row.text(16));
  p.qty_closed = parse_decimal(row.text(17));
  // Derived on each read, not stored: 7 opened and 3 closed gives 4 open now.
  p.qty_open_now = subtract_totals(p.qty_opened, p.qty_closed);
  p.avg_entry_price = row.text(18);
  p.avg_exit_price = row.text(19);
  p.realized_pnl = row.text(20);
  p.fees_total = row.text(21);
  p.funding_total = row.text(22);
  p.note = row.opt_text(23);
  p.fees_outside_settle = row.int64(24) != 0;
  return p;
}

namespace {

std::vector<FuturesPosition> read_positions(sql::Stmt& st) {
  std::vector<FuturesPosition> out;
  while (st.step()) out.push_back(position_from_row(st));
  return out;
}

// Adds without signed overflow, which would be undefined behaviour: the room left is tested before
// the sum is made. With `a` 5 below the maximum and `b` 10, `a` exceeds max - 10, so the maximum
// comes back.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

// In milliseconds: 24 x 60 x 60 x 1000.
constexpr int64_t kOneDay = 86'400'000;

}  // namespace

// Hands the positions to `each` one at a time, so a caller need not hold the whole page. The
// reference is mutable because the record is built afresh per row and the callback may move it
// away. A row that fails to parse throws out of the loop, after earlier rows have already been
// handed over.
void for_each_position(sqlite3* db, std::optional<PositionStatus> status, std::optional<int64_t> limit,
                       std::optional<int64_t> offset, const std::function<void(FuturesPosition&)>& each) {
  // A limit of 0 becomes 1 and 5000 becomes 1000; a negative offset becomes 0. SQLite reads a
  // negative LIMIT as no limit, so the lower bound matters as well.
  const int64_t rows = limit ? std::clamp<int64_t>(*limit, 1, 1000) : 200;
  const int64_t skip = offset && *offset > 0 ? *offset : 0;
  std::optional<std::string_view> code;
  if (status) code = position_status_stored(*status);
  // The page of positions comes from their own table; the names are then read once per pair,
  // asset and venue met. Joined per row, every position would be joined before the sort could
  // keep the page, and the page is at most 1,000 of possibly many more.
  // The order comes from an index read backwards (idx_fut_opened, or idx_fut_status for one
  // status), so a page is read without sorting every position first. A status written as
  // "?1 IS NULL OR status = ?1" could not use idx_fut_status: only the filter given is written.
  std::string page_sql =
      "SELECT id, uuid, pair_id, NULL, NULL, exchange_id, NULL, direction, margin_mode, leverage, "
      "settle_asset_id, NULL, status, opened_at, closed_at, liquidation_price, qty_opened, qty_closed, "
      "avg_entry_price, avg_exit_price, realized_pnl, fees_total, funding_total, note, fees_outside_settle "
      "FROM futures_positions ";
  if (code) page_sql += "WHERE status = ?1 ";
  // The numbers ?2 and ?3 are written out so the binds below hold with or without the status
  // filter; ?1 is then simply absent. The id breaks ties between equal opening times, without
  // which neighbouring pages could repeat or skip a position.
  page_sql += "ORDER BY opened_at DESC, id DESC LIMIT ?2 OFFSET ?3";
  sql::Stmt st(db, page_sql);
  if (code) st.bind(1, *code);
  st.bind(2, rows).bind(3, skip);

  sql::Stmt pair_names(db,
                       "SELECT b.symbol, q.symbol FROM trading_pairs tp JOIN assets b ON b.id = tp.base_asset_id "
                       "JOIN assets q ON q.id = tp.quote_asset_id WHERE tp.id = ?1");
  sql::Stmt asset_name(db, "SELECT symbol FROM assets WHERE id = ?1");
  sql::Stmt venue_name(db, "SELECT name FROM exchanges WHERE id = ?1");
  std::unordered_map<int64_t, std::optional<std::pair<std::string, std::string>>> pairs;
  std::unordered_map<int64_t, std::optional<std::string>> assets;
  std::unordered_map<int64_t, std::optional<std::string>> venues;
  // Returns the cached entry for `id`, running the statement on the first meeting. A miss is
  // cached as an empty optional, so an id without a row is not queried again. The returned
  // reference stays valid as the map grows, since unordered_map does not move its elements on a
  // rehash.
  auto lookup = [](auto& cache, int64_t id, sql::Stmt& stmt, auto read) -> const auto& {
    auto it = cache.find(id);
    if (it == cache.end()) {
      // The statement is reused between ids, so it has to be reset before SQLite accepts a new
      // binding.
      stmt.reset().bind(1, id);
      it = cache.emplace(id, stmt.step() ? std::optional(read(stmt)) : std::nullopt).first;
    }
    return it->second;
  };
  // As the inner joins of the shared query would, a position whose pair or settle asset cannot
  // be found is left out (the foreign keys keep that from happening); a missing venue is none.
  while (st.step()) {
    FuturesPosition p = position_from_row(st, /*with_names=*/false);
    const auto& pair = lookup(pairs, p.pair_id, pair_names, [](sql::Stmt& s) {
      return std::pair<std::string, std::string>(s.text(0), s.text(1));
    });
    const auto& settle = lookup(assets, p.settle_asset_id, asset_name, [](sql::Stmt& s) { return s.text(0); });
    // The dropped row has already counted towards LIMIT and OFFSET, so such a page comes back
    // shorter than asked.
    if (!pair || !settle) continue;
    p.base_symbol = pair->first;
    p.quote_symbol = pair->second;
    p.settle_symbol = *settle;
    if (p.exchange_id) {
      p.exchange_name = lookup(venues, *p.exchange_id, venue_name, [](sql::Stmt& s) { return s.text(0); });
    }
    each(p);
  }
}

std::vector<FuturesPosition> list_positions(sqlite3* db, std::optional<PositionStatus> status,
                                            std::optional<int64_t> limit, std::optional<int64_t> offset) {
  std::vector<FuturesPosition> out;
  // Moving is fine here because for_each_position does not touch the record after the callback.
  for_each_position(db, status, limit, offset, [&](FuturesPosition& p) { out.push_back(std::move(p)); });
  return out;
}

// Because of the inner joins, a position whose pair or settle asset is missing is also reported as
// not found.
FuturesPosition get_position(sqlite3* db, int64_t id) {
  sql::Stmt st(db, fmt::format("{}WHERE p.id = ?1", kPositionSelect));
  st.bind(1, id);
  if (!st.step()) throw ApiError::not_found("futures position {}", id);
  return position_from_row(st);
}

std::vector<FuturesPosition> similar_positions(sqlite3* db, const NewFuturesPosition& position,
                                               std::optional<int64_t> editing) {
  // A null ?5 switches the venue test off, so positions at any venue match; a null ?6 leaves
  // nothing out. BETWEEN includes both ends, so a position opened exactly one day away still
  // counts.
  sql::Stmt st(db, fmt::format("{}WHERE p.pair_id = ?1 AND p.direction = ?2 AND p.status = 'OPEN' "
                               "AND p.opened_at BETWEEN ?3 AND ?4 "
                               "AND (?5 IS NULL OR p.exchange_id IS ?5) AND (?6 IS NULL OR p.id <> ?6) "
                               "ORDER BY p.opened_at DESC, p.id DESC LIMIT 20",
                               kPositionSelect));
  // The sums saturate so that an extreme opening time narrows the window instead of wrapping it
  // round to the other end of the range.
  st.bind_all(position.pair_id, direction_stored(position.direction), saturating_add(position.opened_at, -kOneDay),
              saturating_add(position.opened_at, kOneDay), position.exchange_id, editing);
  return read_positions(st);
}

// The LEFT JOIN keeps fills that name no fee asset; their fee symbol is then empty. Quantity,
// price and fee stay as the stored text, unparsed.
std::vector<FuturesFill> list_fills(sqlite3* db, int64_t position_id) {
  sql::Stmt st(db,
               "SELECT f.id, f.uuid, f.position_id, f.kind, f.executed_at, f.quantity, f.price, f.fee_amount, "
               "f.fee_asset_id, a.symbol, f.external_id, f.note FROM futures_fills f "
               "LEFT JOIN assets a ON a.id = f.fee_asset_id "
               "WHERE f.position_id = ?1 ORDER BY f.executed_at, f.id");
  st.bind(1, position_id);
  std::vector<FuturesFill> out;
  while (st.step()) {
    FuturesFill f;
    f.id = st.int64(0);
    f.uuid = st.text(1);
    f.position_id = st.int64(2);
    f.kind = parse_fill_kind(st.text(3));
    f.executed_at = st.int64(4);
    f.quantity = st.text(5);
    f.price = st.text(6);
    f.fee_amount = st.text(7);
    f.fee_asset_id = st.opt_int64(8);
    f.fee_symbol = st.opt_text(9);
    f.external_id = st.opt_text(10);
    f.note = st.opt_text(11);
    out.push_back(std::move(f));
  }
  return out;
}

// Unlike a fill's fee asset, a cashflow's asset is required: the inner join leaves out a cashflow
// whose asset row is missing.
std::vector<FuturesCashflow> list_cashflows(sqlite3* db, int64_t position_id) {
  sql::Stmt st(db,
               "SELECT c.id, c.uuid, c.position_id, c.kind, c.occurred_at, c.amount, c.asset_id, a.symbol, c.note "
               "FROM futures_cashflows c JOIN assets a ON a.id = c.asset_id "
               "WHERE c.position_id = ?1 ORDER BY c.occurred_at, c.id");
  st.bind(1, position_id);
  std::vector<FuturesCashflow> out;
  while (st.step()) {
    FuturesCashflow c;
    c.id = st.int64(0);
    c.uuid = st.text(1);
    c.position_id = st.int64(2);
    c.kind = parse_cashflow_kind(st.text(3));
    c.occurred_at = st.int64(4);
    c.amount = st.text(5);
    c.asset_id = st.int64(6);
    c.asset_symbol = st.text(7);
    c.note = st.opt_text(8);
    out.push_back(std::move(c));
  }
  return out;
}

PositionValuation value_position(sqlite3* db, int64_t id, const Decimal& mark_price) {
  const PositionReplay r = replay_position(db, id);
  PositionValuation v;
  v.position_id = id;
  v.mark_price = mark_price;
  v.settle_symbol = sql::query_text(
      db, "SELECT a.symbol FROM futures_positions p JOIN assets a ON a.id = p.settle_asset_id WHERE p.id = ?1", id);
  // With nothing open the result stays at its default and the mean entry price is not used.
  if (!r.qty_open_now.is_zero()) {
    // The move is signed so that a gain is positive in either direction. A short of 2 entered at
    // 100 and marked at 90 moves 10 and gains 20; a long with the same figures loses 20.
    const Decimal move = r.direction == Direction::Long ? subtract_totals(mark_price, r.avg_entry_price)
                                                        : subtract_totals(r.avg_entry_price, mark_price);
    auto pnl = move.checked_mul(r.qty_open_now);
    if (!pnl) throw ApiError::validation("decimal overflow while summing");
    v.unrealized_pnl = *pnl;
  }
  return v;
}

namespace {

// A result beyond the decimal range: only for amounts far beyond any real market.
[[noreturn]] void too_large() { throw ApiError::validation("the figures are too large to size a position"); }

// Unwraps a checked operation; an empty optional means the result did not fit and ends the sizing
// with a validation error.
Decimal checked(std::optional<Decimal> value) {
  if (!value) too_large();
  return *value;
}

// Trimmed, parsed (the parser's refusals stand) and above zero.
Decimal above_zero(std::string_view text, std::string_view label) {
  const Decimal d = parse_decimal(trim_unicode(text));
  if (d.signum() <= 0) throw ApiError::validation("{} has to be above zero", Shown{label});
  return d;
}

// Absent, empty and whitespace-only text all count as not given.
bool blank(const std::optional<std::string>& text) { return !text || trim_unicode(*text).empty(); }

}  // namespace

// Divides the risk by what one unit loses at the stop, fees included. A long risking 210 with
// entry 110, stop 90 and fee rate 0.005 loses 20 + 200 x 0.005 = 21 per unit, so the quantity is
// 10, the notional 1100 and the fees 10.
RiskPlan size_from_risk(const RiskDraft& draft) {
  const Decimal risk = above_zero(draft.risk, "the amount you are willing to lose");
  const Decimal entry = above_zero(draft.entry, "the entry price");
  const Decimal stop = above_zero(draft.stop, "the stop price");

  // Taken in the losing direction, so a stop on the wrong side gives a negative distance and one
  // at the entry gives zero. Both are refused below, which also keeps the later division by
  // loss_per_unit away from zero.
  const Decimal distance = checked(draft.is_long ? entry.checked_sub(stop) : stop.checked_sub(entry));
  if (distance.signum() <= 0) {
    throw ApiError::validation("{}", draft.is_long ? Fixed("a long's stop has to be below the entry")
                                                   : Fixed("a short's stop has to be above the entry"));
  }

  // Stays zero when no rate is given, so the fee term drops out of the loss per unit.
  Decimal fee_rate;
  if (!blank(draft.fee_rate)) {
    fee_rate = parse_decimal(*draft.fee_rate);
    if (fee_rate.signum() < 0 || fee_rate > Decimal::from_int(1)) {
      throw ApiError::validation("the fee rate is a fraction: 0.0005 for 0.05%");
    }
  }

  // Fees are charged on both sides: on the entry value and on the exit value at the stop.
  const Decimal both_prices = checked(entry.checked_add(stop));
  const Decimal loss_per_unit = checked(distance.checked_add(checked(both_prices.checked_mul(fee_rate))));

  RiskPlan plan;
  plan.quantity = checked(risk.checked_div(loss_per_unit));
  plan.notional = checked(plan.quantity.checked_mul(entry));
  // A rate typed as 0 leaves the fees empty, just like no rate at all.
  if (!fee_rate.is_zero()) plan.fees = checked(checked(plan.quantity.checked_mul(both_prices)).checked_mul(fee_rate));

  if (!blank(draft.leverage)) {
    const Decimal leverage = above_zero(*draft.leverage, "leverage");
    plan.margin = checked(plan.notional.checked_div(leverage));
    // A move of entry / leverage against the position uses up the margin; a stop exactly there
    // is reached after the liquidation.
    plan.liquidation_before_stop = distance >= checked(entry.checked_div(leverage));
  }

  // Rebuilt from the quantity instead of copied from the risk, so it describes the plan as
  // returned. In the example above, 10 x 20 plus fees of 10 gives back 210.
  plan.loss_at_stop = checked(plan.quantity.checked_mul(distance));
  if (plan.fees) plan.loss_at_stop = checked(plan.loss_at_stop.checked_add(*plan.fees));
  // A fraction of the entry price, not a percentage: 5 away from an entry of 100 is 0.05.
  plan.stop_distance = checked(distance.checked_div(entry));
  return plan;
}

}  // namespace trevla
