// The period statement: the rows before the window summed per asset, the rows inside it grouped
// per asset and kind, all in memory, with no ordering asked of the database.
#include <sqlite3.h>

#include <algorithm>
#include <string>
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

struct Building {
  StatementAsset entry;
  bool opened = false;   // listed for its opening
  std::string first_kind;  // the smallest kind text moved in the window
  std::unordered_map<std::string, size_t> line_index;
};

}  // namespace

std::vector<StatementAsset> period_statement(Db& db, const ReportWindow& window) {
  std::unordered_map<int64_t, size_t> by_asset;
  std::vector<Building> assets;
  auto g = db.lock();

  if (window.from) {
    std::vector<int64_t> met;  // the opening's assets in the order they were first met
    std::unordered_map<int64_t, Decimal> openings;
    sql::Stmt st(g.handle(), "SELECT asset_id, delta FROM ledger_entries WHERE occurred_at < ?1");
    st.bind(1, *window.from);
    sqlite3_stmt* raw = st.raw();
    int64_t last_id = 0;
    Decimal* last = nullptr;
    while (st.step()) {
      const int64_t id = sqlite3_column_int64(raw, 0);
      const Decimal delta = parse_decimal(column_view(raw, 1));
      if (!last || last_id != id) {
        auto [it, fresh] = openings.try_emplace(id);
        if (fresh) met.push_back(id);
        last_id = id;
        last = &it->second;
      }
      add_to_total(*last, delta);
    }
    for (int64_t id : met) {
      const Decimal& sum = openings[id];
      // Earlier deltas that cancel out exactly list nothing by themselves.
      if (sum.is_zero()) continue;
      Building b;
      b.entry.asset_id = id;
      b.entry.opening = sum;
      b.entry.closing = sum;
      b.opened = true;
      by_asset.emplace(id, assets.size());
      assets.push_back(std::move(b));
    }
  }

  {
    // Only the bounds given are written into the statement: "?1 IS NULL OR occurred_at >= ?1"
    // keeps the engine from reading a window through the time index, so it would scan the whole
    // ledger for a week.
    std::string window_sql = "SELECT asset_id, entry_type, delta FROM ledger_entries";
    if (window.from && window.to) {
      window_sql += " WHERE occurred_at >= ?1 AND occurred_at <= ?2";
    } else if (window.from) {
      window_sql += " WHERE occurred_at >= ?1";
    } else if (window.to) {
      window_sql += " WHERE occurred_at <= ?2";
    }
    sql::Stmt st(g.handle(), window_sql);
    if (window.from) st.bind(1, *window.from);
    if (window.to) st.bind(2, *window.to);
    sqlite3_stmt* raw = st.raw();
    int64_t last_id = 0;
    Building* last = nullptr;
    while (st.step()) {
      const int64_t id = sqlite3_column_int64(raw, 0);
      const std::string_view kind = column_view(raw, 1);
      const Decimal delta = parse_decimal(column_view(raw, 2));
      if (!last || last_id != id) {
        auto [it, fresh] = by_asset.try_emplace(id, assets.size());
        if (fresh) {
          assets.emplace_back();
          assets.back().entry.asset_id = id;
        }
        last_id = id;
        last = &assets[it->second];
      }
      Building& b = *last;
      add_to_total(b.entry.closing, delta);
      if (b.first_kind.empty() || kind < b.first_kind) b.first_kind = std::string(kind);
      auto [li, fresh_line] = b.line_index.try_emplace(std::string(kind), b.entry.lines.size());
      if (fresh_line) b.entry.lines.push_back(StatementLine{std::string(kind), 0, Decimal(), Decimal()});
      StatementLine& line = b.entry.lines[li->second];
      line.movements += 1;
      if (delta.is_negative()) {
        add_to_total(line.out, -delta);
      } else {
        add_to_total(line.in, delta);
      }
    }
  }

  {
    sql::Stmt sym(g.handle(), "SELECT symbol FROM assets WHERE id = ?1");
    for (auto& b : assets) {
      sym.reset().bind(1, b.entry.asset_id);
      b.entry.symbol = sym.one().text(0);
      std::sort(b.entry.lines.begin(), b.entry.lines.end(),
                [](const StatementLine& x, const StatementLine& y) { return x.kind < y.kind; });
    }
  }

  // By symbol, byte by byte. Assets of one symbol keep the order their entries would be made in:
  // those with an opening first, as met; then those that only moved, by their first kind.
  std::vector<size_t> order(assets.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const Building& a = assets[x];
    const Building& b = assets[y];
    if (int c = a.entry.symbol.compare(b.entry.symbol); c != 0) return c < 0;
    if (a.opened != b.opened) return a.opened;
    if (a.opened) return false;
    if (int c = a.first_kind.compare(b.first_kind); c != 0) return c < 0;
    return a.entry.asset_id < b.entry.asset_id;
  });
  std::vector<StatementAsset> out;
  out.reserve(assets.size());
  for (size_t i : order) out.push_back(std::move(assets[i].entry));
  return out;
}

}  // namespace trevla
