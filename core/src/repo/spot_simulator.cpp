/*
 * Works out, without writing anything, what a drafted spot trade would do to balances, position
 * and average cost. Amounts are read first, the fee is put into quote terms where it can be, and
 * then balances and the pair's replayed trades give the state before the trade. Buys and sells
 * branch from there, and the closing ratios are built on both. Required sums throw when they
 * overflow, while optional figures pass through helpers that turn a missing operand into a missing
 * result, so one gap does not stop the rest.
 */
#include "repo/spot_simulator.h"

#include <algorithm>

#include "api_error.h"
#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"
#include "repo/holdings.h"

namespace trevla {

namespace {

const Decimal kZero;
const Decimal kOne = Decimal::from_int(1);
const Decimal kTen = Decimal::from_int(10);
const Decimal kHundred = Decimal::from_int(100);

// An optional amount that is absent, null or blank is not given.
std::optional<std::string_view> given(const std::optional<std::string>& text) {
  if (!text || trim_unicode(*text).empty()) return std::nullopt;
  // The view points into the caller's string, untrimmed, so it must not outlive that string.
  return std::string_view(*text);
}

// Arithmetic on figures that may have no result: a missing operand or a result beyond the
// decimal range (or a zero divisor) is none.
using Opt = std::optional<Decimal>;
Opt mul(const Opt& a, const Opt& b) { return a && b ? a->checked_mul(*b) : std::nullopt; }
Opt div(const Opt& a, const Opt& b) { return a && b ? a->checked_div(*b) : std::nullopt; }
Opt add(const Opt& a, const Opt& b) { return a && b ? a->checked_add(*b) : std::nullopt; }
Opt sub(const Opt& a, const Opt& b) { return a && b ? a->checked_sub(*b) : std::nullopt; }

// a + b and a - b for the amounts that are always sent: past the decimal range they fail.
Decimal plus(const Decimal& a, const Decimal& b) {
  Decimal out = a;
  add_to_total(out, b);
  return out;
}
Decimal minus(const Decimal& a, const Decimal& b) { return subtract_totals(a, b); }

Decimal sum_of(const std::vector<ExchangeBalance>& lines) {
  Decimal total;
  for (const auto& l : lines) add_to_total(total, l.quantity);
  return total;
}

}  // namespace

// Replays the pair's trades in time order at average cost: a buy adds its quantity and gross, a
// sell takes out cost in proportion. Buying 2 for 100 and 2 for 200 gives 4 at cost 300; selling 1
// then removes 75 and leaves 3 at 225.
PairPosition pair_position_rows(Db& db, int64_t base_asset_id, int64_t quote_asset_id) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT t.side, t.quantity, t.gross_amount FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
               "WHERE p.base_asset_id = ?1 AND p.quote_asset_id = ?2 ORDER BY t.executed_at, t.id");
  st.bind_all(base_asset_id, quote_asset_id);
  PairPosition pos;
  while (st.step()) {
    const Side side = parse_side(st.text(0));
    const Decimal qty = parse_decimal(st.text(1));
    if (side == Side::buy) {
      add_to_total(pos.quantity, qty);
      add_to_total(pos.cost, parse_decimal(st.text(2)));
      continue;
    }
    // A sale larger than the holding only empties it, so the position never goes below zero and
    // later buys start from nothing.
    const Decimal sold = std::min(qty, pos.quantity);
    Decimal removed;
    if (!pos.quantity.is_zero()) {
      const Decimal average = pos.cost.checked_div(pos.quantity).value_or(kZero);
      const auto r = average.checked_mul(sold);
      if (!r) throw ApiError::validation("decimal overflow while summing");
      removed = *r;
    }
    pos.quantity = minus(pos.quantity, sold);
    pos.cost = minus(pos.cost, removed);
    // A rounded average times the quantity sold can slightly exceed the remaining cost.
    if (pos.cost.is_negative()) pos.cost = kZero;
  }
  return pos;
}

