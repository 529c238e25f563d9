// The fee and funding reports: one read of the rows in the window, without joins, grouped and
// summed exactly in memory; the names are read once per group afterwards.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "db/ledger.h"
#include "db/sql.h"
#include "repo/reports.h"

namespace trevla {

namespace {

std::string_view column_view(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

std::optional<int64_t> column_opt_int64(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st, col);
}

struct FeeKey {
  int64_t asset_id = 0;
  std::string ref_table;
  std::optional<int64_t> exchange_id;
  bool operator==(const FeeKey&) const = default;
};

struct FeeKeyHash {
  size_t operator()(const FeeKey& k) const noexcept {
    size_t h = std::hash<int64_t>{}(k.asset_id);
    h ^= std::hash<std::string>{}(k.ref_table) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= (k.exchange_id ? std::hash<int64_t>{}(*k.exchange_id) : 0x51ull) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
  }
};

struct FeeGroup {
  int64_t charges = 0;
  Decimal total;
};

void bind_window(sql::Stmt& st, const ReportWindow& window) {
  st.bind(1, window.from);
  st.bind(2, window.to);
}

}  // namespace

std::string paid_on_code(std::string_view ref_table) {
  if (ref_table == "spot_trades") return "spot";
  if (ref_table == "futures_fills") return "futures";
  if (ref_table == "futures_cashflows") return "futuresOther";
  if (ref_table == "transfers") return "transfer";
  return "other";
}

std::vector<FeeLine> fee_report(Db& db, const ReportWindow& window) {
  auto g = db.lock();
  std::unordered_map<FeeKey, FeeGroup, FeeKeyHash> groups;
  {
    sql::Stmt st(g.handle(),
                 "SELECT asset_id, ref_table, exchange_id, delta FROM ledger_entries "
                 "WHERE entry_type = 'FEE' AND (?1 IS NULL OR occurred_at >= ?1) AND (?2 IS NULL OR occurred_at <= ?2)");
    bind_window(st, window);
    sqlite3_stmt* raw = st.raw();
    FeeKey key;
    FeeGroup* last = nullptr;
    while (st.step()) {
      const int64_t asset = sqlite3_column_int64(raw, 0);
      const std::string_view ref = column_view(raw, 1);
      const std::optional<int64_t> venue = column_opt_int64(raw, 2);
      // Rows of one record come together, so the last group is usually the row's own.
      if (!last || key.asset_id != asset || key.exchange_id != venue || key.ref_table != ref) {
        key = FeeKey{asset, std::string(ref), venue};
        last = &groups[key];
      }
      last->charges += 1;
      // Fee rows are negative: the total grows positive.
      add_to_total(last->total, -parse_decimal(column_view(raw, 3)));
    }
  }

  std::unordered_map<int64_t, std::optional<std::string>> symbols;
  std::unordered_map<int64_t, std::optional<std::string>> venues;
  {
    sql::Stmt sym(g.handle(), "SELECT symbol FROM assets WHERE id = ?1");
    sql::Stmt ven(g.handle(), "SELECT name FROM exchanges WHERE id = ?1");
    for (const auto& [k, _] : groups) {
      if (!symbols.contains(k.asset_id)) {
        sym.reset().bind(1, k.asset_id);
        symbols[k.asset_id] = sym.step() ? std::optional<std::string>(sym.text(0)) : std::nullopt;
      }
      if (k.exchange_id && !venues.contains(*k.exchange_id)) {
        ven.reset().bind(1, *k.exchange_id);
        venues[*k.exchange_id] = ven.step() ? ven.opt_text(0) : std::nullopt;
      }
    }
  }

  struct Sorted {
    const FeeKey* key;
    const FeeGroup* group;
    const std::string* symbol;
  };
  std::vector<Sorted> order;
  order.reserve(groups.size());
  for (const auto& [k, grp] : groups) {
    const auto& s = symbols[k.asset_id];
    if (!s) continue;  // a row whose asset is gone counts nowhere, as an inner join would have it
    order.push_back(Sorted{&k, &grp, &*s});
  }
  std::sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) {
    if (int c = a.symbol->compare(*b.symbol); c != 0) return c < 0;
    if (auto c = a.group->total <=> b.group->total; c != 0) return c > 0;
    return std::tie(a.key->asset_id, a.key->ref_table, a.key->exchange_id) <
           std::tie(b.key->asset_id, b.key->ref_table, b.key->exchange_id);
  });

  std::vector<FeeLine> out;
  out.reserve(order.size());
  for (const auto& s : order) {
    std::optional<std::string> venue;
    if (s.key->exchange_id) venue = venues[*s.key->exchange_id];
    out.push_back(FeeLine{*s.symbol, paid_on_code(s.key->ref_table), std::move(venue), s.group->charges, s.group->total});
  }
  return out;
}

