#include "records/analysis.h"

#include "records/side.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const TradeLinkView& v) {
  ojson j = ojson::object();
  j["link_id"] = v.link_id;
  j["counterpart_id"] = v.counterpart_id;
  j["counterpart_side"] = side_sent(v.counterpart_side);
  j["counterpart_at"] = v.counterpart_at;
  j["counterpart_price"] = v.counterpart_price.to_string();
  j["matched_qty"] = v.matched_qty.to_string();
  j["counterpart_closes"] = v.counterpart_closes;
  j["gross_pnl"] = v.gross_pnl.to_string();
  j["fee_quote"] = v.fee_quote.to_string();
  j["net_pnl"] = v.net_pnl.to_string();
  j["fees_outside_quote"] = v.fees_outside_quote;
  return j;
}

ojson serialize_trade_coverage(const TradeCoverage& c) {
  ojson j = ojson::object();
  j["trade_id"] = c.trade_id;
  j["side"] = side_sent(c.side);
  j["quantity"] = c.quantity.to_string();
  j["matched_qty"] = c.matched_qty.to_string();
  j["remaining_qty"] = c.remaining_qty.to_string();
  j["percent"] = c.percent.to_string();
  j["gross_pnl"] = c.gross_pnl.to_string();
  j["fee_quote"] = c.fee_quote.to_string();
  j["net_pnl"] = c.net_pnl.to_string();
  j["fees_outside_quote"] = c.fees_outside_quote;
  j["links"] = to_json_list(c.links);
  return j;
}

ojson to_json(const TradeCoverage& c) { return serialize_trade_coverage(c); }

ojson to_json(const MatchedRealized& line) {
  ojson j = ojson::object();
  j["asset_id"] = line.asset_id;
  j["asset_symbol"] = line.asset_symbol;
  j["gross_pnl"] = line.gross_pnl.to_string();
  j["fee_quote"] = line.fee_quote.to_string();
  j["net_pnl"] = line.net_pnl.to_string();
  j["matches"] = line.matches;
  j["fees_outside_quote"] = line.fees_outside_quote;
  j["unmatched_trades"] = line.unmatched_trades;
  return j;
}

ojson to_json(const ProposedLink& p) {
  ojson j = ojson::object();
  j["buy_trade_id"] = p.buy_trade_id;
  j["sell_trade_id"] = p.sell_trade_id;
  j["matched_qty"] = p.matched_qty.to_string();
  j["buy_at"] = p.buy_at;
  j["sell_at"] = p.sell_at;
  j["buy_price"] = p.buy_price.to_string();
  j["sell_price"] = p.sell_price.to_string();
  j["base_symbol"] = p.base_symbol;
  j["quote_symbol"] = p.quote_symbol;
  j["gross_pnl"] = p.gross_pnl.to_string();
  return j;
}

ojson to_json(const AveragePrices& r) {
  ojson j = ojson::object();
  j["asset_id"] = r.asset_id;
  j["symbol"] = r.symbol;
  j["quote_asset_id"] = r.quote_asset_id;
  j["quote_symbol"] = r.quote_symbol;
  j["quantity_bought"] = r.quantity_bought.to_string();
  j["quantity_sold"] = r.quantity_sold.to_string();
  j["avg_buy_price"] = or_null(r.avg_buy_price);
  j["avg_sell_price"] = or_null(r.avg_sell_price);
  j["net_quantity"] = r.net_quantity.to_string();
  j["realized_pnl_quote"] = r.realized_pnl_quote.to_string();
  j["remaining_quantity"] = r.remaining_quantity.to_string();
  j["remaining_cost"] = r.remaining_cost.to_string();
  j["avg_remaining_price"] = or_null(r.avg_remaining_price);
  j["uncovered_quantity"] = r.uncovered_quantity.to_string();
  j["uncovered_proceeds_quote"] = r.uncovered_proceeds_quote.to_string();
  j["fees_quote"] = r.fees_quote.to_string();
  j["unpriced_fee_trades"] = r.unpriced_fee_trades;
  return j;
}

ojson to_json(const ConsolidatedPnl& line) {
  ojson j = ojson::object();
  j["asset_id"] = line.asset_id;
  j["asset_symbol"] = line.asset_symbol;
  j["spot_realized"] = line.spot_realized.to_string();
  j["futures_realized"] = line.futures_realized.to_string();
  j["futures_fees"] = line.futures_fees.to_string();
  j["futures_funding"] = line.futures_funding.to_string();
  j["spot_fees"] = line.spot_fees.to_string();
  j["spot_unpriced_fee_trades"] = line.spot_unpriced_fee_trades;
  j["total"] = line.total.to_string();
  return j;
}

ojson to_json(const UnboughtSale& s) {
  ojson j = ojson::object();
  j["trade_id"] = s.trade_id;
  j["executed_at"] = s.executed_at;
  j["price"] = s.price.to_string();
  j["remaining_quantity"] = s.remaining_quantity.to_string();
  return j;
}

