// The walk reads the asset's rows once, in time order, one moment per distinct time, and keeps
// only the moment being built: records, top and rises are taken as each moment ends. The fee
// total the insights need is summed exactly in the same pass.
#include "repo/reports_walk.h"

#include <sqlite3.h>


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

// Takes the moments in time order and keeps the records, the top and the rises as they come, so
// no moment is kept once the next one has started.
class MomentStream {
 public:
  explicit MomentStream(AssetPeaks& peaks) : p_(peaks) {}

  void add(const Moment& m) {
    bool is_record = false;
    if (m.held > record_) {
      record_ = m.held;
      p_.records.push_back(PeakPoint{m.held, m.at});
      p_.top.reset();  // the top is looked for after the last record only
      is_record = true;
    } else if (!p_.records.empty() && (!p_.top || m.held >= p_.top->quantity)) {
      p_.top = PeakPoint{m.held, m.at};
    }
    // The points of the rises start with nothing held at the first moment's time.
    if (first_) {
      prev_held_ = Decimal();
      prev_at_ = m.at;
      first_ = false;
    }
    if (m.held > prev_held_) {
      if (!in_run_) {
        run_ = Rise{};
        run_.from_quantity = prev_held_;
        run_.started_at = prev_at_;
        in_run_ = true;
      }
      // Most moments have inflows of one category or none: zero sums are not added.
      if (!m.traded.is_zero()) add_to_total(run_.traded, m.traded);
      if (!m.received.is_zero()) add_to_total(run_.received, m.received);
      if (!m.other.is_zero()) add_to_total(run_.other, m.other);
      run_.to_quantity = m.held;
      run_.ended_at = m.at;
      run_.set_record = is_record;
    } else if (in_run_) {
      close_run();
    }
    prev_held_ = m.held;
    prev_at_ = m.at;
  }

  void finish() {
    if (in_run_) close_run();
  }

 private:
  void close_run() {
    run_.gained = subtract_totals(run_.to_quantity, run_.from_quantity);
    Decimal inflows = run_.traded;
    add_to_total(inflows, run_.received);
    add_to_total(inflows, run_.other);
    run_.organic_percent = percent_of(run_.traded, inflows);
    p_.rises.push_back(std::move(run_));
    in_run_ = false;
  }

  AssetPeaks& p_;
  Decimal record_;
  bool first_ = true;
  Decimal prev_held_;
  int64_t prev_at_ = 0;
  bool in_run_ = false;
  Rise run_;
};

Walked walk(Db& db, int64_t asset_id) {
  Walked out;
  AssetPeaks& p = out.peaks;
  p.asset_id = asset_id;
  MomentStream stream(p);
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT occurred_at, delta, entry_type FROM ledger_entries WHERE asset_id = ?1 ORDER BY occurred_at, id");
    st.bind(1, asset_id);
    sqlite3_stmt* raw = st.raw();
    Decimal running;
    Moment m;
    bool open = false;
    while (st.step()) {
      const int64_t at = sqlite3_column_int64(raw, 0);
      const Decimal delta = parse_decimal(column_view(raw, 1));
      const EntryType kind = parse_entry_type(column_view(raw, 2));
      add_to_total(running, delta);
      if (!open || m.at != at) {
        if (open) stream.add(m);
        m = Moment{at, Decimal(), {}, {}, {}};
        open = true;
      }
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
    if (open) {
      stream.add(m);
      p.current_quantity = m.held;
    }
    stream.finish();
    sql::Stmt sym(g.handle(), "SELECT symbol FROM assets WHERE id = ?1");
    sym.bind(1, asset_id);
    p.symbol = sym.one().text(0);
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
