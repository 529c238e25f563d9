/*
 * Decodes the futures arguments and writes futures records back as JSON. A reader hands its field
 * list to a RecordReader and copies the fields out in list order, leaving amounts as text for
 * later parsing. The writers for stored records append through Members, which does not look for an
 * earlier key, so a name added twice would appear twice in the output. Valuations and risk plans
 * are small objects built by key assignment.
 */
#include "records/futures.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

// The order of these names is part of the input format: an array argument is matched by position,
// so element 2 is the direction. Moving a name here changes what existing array arguments mean,
// while object arguments are unaffected.
constexpr std::array<std::string_view, 9> kNewPositionFields{
    "pair_id", "exchange_id", "direction", "margin_mode", "leverage", "settle_asset_id", "opened_at",
    "liquidation_price", "note"};
constexpr std::array<std::string_view, 9> kNewFillFields{"position_id", "kind",         "executed_at",
                                                         "quantity",    "price",        "fee_amount",
                                                         "fee_asset_id", "external_id", "note"};
constexpr std::array<std::string_view, 6> kNewCashflowFields{"position_id", "kind",     "occurred_at",
                                                             "amount",      "asset_id", "note"};
constexpr std::array<std::string_view, 6> kRiskDraftFields{"risk", "entry", "stop", "long", "leverage", "fee_rate"};

}  // namespace

NewFuturesPosition read_new_futures_position(const nlohmann::json& value) {
  RecordReader r(value, "NewFuturesPosition", kNewPositionFields);
  NewFuturesPosition p;
  p.pair_id = r.i64("pair_id");
  p.exchange_id = r.opt_i64("exchange_id");
  // The table lookup happens during decoding, so an unknown direction is refused before the later
  // fields are read.
  p.direction = r.variant("direction", "Direction", kDirections);
  p.margin_mode = r.opt_text("margin_mode");
  p.leverage = r.opt_decimal_text("leverage");
  p.settle_asset_id = r.i64("settle_asset_id");
  p.opened_at = r.i64("opened_at");
  p.liquidation_price = r.opt_decimal_text("liquidation_price");
  p.note = r.opt_text("note");
  return p;
}

NewFuturesFill read_new_futures_fill(const nlohmann::json& value) {
  RecordReader r(value, "NewFuturesFill", kNewFillFields);
  NewFuturesFill f;
  f.position_id = r.i64("position_id");
  f.kind = r.variant("kind", "FillKind", kFillKinds);
  f.executed_at = r.i64("executed_at");
  // Quantity and price must be JSON strings; a bare number such as 1.5 is refused as an invalid
  // type, so amounts never pass through a double here.
  f.quantity = r.decimal_text("quantity");
  f.price = r.decimal_text("price");
  f.fee_amount = r.opt_decimal_text("fee_amount");
  f.fee_asset_id = r.opt_i64("fee_asset_id");
  f.external_id = r.opt_text("external_id");
  f.note = r.opt_text("note");
  return f;
}

NewFuturesCashflow read_new_futures_cashflow(const nlohmann::json& value) {
  RecordReader r(value, "NewFuturesCashflow", kNewCashflowFields);
  NewFuturesCashflow c;
  c.position_id = r.i64("position_id");
  c.kind = r.variant("kind", "CashflowKind", kCashflowKinds);
  c.occurred_at = r.i64("occurred_at");
  c.amount = r.decimal_text("amount");
  c.asset_id = r.i64("asset_id");
  c.note = r.opt_text("note");
  return c;
}

RiskDraft read_risk_draft(const nlohmann::json& value) {
  RecordReader r(value, "RiskDraft", kRiskDraftFields);
  RiskDraft d;
  d.risk = r.decimal_text("risk");
  d.entry = r.decimal_text("entry");
  d.stop = r.decimal_text("stop");
  // The JSON key is `long`, which is a keyword in C++, so the struct member carries another name.
  // The key is mandatory: leaving it out is an error and does not mean short.
  d.is_long = r.boolean("long");
  d.leverage = r.opt_decimal_text("leverage");
  d.fee_rate = r.opt_decimal_text("fee_rate");
  return d;
}