Simulation simulate_spot_trade(Db& db, const Draft& d) {
  Simulation s;
  const Decimal Q = positive_decimal(d.quantity, "quantity");
  const Decimal P = positive_decimal(d.price, "price");
  // A gross that is given wins over quantity times price, and the two are not compared.
  if (auto g = given(d.gross_amount)) {
    s.gross = positive_decimal(*g, "gross");
  } else {
    auto product = Q.checked_mul(P);
    if (!product) throw ApiError::validation("decimal overflow on gross");
    s.gross = *product;
  }
  const Decimal& G = s.gross;
  const Decimal F = given(d.fee_amount) ? non_negative_decimal(*given(d.fee_amount), "fee") : kZero;

  int64_t base = 0, quote = 0;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT p.base_asset_id, b.symbol, p.quote_asset_id, q.symbol FROM trading_pairs p "
                 "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id WHERE p.id = ?1");
    st.bind(1, d.pair_id).one();
    base = st.int64(0);
    s.base_symbol = st.text(1);
    quote = st.int64(2);
    s.quote_symbol = st.text(3);
  }

  // The fee in the quote asset, when it converts. A fee in a third asset is never priced here:
  // the draft says what it was worth, or the figures leave it out and name the asset.
  const bool fee_in_base = d.fee_asset_id == base;
  bool converts = true;
  if (F.is_zero()) {
    // A zero fee converts whatever its asset is, so no fee value is needed.
    s.fee_in_quote = kZero;
  } else if (!d.fee_asset_id || *d.fee_asset_id == quote) {
    s.fee_in_quote = F;
  } else if (fee_in_base) {
    s.fee_in_quote = F.checked_mul(P);
    // An overflow here counts as not converted: the fee is then left out of net instead of failing
    // the simulation.
    converts = s.fee_in_quote.has_value();
  } else if (auto v = given(d.fee_value)) {
    s.fee_in_quote = non_negative_decimal(*v, "fee value");
  } else {
    converts = false;
    auto g = db.lock();
    s.fee_unconverted = sql::query_text(g.handle(), "SELECT symbol FROM assets WHERE id = ?1", *d.fee_asset_id);
  }
  const Opt Fq = s.fee_in_quote;

  const bool buy = d.side == Side::buy;
  int64_t spend = 0;
  if (buy) {
    s.net = converts ? plus(G, *Fq) : G;
    spend = quote;
    s.spend_symbol = s.quote_symbol;
    // A fee in the base asset comes out of the coins bought, so it adds to net but not to the
    // quote needed. Buying 10 at 5 with a fee of 0.1 base gives net 50.5, needed 50 and 9.9
    // received.
    s.needed = fee_in_base || !converts ? G : plus(G, *Fq);
  } else {
    s.net = converts ? minus(G, *Fq) : G;
    spend = base;
    s.spend_symbol = s.base_symbol;
    s.needed = fee_in_base ? plus(Q, F) : Q;
  }

  const std::vector<ExchangeBalance> spent_lines = available_at_locked(db, spend, d.executed_at, d.editing);
  for (const auto& l : spent_lines) s.venues.push_back(SimVenue{l.exchange_id, l.exchange_name, l.quantity});
  s.available_total = sum_of(spent_lines);
  if (d.exchange_id) {
    // Starts at zero, so a chosen venue with no balance line reports zero rather than no figure,
    // and the shortfall is measured against it.
    Decimal here;
    for (const auto& l : spent_lines) {
      if (l.exchange_id == d.exchange_id) add_to_total(here, l.quantity);
    }
    s.available_here = here;
  }
  const Decimal& on_hand = s.available_here ? *s.available_here : s.available_total;
  if (s.needed > on_hand) s.shortfall = minus(s.needed, on_hand);

  const PairPosition before = pair_position_rows(db, base, quote);
  const Decimal& P0 = before.quantity;
  const Decimal& C0 = before.cost;
  s.position_before = P0;
  if (!P0.is_zero()) s.avg_before = C0.checked_div(P0);

  const Opt T = given(d.target_price) ? Opt(positive_decimal(*given(d.target_price), "target")) : std::nullopt;
  const Opt S = given(d.stop_price) ? Opt(positive_decimal(*given(d.stop_price), "stop")) : std::nullopt;

  Decimal P1;
  Opt C1;
  if (!buy) {
    const Decimal sold = std::min(Q, P0);
    if (sold < Q) s.uncovered = minus(Q, sold);
    // With an average of 40, selling 2 at 50 for a fee of 1 realizes 10 x 2 - 1 = 19.
    if (converts && s.avg_before) s.realized = sub(mul(sub(P, s.avg_before), sold), Fq);
    P1 = minus(P0, sold);
    // No average means nothing was held, so nothing is sold from the position and its cost stays
    // as it was.
    C1 = s.avg_before ? sub(C0, mul(s.avg_before, sold)) : Opt(C0);
    if (C1 && C1->is_negative()) C1 = kZero;
  } else {
    const Decimal R = fee_in_base ? minus(Q, F) : Q;
    if (converts) {
      // The exit is assumed to pay the same fee rate as the entry, so k is the part of the
      // proceeds that is kept. Buying 10 for 100 with a fee of 1 gives r 0.01, k 0.99 and K 101,
      // and breaks even at 101 / 10 / 0.99, about 10.202.
      const Decimal r = Fq->checked_div(G).value_or(kZero);
      const Decimal k = minus(kOne, r);
      const Opt K = add(G, Fq);
      // When the fee reaches the gross, nothing would be kept on exit, so no price breaks even and
      // these figures stay empty.
      if (k.signum() > 0) {
        if (!R.is_zero()) s.break_even = div(div(K, R), k);
        if (T) s.target_profit = sub(mul(mul(T, R), k), K);
        if (S) s.stop_loss = sub(mul(mul(S, R), k), K);
      }
    }
    P1 = plus(P0, R);
    C1 = add(C0, s.net);
  }

  s.position_after = P1;
  if (!P1.is_zero()) s.avg_after = div(C1, P1);
  const Opt V = P1.is_zero() ? Opt(kZero) : P1.checked_mul(P);

  // Quote is summed over every venue, not just the chosen one; a buy has already read it as its
  // spending balance.
  const Decimal U = spend == quote ? s.available_total
                                   : sum_of(available_at_locked(db, quote, d.executed_at, d.editing));
  const Opt quote_after = buy ? sub(U, s.needed) : add(U, s.net);

  if (V && quote_after) {
    // A buy beyond the available quote would leave it negative; counting that as zero keeps the
    // share from passing 100. A position worth 300 beside 100 of quote gives 75.
    const Opt divisor = add(std::max(*quote_after, kZero), V);
    if (divisor && !divisor->is_zero()) s.share_after = div(mul(V, kHundred), divisor);
  }
  s.move_10 = div(V, kTen);
  if (T) s.target_move = div(mul(sub(T, P), kHundred), P);
  if (S) s.stop_move = div(mul(sub(S, P), kHundred), P);
  // Risk figures need a stop that really loses, which also keeps the divisor below positive. A
  // profit of 30 against a loss of 10 gives 3. Sales set neither result, so they get no ratio.
  const bool losing_stop = s.stop_loss && s.stop_loss->is_negative();
  if (s.target_profit && losing_stop) s.risk_reward = div(s.target_profit, -*s.stop_loss);
  // The base for risk is the holding before the trade, at the draft's price, plus the quote on
  // hand: losing 10 out of 1000 is 1 percent.
  const Opt H = add(P0.is_zero() ? Opt(kZero) : P0.checked_mul(P), std::max(U, kZero));
  if (losing_stop && H && !H->is_zero()) s.risk_share = div(mul(-*s.stop_loss, kHundred), H);
  return s;
}

}  // namespace trevla
