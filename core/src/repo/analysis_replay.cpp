#include "repo/analysis_replay.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "db/assets.h"
#include "db/side.h"
#include "db/sql.h"
#include "db/transfers.h"
#include "repo/prices.h"
#include "helpers.h"

namespace trevla {

namespace {

enum class EventKind { buy, sell, arrival };

// Plain values only, so that the hundred thousand of a journal copy and sort cheaply; the state
// an event works on is found once, when it is read.
struct ReplayEvent {
  int64_t time = 0;
  int64_t quote = 0;
  uint32_t state = 0;  // index into ReplayStates::keys
  EventKind kind = EventKind::buy;
  bool fee_known = true;  // false: the fee has no known value in the quote
  Decimal quantity;
  Decimal gross;
  Decimal fee_base;
  Decimal fee_quote;  // 0 when not known
};

// The (base, quote) couples the events touch, and the symbols of the journal's assets.
struct ReplayStates {
  std::map<std::pair<int64_t, int64_t>, uint32_t> index;  // by base, then quote
  std::vector<std::pair<int64_t, int64_t>> keys;          // by index
  std::unordered_map<int64_t, std::string> symbols;

  uint32_t of(int64_t base, int64_t quote) {
    auto [it, created] = index.try_emplace({base, quote}, static_cast<uint32_t>(keys.size()));
    if (created) keys.emplace_back(base, quote);
    return it->second;
  }
  const std::string& symbol(int64_t asset) const { return symbols.at(asset); }
};

// The text of a column without a copy; valid until the statement steps again. A column of
// another type fails as Stmt::text does.
std::string_view column_view(const sql::Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) st.text(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.raw(), col))) : std::string_view();
}

std::optional<std::string_view> opt_column_view(const sql::Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return column_view(st, col);
}

int64_t count_of(sqlite3* db, const char* sql) {
  sql::Stmt st(db, sql);
  return st.step() ? st.int64(0) : 0;
}

