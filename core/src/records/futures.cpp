#include "records/futures.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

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
  d.is_long = r.boolean("long");
  d.leverage = r.opt_decimal_text("leverage");
  d.fee_rate = r.opt_decimal_text("fee_rate");
  return d;
}

ojson to_json(const FuturesPosition& p) {
  ojson j = ojson::object();
  j["id"] = p.id;
  j["uuid"] = p.uuid;
  j["pair_id"] = p.pair_id;
  j["base_symbol"] = p.base_symbol;
  j["quote_symbol"] = p.quote_symbol;
  j["exchange_id"] = or_null(p.exchange_id);
  j["exchange_name"] = or_null(p.exchange_name);
  j["direction"] = variant_to_name(kDirections, p.direction);
  j["margin_mode"] = p.margin_mode;
  j["leverage"] = p.leverage;
  j["settle_asset_id"] = p.settle_asset_id;
  j["settle_symbol"] = p.settle_symbol;
  j["status"] = variant_to_name(kPositionStatuses, p.status);
  j["opened_at"] = p.opened_at;
  j["closed_at"] = or_null(p.closed_at);
  j["liquidation_price"] = or_null(p.liquidation_price);
  j["qty_opened"] = p.qty_opened.to_string();
  j["qty_closed"] = p.qty_closed.to_string();
  j["qty_open_now"] = p.qty_open_now.to_string();
  j["avg_entry_price"] = p.avg_entry_price;
  j["avg_exit_price"] = p.avg_exit_price;
  j["realized_pnl"] = p.realized_pnl;
  j["fees_total"] = p.fees_total;
  j["funding_total"] = p.funding_total;
  j["note"] = or_null(p.note);
  j["fees_outside_settle"] = p.fees_outside_settle;
  return j;
}

ojson to_json(const FuturesFill& f) {
  ojson j = ojson::object();
  j["id"] = f.id;
  j["uuid"] = f.uuid;
  j["position_id"] = f.position_id;
  j["kind"] = variant_to_name(kFillKinds, f.kind);
  j["executed_at"] = f.executed_at;
  j["quantity"] = f.quantity;
  j["price"] = f.price;
  j["fee_amount"] = f.fee_amount;
  j["fee_asset_id"] = or_null(f.fee_asset_id);
  j["fee_symbol"] = or_null(f.fee_symbol);
  j["external_id"] = or_null(f.external_id);
  j["note"] = or_null(f.note);
  return j;
}

ojson to_json(const FuturesCashflow& c) {
  ojson j = ojson::object();
  j["id"] = c.id;
  j["uuid"] = c.uuid;
  j["position_id"] = c.position_id;
  j["kind"] = variant_to_name(kCashflowKinds, c.kind);
  j["occurred_at"] = c.occurred_at;
  j["amount"] = c.amount;
  j["asset_id"] = c.asset_id;
  j["asset_symbol"] = c.asset_symbol;
  j["note"] = or_null(c.note);
  return j;
}

ojson to_json(const PositionValuation& v) {
  ojson j = ojson::object();
  j["position_id"] = v.position_id;
  j["mark_price"] = v.mark_price.to_string();
  j["unrealized_pnl"] = v.unrealized_pnl.to_string();
  j["settle_symbol"] = v.settle_symbol;
  return j;
}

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
