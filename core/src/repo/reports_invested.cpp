// The invested summary. Every value passes through USD: a coin is priced against a fiat currency
// or a stablecoin near its moment, that quote turned into USD with the rate of the day, and USD
// into the summary's currency with that currency's rate of the same day.
#include "repo/reports_invested.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "db/assets.h"
#include "db/ledger.h"
#include "db/sql.h"
#include "db/transfers.h"
#include "helpers.h"
#include "repo/portfolio.h"

namespace trevla {

namespace {

constexpr int64_t kNearWindowMs = 86'400'000;

Decimal checked(std::optional<Decimal> v) {
  if (!v) throw ApiError::validation("decimal overflow while summing");
  return *v;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

struct Facts {
  std::string symbol;
  AssetKind kind = AssetKind::Crypto;
  bool is_stablecoin = false;
  std::optional<int64_t> pegged_to;
};

enum class How { day, today, price, rate };

struct Valued {
  std::optional<Decimal> value;
  How how = How::day;
};

const char* how_text(How how) {
  switch (how) {
    case How::day: return "day";
    case How::today: return "today";
    case How::price: return "price";
    case How::rate: return "rate";
  }
  return "rate";
}

std::optional<Decimal> inverse(const Decimal& r) {
  if (r.is_zero()) return std::nullopt;
  return Decimal::from_int(1).checked_div(r);
}

// The lookups of one summary, with what they found kept for the movements that ask again.
class Valuer {
 public:
  explicit Valuer(const Db::Guard& guard) : g_(guard) {}

  const Facts& facts(int64_t asset) {
    auto it = facts_.find(asset);
    if (it != facts_.end()) return it->second;
    auto st = sql::Stmt::cached(g_, "SELECT symbol, kind, is_stablecoin, pegged_to_id FROM assets WHERE id = ?1");
    st.bind(1, asset).one();
    Facts f{st.text(0), parse_asset_kind(st.text(1)), st.int64(2) != 0, st.opt_int64(3)};
    return facts_.emplace(asset, std::move(f)).first->second;
  }

  std::optional<Decimal> rate_of_day(int64_t a, int64_t b, const std::string& day) {
    if (a == b) return Decimal::from_int(1);
    auto key = std::make_tuple(a, b, day);
    auto it = day_rates_.find(key);
    if (it != day_rates_.end()) return it->second;
    auto r = day_rate(g_, a, b, day);
    day_rates_.emplace(std::move(key), r);
    return r;
  }

  std::optional<Decimal> latest_rate(int64_t a, int64_t b) {
    auto key = std::make_pair(a, b);
    auto it = latest_.find(key);
    if (it != latest_.end()) return it->second;
    auto r = latest_rate_any_day(g_, a, b);
    latest_.emplace(key, r);
    return r;
  }

  // One unit of the fiat `f` in `c`.
  Valued currency_unit_value(int64_t c, int64_t f, const std::string& day) {
    if (auto r = rate_of_day(c, f, day)) {
      auto v = inverse(*r);
      return v ? Valued{v, How::day} : Valued{std::nullopt, How::rate};
    }
    if (auto r = latest_rate(c, f)) {
      auto v = inverse(*r);
      return v ? Valued{v, How::today} : Valued{std::nullopt, How::rate};
    }
    return Valued{std::nullopt, How::rate};
  }

  // One unit of `asset` in `c` at `moment`; a coin's quote is valued once more, never deeper.
  // `day` is the UTC day of `moment`.
  Valued movement_value(int64_t c, int64_t asset, int64_t moment, const std::string& day, bool nested) {
    if (asset == c) return Valued{Decimal::from_int(1), How::day};
    const Facts& f = facts(asset);
    if (f.kind == AssetKind::Fiat) return currency_unit_value(c, asset, day);
    if (f.is_stablecoin && f.pegged_to) return currency_unit_value(c, *f.pegged_to, day);
    if (nested) return Valued{std::nullopt, How::price};
    if (!quotes_) quotes_ = price_quotes(g_);
    const auto near = price_near(g_, asset, moment, kNearWindowMs, c, *quotes_);
    if (!near) return Valued{std::nullopt, How::price};
    std::optional<Decimal> price;
    try {
      price = parse_decimal(near->price);
    } catch (const ApiError&) {
      return Valued{std::nullopt, How::price};
    }
    const Valued quote = movement_value(c, near->quote_asset_id, moment, day, true);
    if (quote.how != How::day && quote.how != How::today) return quote;
    return Valued{checked(price->checked_mul(*quote.value)), quote.how};
  }

 private:
  const Db::Guard& g_;
  std::optional<std::vector<int64_t>> quotes_;  // the fiat currencies and stablecoins a price may be quoted in
  std::unordered_map<int64_t, Facts> facts_;
  std::map<std::tuple<int64_t, int64_t, std::string>, std::optional<Decimal>> day_rates_;
  std::map<std::pair<int64_t, int64_t>, std::optional<Decimal>> latest_;
};

std::optional<Decimal> one_rate(sql::Stmt& st) {
  if (!st.step()) return std::nullopt;
  return parse_decimal(st.text(0));
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

std::optional<std::string> days_before(const std::string& day, int days) {
  unsigned y = 0, m = 0, d = 0;
  int used = 0;
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (day[i] < '0' || day[i] > '9') return std::nullopt;
  }
  if (std::sscanf(day.c_str(), "%4u-%2u-%2u%n", &y, &m, &d, &used) != 3 || used != 10) return std::nullopt;
  static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kMonthDays[m - 1]) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  int64_t yy = 0;
  unsigned mm = 0, dd = 0;
  civil_from_days(days_from_civil(y, m, d) - days, yy, mm, dd);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(yy), mm, dd);
  return std::string(buf);
}

std::vector<InvestedMovement> invested_movements(const Db::Guard& guard) {
  // The table is read in its own order and put in time order here: ordered by the time index, every
  // movement would be a lookup of its row, and ties on the time a sort of their own. The texts are
  // read as they come and parsed in time order, so a bad one is reported as an ordered read would.
  struct Raw {
    int64_t id = 0, occurred_at = 0, asset_id = 0;
    std::string kind, amount;
    std::optional<std::string> cost_basis_price;
    std::optional<int64_t> cost_basis_asset_id, venue_id;
  };
  std::vector<Raw> raw;
  {
    sql::Stmt st(guard.handle(),
                 "SELECT id, kind, occurred_at, asset_id, amount, cost_basis_price, cost_basis_asset_id, "
                 "COALESCE(to_exchange_id, from_exchange_id) FROM transfers "
                 "WHERE kind IN ('OPENING', 'DEPOSIT', 'WITHDRAWAL')");
    while (st.step()) {
      Raw& r = raw.emplace_back();
      r.id = st.int64(0);
      r.kind = st.text(1);
      r.occurred_at = st.int64(2);
      r.asset_id = st.int64(3);
      r.amount = st.text(4);
      r.cost_basis_price = st.opt_text(5);
      r.cost_basis_asset_id = st.opt_int64(6);
      r.venue_id = st.opt_int64(7);
    }
  }
  const auto earlier = [](const Raw& a, const Raw& b) {
    return a.occurred_at != b.occurred_at ? a.occurred_at < b.occurred_at : a.id < b.id;
  };
  if (!std::is_sorted(raw.begin(), raw.end(), earlier)) std::sort(raw.begin(), raw.end(), earlier);
  std::unordered_map<int64_t, std::string> venues;
  if (!raw.empty()) {
    sql::Stmt st(guard.handle(), "SELECT id, name FROM exchanges");
    while (st.step()) venues.emplace(st.int64(0), st.text(1));
  }
  std::vector<InvestedMovement> out;
  out.reserve(raw.size());
  for (Raw& r : raw) {
    InvestedMovement& m = out.emplace_back();
    m.id = r.id;
    m.kind = parse_transfer_kind(r.kind);
    m.occurred_at = r.occurred_at;
    m.asset_id = r.asset_id;
    m.amount = parse_decimal(r.amount);
    if (r.cost_basis_price && r.cost_basis_asset_id) {
      m.cost_basis_price = parse_decimal(*r.cost_basis_price);
      m.cost_basis_asset_id = r.cost_basis_asset_id;
    }
    if (r.venue_id) {
      if (auto v = venues.find(*r.venue_id); v != venues.end()) m.venue = v->second;
    }
  }
  return out;
}

std::vector<int64_t> price_quotes(const Db::Guard& guard) {
  auto st = sql::Stmt::cached(guard, "SELECT id FROM assets WHERE kind = 'FIAT' OR is_stablecoin = 1 ORDER BY id");
  std::vector<int64_t> out;
  while (st.step()) out.push_back(st.int64(0));
  return out;
}

std::optional<NearPrice> price_near(const Db::Guard& guard, int64_t asset, int64_t moment, int64_t window,
                                    int64_t preferred_quote, const std::vector<int64_t>& quotes) {
  // One range on ts per quote, walked in the price index's own order (newest first, then by id):
  // the nearest point is the first of the least distance, as a sort on the distance that keeps
  // the first of equals would find it, without a sort per lookup. Only the point taken has its
  // price read. Then the nearest over the quotes, the preferred quote first among equals.
  auto st = sql::Stmt::cached(guard,
                              "SELECT ts, id FROM price_points INDEXED BY idx_price_lookup WHERE asset_id = ?1 "
                              "AND quote_asset_id = ?2 AND ts >= ?3 AND ts <= ?4 ORDER BY ts DESC");
  const int64_t low = saturating_add(moment, -window), high = saturating_add(moment, window);
  const auto distance_of = [moment](int64_t ts) {
    return ts >= moment ? static_cast<uint64_t>(ts) - static_cast<uint64_t>(moment)
                        : static_cast<uint64_t>(moment) - static_cast<uint64_t>(ts);
  };
  std::optional<int64_t> best_id;
  int64_t best_quote = 0;
  uint64_t best_distance = 0;
  for (int64_t quote : quotes) {
    st.reset().bind_all(asset, quote, low, high);
    std::optional<int64_t> id;
    uint64_t distance = 0;
    while (st.step()) {
      const uint64_t d = distance_of(st.int64(0));
      if (!id || d < distance) {
        id = st.int64(1);
        distance = d;
      } else if (st.int64(0) < moment) {
        break;  // newest first: every later row is further away
      }
    }
    if (!id) continue;
    if (!best_id || distance < best_distance || (distance == best_distance && quote == preferred_quote)) {
      best_id = id;
      best_quote = quote;
      best_distance = distance;
    }
  }
  if (!best_id) return std::nullopt;
  auto price = sql::Stmt::cached(guard, "SELECT price FROM price_points WHERE id = ?1");
  price.bind(1, *best_id).one();
  return NearPrice{price.text(0), best_quote};
}

std::optional<NearPrice> price_near(const Db::Guard& guard, int64_t asset, int64_t moment, int64_t window,
                                    int64_t preferred_quote) {
  return price_near(guard, asset, moment, window, preferred_quote, price_quotes(guard));
}

std::optional<Decimal> day_rate(const Db::Guard& guard, int64_t a, int64_t b, const std::string& day) {
  if (a == b) return Decimal::from_int(1);
  const std::string low = days_before(day, 7).value_or(day);
  {
    auto st = sql::Stmt::cached(guard,
                                "SELECT rate FROM fiat_rates WHERE base_asset_id = ?1 AND quote_asset_id = ?2 "
                                "AND rate_date <= ?3 AND rate_date >= ?4 ORDER BY rate_date DESC LIMIT 1");
    st.bind_all(a, b, day, low);
    if (auto r = one_rate(st)) return r;
    st.reset().bind_all(b, a, day, low);
    if (auto r = one_rate(st)) return inverse(*r);
  }
  return std::nullopt;
}

std::optional<Decimal> latest_rate_any_day(const Db::Guard& guard, int64_t a, int64_t b) {
  if (auto r = day_rate(guard, a, b, "9999-12-31")) return r;
  auto st = sql::Stmt::cached(
      guard, "SELECT rate FROM fiat_rates WHERE base_asset_id = ?1 AND quote_asset_id = ?2 ORDER BY rate_date DESC LIMIT 1");
  st.bind_all(a, b);
  if (auto r = one_rate(st)) return r;
  st.reset().bind_all(b, a);
  if (auto r = one_rate(st)) return inverse(*r);
  return std::nullopt;
}

namespace {

// Every movement is valued and summed; only the first `keep_rows` rows are kept. `first_at` gets the
// oldest movement's moment.
InvestedSummary summarise(Db& db, std::optional<int64_t> currency, size_t keep_rows,
                          std::optional<int64_t>* first_at = nullptr) {
  const PortfolioValuation valuation = compute_valuation(db, currency);
  const int64_t usd = usd_asset_id(db);
  InvestedSummary s;
  s.fiat_asset_id = valuation.fiat_asset_id;
  s.fiat_symbol = valuation.fiat_symbol;
  const int64_t fiat = valuation.fiat_asset_id;

  auto g = db.lock();
  const sql::ReadTransaction snapshot(g);
  const std::vector<InvestedMovement> moves = invested_movements(g);
  Valuer valuer(g);
  s.movements = static_cast<int64_t>(moves.size());
  if (first_at && !moves.empty()) *first_at = moves.front().occurred_at;
  s.rows.reserve(std::min(keep_rows, moves.size()));
  auto keep = [&](MoveRow&& row) {
    if (s.rows.size() < keep_rows) s.rows.push_back(std::move(row));
  };
  for (const InvestedMovement& m : moves) {
    // The totals keep no rows: a row is filled only when it is kept.
    const bool kept = s.rows.size() < keep_rows;
    const std::string& symbol = valuer.facts(m.asset_id).symbol;
    MoveRow row;
    if (kept) {
      row.transfer_id = m.id;
      row.kind = m.kind;
      row.asset_id = m.asset_id;
      row.symbol = symbol;
      row.occurred_at = m.occurred_at;
      row.amount = m.amount;
      row.venue = m.venue;
    }

    // A cost basis quoted in the moved coin itself says nothing about money put in.
    const bool typed = m.cost_basis_asset_id && *m.cost_basis_asset_id != m.asset_id;
    // A movement whose value does not fit is named: the reader can mend that one row.
    const auto counted = [&](std::optional<Decimal> v) {
      if (!v) throw uncountable_movement(symbol, m.occurred_at);
      return *v;
    };
    const Decimal q = typed ? counted(m.amount.checked_mul(*m.cost_basis_price)) : m.amount;
    const std::string day = day_key(m.occurred_at);
    const Valued unit =
        valuer.movement_value(usd, typed ? *m.cost_basis_asset_id : m.asset_id, m.occurred_at, day, false);

    auto not_valued = [&](How how) {
      row.source = how_text(how);
      s.missing.push_back(MissingMove{m.id, m.kind, m.asset_id, symbol, m.occurred_at, row.source});
      keep(std::move(row));
    };
    if (unit.how == How::price || unit.how == How::rate) {
      not_valued(unit.how);
      continue;
    }
    const Decimal usd_value = counted(q.checked_mul(*unit.value));
    bool at_today = unit.how == How::today;
    std::optional<Decimal> rate = valuer.rate_of_day(usd, fiat, day);
    if (!rate) {
      rate = valuer.latest_rate(usd, fiat);
      at_today = true;
    }
    if (!rate) {
      not_valued(How::rate);
      continue;
    }
    const Decimal value = counted(usd_value.checked_mul(*rate));
    if (kept) {
      row.value = value.round_half_even(2);
      if (!m.amount.is_zero()) {
        if (auto u = value.checked_div(m.amount)) row.unit_value = u->round_half_even(8);
      }
      row.source = typed ? "typed" : (at_today ? "today" : "day");
    }
    switch (m.kind) {
      case TransferKind::Opening: add_to_total(s.opening, value); break;
      case TransferKind::Withdrawal: add_to_total(s.withdrawn, value); break;
      default: add_to_total(s.deposited, value); break;
    }
    if (at_today) s.at_today_rate += 1;
    keep(std::move(row));
  }

  Decimal base = s.opening;
  add_to_total(base, s.deposited);
  base = subtract_totals(base, s.withdrawn);
  const Decimal value_now = parse_decimal(valuation.total.to_string());
  s.value_complete = valuation.unpriced.empty();
  if (s.value_complete && s.missing.size() < moves.size()) {
    const Decimal difference = subtract_totals(value_now, base).round_half_even(2);
    s.difference = difference;
    if (base.signum() > 0) {
      if (auto hundredfold = difference.checked_mul(Decimal::from_int(100))) {
        if (auto p = hundredfold->checked_div(base)) s.percent = p->round_half_even(2);
      }
    }
  }
  s.opening = s.opening.round_half_even(2);
  s.deposited = s.deposited.round_half_even(2);
  s.withdrawn = s.withdrawn.round_half_even(2);
  s.base = base.round_half_even(2);
  s.value_now = value_now.round_half_even(2);
  return s;
}

}  // namespace

InvestedSummary compute_invested_summary(Db& db, std::optional<int64_t> currency,
                                         std::optional<int64_t> rows_limit) {
  if (rows_limit && *rows_limit < 0) throw ApiError::validation("limit must not be negative");
  return summarise(db, currency, rows_limit ? static_cast<size_t>(*rows_limit) : SIZE_MAX);
}

InvestedTotals compute_invested_totals(Db& db, std::optional<int64_t> currency) {
  InvestedTotals t;
  InvestedSummary s = summarise(db, currency, 0, &t.first_at);
  static_cast<InvestedFigures&>(t) = std::move(static_cast<InvestedFigures&>(s));
  t.missing = static_cast<int64_t>(s.missing.size());
  std::set<std::string> seen;
  for (const MissingMove& m : s.missing) {
    if (seen.insert(m.symbol).second) t.missing_symbols.push_back(m.symbol);
  }
  t.at_today_rate = s.at_today_rate;
  return t;
}

}  // namespace trevla