// Every trade and every arrival with a cost basis, in replay order: by time, trades before
// arrivals at one moment, then by id. Both statements read by id so that the order is the same
// on every call. Every text is read before the first event is replayed, so a bad one fails
// the call before any figure is worked out. The pairs and assets are few and read first; the
// trades and transfers are then read alone, and one whose pair or asset is missing is left out
// as a join with them would leave it out.
template <typename Each>
void for_each_replay_event(sqlite3* db, ReplayStates& states, Each&& each) {
  {
    sql::Stmt st(db, "SELECT id, symbol FROM assets");
    while (st.step()) states.symbols.emplace(st.int64(0), st.text(1));
  }
  struct PairAt {
    int64_t base, quote;
    std::optional<uint32_t> state;
  };
  std::unordered_map<int64_t, PairAt> pairs;
  {
    sql::Stmt st(db, "SELECT id, base_asset_id, quote_asset_id FROM trading_pairs");
    while (st.step()) {
      const int64_t base = st.int64(1), quote = st.int64(2);
      if (states.symbols.contains(base) && states.symbols.contains(quote)) {
        pairs.emplace(st.int64(0), PairAt{base, quote, std::nullopt});
      }
    }
  }
  // The trades and the arrivals are kept apart, the trades' list sized once: a list that grew
  // past its room would be copied whole, and one of a large journal is tens of megabytes, each
  // call taking fresh pages from the system.
  std::vector<ReplayEvent> events;
  events.reserve(static_cast<size_t>(count_of(db, "SELECT count(*) FROM spot_trades")));
  {
    sql::Stmt st(db,
                 "SELECT pair_id, side, quantity, gross_amount, executed_at, fee_amount, fee_asset_id, fee_value "
                 "FROM spot_trades ORDER BY id");
    int64_t last_pair = 0;
    PairAt* pair = nullptr;
    while (st.step()) {
      const int64_t pair_id = st.int64(0);
      if (pair == nullptr || pair_id != last_pair) {
        auto it = pairs.find(pair_id);
        if (it == pairs.end()) continue;
        pair = &it->second;
        last_pair = pair_id;
        if (!pair->state) pair->state = states.of(pair->base, pair->quote);
      }
      ReplayEvent& e = events.emplace_back();
      const int64_t base = pair->base;
      e.quote = pair->quote;
      e.state = *pair->state;
      e.kind = parse_side(column_view(st, 1)) == Side::buy ? EventKind::buy : EventKind::sell;
      e.quantity = parse_decimal(column_view(st, 2));
      e.gross = parse_decimal(column_view(st, 3));
      e.time = st.int64(4);
      const Decimal fee = parse_decimal(column_view(st, 5));
      const std::optional<int64_t> fee_asset = st.opt_int64(6);
      std::optional<Decimal> fee_value;
      if (auto v = opt_column_view(st, 7)) fee_value = parse_decimal(*v);
      if (fee_asset == base && fee.signum() > 0) e.fee_base = fee;
      if (fee.is_zero()) {
        e.fee_quote = Decimal();
      } else if (fee_asset == e.quote) {
        e.fee_quote = fee;
      } else if (fee_asset == base) {
        e.fee_known = !e.quantity.is_zero();
        if (e.fee_known) e.fee_quote = fee * (e.gross / e.quantity);
      } else {
        e.fee_known = fee_value.has_value();
        if (e.fee_known) e.fee_quote = *fee_value;
      }
    }
  }
  std::vector<ReplayEvent> arrivals;
  {
    sql::Stmt st(db,
                 "SELECT asset_id, cost_basis_asset_id, amount, cost_basis_price, occurred_at FROM transfers "
                 "WHERE cost_basis_price IS NOT NULL AND cost_basis_asset_id IS NOT NULL ORDER BY id");
    while (st.step()) {
      const int64_t base = st.int64(0), quote = st.int64(1);
      if (!states.symbols.contains(base) || !states.symbols.contains(quote)) continue;
      ReplayEvent& e = arrivals.emplace_back();
      e.kind = EventKind::arrival;
      e.quote = quote;
      e.state = states.of(base, quote);
      e.quantity = parse_decimal(column_view(st, 2));
      e.time = st.int64(4);
      e.gross = stored_movement_cost(e.quantity, parse_decimal(column_view(st, 3)), states.symbol(base), e.time);
    }
  }
  // Each list is in id order and the trades come first, so ordering by (time, position) puts
  // trades before arrivals at one moment and keeps ids in order. Trades mostly come in time
  // order already: each list is sorted only when it is not, and the two are merged.
  const size_t trades = events.size();
  std::vector<std::pair<int64_t, uint32_t>> order(trades + arrivals.size());
  for (size_t i = 0; i < trades; ++i) order[i] = {events[i].time, static_cast<uint32_t>(i)};
  for (size_t i = 0; i < arrivals.size(); ++i) {
    order[trades + i] = {arrivals[i].time, static_cast<uint32_t>(trades + i)};
  }
  const auto middle = order.begin() + static_cast<std::ptrdiff_t>(trades);
  if (!std::is_sorted(order.begin(), middle)) std::sort(order.begin(), middle);
  if (!std::is_sorted(middle, order.end())) std::sort(middle, order.end());
  std::inplace_merge(order.begin(), middle, order.end());
  for (const auto& [time, i] : order) {
    each(static_cast<const ReplayEvent&>(i < trades ? events[i] : arrivals[i - trades]));
  }
}

struct PairState {
  Decimal bought, bought_cost, sold, proceeds;
  Decimal remaining_qty, remaining_cost, realized;
  Decimal uncovered_qty, uncovered_proceeds;
  Decimal fees_quote;
  int64_t unpriced = 0;
};

// One event on its pair's state; answers what a sale realised (0 for an acquisition).
Decimal replay(PairState& s, const ReplayEvent& e) {
  Decimal f;
  if (e.fee_known) {
    f = e.fee_quote;
  } else {
    ++s.unpriced;
  }
  s.fees_quote += f;
  // A fee paid in the base is carried by the quantity instead of the cost.
  if (!e.fee_base.is_zero()) f = Decimal();
  if (e.kind != EventKind::sell) {
    s.bought += e.quantity;
    s.bought_cost += e.gross;
    s.remaining_qty += e.quantity - e.fee_base;
    s.remaining_cost += e.gross + f;
    return Decimal();
  }
  s.sold += e.quantity;
  s.proceeds += e.gross;
  const Decimal out = e.quantity + e.fee_base;
  const Decimal held = s.remaining_qty.signum() < 0 ? Decimal() : s.remaining_qty;
  const Decimal covered = out < held ? out : held;
  const Decimal uncovered = out - covered;
  if (uncovered.signum() > 0) {
    s.uncovered_qty += uncovered;
    if (out.signum() > 0) s.uncovered_proceeds += e.gross * uncovered / out;
  }
  const Decimal average = s.remaining_qty.is_zero() ? Decimal() : s.remaining_cost / s.remaining_qty;
  const Decimal cost_out = average * covered;
  const Decimal made = e.gross - cost_out - f;
  s.realized += made;
  s.remaining_qty -= covered;
  s.remaining_cost -= cost_out;
  if (s.remaining_qty.signum() <= 0) {
    s.remaining_qty = Decimal();
    s.remaining_cost = Decimal();
  }
  return made;
}