namespace {

// One body serves both overloads below. For a const record P is an lvalue reference and members
// are copied; for an expiring one, a member passed straight to add through std::forward can be
// moved into the JSON. Forwarding gives up just the member named on that line, so the rest of `p`
// stays readable as long as no member is used again after it was forwarded.
template <typename P>
ojson position_json(P&& p) {
  // The count sizes the reservation and should follow the number of add calls; a wrong one costs a
  // reallocation or some spare room but does not change the output.
  Members m(26);
  m.add("id", p.id);
  m.add("uuid", std::forward<P>(p).uuid);
  m.add("pair_id", p.pair_id);
  m.add("base_symbol", std::forward<P>(p).base_symbol);
  m.add("quote_symbol", std::forward<P>(p).quote_symbol);
  m.add("exchange_id", or_null(p.exchange_id));
  m.add("exchange_name", or_null(std::forward<P>(p).exchange_name));
  // An enumerator absent from the table makes variant_to_name throw std::logic_error, so a new
  // direction or status needs its entry in the header before it can be written.
  m.add("direction", variant_to_name(kDirections, p.direction));
  m.add("margin_mode", std::forward<P>(p).margin_mode);
  m.add("leverage", std::forward<P>(p).leverage);
  m.add("settle_asset_id", p.settle_asset_id);
  m.add("settle_symbol", std::forward<P>(p).settle_symbol);
  m.add("status", variant_to_name(kPositionStatuses, p.status));
  m.add("opened_at", p.opened_at);
  m.add("closed_at", or_null(p.closed_at));
  m.add("liquidation_price", or_null(std::forward<P>(p).liquidation_price));
  // The quantities are held as numbers and turned into decimal text, so the page receives the
  // digits exactly and not as a rounded JSON float.
  m.add("qty_opened", p.qty_opened.to_string());
  m.add("qty_closed", p.qty_closed.to_string());
  m.add("qty_open_now", p.qty_open_now.to_string());
  m.add("avg_entry_price", std::forward<P>(p).avg_entry_price);
  m.add("avg_exit_price", std::forward<P>(p).avg_exit_price);
  m.add("realized_pnl", std::forward<P>(p).realized_pnl);
  m.add("fees_total", std::forward<P>(p).fees_total);
  m.add("funding_total", std::forward<P>(p).funding_total);
  m.add("note", or_null(std::forward<P>(p).note));
  m.add("fees_outside_settle", p.fees_outside_settle);
  return m.take();
}

}  // namespace

ojson to_json(const FuturesPosition& p) { return position_json(p); }

// Inside the body `p` is a named variable and therefore an lvalue; without std::move the template
// would pick the copying form. The caller's record must not be relied on afterwards.
ojson to_json(FuturesPosition&& p) { return position_json(std::move(p)); }

ojson to_json(const FuturesFill& f) {
  Members m(12);
  m.add("id", f.id);
  m.add("uuid", f.uuid);
  m.add("position_id", f.position_id);
  m.add("kind", variant_to_name(kFillKinds, f.kind));
  m.add("executed_at", f.executed_at);
  m.add("quantity", f.quantity);
  m.add("price", f.price);
  m.add("fee_amount", f.fee_amount);
  m.add("fee_asset_id", or_null(f.fee_asset_id));
  m.add("fee_symbol", or_null(f.fee_symbol));
  m.add("external_id", or_null(f.external_id));
  m.add("note", or_null(f.note));
  return m.take();
}

ojson to_json(const FuturesCashflow& c) {
  Members m(9);
  m.add("id", c.id);
  m.add("uuid", c.uuid);
  m.add("position_id", c.position_id);
  m.add("kind", variant_to_name(kCashflowKinds, c.kind));
  m.add("occurred_at", c.occurred_at);
  m.add("amount", c.amount);
  m.add("asset_id", c.asset_id);
  m.add("asset_symbol", c.asset_symbol);
  m.add("note", or_null(c.note));
  return m.take();
}

ojson to_json(const PositionValuation& v) {
  ojson j = ojson::object();
  j["position_id"] = v.position_id;
  j["mark_price"] = v.mark_price.to_string();
  j["unrealized_pnl"] = v.unrealized_pnl.to_string();
  j["settle_symbol"] = v.settle_symbol;
  return j;
}

// Margin and fees are optional in the plan and become null when unset; the other amounts are
// always written as decimal text.
ojson to_json(const RiskPlan& plan) {
  ojson j = ojson::object();
  j["quantity"] = plan.quantity.to_string();
  j["notional"] = plan.notional.to_string();
  j["margin"] = or_null(plan.margin);
  j["loss_at_stop"] = plan.loss_at_stop.to_string();
  j["fees"] = or_null(plan.fees);
  j["stop_distance"] = plan.stop_distance.to_string();
  j["liquidation_before_stop"] = plan.liquidation_before_stop;
  return j;
}

}  // namespace trevla
