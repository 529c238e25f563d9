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
    for_each_round_trip(h, [&](const RoundTrip& r) {
      if (!window.contains(std::max(r.buy.executed_at, r.sell.executed_at))) return;
      spot.emplace_back(r.link.quote_symbol,
                        link_result(r.buy, r.sell, r.link.id, parse_decimal(r.link.matched_qty)).net_pnl);
    });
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
  for_each_round_trip(db, [&](const RoundTrip& t) {
    const TradeForLink& buy = t.buy;
    const TradeForLink& sell = t.sell;
    if (!window.contains(sell.executed_at)) return;
    const Decimal matched = parse_decimal(t.link.matched_qty);
    const TradeLinkView v = link_result(buy, sell, t.link.id, matched);
    DisposalRow r;
    r.asset = t.sell_base_symbol;
    r.venue = t.sell_venue;
    r.acquired = utc_time_text(buy.executed_at);
    r.disposed = utc_time_text(sell.executed_at);
    r.days_held = sell.executed_at > buy.executed_at ? (sell.executed_at - buy.executed_at) / kDayMillis : 0;
    r.quantity = matched;
    r.cost = buy.price * matched;
    r.proceeds = sell.price * matched;
    r.gain = v.net_pnl;
    r.currency = t.link.quote_symbol;
    r.fees_in_currency = v.fee_quote;
    r.fee_outside = v.fees_outside_quote;
    rows.push_back(std::move(r));
  });
  return rows;
}

}  // namespace trevla
