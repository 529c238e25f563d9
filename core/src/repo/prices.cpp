/*
 * Answers price and rate questions from rows already stored: a price point first, then a fiat
 * rate, then a stablecoin's peg. price_at draws on latest_point and latest_fiat_rate, and
 * pair_price divides two price_at answers taken in USD. A failed point or rate statement counts as
 * no answer, while an unreadable number or a missing asset or pair row raises an error. Functions
 * taking a Guard rely on the caller's lock; pair_price locks for itself.
 */
#include "repo/prices.h"

#include <algorithm>

#include "db/assets.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

// The latest stored rate text of one direction; a failing statement is no row.
std::optional<std::string> latest_rate_text(const Db::Guard& guard, int64_t base, int64_t quote) {
  // The try covers the statement alone. The text is parsed by latest_fiat_rate outside it, so an
  // unreadable rate still throws instead of passing for a missing one.
  try {
    auto st = sql::Stmt::cached(guard,
                                "SELECT rate FROM fiat_rates WHERE base_asset_id = ?1 AND quote_asset_id = ?2 "
                                "ORDER BY rate_date DESC LIMIT 1");
    st.bind_all(base, quote);
    if (st.step()) return st.text(0);
  } catch (const ApiError&) {
  }
  return std::nullopt;
}

struct StoredPoint {
  std::string price;
  int64_t ts = 0;
  std::string source;
  std::optional<std::string> quoted_in;
};

std::optional<StoredPoint> latest_point(const Db::Guard& guard, int64_t asset, int64_t quote, int64_t moment) {
  try {
    // The lookup index orders by ts; the id settles points of one moment deterministically.
    auto st = sql::Stmt::cached(guard,
                                "SELECT price, ts, source, quoted_in FROM price_points "
                                "WHERE asset_id = ?1 AND quote_asset_id = ?2 AND ts <= ?3 "
                                "ORDER BY ts DESC, id DESC LIMIT 1");
    // The moment is inclusive: with points at 100 and 200, asking at 200 gives the second and
    // asking at 199 the first.
    st.bind_all(asset, quote, moment);
    if (st.step()) return StoredPoint{st.text(0), st.int64(1), st.text(2), st.opt_text(3)};
  } catch (const ApiError&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<Decimal> latest_fiat_rate(const Db::Guard& guard, int64_t base, int64_t quote) {
  if (base == quote) return Decimal::from_int(1);
  if (auto text = latest_rate_text(guard, base, quote)) return parse_decimal(*text);
  // Reached only when no direct rate exists, however old a direct one may be. A stored reverse
  // rate of 0.8 gives 1 / 0.8 = 1.25.
  if (auto text = latest_rate_text(guard, quote, base)) return Decimal::from_int(1).checked_div(parse_decimal(*text));
  return std::nullopt;
}

std::optional<std::string> latest_rate_date(const Db::Guard& guard, int64_t a, int64_t b) {
  try {
    auto st = sql::Stmt::cached(guard,
                                "SELECT MAX(rate_date) FROM fiat_rates "
                                "WHERE (base_asset_id = ?1 AND quote_asset_id = ?2) "
                                "   OR (base_asset_id = ?2 AND quote_asset_id = ?1)");
    st.bind_all(a, b);
    // MAX without GROUP BY yields one row even when nothing matches, with a null in it, so the
    // null has to be read as none.
    if (st.step()) return st.opt_text(0);
  } catch (const ApiError&) {
  }
  return std::nullopt;
}

std::optional<PriceAt> price_at(const Db::Guard& guard, int64_t asset, int64_t quote, int64_t moment) {
  if (asset == quote) return PriceAt{Decimal::from_int(1), moment, "identity", std::nullopt, false};

  if (auto point = latest_point(guard, asset, quote, moment)) {
    return PriceAt{parse_decimal(point->price), point->ts, std::move(point->source), std::move(point->quoted_in),
                   false};
  }

  auto st = sql::Stmt::cached(guard, "SELECT kind, is_stablecoin, pegged_to_id FROM assets WHERE id = ?1");
  st.bind(1, asset).one();
  const AssetKind kind = parse_asset_kind(st.text(0));
  const bool stablecoin = st.int64(1) != 0;
  const std::optional<int64_t> peg = st.opt_int64(2);

  // A fiat asset ends here with or without a rate; it does not go on to the peg.
  if (kind == AssetKind::Fiat) {
    if (auto rate = latest_fiat_rate(guard, asset, quote)) {
      return PriceAt{*rate, std::nullopt, "exchangerate", std::nullopt, false};
    }
    return std::nullopt;
  }
  if (stablecoin && peg) {
    if (auto rate = latest_fiat_rate(guard, *peg, quote)) return PriceAt{*rate, std::nullopt, "peg", std::nullopt, true};
  }
  return std::nullopt;
}

std::optional<PairPrice> pair_price(Db& db, int64_t pair_id) {
  // usd_asset_id takes the lock itself and the lock is not re-entrant, so this call must stay
  // above db.lock().
  const int64_t usd = usd_asset_id(db);
  const int64_t now = now_millis();
  auto g = db.lock();
  sql::Stmt st(g.handle(), "SELECT base_asset_id, quote_asset_id FROM trading_pairs WHERE id = ?1");
  st.bind(1, pair_id).one();
  const int64_t base = st.int64(0);
  const int64_t quote = st.int64(1);

  // Both sides are priced at the same moment, so the USD cancels out: a base at 60000 and a quote
  // at 3000 give 20.
  const auto b = price_at(g, base, usd, now);
  const auto q = price_at(g, quote, usd, now);
  if (!b || !q) return std::nullopt;
  // A quotient that does not fit (a tiny quote price) is no price rather than an error.
  const auto price = b->price.checked_div(q->price);
  if (!price) return std::nullopt;
  // The quotient is as old as its older side: moments 100 and 250 give 100. A side priced by a
  // rate or peg has no moment, so the other side's is used alone.
  std::optional<int64_t> ts;
  if (b->ts && q->ts) {
    ts = std::min(*b->ts, *q->ts);
  } else {
    ts = b->ts ? b->ts : q->ts;
  }
  return PairPrice{*price, ts};
}

}  // namespace trevla
