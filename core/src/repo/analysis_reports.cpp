#include "repo/analysis_reports.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "api_error.h"
#include "db/ledger.h"
#include "db/sql.h"

namespace trevla {

namespace {

constexpr int64_t kDayMillis = 86'400'000;

OutcomeLine& outcome_line_for(std::vector<OutcomeLine>& lines, const std::string& kind, const std::string& symbol) {
  for (OutcomeLine& l : lines)
    if (l.kind == kind && l.asset_symbol == symbol) return l;
  lines.push_back({kind, symbol});
  return lines.back();
}

void count(OutcomeLine& line, const Decimal& r) {
  if (r.signum() > 0) {
    ++line.won;
    add_to_total(line.won_total, r);
    if (r > line.best) line.best = r;
  } else if (r.is_zero()) {
    ++line.even;
  } else {
    ++line.lost;
    line.lost_total = subtract_totals(line.lost_total, r);
    if (r < line.worst) line.worst = r;
  }
}

}  // namespace

std::vector<OutcomeLine> outcome_report(Db& db, const Window& window) {
  std::vector<std::pair<std::string, Decimal>> spot;
  {
    auto g = db.lock();
    sqlite3* h = g.handle();
    for (const LinkWithQuote& l : links_with_quote(h)) {
      const TradeForLink buy = load_trade_for_link(h, l.buy_trade_id);
      const TradeForLink sell = load_trade_for_link(h, l.sell_trade_id);
      if (!window.contains(std::max(buy.executed_at, sell.executed_at))) continue;
      spot.emplace_back(l.quote_symbol, link_result(buy, sell, l.id, parse_decimal(l.matched_qty)).net_pnl);
    }
  }
  std::vector<OutcomeLine> lines;
  for (const auto& [symbol, r] : spot) count(outcome_line_for(lines, "spot", symbol), r);

  std::vector<std::pair<std::string, Decimal>> futures;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT a.symbol, p.realized_pnl FROM futures_positions p JOIN assets a ON a.id = p.settle_asset_id "
                 "WHERE p.status <> 'OPEN' AND p.closed_at IS NOT NULL AND (?1 IS NULL OR p.closed_at >= ?1) "
                 "AND (?2 IS NULL OR p.closed_at <= ?2) ORDER BY p.id");
    st.bind_all(window.from, window.to);
    while (st.step()) futures.emplace_back(st.text(0), parse_decimal(st.text(1)));
  }
  for (const auto& [symbol, r] : futures) count(outcome_line_for(lines, "futures", symbol), r);

  std::stable_sort(lines.begin(), lines.end(), [](const OutcomeLine& a, const OutcomeLine& b) {
    const bool a_spot = a.kind == "spot";
    const bool b_spot = b.kind == "spot";
    if (a_spot != b_spot) return a_spot;
    return a.won + a.lost > b.won + b.lost;
  });
  return lines;
}

std::string utc_time_text(int64_t millis) {
  // Floor to whole seconds, also before 1970.
  const int64_t secs = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  const int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < 0 || year > 9999) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

std::vector<DisposalRow> disposal_rows(sqlite3* db, const Window& window) {
  std::vector<DisposalRow> rows;
  for (const LinkWithQuote& l : links_with_quote(db)) {
    const TradeForLink buy = load_trade_for_link(db, l.buy_trade_id);
    const TradeForLink sell = load_trade_for_link(db, l.sell_trade_id);
    if (!window.contains(sell.executed_at)) continue;
    const Decimal matched = parse_decimal(l.matched_qty);
    const TradeLinkView v = link_result(buy, sell, l.id, matched);
    sql::Stmt st(db,
                 "SELECT b.symbol, e.name FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
                 "JOIN assets b ON b.id = p.base_asset_id LEFT JOIN exchanges e ON e.id = t.exchange_id "
                 "WHERE t.id = ?1");
    st.bind(1, sell.id);
    if (!st.step()) throw ApiError::database(fmt::format("spot trade {} has no pair or base asset", sell.id));
    DisposalRow r;
    r.asset = st.text(0);
    r.venue = st.opt_text(1);
    r.acquired = utc_time_text(buy.executed_at);
    r.disposed = utc_time_text(sell.executed_at);
    r.days_held = sell.executed_at > buy.executed_at ? (sell.executed_at - buy.executed_at) / kDayMillis : 0;
    r.quantity = matched;
    r.cost = buy.price * matched;
    r.proceeds = sell.price * matched;
    r.gain = v.net_pnl;
    r.currency = l.quote_symbol;
    r.fees_in_currency = v.fee_quote;
    r.fee_outside = v.fees_outside_quote;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace trevla
