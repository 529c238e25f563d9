// The walk reads the asset's rows once, in time order, keeping one moment per distinct time; the
// fee total the insights need is summed exactly in the same pass.
#include "repo/reports_walk.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

std::string_view column_view(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

enum class Inflow { traded, received, other };

Inflow inflow_of(EntryType kind) {
  switch (kind) {
    case EntryType::SpotBuyIn:
    case EntryType::SpotSellIn:
    case EntryType::FuturesPnl:
    case EntryType::Funding:
      return Inflow::traded;
    case EntryType::TransferIn:
      return Inflow::received;
    default:
      return Inflow::other;
  }
}

struct Moment {
  int64_t at = 0;
  Decimal held;
  Decimal traded;
  Decimal received;
  Decimal other;
};

Decimal checked(std::optional<Decimal> v) {
  if (!v) throw ApiError::validation("decimal overflow while summing");
  return *v;
}

// part x 100 / whole, 1 place, ties to even; 0 when whole is 0.
Decimal percent_of(const Decimal& part, const Decimal& whole) {
  if (whole.is_zero()) return Decimal();
  return checked(checked(part.checked_mul(Decimal::from_int(100))).checked_div(whole)).round_half_even(1);
}

struct Walked {
  AssetPeaks peaks;
  Decimal fees;  // the FEE rows' negated deltas, summed exactly
};

Walked walk(Db& db, int64_t asset_id) {
  Walked out;
  AssetPeaks& p = out.peaks;
  p.asset_id = asset_id;
  std::vector<Moment> moments;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT occurred_at, delta, entry_type FROM ledger_entries WHERE asset_id = ?1 ORDER BY occurred_at, id");
    st.bind(1, asset_id);
    sqlite3_stmt* raw = st.raw();
    Decimal running;
    while (st.step()) {
      const int64_t at = sqlite3_column_int64(raw, 0);
      const Decimal delta = parse_decimal(column_view(raw, 1));
      const EntryType kind = parse_entry_type(column_view(raw, 2));
      add_to_total(running, delta);
      if (moments.empty() || moments.back().at != at) moments.push_back(Moment{at, Decimal(), {}, {}, {}});
      Moment& m = moments.back();
      m.held = running;
      if (delta.signum() > 0) {
        switch (inflow_of(kind)) {
          case Inflow::traded: add_to_total(m.traded, delta); break;
          case Inflow::received: add_to_total(m.received, delta); break;
          case Inflow::other: add_to_total(m.other, delta); break;
        }
      }
      if (kind == EntryType::Fee) add_to_total(out.fees, -delta);
    }
    sql::Stmt sym(g.handle(), "SELECT symbol FROM assets WHERE id = ?1");
    sym.bind(1, asset_id);
    p.symbol = sym.one().text(0);
  }

  Decimal record;
  size_t last_record = 0;
  for (size_t i = 0; i < moments.size(); ++i) {
    if (moments[i].held > record) {
      record = moments[i].held;
      p.records.push_back(PeakPoint{moments[i].held, moments[i].at});
      last_record = i;
    }
  }
  if (!p.records.empty()) {
    for (size_t i = last_record + 1; i < moments.size(); ++i) {
      if (!p.top || moments[i].held >= p.top->quantity) p.top = PeakPoint{moments[i].held, moments[i].at};
    }
  }
  if (!moments.empty()) p.current_quantity = moments.back().held;

  // Point 0 is nothing held at the first moment's time; point k (k >= 1) is moment k - 1.
  const size_t points = moments.empty() ? 0 : moments.size() + 1;
  auto held_at = [&](size_t k) { return k == 0 ? Decimal() : moments[k - 1].held; };
  auto time_at = [&](size_t k) { return k == 0 ? moments[0].at : moments[k - 1].at; };
  size_t i = 0;
  size_t next_record = 0;
  while (i + 1 < points) {
    if (!(held_at(i + 1) > held_at(i))) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j + 1 < points && held_at(j + 1) > held_at(j)) ++j;
    Rise r;
    r.from_quantity = held_at(i);
    r.to_quantity = held_at(j);
    r.started_at = time_at(i);
    r.ended_at = time_at(j);
    r.gained = subtract_totals(r.to_quantity, r.from_quantity);
    for (size_t k = i + 1; k <= j; ++k) {
      add_to_total(r.traded, moments[k - 1].traded);
      add_to_total(r.received, moments[k - 1].received);
      add_to_total(r.other, moments[k - 1].other);
    }
    Decimal inflows = r.traded;
    add_to_total(inflows, r.received);
    add_to_total(inflows, r.other);
    r.organic_percent = percent_of(r.traded, inflows);
    // Records and rises both come in time order, so one cursor over the records serves them all.
    while (next_record < p.records.size() && p.records[next_record].at < r.ended_at) ++next_record;
    r.set_record = next_record < p.records.size() && p.records[next_record].at == r.ended_at;
    p.rises.push_back(std::move(r));
    i = j;
  }
  return out;
}

}  // namespace

