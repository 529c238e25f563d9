/*
 * Turns linked buys and sells into two reports. The outcome report walks the spot links, then the
 * futures positions that are no longer open, adds each result to a line per kind and currency, and
 * sorts the lines at the end. The disposal report walks the same links and writes a row for each.
 * They date a link differently: outcomes by its later trade, disposals by its sale alone. The
 * outcome report takes the lock itself, while the disposal report works on a handle its caller has
 * locked.
 */
#include "repo/analysis_reports.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "api_error.h"
#include "db/ledger.h"
#include "db/sql.h"

namespace trevla {

namespace {

constexpr int64_t kDayMillis = 86'400'000;

// The reference holds only until another line is added, since push_back may move the vector; to
// keep a line for longer, keep its index.
OutcomeLine& outcome_line_for(std::vector<OutcomeLine>& lines, const std::string& kind, const std::string& symbol) {
  for (OutcomeLine& l : lines)
    if (l.kind == kind && l.asset_symbol == symbol) return l;
  lines.push_back({kind, symbol});
  return lines.back();
}

// best moves only on a win and worst only on a loss, so a line without losses leaves worst at its
// starting value. Subtracting a negative result makes the lost total grow: 5 and a result of -3
// give 8.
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
  std::vector<OutcomeLine> lines;
  {
    // Lines go by symbol; the line of a quote asset is found by its symbol once, then by its id.
    std::unordered_map<int64_t, size_t> line_of_asset;
    auto g = db.lock();
    sqlite3* h = g.handle();
    for_each_round_trip(h, [&](const RoundTrip& r) {
      if (!window.contains(std::max(r.buy.executed_at, r.sell.executed_at))) return;
      const Decimal result = link_result(r.buy, r.sell, r.link.id, parse_decimal(r.link.matched_qty)).net_pnl;
      auto [at, created] = line_of_asset.try_emplace(r.link.quote_asset_id, 0);
      if (created) at->second = static_cast<size_t>(&outcome_line_for(lines, "spot", r.link.quote_symbol) - lines.data());
      count(lines[at->second], result);
    });
  }

  std::vector<std::pair<std::string, Decimal>> futures;
  {
    auto g = db.lock();
    // A NULL bound leaves its side of the window open, and both bounds are inclusive. Ordering by
    // id fixes the order in which lines are made, which later settles ties.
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
    // Even results carry no weight: 2 won and 1 lost come before 1 won and 9 even.
    return a.won + a.lost > b.won + b.lost;
  });
  return lines;
}

std::string utc_time_text(int64_t millis) {
  // Floor to whole seconds and days, also before 1970; the date from the day count by the
  // proleptic Gregorian calendar's 400-year eras. Plain arithmetic: a disposal report formats
  // two of these per row, where gmtime and a format string cost more than the row's reading.
  const int64_t secs = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
  const int64_t days = secs / 86'400 - (secs % 86'400 < 0 ? 1 : 0);
  const int64_t of_day = secs - days * 86'400;
  // Years counted from March put the leap day last. For 1970-01-01, z is 719468, era 4, of_era
  // 135080, year_of_era 369 and of_year 306; mp is then 10, which is January, and the year is 369
  // + 1600 + 1.
  const int64_t z = days + 719'468;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t of_era = z - era * 146'097;
  // Leap days come out before the division by 365. The last term keeps day 146096, the final one
  // of an era, in year 399 instead of 400.
  const int64_t year_of_era = (of_era - of_era / 1'460 + of_era / 36'524 - of_era / 146'096) / 365;
  const int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * of_year + 2) / 153;
  const int64_t day = of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) return {};
  char buf[19];
  auto put = [&](int at, int64_t value, int width) {
    for (int k = width - 1; k >= 0; --k) {
      buf[at + k] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, year, 4);
  buf[4] = '-';
  put(5, month, 2);
  buf[7] = '-';
  put(8, day, 2);
  buf[10] = ' ';
  put(11, of_day / 3'600, 2);
  buf[13] = ':';
  put(14, of_day / 60 % 60, 2);
  buf[16] = ':';
  put(17, of_day % 60, 2);
  return std::string(buf, sizeof buf);
}

std::vector<DisposalRow> disposal_rows(sqlite3* db, const Window& window) {
  std::vector<DisposalRow> rows;
  {
    // Room for every link at once: growing a vector of rows this size step by step costs more
    // than the count.
    sql::Stmt st(db, "SELECT count(*) FROM trade_links");
    if (st.step()) rows.reserve(static_cast<size_t>(st.int64(0)));
  }
  for_each_round_trip(db, [&](const RoundTrip& t) {
    const TradeForLink& buy = t.buy;
    const TradeForLink& sell = t.sell;
    if (!window.contains(sell.executed_at)) return;
    const Decimal matched = parse_decimal(t.link.matched_qty);
    const TradeLinkView v = link_result(buy, sell, t.link.id, matched);
    DisposalRow& r = rows.emplace_back();
    r.asset = t.sell_base_symbol;
    r.venue = t.sell_venue;
    r.acquired = utc_time_text(buy.executed_at);
    r.disposed = utc_time_text(sell.executed_at);
    // Whole days, rounded down: 36 hours count as 1. A sale linked to a later buy gives 0, not a
    // negative number.
    r.days_held = sell.executed_at > buy.executed_at ? (sell.executed_at - buy.executed_at) / kDayMillis : 0;
    r.quantity = matched;
    r.cost = buy.price * matched;
    r.proceeds = sell.price * matched;
    r.gain = v.net_pnl;
    r.currency = t.link.quote_symbol;
    r.fees_in_currency = v.fee_quote;
    r.fee_outside = v.fees_outside_quote;
  });
  return rows;
}

}  // namespace trevla
