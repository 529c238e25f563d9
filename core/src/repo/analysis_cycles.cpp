#include "repo/analysis_cycles.h"

#include <algorithm>
#include <deque>
#include <map>

#include "db/side.h"
#include "db/sql.h"

namespace trevla {

namespace {

constexpr int64_t kDayMillis = 86'400'000;

struct Lot {
  std::string base_symbol;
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
  struct Row {
    int64_t pair_id;
    std::string base_symbol, quote_symbol, side;
    int64_t at;
    std::string quantity, price, fee_amount;
    std::optional<int64_t> fee_asset;
    int64_t base, quote;
    std::optional<std::string> fee_value;
  };
  std::vector<Row> rows;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT t.pair_id, b.symbol, q.symbol, t.side, t.executed_at, t.quantity, t.price, t.fee_amount, "
                 "t.fee_asset_id, p.base_asset_id, p.quote_asset_id, t.fee_value FROM spot_trades t "
                 "JOIN trading_pairs p ON p.id = t.pair_id JOIN assets b ON b.id = p.base_asset_id "
                 "JOIN assets q ON q.id = p.quote_asset_id WHERE (?1 IS NULL OR t.pair_id = ?1) "
                 "AND (?2 IS NULL OR t.executed_at >= ?2) AND (?3 IS NULL OR t.executed_at <= ?3) "
                 "ORDER BY t.executed_at, t.id");
    st.bind_all(pair_id, window.from, window.to);
    while (st.step()) {
      rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4), st.text(5), st.text(6),
                      st.text(7), st.opt_int64(8), st.int64(9), st.int64(10), st.opt_text(11)});
    }
  }

  const Decimal hundred = Decimal::from_int(100);
  const Decimal day = Decimal::from_int(kDayMillis);
  std::map<int64_t, std::deque<Lot>> queues;
  for (const Row& r : rows) {
    const Side side = parse_side(r.side);
    const Decimal quantity = parse_decimal(r.quantity);
    const Decimal price = parse_decimal(r.price);
    const Decimal fee_amount = parse_decimal(r.fee_amount);
    std::optional<Decimal> fee_value;
    if (r.fee_value) fee_value = parse_decimal(*r.fee_value);
    Decimal fee;
    bool uncounted = false;
    if (fee_amount.is_zero()) {
      fee = Decimal();
    } else if (!r.fee_asset || *r.fee_asset == r.quote) {
      fee = fee_amount;
    } else if (*r.fee_asset == r.base) {
      fee = fee_amount * price;
    } else if (fee_value) {
      fee = *fee_value;
    } else {
      uncounted = true;
    }
    const Decimal per_unit = quantity.is_zero() ? Decimal() : fee / quantity;
    std::deque<Lot>& queue = queues[r.pair_id];
    if (side == Side::buy) {
      if (uncounted) ++report.fees_uncounted;
      queue.push_back({r.base_symbol, r.at, quantity, price, per_unit});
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
      Cycle c;
      c.pair_id = r.pair_id;
      c.base_symbol = r.base_symbol;
      c.quote_symbol = r.quote_symbol;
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
      report.cycles.push_back(std::move(c));
      lot.unmatched -= m;
      left -= m;
      if (lot.unmatched.is_zero()) queue.pop_front();
    }
  }

  report.completed = static_cast<int64_t>(report.cycles.size());
  if (!rows.empty() && rows.back().at > rows.front().at) {
    report.span_days = (rows.back().at - rows.front().at) / kDayMillis;
  }
  std::map<std::string, Decimal> open;
  for (const auto& [pair, queue] : queues)
    for (const Lot& lot : queue) open[lot.base_symbol] += lot.unmatched;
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
  std::stable_sort(report.cycles.begin(), report.cycles.end(),
                   [](const Cycle& a, const Cycle& b) { return a.sold_at > b.sold_at; });
  return report;
}

}  // namespace trevla