AssetPeaks asset_history_walk(Db& db, int64_t asset_id) { return walk(db, asset_id).peaks; }

std::vector<Insight> asset_insights(Db& db, int64_t asset_id) {
  constexpr int64_t kDormantAfterMs = 7'775'999'999;
  constexpr int64_t kDayMs = 86'400'000;
  const Walked w = walk(db, asset_id);
  const AssetPeaks& p = w.peaks;
  std::vector<Insight> out;

  const Decimal& current = p.current_quantity;
  if (!p.records.empty()) {
    const Decimal& record = p.records.back().quantity;
    if (record.signum() > 0 && current < record) {
      out.push_back(Insight{"belowRecord",
                            {percent_of(current, record).to_string(), record.to_string(),
                             subtract_totals(record, current).to_string()}});
    } else if (current.signum() > 0) {
      out.push_back(Insight{"atRecord", {current.to_string()}});
    }
  }

  Decimal traded, received;
  for (const Rise& r : p.rises) {
    add_to_total(traded, r.traded);
    add_to_total(received, r.received);
  }
  Decimal both = traded;
  add_to_total(both, received);
  if (both.signum() > 0 && received.signum() > 0) {
    out.push_back(Insight{"origin", {percent_of(traded, both).to_string(), traded.to_string(), received.to_string()}});
  }

  auto g = db.lock();
  {
    sql::Stmt st(g.handle(),
                 "SELECT count(CASE WHEN t.side = 'BUY' THEN 1 END), count(CASE WHEN t.side = 'SELL' THEN 1 END) "
                 "FROM spot_trades t JOIN trading_pairs tp ON tp.id = t.pair_id WHERE tp.base_asset_id = ?1");
    st.bind(1, asset_id).one();
    const int64_t buys = st.int64(0), sells = st.int64(1);
    if (buys > 0 && sells == 0) out.push_back(Insight{"neverSold", {std::to_string(buys)}});
  }

  // Only this insight rests on the clock; a failed read leaves it out and nothing else.
  try {
    sql::Stmt st(g.handle(), "SELECT max(occurred_at) FROM ledger_entries WHERE asset_id = ?1");
    st.bind(1, asset_id);
    if (st.step()) {
      if (const auto last = st.opt_int64(0)) {
        int64_t idle = 0;
        if (!__builtin_sub_overflow(now_millis(), *last, &idle) && idle > kDormantAfterMs && current.signum() > 0) {
          out.push_back(Insight{"dormant", {std::to_string(idle / kDayMs)}});
        }
      }
    }
  } catch (const ApiError&) {
  }

  // Decided on the exact sum: a floating-point total of tiny fees reads back in exponent form.
  if (w.fees.signum() > 0) out.push_back(Insight{"fees", {w.fees.to_string()}});
  return out;
}

}  // namespace trevla