std::vector<FundingLine> funding_report(Db& db, const ReportWindow& window) {
  // The cashflows are read without joins and summed per (position, coin); the names are read once
  // per position and coin, and the sums of positions that share a market, venue and coin merged.
  struct PositionCoin {
    int64_t position_id;
    int64_t asset_id;
    bool operator==(const PositionCoin&) const = default;
  };
  struct PositionCoinHash {
    size_t operator()(const PositionCoin& k) const noexcept {
      return std::hash<uint64_t>{}(static_cast<uint64_t>(k.position_id) * 0x9E3779B97F4A7C15ull ^
                                   static_cast<uint64_t>(k.asset_id));
    }
  };
  std::unordered_map<PositionCoin, FundingLine, PositionCoinHash> sums;
  // (pair text, venue name with none first, coin symbol): the order the lines are sent in.
  using Key = std::tuple<std::string, std::optional<std::string>, std::string>;
  std::map<Key, FundingLine> lines;
  {
    auto g = db.lock();
    const sql::ReadTransaction snapshot(g);
    sql::Stmt st(g.handle(),
                 "SELECT position_id, asset_id, amount FROM futures_cashflows "
                 "WHERE kind = 'FUNDING' AND (?1 IS NULL OR occurred_at >= ?1) AND (?2 IS NULL OR occurred_at <= ?2)");
    bind_window(st, window);
    sqlite3_stmt* raw = st.raw();
    PositionCoin key{0, 0};
    FundingLine* last = nullptr;
    while (st.step()) {
      const PositionCoin k{sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1)};
      const Decimal amount = parse_decimal(column_view(raw, 2));
      if (!last || !(k == key)) {
        key = k;
        last = &sums[k];
      }
      last->intervals += 1;
      if (amount.is_negative()) {
        add_to_total(last->paid, -amount);
      } else {
        add_to_total(last->received, amount);
      }
    }

    // Names once per pair, venue and coin, each by its key; the positions' pairs and venues in one
    // read of the positions, which are far fewer than their cashflows.
    std::unordered_map<int64_t, std::pair<int64_t, std::optional<int64_t>>> positions;
    {
      sql::Stmt all(g.handle(), "SELECT id, pair_id, exchange_id FROM futures_positions");
      while (all.step()) positions.emplace(all.int64(0), std::make_pair(all.int64(1), all.opt_int64(2)));
    }
    sql::Stmt pair(g.handle(),
                   "SELECT b.symbol || '/' || q.symbol FROM trading_pairs tp JOIN assets b ON b.id = tp.base_asset_id "
                   "JOIN assets q ON q.id = tp.quote_asset_id WHERE tp.id = ?1");
    sql::Stmt ven(g.handle(), "SELECT name FROM exchanges WHERE id = ?1");
    sql::Stmt sym(g.handle(), "SELECT symbol FROM assets WHERE id = ?1");
    using Market = std::optional<std::pair<std::string, std::optional<std::string>>>;
    std::unordered_map<int64_t, Market> markets;
    std::unordered_map<int64_t, std::optional<std::string>> pairs;
    std::unordered_map<int64_t, std::optional<std::string>> venues;
    std::unordered_map<int64_t, std::optional<std::string>> symbols;
    auto name_of = [](std::unordered_map<int64_t, std::optional<std::string>>& cache, sql::Stmt& st, int64_t id) {
      auto it = cache.find(id);
      if (it == cache.end()) {
        st.reset().bind(1, id);
        it = cache.emplace(id, st.step() ? st.opt_text(0) : std::nullopt).first;
      }
      return it->second;
    };
    for (auto& [k, sum] : sums) {
      auto m = markets.find(k.position_id);
      if (m == markets.end()) {
        Market market;
        if (auto found = positions.find(k.position_id); found != positions.end()) {
          const auto& [pair_id, venue_id] = found->second;
          const std::optional<std::string> pair_text = name_of(pairs, pair, pair_id);
          std::optional<std::string> venue;
          if (venue_id) venue = name_of(venues, ven, *venue_id);
          if (pair_text) market.emplace(*pair_text, std::move(venue));
        }
        m = markets.emplace(k.position_id, std::move(market)).first;
      }
      const std::optional<std::string> symbol = name_of(symbols, sym, k.asset_id);
      // A cashflow whose position or coin is gone counts nowhere, as an inner join would have it.
      if (!m->second || !symbol) continue;
      auto [it, fresh] = lines.try_emplace(Key{m->second->first, m->second->second, *symbol});
      FundingLine& line = it->second;
      if (fresh) {
        line.pair = m->second->first;
        line.exchange_name = m->second->second;
        line.asset_symbol = *symbol;
      }
      line.intervals += sum.intervals;
      add_to_total(line.paid, sum.paid);
      add_to_total(line.received, sum.received);
    }
  }
  std::vector<FundingLine> out;
  out.reserve(lines.size());
  for (auto& [_, line] : lines) {
    // Every amount is in exactly one of the two sums, so their difference is the sum of all.
    line.net = subtract_totals(line.received, line.paid);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace trevla