ojson to_json(const UnrealizedPnl& r) {
  ojson j = ojson::object();
  j["asset_id"] = r.asset_id;
  j["symbol"] = r.symbol;
  j["quote_asset_id"] = r.quote_asset_id;
  j["quote_symbol"] = r.quote_symbol;
  j["quantity"] = r.quantity.to_string();
  j["avg_cost"] = r.avg_cost.to_string();
  j["cost_value"] = r.cost_value.to_string();
  j["current_price"] = or_null(r.current_price);
  j["market_value"] = or_null(r.market_value);
  j["pnl"] = or_null(r.pnl);
  j["pnl_percent"] = or_null(r.pnl_percent);
  j["priced_at"] = or_null(r.priced_at);
  return j;
}

namespace {
constexpr std::array<Variant<TargetReason>, 5> kTargetReasons{{{"nothingHeld", TargetReason::nothing_held},
                                                               {"alreadyThere", TargetReason::already_there},
                                                               {"priceTooHigh", TargetReason::price_too_high},
                                                               {"priceTooLow", TargetReason::price_too_low},
                                                               {"impossible", TargetReason::impossible}}};
}  // namespace

ojson to_json(const TargetAverage& t) {
  ojson j = ojson::object();
  j["held"] = t.held.to_string();
  j["cost"] = t.cost.to_string();
  j["current_average"] = or_null(t.current_average);
  j["target"] = t.target.to_string();
  j["at_price"] = t.at_price.to_string();
  j["quantity"] = or_null(t.quantity);
  j["outlay"] = or_null(t.outlay);
  j["reason"] = t.reason ? ojson(variant_to_name(kTargetReasons, *t.reason)) : ojson(nullptr);
  return j;
}

ojson to_json(const SelectionSummary& s) {
  ojson j = ojson::object();
  j["base_symbol"] = s.base_symbol;
  j["quote_symbol"] = s.quote_symbol;
  j["entries"] = s.entries;
  j["bought_quantity"] = s.bought_quantity.to_string();
  j["bought_cost"] = s.bought_cost.to_string();
  j["avg_buy"] = or_null(s.avg_buy);
  j["sold_quantity"] = s.sold_quantity.to_string();
  j["sold_proceeds"] = s.sold_proceeds.to_string();
  j["avg_sell"] = or_null(s.avg_sell);
  j["remaining_quantity"] = s.remaining_quantity.to_string();
  j["remaining_cost"] = s.remaining_cost.to_string();
  j["avg_remaining"] = or_null(s.avg_remaining);
  j["realized"] = or_null(s.realized);
  j["estimated"] = s.estimated;
  return j;
}

ojson to_json(const OutcomeLine& line) {
  ojson j = ojson::object();
  j["kind"] = line.kind;
  j["asset_symbol"] = line.asset_symbol;
  j["won"] = line.won;
  j["lost"] = line.lost;
  j["even"] = line.even;
  j["won_total"] = line.won_total.to_string();
  j["lost_total"] = line.lost_total.to_string();
  j["best"] = line.best.to_string();
  j["worst"] = line.worst.to_string();
  return j;
}

ojson to_json(const Cycle& c) {
  ojson j = ojson::object();
  j["pair_id"] = c.pair_id;
  j["base_symbol"] = c.base_symbol;
  j["quote_symbol"] = c.quote_symbol;
  j["bought_at"] = c.bought_at;
  j["sold_at"] = c.sold_at;
  j["quantity"] = c.quantity.to_string();
  j["buy_price"] = c.buy_price.to_string();
  j["sell_price"] = c.sell_price.to_string();
  j["net"] = c.net.to_string();
  j["net_pct"] = c.net_pct.to_string();
  j["days"] = c.days.to_string();
  j["met"] = c.met;
  return j;
}

ojson to_json(const Leftover& l) {
  ojson j = ojson::object();
  j["symbol"] = l.symbol;
  j["quantity"] = l.quantity.to_string();
  return j;
}

ojson to_json(const CycleReport& r) {
  ojson j = ojson::object();
  j["step"] = r.step.to_string();
  j["cycles"] = to_json_list(r.cycles);
  j["completed"] = r.completed;
  j["met"] = r.met;
  j["avg_pct"] = or_null(r.avg_pct);
  j["avg_days"] = or_null(r.avg_days);
  j["per_month"] = or_null(r.per_month);
  j["met_per_month"] = or_null(r.met_per_month);
  j["span_days"] = r.span_days;
  j["still_open"] = to_json_list(r.still_open);
  j["fees_uncounted"] = r.fees_uncounted;
  return j;
}

namespace {
constexpr std::array<std::string_view, 3> kHypotheticalTradeFields{"side", "quantity", "price"};
}  // namespace

HypotheticalTrade read_hypothetical_trade(const nlohmann::json& value) {
  RecordReader r(value, "HypotheticalTrade", kHypotheticalTradeFields);
  HypotheticalTrade t;
  t.side = r.variant("side", "Side", kSides);
  t.quantity = r.decimal_text("quantity");
  t.price = r.decimal_text("price");
  return t;
}

}  // namespace trevla