std::optional<Decimal> divided(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  return a / b;
}

}  // namespace

std::vector<AveragePrices> average_cost_rows(Db& db) {
  ReplayStates states;
  std::vector<PairState> pair_states;
  {
    auto g = db.lock();
    for_each_replay_event(g.handle(), states, [&](const ReplayEvent& e) {
      if (e.state >= pair_states.size()) pair_states.resize(states.keys.size());
      replay(pair_states[e.state], e);
    });
  }
  pair_states.resize(states.keys.size());
  std::vector<AveragePrices> rows;
  rows.reserve(states.index.size());
  for (const auto& [key, at] : states.index) {
    const PairState& s = pair_states[at];
    AveragePrices r;
    r.asset_id = key.first;
    r.symbol = states.symbol(key.first);
    r.quote_asset_id = key.second;
    r.quote_symbol = states.symbol(key.second);
    r.quantity_bought = s.bought;
    r.quantity_sold = s.sold;
    r.avg_buy_price = divided(s.bought_cost, s.bought);
    r.avg_sell_price = divided(s.proceeds, s.sold);
    r.net_quantity = s.bought - s.sold;
    r.realized_pnl_quote = s.realized;
    r.remaining_quantity = s.remaining_qty;
    r.remaining_cost = s.remaining_cost;
    r.avg_remaining_price = divided(s.remaining_cost, s.remaining_qty);
    r.uncovered_quantity = s.uncovered_qty;
    r.uncovered_proceeds_quote = s.uncovered_proceeds;
    r.fees_quote = s.fees_quote;
    r.unpriced_fee_trades = s.unpriced;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<ConsolidatedPnl> consolidated_pnl(Db& db, const Window& window) {
  auto g = db.lock();
  std::map<int64_t, ConsolidatedPnl> lines;
  auto line_of = [&](int64_t asset, const std::string& symbol) -> ConsolidatedPnl& {
    auto [it, created] = lines.try_emplace(asset);
    if (created) {
      it->second.asset_id = asset;
      it->second.asset_symbol = symbol;
    }
    return it->second;
  };
  ReplayStates states;
  std::vector<PairState> pair_states;
  // Events of one quote asset tend to follow each other: the last line found is tried first.
  int64_t last_quote = 0;
  ConsolidatedPnl* last_line = nullptr;
  for_each_replay_event(g.handle(), states, [&](const ReplayEvent& e) {
    if (e.state >= pair_states.size()) pair_states.resize(states.keys.size());
    const Decimal made = replay(pair_states[e.state], e);
    if (!window.contains(e.time)) return;
    const bool counts = e.kind == EventKind::sell || !e.fee_known || e.fee_quote.signum() > 0;
    if (!counts) return;
    if (last_line == nullptr || e.quote != last_quote) {
      last_line = &line_of(e.quote, states.symbol(e.quote));
      last_quote = e.quote;
    }
    ConsolidatedPnl& line = *last_line;
    if (e.kind == EventKind::sell) line.spot_realized += made;
    if (e.fee_known) {
      line.spot_fees += e.fee_quote;
    } else {
      ++line.spot_unpriced_fee_trades;
    }
  });
  sql::Stmt st(g.handle(),
               "SELECT p.settle_asset_id, a.symbol, p.realized_pnl, p.fees_total, p.funding_total "
               "FROM futures_positions p JOIN assets a ON a.id = p.settle_asset_id "
               "WHERE p.status IN ('CLOSED','LIQUIDATED') AND (?1 IS NULL OR p.closed_at >= ?1) "
               "AND (?2 IS NULL OR p.closed_at <= ?2) ORDER BY p.id");
  st.bind_all(window.from, window.to);
  while (st.step()) {
    ConsolidatedPnl& line = line_of(st.int64(0), st.text(1));
    line.futures_realized += parse_decimal(st.text(2));
    line.futures_fees += parse_decimal(st.text(3));
    line.futures_funding += parse_decimal(st.text(4));
  }
  std::vector<ConsolidatedPnl> out;
  out.reserve(lines.size());
  for (auto& [id, line] : lines) {
    line.total = line.spot_realized + line.futures_realized;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<UnboughtSale> unbought_sales(Db& db, int64_t pair_id) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT id, side, quantity, gross_amount, executed_at FROM spot_trades WHERE pair_id = ?1 "
               "ORDER BY executed_at, id");
  st.bind(1, pair_id);
  std::vector<UnboughtSale> claims;
  while (st.step()) {
    const Side side = parse_side(st.text(1));
    const Decimal quantity = parse_decimal(st.text(2));
    const Decimal gross = parse_decimal(st.text(3));
    if (side == Side::sell) {
      if (quantity.signum() <= 0) continue;
      claims.push_back({st.int64(0), st.int64(4), gross.checked_div(quantity).value_or(Decimal()), quantity});
      continue;
    }
    Decimal left = quantity;
    for (UnboughtSale& c : claims) {
      if (left.signum() <= 0) break;
      const Decimal take = left < c.remaining_quantity ? left : c.remaining_quantity;
      c.remaining_quantity -= take;
      left -= take;
    }
    std::erase_if(claims, [](const UnboughtSale& c) { return c.remaining_quantity.signum() <= 0; });
  }
  return claims;
}

std::vector<UnrealizedPnl> unrealized_pnl(Db& db) {
  const std::vector<AveragePrices> summaries = average_cost_rows(db);
  const int64_t usd = usd_asset_id(db);
  const int64_t now = now_millis();
  auto g = db.lock();
  std::vector<UnrealizedPnl> rows;
  for (const AveragePrices& s : summaries) {
    if (s.remaining_quantity.is_zero() || !s.avg_remaining_price) continue;
    UnrealizedPnl r;
    r.asset_id = s.asset_id;
    r.symbol = s.symbol;
    r.quote_asset_id = s.quote_asset_id;
    r.quote_symbol = s.quote_symbol;
    r.quantity = s.remaining_quantity;
    r.avg_cost = *s.avg_remaining_price;
    r.cost_value = s.remaining_cost;
    const std::optional<PriceAt> b = price_at(g, s.asset_id, usd, now);
    const std::optional<PriceAt> p = price_at(g, s.quote_asset_id, usd, now);
    if (b && p && !p->price.is_zero()) {
      r.current_price = b->price / p->price;
      r.market_value = r.quantity * *r.current_price;
      r.pnl = *r.market_value - r.cost_value;
      if (!r.cost_value.is_zero()) {
        r.pnl_percent = (*r.pnl / r.cost_value * Decimal::from_int(100)).round_half_even(2);
      }
      if (b->ts && p->ts) {
        r.priced_at = std::min(*b->ts, *p->ts);
      } else if (b->ts) {
        r.priced_at = b->ts;
      } else {
        r.priced_at = p->ts;
      }
    }
    rows.push_back(std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const UnrealizedPnl& a, const UnrealizedPnl& b) { return a.cost_value > b.cost_value; });
  return rows;
}

TargetAverage target_average(Db& db, int64_t pair_id, const Decimal& target, const Decimal& at_price) {
  TargetAverage t;
  t.target = target;
  t.at_price = at_price;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT side, quantity, gross_amount FROM spot_trades WHERE pair_id = ?1 ORDER BY executed_at, id");
    st.bind(1, pair_id);
    while (st.step()) {
      const std::string side = st.text(0);
      const Decimal quantity = parse_decimal(st.text(1));
      const Decimal gross = parse_decimal(st.text(2));
      if (side == "BUY") {
        t.held += quantity;
        t.cost += gross;
      } else {
        const Decimal average = t.held.is_zero() ? Decimal() : t.cost / t.held;
        t.held -= quantity;
        t.cost -= average * quantity;
      }
    }
  }
  t.current_average = divided(t.cost, t.held);
  if (t.held.signum() > 0 && at_price != target) {
    const Decimal q = (target * t.held - t.cost) / (at_price - target);
    if (q.signum() > 0) {
      t.quantity = q;
      t.outlay = q * at_price;
    }
  }
  if (t.held.signum() <= 0) {
    t.reason = TargetReason::nothing_held;
  } else if (t.quantity) {
    t.reason = std::nullopt;
  } else if (t.current_average) {
    const Decimal avg = *t.current_average;
    if ((avg - target).abs() < Decimal::from_parts(0, 0, 1, false, 9)) {
      t.reason = TargetReason::already_there;
    } else if (target < avg && at_price >= target) {
      t.reason = TargetReason::price_too_high;
    } else if (target <= avg || at_price > target) {
      t.reason = TargetReason::impossible;
    } else {
      t.reason = TargetReason::price_too_low;
    }
  } else {
    t.reason = TargetReason::impossible;
  }
  return t;
}

}  // namespace trevla
