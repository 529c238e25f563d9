#include "repo/analysis_cycles.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "db/side.h"
#include "db/sql.h"

namespace trevla {

namespace {

constexpr int64_t kDayMillis = 86'400'000;

// The text of a column without a copy; valid until the statement steps again. A column of
// another type fails as Stmt::text does.
std::string_view column_text(const sql::Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) st.text(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.raw(), col))) : std::string_view();
}

struct Lot {
  const std::string* base_symbol = nullptr;
  int64_t bought_at = 0;
  Decimal unmatched;
  Decimal price;
  Decimal fee_per_unit;
};

}  // namespace

CycleReport measure_cycles_report(Db& db, std::optional<int64_t> pair_id, const Decimal& step,
                                  const Window& window) {
  CycleReport report;
  report.step = step;
  // The pairs and symbols are few: read once and looked up here, so the trades are read alone
  // (a trade whose pair or asset is missing left out, as a join with them would leave it out).
  std::unordered_map<int64_t, std::string> symbols;
  std::map<int64_t, std::deque<Lot>> queues;  // by pair id
  struct PairInfo {
    int64_t base = 0, quote = 0;
    const std::string* base_symbol = nullptr;
    const std::string* quote_symbol = nullptr;
    std::deque<Lot>* queue = nullptr;
  };
  std::unordered_map<int64_t, PairInfo> pairs;
  // A trade as read. A text that does not read keeps its error until the trade's turn in time
  // order, so the call fails at the same trade as reading the texts in that order would.
  struct Row {
    PairInfo* pair;
    int64_t pair_id, at;
    Side side = Side::buy;
    Decimal quantity, price, fee_amount;
    std::optional<int64_t> fee_asset;
    std::optional<Decimal> fee_value;
    std::exception_ptr error;
  };
  std::vector<Row> rows;
  {
    auto g = db.lock();
    {
      sql::Stmt st(g.handle(), "SELECT id, symbol FROM assets");
      while (st.step()) symbols.emplace(st.int64(0), st.text(1));
    }
    {
      sql::Stmt st(g.handle(), "SELECT id, base_asset_id, quote_asset_id FROM trading_pairs");
      while (st.step()) {
        const auto base = symbols.find(st.int64(1));
        const auto quote = symbols.find(st.int64(2));
        if (base == symbols.end() || quote == symbols.end()) continue;
        pairs.emplace(st.int64(0), PairInfo{base->first, quote->first, &base->second, &quote->second, nullptr});
      }
    }
    sql::Stmt count(g.handle(), "SELECT count(*) FROM spot_trades");
    if (count.step()) rows.reserve(static_cast<size_t>(count.int64(0)));
    sql::Stmt st(g.handle(),
                 "SELECT pair_id, side, executed_at, quantity, price, fee_amount, fee_asset_id, fee_value "
                 "FROM spot_trades WHERE (?1 IS NULL OR pair_id = ?1) "
                 "AND (?2 IS NULL OR executed_at >= ?2) AND (?3 IS NULL OR executed_at <= ?3) ORDER BY id");
    st.bind_all(pair_id, window.from, window.to);
    int64_t last_pair_id = 0;
    PairInfo* last_pair = nullptr;
    while (st.step()) {
      const int64_t pid = st.int64(0);
      if (last_pair == nullptr || pid != last_pair_id) {
        const auto it = pairs.find(pid);
        if (it == pairs.end()) continue;
        last_pair = &it->second;
        last_pair_id = pid;
      }
      Row& r = rows.emplace_back(Row{last_pair, pid, st.int64(2)});
      try {
        r.side = parse_side(column_text(st, 1));
        r.quantity = parse_decimal(column_text(st, 3));
        r.price = parse_decimal(column_text(st, 4));
        r.fee_amount = parse_decimal(column_text(st, 5));
        r.fee_asset = st.opt_int64(6);
        if (!st.is_null(7)) r.fee_value = parse_decimal(column_text(st, 7));
      } catch (...) {
        r.error = std::current_exception();
      }
    }
  }
  // In time order, then by id: the trades were read by id, and mostly come in time order already.
  std::vector<std::pair<int64_t, uint32_t>> order(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) order[i] = {rows[i].at, static_cast<uint32_t>(i)};
  if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
  // A round trip needs a buy and a sale: there are never more than trades.
  report.cycles.reserve(rows.size());

  const Decimal hundred = Decimal::from_int(100);
  const Decimal day = Decimal::from_int(kDayMillis);
  for (const auto& [at_time, at] : order) {
    const Row& r = rows[at];
    if (r.error) std::rethrow_exception(r.error);
    const Side side = r.side;
    const Decimal& quantity = r.quantity;
    const Decimal& price = r.price;
    const Decimal& fee_amount = r.fee_amount;
    const std::optional<Decimal>& fee_value = r.fee_value;
    Decimal fee;
    bool uncounted = false;
    if (fee_amount.is_zero()) {
      fee = Decimal();
    } else if (!r.fee_asset || *r.fee_asset == r.pair->quote) {
      fee = fee_amount;
    } else if (*r.fee_asset == r.pair->base) {
      fee = fee_amount * price;
    } else if (fee_value) {
      fee = *fee_value;
    } else {
      uncounted = true;
    }
    const Decimal per_unit = quantity.is_zero() ? Decimal() : fee / quantity;
    if (r.pair->queue == nullptr) r.pair->queue = &queues[r.pair_id];
    std::deque<Lot>& queue = *r.pair->queue;
    if (side == Side::buy) {
      if (uncounted) ++report.fees_uncounted;
      queue.push_back({r.pair->base_symbol, r.at, quantity, price, per_unit});
      continue;
    }
    Decimal left = quantity;
    while (left.signum() > 0 && !queue.empty()) {
      Lot& lot = queue.front();
      const Decimal m = left < lot.unmatched ? left : lot.unmatched;
      if (m.is_zero()) break;
      const Decimal cost = m * lot.price + m * lot.fee_per_unit;
      const Decimal net = (price - lot.price) * m - m * lot.fee_per_unit - m * per_unit;
      const Decimal pct = cost.is_zero() ? Decimal() : net * hundred / cost;
      const int64_t gap = r.at >= lot.bought_at ? r.at - lot.bought_at : lot.bought_at - r.at;
      Cycle& c = report.cycles.emplace_back();
      c.pair_id = r.pair_id;
      c.base_symbol = *r.pair->base_symbol;
      c.quote_symbol = *r.pair->quote_symbol;
      c.bought_at = lot.bought_at;
      c.sold_at = r.at;
      c.quantity = m;
      c.buy_price = lot.price;
      c.sell_price = price;
      c.net = net.round_half_even(8);
      c.net_pct = pct.round_half_even(2);
      c.days = (Decimal::from_int(gap) / day).round_half_even(1);
      c.met = pct >= step;
      if (c.met) ++report.met;
      if (uncounted) ++report.fees_uncounted;
      lot.unmatched -= m;
      left -= m;
      if (lot.unmatched.is_zero()) queue.pop_front();
    }
  }

  report.completed = static_cast<int64_t>(report.cycles.size());
  if (!order.empty() && order.back().first > order.front().first) {
    report.span_days = (order.back().first - order.front().first) / kDayMillis;
  }
  std::map<std::string, Decimal> open;
  for (const auto& [pair, queue] : queues)
    for (const Lot& lot : queue) open[*lot.base_symbol] += lot.unmatched;
  for (const auto& [symbol, qty] : open)
    if (!qty.is_zero()) report.still_open.push_back({symbol, qty});

  if (report.completed > 0) {
    Decimal pct_sum, days_sum;
    for (const Cycle& c : report.cycles) {
      pct_sum += c.net_pct;
      days_sum += c.days;
    }
    const Decimal n = Decimal::from_int(report.completed);
    report.avg_pct = (pct_sum / n).round_half_even(2);
    report.avg_days = (days_sum / n).round_half_even(2);
  }
  if (report.span_days > 0) {
    const Decimal span = Decimal::from_int(report.span_days);
    const Decimal thirty = Decimal::from_int(30);
    report.per_month = (Decimal::from_int(report.completed) * thirty / span).round_half_even(1);
    report.met_per_month = (Decimal::from_int(report.met) * thirty / span).round_half_even(1);
  }
  // Newest sale first, round trips of one sale in the order they were made: the trips came
  // oldest sale first, so the whole list turns round and each sale's run turns back.
  std::reverse(report.cycles.begin(), report.cycles.end());
  for (auto run = report.cycles.begin(); run != report.cycles.end();) {
    auto end = std::find_if(run, report.cycles.end(), [&](const Cycle& c) { return c.sold_at != run->sold_at; });
    std::reverse(run, end);
    run = end;
  }
  return report;
}

}  // namespace trevla
