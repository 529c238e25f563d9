#include "repo/portfolio.h"

#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "db/app_settings.h"
#include "db/ledger.h"
#include "db/settings.h"
#include "db/sql.h"
#include "helpers.h"
#include "repo/holdings.h"
#include "repo/prices.h"

namespace trevla {

namespace {

// The same refusal as a sum that does not fit (add_to_total).
Decimal product(const Decimal& a, const Decimal& b) {
  auto p = a.checked_mul(b);
  if (!p) throw ApiError::validation("decimal overflow while summing");
  return *p;
}

std::string_view column_view(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

// Valued rows first, by value descending; then the rest by symbol bytes. Stable, so equal rows
// keep holdings order.
void order_rows(std::vector<AssetValuation>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const AssetValuation& a, const AssetValuation& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (a.value) return *a.value > *b.value;
    return a.symbol < b.symbol;  // char_traits<char> compares as unsigned bytes
  });
}

}  // namespace

PortfolioValuation compute_valuation(Db& db, std::optional<int64_t> currency) {
  // Each of these locks on its own; the lock is not re-entrant, so they come before the Guard.
  const int64_t fiat = currency ? *currency : display_fiat_asset(db);
  const int64_t usd = usd_asset_id(db);
  const int64_t now = now_millis();
  const std::vector<Holding> holdings = holdings_from_ledger(db, false);

  PortfolioValuation v;
  v.fiat_asset_id = fiat;
  auto g = db.lock();
  {
    auto st = sql::Stmt::cached(g, "SELECT symbol, kind FROM assets WHERE id = ?1");
    st.bind(1, fiat).one();
    v.fiat_symbol = st.text(0);
    if (st.text(1) != "FIAT") throw ApiError::validation("{} is not a fiat currency", Shown{v.fiat_symbol});
  }
  const std::optional<Decimal> rate = latest_fiat_rate(g, usd, fiat);
  if (fiat != usd) v.fx_date = latest_rate_date(g, usd, fiat);

  v.rows.reserve(holdings.size());
  for (const Holding& h : holdings) {
    AssetValuation row{.asset_id = h.asset_id, .symbol = h.symbol, .kind = h.kind, .quantity = h.quantity, .icon = h.icon};
    const std::optional<PriceAt> quote = price_at(g, h.asset_id, usd, now);
    if (quote && rate) {
      const Decimal unit = product(quote->price, *rate);
      const auto value_of = h.quantity.checked_mul(unit);
      // The holding is named: its price or one of its movements is the row to mend.
      if (!value_of) {
        throw ApiError::validation("decimal overflow while summing: the {} holding cannot be valued", Shown{h.symbol});
      }
      const Decimal value = *value_of;
      add_to_total(v.total, value);
      if (quote->assumed_peg) v.assumed_pegs = true;
      if (quote->ts) v.priced_at = v.priced_at ? std::min(*v.priced_at, *quote->ts) : *quote->ts;
      row.price = unit;
      row.value = value;
      row.priced_at = quote->ts;
      row.assumed_peg = quote->assumed_peg;
      row.priced_by = quote->source;
      row.quoted_in = quote->quoted_in;
    } else {
      v.unpriced.push_back(h.symbol);
    }
    v.rows.push_back(std::move(row));
  }
  order_rows(v.rows);

  if (auto stored = read_setting(g, "last_rate_sync")) v.last_sync = parse_setting_number(*stored);
  if (fiat != usd) v.fx_rate = rate;
  return v;
}

std::vector<ValuePoint> value_history(Db& db) {
  // The rows are read in table order, which needs no index lookup per row, and summed per day;
  // a day's rows are still added in id order, as an ordered read by ts would add them.
  std::vector<ValuePoint> out;
  std::unordered_map<int64_t, size_t> day_index;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(), "SELECT ts, value_usd FROM portfolio_snapshots WHERE trigger_table = 'daily'");
    sqlite3_stmt* raw = st.raw();
    ValuePoint* last = nullptr;
    while (st.step()) {
      const int64_t ts = sqlite3_column_int64(raw, 0);
      const Decimal value = parse_decimal(column_view(raw, 1));
      if (!last || last->ts != ts) {
        auto [it, fresh] = day_index.try_emplace(ts, out.size());
        if (fresh) {
          out.push_back(ValuePoint{ts, value, 1});
          last = &out.back();
          continue;
        }
        last = &out[it->second];
      }
      add_to_total(last->total, value);
      ++last->assets;
    }
  }
  std::sort(out.begin(), out.end(), [](const ValuePoint& a, const ValuePoint& b) { return a.ts < b.ts; });
  return out;
}

AllocationHistory allocation_history(Db& db) {
  AllocationHistory out;
  auto g = db.lock();
  sqlite3* h = g.handle();

  // The symbols once, instead of joining every ledger row with its asset.
  std::unordered_map<int64_t, std::string> symbols;
  {
    sql::Stmt st(h, "SELECT id, symbol FROM assets");
    while (st.step()) symbols.emplace(st.int64(0), st.text(1));
  }

  // Columns are handed out in order of first appearance and put in asset id order at the end.
  std::unordered_map<int64_t, uint32_t> column_of;
  std::vector<int64_t> asset_of_column;
  std::vector<Decimal> balances;
  std::vector<AllocationHistory::Series> series;
  int64_t last_asset = 0;
  uint32_t last_column = 0;
  bool have_last = false;

  sql::Stmt st(h, "SELECT occurred_at, asset_id, delta FROM ledger_entries ORDER BY occurred_at, id");
  sqlite3_stmt* raw = st.raw();
  while (st.step()) {
    const int64_t ts = sqlite3_column_int64(raw, 0);
    const int64_t asset = sqlite3_column_int64(raw, 1);
    if (!have_last || asset != last_asset) {
      auto it = column_of.find(asset);
      if (it == column_of.end()) {
        // A row whose asset is gone would drop out of a join with assets; it counts nowhere.
        if (!symbols.contains(asset)) continue;
        it = column_of.emplace(asset, static_cast<uint32_t>(asset_of_column.size())).first;
        asset_of_column.push_back(asset);
        balances.emplace_back();
        series.emplace_back();
      }
      last_asset = asset;
      last_column = it->second;
      have_last = true;
    }
    const Decimal delta = parse_decimal(column_view(raw, 2));
    Decimal& balance = balances[last_column];
    add_to_total(balance, delta);

    if (out.times.empty() || out.times.back() != ts) out.times.push_back(ts);
    const auto moment = static_cast<uint32_t>(out.times.size() - 1);
    auto& s = series[last_column];
    // A second row of the same asset at one moment replaces that moment's balance.
    if (!s.moments.empty() && s.moments.back() == moment) {
      s.balances.back() = balance;
    } else {
      s.moments.push_back(moment);
      s.balances.push_back(balance);
    }
  }

  std::vector<uint32_t> by_id(asset_of_column.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  std::sort(by_id.begin(), by_id.end(), [&](uint32_t a, uint32_t b) { return asset_of_column[a] < asset_of_column[b]; });
  out.symbols.reserve(by_id.size());
  out.series.reserve(by_id.size());
  for (uint32_t column : by_id) {
    out.symbols.push_back(symbols.at(asset_of_column[column]));
    out.series.push_back(std::move(series[column]));
  }
  return out;
}

}  // namespace trevla
