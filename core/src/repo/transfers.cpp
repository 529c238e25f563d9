#include "repo/transfers.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "api_error.h"
#include "db/ledger.h"
#include "db/side.h"
#include "db/sql.h"

namespace trevla {

namespace {

// The columns read_transfer_row reads, and the joins that name the coin, the venues and the fee's
// and the cost basis's assets (a name is null exactly when its id is).
constexpr std::string_view kTransferColumns =
    "SELECT t.id, t.uuid, t.kind, t.occurred_at, t.asset_id, a.symbol, t.amount, t.from_exchange_id, ef.name, "
    "t.to_exchange_id, et.name, t.fee_amount, t.fee_asset_id, af.symbol, t.cost_basis_price, "
    "t.cost_basis_asset_id, ac.symbol, t.note, t.recorded_by, t.cost_basis_by ";
constexpr std::string_view kTransferNames =
    "JOIN assets a ON a.id = t.asset_id "
    "LEFT JOIN exchanges ef ON ef.id = t.from_exchange_id "
    "LEFT JOIN exchanges et ON et.id = t.to_exchange_id "
    "LEFT JOIN assets af ON af.id = t.fee_asset_id "
    "LEFT JOIN assets ac ON ac.id = t.cost_basis_asset_id ";

// A page of the listing: the page's ids are found first and only those rows are read and named,
// so skipping to a late page steps over index entries, not over movements with their five joined
// names. Only the filters given are written into the statement (fixed texts; the values are
// bound): a filter left as "?1 IS NULL OR ..." would make the engine read every row it steps
// over, where the time index alone answers a listing by time.
std::string transfer_page_query(const TransferQuery& q) {
  std::string where;
  const auto add = [&](std::string_view condition) {
    where += where.empty() ? "WHERE " : " AND ";
    where += condition;
  };
  if (q.asset_id) add("s.asset_id = ?1");
  if (q.kind) add("s.kind = ?2");
  if (q.from) add("s.occurred_at >= ?3");
  if (q.to) add("s.occurred_at <= ?4");
  std::string sql(kTransferColumns);
  sql += "FROM (SELECT s.id FROM transfers s ";
  sql += where;
  sql += " ORDER BY s.occurred_at DESC, s.id DESC LIMIT ?5 OFFSET ?6) page CROSS JOIN transfers t ON t.id = page.id ";
  sql += kTransferNames;
  sql += "ORDER BY t.occurred_at DESC, t.id DESC";
  return sql;
}

constexpr int64_t kMillisPerDay = 86'400'000;
constexpr int64_t kSimilarCap = 200;

std::vector<Transfer> read_all(sql::Stmt& st) {
  std::vector<Transfer> out;
  while (st.step()) out.push_back(read_transfer_row(st));
  return out;
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

std::optional<RecordedBy> mark_of(const sql::Stmt& row, int col) {
  const auto text = row.opt_text(col);
  return parse_recorded_by(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

}  // namespace

Transfer read_transfer_row(const sql::Stmt& row) {
  Transfer t;
  t.id = row.int64(0);
  t.uuid = row.text(1);
  t.kind = parse_transfer_kind(row.text(2));
  t.occurred_at = row.int64(3);
  t.asset_id = row.int64(4);
  t.asset_symbol = row.text(5);
  t.amount = row.text(6);
  t.from_exchange_id = row.opt_int64(7);
  t.from_exchange_name = row.opt_text(8);
  t.to_exchange_id = row.opt_int64(9);
  t.to_exchange_name = row.opt_text(10);
  t.fee_amount = row.text(11);
  t.fee_asset_id = row.opt_int64(12);
  t.fee_symbol = row.opt_text(13);
  t.cost_basis_price = row.opt_text(14);
  t.cost_basis_asset_id = row.opt_int64(15);
  t.cost_basis_symbol = row.opt_text(16);
  t.note = row.opt_text(17);
  t.recorded_by = mark_of(row, 18);
  t.cost_basis_by = mark_of(row, 19);
  return t;
}

std::vector<Transfer> list_transfers(Db& db, const TransferQuery& q) {
  const int64_t limit = q.limit ? std::clamp<int64_t>(*q.limit, 1, 1000) : 200;
  const int64_t offset = q.offset && *q.offset > 0 ? *q.offset : 0;
  const auto kind = q.kind ? std::optional<std::string_view>(transfer_kind_stored(*q.kind)) : std::nullopt;
  auto g = db.lock();
  auto st = sql::Stmt::cached(g, transfer_page_query(q));
  st.bind_all(q.asset_id, kind, q.from, q.to, limit, offset);
  return read_all(st);
}

std::vector<Transfer> similar_transfers(Db& db, const NewTransfer& t, std::optional<int64_t> editing) {
  Decimal amount;
  try {
    amount = parse_decimal(t.amount);
  } catch (const ApiError&) {
    return {};
  }
  if (amount.is_zero()) return {};
  const Decimal a = amount.abs();
  const auto spread = a.checked_mul(parse_decimal("0.05"));
  if (!spread) return {};
  const auto low = a.checked_sub(*spread);
  const auto high = a.checked_add(*spread);
  if (!low || !high) return {};

  std::vector<Transfer> rows;
  {
    auto g = db.lock();
    auto st = sql::Stmt::cached(g, std::string(kTransferColumns) + "FROM transfers t " + std::string(kTransferNames) +
                                       "WHERE t.asset_id = ?1 AND t.kind = ?2 AND t.occurred_at BETWEEN ?3 AND ?4 "
                                       "AND (?5 IS NULL OR t.id <> ?5) "
                                       "ORDER BY t.occurred_at DESC, t.id DESC LIMIT ?6");
    st.bind_all(t.asset_id, transfer_kind_stored(t.kind), saturating_add(t.occurred_at, -kMillisPerDay),
                saturating_add(t.occurred_at, kMillisPerDay), editing, kSimilarCap);
    rows = read_all(st);
  }
  std::vector<Transfer> out;
  for (auto& row : rows) {
    const Decimal stored = parse_decimal(row.amount).abs();
    if (stored >= *low && stored <= *high) out.push_back(std::move(row));
  }
  return out;
}

namespace {

// One step of the replay. Trades come before priced arrivals at one moment.
struct ReplayEvent {
  enum class Kind { purchase, sale, priced_arrival };
  int64_t moment = 0;
  int64_t id = 0;
  Kind kind = Kind::purchase;
  Decimal quantity;
  Decimal gross;
};

struct UncoveredSale {
  Decimal quantity;
  Decimal unit_proceeds;
  int64_t moment = 0;
};

struct Candidate {
  UncoveredArrival row;
  Decimal capacity;
};

int64_t event_class(ReplayEvent::Kind k) { return k == ReplayEvent::Kind::priced_arrival ? 1 : 0; }

// An unpriced arrival as stored: its texts are read only when some sale found no cover, as a list
// that answers nothing reads nothing further.
struct RawCandidate {
  int64_t id = 0;
  std::string kind;
  int64_t occurred_at = 0;
  std::optional<std::string> venue;
  std::string amount;
  std::optional<std::string> recorded_by;
};

// The coin's movements in one pass over the table: the arrivals priced in the quote, which cover
// sales, and the unpriced arrivals, the candidates the uncovered sales are attributed to.
struct CoinArrivals {
  std::vector<ReplayEvent> priced;
  std::vector<RawCandidate> candidates;
};

CoinArrivals coin_arrivals(sqlite3* h, int64_t asset, int64_t quote) {
  sql::Stmt st(h,
               "SELECT t.id, t.kind, t.occurred_at, e.name, t.amount, t.recorded_by, t.cost_basis_price, "
               "t.cost_basis_asset_id FROM transfers t LEFT JOIN exchanges e ON e.id = t.to_exchange_id "
               "WHERE t.asset_id = ?1 AND ((t.cost_basis_asset_id = ?2 AND t.cost_basis_price IS NOT NULL) "
               "OR (t.kind IN ('DEPOSIT', 'AIRDROP', 'REWARD', 'OPENING') "
               "AND (t.cost_basis_price IS NULL OR t.cost_basis_asset_id IS NULL)))");
  st.bind_all(asset, quote);
  CoinArrivals out;
  while (st.step()) {
    if (!st.is_null(6) && !st.is_null(7)) {
      ReplayEvent e;
      e.kind = ReplayEvent::Kind::priced_arrival;
      e.quantity = parse_decimal(st.text(4));
      parse_decimal(st.text(6));  // a price that does not read fails the answer, as the row does
      e.moment = st.int64(2);
      e.id = st.int64(0);
      out.priced.push_back(std::move(e));
      continue;
    }
    out.candidates.push_back(
        RawCandidate{st.int64(0), st.text(1), st.int64(2), st.opt_text(3), st.text(4), st.opt_text(5)});
  }
  return out;
}

// The pair's trades as purchases and sales.
std::vector<ReplayEvent> trade_events(sqlite3* h, int64_t asset, int64_t quote) {
  std::vector<ReplayEvent> events;
  {
    sql::Stmt st(h,
                 "SELECT t.side, t.quantity, t.gross_amount, t.executed_at, t.id FROM spot_trades t "
                 "JOIN trading_pairs p ON p.id = t.pair_id WHERE p.base_asset_id = ?1 AND p.quote_asset_id = ?2");
    st.bind_all(asset, quote);
    while (st.step()) {
      ReplayEvent e;
      e.kind = parse_side(st.text(0)) == Side::buy ? ReplayEvent::Kind::purchase : ReplayEvent::Kind::sale;
      e.quantity = parse_decimal(st.text(1));
      e.gross = parse_decimal(st.text(2));
      e.moment = st.int64(3);
      e.id = st.int64(4);
      events.push_back(std::move(e));
    }
  }
  return events;
}

// The uncovered sales, in replay order, of the trades and priced arrivals together.
std::vector<UncoveredSale> replay_uncovered_sales(std::vector<ReplayEvent> events) {
  std::stable_sort(events.begin(), events.end(), [](const ReplayEvent& a, const ReplayEvent& b) {
    if (a.moment != b.moment) return a.moment < b.moment;
    if (event_class(a.kind) != event_class(b.kind)) return event_class(a.kind) < event_class(b.kind);
    return a.id < b.id;
  });

  std::vector<UncoveredSale> sales;
  Decimal covered;
  for (const auto& e : events) {
    if (e.kind != ReplayEvent::Kind::sale) {
      add_to_total(covered, e.quantity);
      continue;
    }
    const Decimal used = std::min(e.quantity, covered);
    const Decimal uncovered = subtract_totals(e.quantity, used);
    if (uncovered > Decimal() && e.quantity > Decimal()) {
      sales.push_back(UncoveredSale{uncovered, e.gross / e.quantity, e.moment});
    }
    covered = subtract_totals(covered, used);
    if (covered < Decimal()) covered = Decimal();
  }
  return sales;
}

// Oldest first (by moment, then id), each with its whole amount as capacity.
std::vector<Candidate> arrival_candidates(std::vector<RawCandidate> raw) {
  std::sort(raw.begin(), raw.end(), [](const RawCandidate& x, const RawCandidate& y) {
    return x.occurred_at != y.occurred_at ? x.occurred_at < y.occurred_at : x.id < y.id;
  });
  std::vector<Candidate> out;
  out.reserve(raw.size());
  for (auto& r : raw) {
    Candidate c;
    c.row.transfer_id = r.id;
    c.row.kind = parse_transfer_kind(r.kind);
    c.row.occurred_at = r.occurred_at;
    c.row.venue = std::move(r.venue);
    c.row.amount = parse_decimal(r.amount);
    c.row.recorded_by = parse_recorded_by(r.recorded_by ? std::optional<std::string_view>(*r.recorded_by)
                                                        : std::nullopt);
    c.capacity = *c.row.amount;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<UncoveredArrival> attribute(const std::vector<UncoveredSale>& sales, std::vector<Candidate>& candidates) {
  UncoveredArrival residue;
  // Candidates are spent oldest first, so the spent ones are always a run at the front: each
  // sale's walk starts after it.
  size_t first = 0;
  for (const auto& sale : sales) {
    Decimal remaining = sale.quantity;
    for (size_t i = first; i < candidates.size() && remaining > Decimal(); ++i) {
      Candidate& c = candidates[i];
      if (*c.row.occurred_at > sale.moment) break;  // by time: every later one arrived after the sale too
      if (c.capacity <= Decimal()) continue;
      const Decimal take = std::min(remaining, c.capacity);
      c.capacity = subtract_totals(c.capacity, take);
      add_to_total(c.row.attributed_quantity, take);
      add_to_total(c.row.attributed_proceeds, take * sale.unit_proceeds);
      remaining = subtract_totals(remaining, take);
    }
    while (first < candidates.size() && candidates[first].capacity <= Decimal()) ++first;
    if (remaining > Decimal()) {
      add_to_total(residue.attributed_quantity, remaining);
      add_to_total(residue.attributed_proceeds, remaining * sale.unit_proceeds);
    }
  }
  std::vector<UncoveredArrival> out;
  for (auto& c : candidates) {
    if (c.row.attributed_quantity > Decimal()) out.push_back(std::move(c.row));
  }
  if (residue.attributed_quantity > Decimal()) out.push_back(std::move(residue));
  return out;
}

}  // namespace

std::vector<UncoveredArrival> uncovered_arrivals(Db& db, int64_t asset, int64_t quote) {
  auto g = db.lock();
  try {
    std::vector<ReplayEvent> events = trade_events(g.handle(), asset, quote);
    CoinArrivals arrivals = coin_arrivals(g.handle(), asset, quote);
    events.insert(events.end(), std::make_move_iterator(arrivals.priced.begin()),
                  std::make_move_iterator(arrivals.priced.end()));
    const auto sales = replay_uncovered_sales(std::move(events));
    if (sales.empty()) return {};
    auto candidates = arrival_candidates(std::move(arrivals.candidates));
    return attribute(sales, candidates);
  } catch (const DecimalOverflow&) {
    throw ApiError::validation("the uncovered sales of this pair are too large to work out");
  }
}

}  // namespace trevla
