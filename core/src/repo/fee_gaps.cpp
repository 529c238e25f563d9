#include "repo/fee_gaps.h"

#include <limits>
#include <map>
#include <utility>

#include "api_error.h"
#include "db/sql.h"

namespace trevla {

namespace {

constexpr int64_t kTradeWindow = 604'800'000;  // 7 days
constexpr int64_t kPointWindow = 172'800'000;  // 2 days

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

uint64_t distance(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

struct Found {
  std::string price;
  int64_t at = 0;
};

// The row nearest `at` within `window` either way, from two single-row range reads on an index
// whose last column is the moment: the latest at or before, and the earliest after. Of two rows
// equally near, the earlier wins. The statements take (key..., low, high) as their last two binds.
class NearestLookup {
 public:
  NearestLookup(sqlite3* db, std::string_view before_sql, std::string_view after_sql)
      : before_(db, before_sql), after_(db, after_sql) {}

  template <typename... Key>
  std::optional<Found> find(int64_t at, int64_t window, const Key&... key) {
    std::optional<Found> best;
    before_.reset().bind_all(key..., saturating_add(at, -window), at);
    if (before_.step()) best = Found{before_.text(0), before_.int64(1)};
    before_.reset();
    after_.reset().bind_all(key..., at, saturating_add(at, window));
    if (after_.step()) {
      Found later{after_.text(0), after_.int64(1)};
      if (!best || distance(later.at, at) < distance(best->at, at)) best = std::move(later);
    }
    after_.reset();
    return best;
  }

 private:
  sql::Stmt before_;
  sql::Stmt after_;
};

}  // namespace

std::vector<FeeGap> fee_gap_rows(Db& db) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  // Thousands of one-row lookups read one snapshot rather than each opening a read of its own.
  sql::ReadTransaction snapshot(h);

  struct Row {
    FeeGap gap;
    int64_t quote_asset_id = 0;
  };
  std::vector<Row> rows;
  {
    sql::Stmt st(h,
                 "SELECT t.id, t.executed_at, b.symbol, q.symbol, t.fee_amount, fa.symbol, t.fee_asset_id, "
                 "p.quote_asset_id, q.is_stablecoin FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
                 "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id "
                 "JOIN assets fa ON fa.id = t.fee_asset_id "
                 "WHERE t.fee_value IS NULL AND t.fee_amount <> '0' AND t.fee_asset_id IS NOT NULL "
                 "AND t.fee_asset_id <> p.base_asset_id AND t.fee_asset_id <> p.quote_asset_id "
                 "ORDER BY t.executed_at DESC, t.id DESC");
    while (st.step()) {
      Row r;
      r.gap.trade_id = st.int64(0);
      r.gap.executed_at = st.int64(1);
      r.gap.base_symbol = st.text(2);
      r.gap.quote_symbol = st.text(3);
      r.gap.fee_amount = st.text(4);
      r.gap.fee_symbol = st.text(5);
      r.gap.fee_asset_id = st.int64(6);
      r.quote_asset_id = st.int64(7);
      r.gap.quote_is_usd_like = st.int64(8) != 0;
      rows.push_back(std::move(r));
    }
  }
  if (rows.empty()) return {};

  // Everything below only suggests: a failing statement is no suggestion, never a failed list.
  // The "ABS(moment - at) <= window" of the question is asked as two index ranges per lookup,
  // and the fee coin's pair against each quote is looked up once.
  std::optional<NearestLookup> trades;
  std::optional<NearestLookup> points;
  std::vector<int64_t> fiat_ids;
  try {
    trades.emplace(h,
                   "SELECT price, executed_at FROM spot_trades WHERE pair_id = ?1 AND executed_at BETWEEN ?2 AND ?3 "
                   "ORDER BY executed_at DESC LIMIT 1",
                   "SELECT price, executed_at FROM spot_trades WHERE pair_id = ?1 AND executed_at > ?2 "
                   "AND executed_at <= ?3 ORDER BY executed_at ASC LIMIT 1");
  } catch (const ApiError&) {
  }
  try {
    points.emplace(h,
                   "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = ?2 "
                   "AND ts BETWEEN ?3 AND ?4 ORDER BY ts DESC LIMIT 1",
                   "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = ?2 "
                   "AND ts > ?3 AND ts <= ?4 ORDER BY ts ASC LIMIT 1");
    sql::Stmt fiat(h, "SELECT id FROM assets WHERE kind = 'FIAT' ORDER BY id");
    while (fiat.step()) fiat_ids.push_back(fiat.int64(0));
  } catch (const ApiError&) {
    points.reset();
  }
  std::map<std::pair<int64_t, int64_t>, std::optional<int64_t>> pair_of;  // (base, quote) -> pair id

  // The price of a row found, when it reads.
  auto price_of = [](const std::optional<Found>& found) -> std::optional<Decimal> {
    if (!found) return std::nullopt;
    try {
      return parse_decimal(found->price);
    } catch (const ApiError&) {
      return std::nullopt;
    }
  };

  std::vector<FeeGap> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    FeeGap& gap = r.gap;
    std::optional<Decimal> fee;
    try {
      fee = parse_decimal(gap.fee_amount);
    } catch (const ApiError&) {
    }
    if (fee) {
      std::optional<Found> hit;
      std::optional<Decimal> unit;
      if (trades) {
        try {
          const auto key = std::make_pair(gap.fee_asset_id, r.quote_asset_id);
          auto it = pair_of.find(key);
          if (it == pair_of.end()) {
            const auto id = sql::query_opt_int64(
                h, "SELECT id FROM trading_pairs WHERE base_asset_id = ?1 AND quote_asset_id = ?2", key.first,
                key.second);
            it = pair_of.emplace(key, id).first;
          }
          if (it->second) hit = trades->find(gap.executed_at, kTradeWindow, *it->second);
        } catch (const ApiError&) {
          hit.reset();
        }
        unit = price_of(hit);
        if (unit) gap.source = "trade";
      }
      if (!unit && gap.quote_is_usd_like && points) {
        // The nearest point over every fiat quote; of equally near ones, the first found.
        std::optional<Found> best;
        for (int64_t fiat : fiat_ids) {
          try {
            auto found = points->find(gap.executed_at, kPointWindow, gap.fee_asset_id, fiat);
            if (found && (!best || distance(found->at, gap.executed_at) < distance(best->at, gap.executed_at))) {
              best = std::move(found);
            }
          } catch (const ApiError&) {
          }
        }
        hit = std::move(best);
        unit = price_of(hit);
        if (unit) gap.source = "price";
      }
      if (unit) {
        gap.unit_price = unit;
        gap.source_at = hit->at;
        gap.suggested = fee->checked_mul(*unit);
      }
    }
    out.push_back(std::move(gap));
  }
  return out;
}

}  // namespace trevla
