// The fee and funding reports: one read of the rows in the window, without joins, grouped and
// summed exactly in memory; the names are read once per group afterwards.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "db/ledger.h"
#include "db/sql.h"
#include "fixed_point.h"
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

namespace {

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
using FundingSums = std::unordered_map<PositionCoin, FundingLine, PositionCoinHash>;

// Every amount through the decimal type, in the order read.
void sum_funding_exactly(sql::Stmt& st, FundingSums& sums) {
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
}

using fixed::u128;

// Funding amounts are short decimals ("-0.125", "3.4"): while every one is in fixed point
// (fixed_point.h), a sum of one sign (the paid and the received are kept apart) stays exact in
// 128 bits long past any cashflow count.

struct FixedSum {
  u128 units = 0;      // in 10^-12
  uint32_t scale = 0;  // the most places of an amount in it: the decimal type's scale of the sum

  // False when the sum could leave 128 bits (it never does below 2^33 amounts).
  bool add(u128 amount, uint32_t places) {
    units += amount;
    scale = std::max(scale, places);
    return (units >> 126) == 0;
  }
  // The exact sum as the decimal type adds it; nullopt when its coefficient does not fit there.
  std::optional<Decimal> decimal() const {
    const u128 coef = units / fixed::kPow10[fixed::kPlaces - scale];  // exact: no amount has more places
    if (coef >> 96) return std::nullopt;
    return Decimal::from_parts(static_cast<uint32_t>(coef >> 64), static_cast<uint32_t>(coef >> 32),
                               static_cast<uint32_t>(coef), false, scale);
  }
};

// The same sums in fixed point with one slot per (position, coin), a position's first coin found
// by its id in a table; false (and `sums` untouched) when an amount or a sum falls outside, and
// the decimal type then sums them all again, so its results and errors are the only ones.
bool sum_funding_fixed(sql::Stmt& st, std::vector<int32_t> first_slot, FundingSums& sums) {
  struct Slot {
    PositionCoin key;
    int64_t intervals = 0;
    FixedSum paid, received;
  };
  std::vector<Slot> slots;
  // first_slot: by position id, its first coin's slot (-1 before it has one); empty when ids are far apart.
  std::unordered_map<PositionCoin, int32_t, PositionCoinHash> other_slots;
  const auto slot_for = [&](const PositionCoin& k) -> Slot& {
    int32_t* at = nullptr;
    if (k.position_id >= 0 && static_cast<uint64_t>(k.position_id) < first_slot.size()) {
      at = &first_slot[static_cast<size_t>(k.position_id)];
      if (*at >= 0 && slots[static_cast<size_t>(*at)].key == k) return slots[static_cast<size_t>(*at)];
      if (*at >= 0) at = nullptr;  // another coin of the position
    }
    if (!at) {
      auto [it, fresh] = other_slots.try_emplace(k, -1);
      if (!fresh) return slots[static_cast<size_t>(it->second)];
      at = &it->second;
    }
    *at = static_cast<int32_t>(slots.size());
    slots.push_back(Slot{k});
    return slots.back();
  };

  sqlite3_stmt* raw = st.raw();
  while (st.step()) {
    u128 units = 0;
    bool negative = false;
    uint32_t places = 0;
    if (!fixed::parse(column_view(raw, 2), units, negative, places)) return false;
    Slot& s = slot_for(PositionCoin{sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1)});
    s.intervals += 1;
    // A negative zero is zero: received, as the decimal type has it.
    if (!(negative && units != 0 ? s.paid : s.received).add(units, places)) return false;
  }
  FundingSums out;
  out.reserve(slots.size());
  for (const Slot& s : slots) {
    auto paid = s.paid.decimal();
    auto received = s.received.decimal();
    if (!paid || !received) return false;
    FundingLine& line = out[s.key];
    line.intervals = s.intervals;
    line.paid = *paid;
    line.received = *received;
  }
  sums = std::move(out);
  return true;
}

}  // namespace

std::vector<FundingLine> funding_report(Db& db, const ReportWindow& window) {
  // The cashflows are read without joins and summed per (position, coin); the names are read once
  // per position and coin, and the sums of positions that share a market, venue and coin merged.
  FundingSums sums;
  // (pair text, venue name with none first, coin symbol): the order the lines are sent in.
  using Key = std::tuple<std::string, std::optional<std::string>, std::string>;
  std::map<Key, FundingLine> lines;
  {
    auto g = db.lock();
    const sql::ReadTransaction snapshot(g);
    // The positions' pairs and venues in one read, as they are far fewer than their cashflows.
    std::unordered_map<int64_t, std::pair<int64_t, std::optional<int64_t>>> positions;
    int64_t largest_id = 0;
    {
      sql::Stmt all(g.handle(), "SELECT id, pair_id, exchange_id FROM futures_positions");
      while (all.step()) {
        positions.emplace(all.int64(0), std::make_pair(all.int64(1), all.opt_int64(2)));
        largest_id = std::max(largest_id, all.int64(0));
      }
    }
    // Position ids are row ids, nearly dense: a table by id while it stays near their count.
    std::vector<int32_t> by_id;
    if (largest_id < static_cast<int64_t>(positions.size()) * 4 + 4096) {
      by_id.assign(static_cast<size_t>(largest_id) + 1, -1);
    }

    sql::Stmt st(g.handle(),
                 "SELECT position_id, asset_id, amount FROM futures_cashflows "
                 "WHERE kind = 'FUNDING' AND (?1 IS NULL OR occurred_at >= ?1) AND (?2 IS NULL OR occurred_at <= ?2)");
    bind_window(st, window);
    if (!sum_funding_fixed(st, std::move(by_id), sums)) {
      st.reset();
      sum_funding_exactly(st, sums);
    }

    // Names once per pair, venue and coin, each by its key.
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
