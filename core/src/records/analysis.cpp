/*
 * Turns analysis results into the JSON objects the page reads, and a JSON value from the page into
 * a planned trade. The to_json functions copy fields without arithmetic, so a net figure is not
 * rebuilt here from gross and fee. Prices, amounts and percentages go out as text, which spares
 * them the rounding of floating-point JSON numbers. The number given to Members equals the add
 * calls that follow it, so a new field means raising it too.
 */
#include "records/analysis.h"

#include "records/side.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const TradeLinkView& v) {
  Members m(11);
  m.add("link_id", v.link_id);
  m.add("counterpart_id", v.counterpart_id);
  m.add("counterpart_side", side_sent(v.counterpart_side));
  m.add("counterpart_at", v.counterpart_at);
  m.add("counterpart_price", v.counterpart_price.to_string());
  m.add("matched_qty", v.matched_qty.to_string());
  m.add("counterpart_closes", v.counterpart_closes);
  m.add("gross_pnl", v.gross_pnl.to_string());
  m.add("fee_quote", v.fee_quote.to_string());
  m.add("net_pnl", v.net_pnl.to_string());
  m.add("fees_outside_quote", v.fees_outside_quote);
  return m.take();
}

// The keys gross_pnl, fee_quote, net_pnl and fees_outside_quote stand here for the trade and again
// inside each entry of links, so a reader must mind the level it reads from.
ojson to_json(const TradeCoverage& c) {
  Members m(11);
  m.add("trade_id", c.trade_id);
  m.add("side", side_sent(c.side));
  m.add("quantity", c.quantity.to_string());
  m.add("matched_qty", c.matched_qty.to_string());
  m.add("remaining_qty", c.remaining_qty.to_string());
  m.add("percent", c.percent.to_string());
  m.add("gross_pnl", c.gross_pnl.to_string());
  m.add("fee_quote", c.fee_quote.to_string());
  m.add("net_pnl", c.net_pnl.to_string());
  m.add("fees_outside_quote", c.fees_outside_quote);
  m.add("links", to_json_list(c.links));
  return m.take();
}

ojson to_json(const MatchedRealized& line) {
  Members m(8);
  m.add("asset_id", line.asset_id);
  m.add("asset_symbol", line.asset_symbol);
  m.add("gross_pnl", line.gross_pnl.to_string());
  m.add("fee_quote", line.fee_quote.to_string());
  m.add("net_pnl", line.net_pnl.to_string());
  m.add("matches", line.matches);
  m.add("fees_outside_quote", line.fees_outside_quote);
  m.add("unmatched_trades", line.unmatched_trades);
  return m.take();
}

// There is no link_id here; the two trade ids name the pair. The result is gross only, without the
// fee and net keys that TradeLinkView has.
ojson to_json(const ProposedLink& p) {
  Members m(10);
  m.add("buy_trade_id", p.buy_trade_id);
  m.add("sell_trade_id", p.sell_trade_id);
  m.add("matched_qty", p.matched_qty.to_string());
  m.add("buy_at", p.buy_at);
  m.add("sell_at", p.sell_at);
  m.add("buy_price", p.buy_price.to_string());
  m.add("sell_price", p.sell_price.to_string());
  m.add("base_symbol", p.base_symbol);
  m.add("quote_symbol", p.quote_symbol);
  m.add("gross_pnl", p.gross_pnl.to_string());
  return m.take();
}

ojson to_json(const AveragePrices& r) {
  Members m(17);
  m.add("asset_id", r.asset_id);
  m.add("symbol", r.symbol);
  m.add("quote_asset_id", r.quote_asset_id);
  m.add("quote_symbol", r.quote_symbol);
  m.add("quantity_bought", r.quantity_bought.to_string());
  m.add("quantity_sold", r.quantity_sold.to_string());
  // The three averages in this record can be missing and then go out as null, whereas quantities
  // and sums are always text. A null average must not be read as a price of zero.
  m.add("avg_buy_price", or_null(r.avg_buy_price));
  m.add("avg_sell_price", or_null(r.avg_sell_price));
  m.add("net_quantity", r.net_quantity.to_string());
  m.add("realized_pnl_quote", r.realized_pnl_quote.to_string());
  m.add("remaining_quantity", r.remaining_quantity.to_string());
  m.add("remaining_cost", r.remaining_cost.to_string());
  m.add("avg_remaining_price", or_null(r.avg_remaining_price));
  m.add("uncovered_quantity", r.uncovered_quantity.to_string());
  m.add("uncovered_proceeds_quote", r.uncovered_proceeds_quote.to_string());
  m.add("fees_quote", r.fees_quote.to_string());
  m.add("unpriced_fee_trades", r.unpriced_fee_trades);
  return m.take();
}

// Spot and futures figures stay in separate keys next to total, which is taken from the record and
// not added up here.
ojson to_json(const ConsolidatedPnl& line) {
  Members m(9);
  m.add("asset_id", line.asset_id);
  m.add("asset_symbol", line.asset_symbol);
  m.add("spot_realized", line.spot_realized.to_string());
  m.add("futures_realized", line.futures_realized.to_string());
  m.add("futures_fees", line.futures_fees.to_string());
  m.add("futures_funding", line.futures_funding.to_string());
  m.add("spot_fees", line.spot_fees.to_string());
  m.add("spot_unpriced_fee_trades", line.spot_unpriced_fee_trades);
  m.add("total", line.total.to_string());
  return m.take();
}

ojson to_json(const UnboughtSale& s) {
  Members m(4);
  m.add("trade_id", s.trade_id);
  m.add("executed_at", s.executed_at);
  m.add("price", s.price.to_string());
  m.add("remaining_quantity", s.remaining_quantity.to_string());
  return m.take();
}

ojson to_json(const UnrealizedPnl& r) {
  Members m(12);
  m.add("asset_id", r.asset_id);
  m.add("symbol", r.symbol);
  m.add("quote_asset_id", r.quote_asset_id);
  m.add("quote_symbol", r.quote_symbol);
  m.add("quantity", r.quantity.to_string());
  m.add("avg_cost", r.avg_cost.to_string());
  m.add("cost_value", r.cost_value.to_string());
  // From here on a field can be null, since a price may be missing while quantity and cost are
  // known. Nothing in this function ties the five together; each is sent as the record has it.
  m.add("current_price", or_null(r.current_price));
  m.add("market_value", or_null(r.market_value));
  m.add("pnl", or_null(r.pnl));
  m.add("pnl_percent", or_null(r.pnl_percent));
  m.add("priced_at", or_null(r.priced_at));
  return m.take();
}

namespace {
// Pairs a reason with the text the page receives: price_too_high goes out as "priceTooHigh". A new
// reason needs a row here and a larger array size, or it has no name to be sent under.
constexpr std::array<Variant<TargetReason>, 5> kTargetReasons{{{"nothingHeld", TargetReason::nothing_held},
                                                               {"alreadyThere", TargetReason::already_there},
                                                               {"priceTooHigh", TargetReason::price_too_high},
                                                               {"priceTooLow", TargetReason::price_too_low},
                                                               {"impossible", TargetReason::impossible}}};
}  // namespace

ojson to_json(const TargetAverage& t) {
  Members m(8);
  m.add("held", t.held.to_string());
  m.add("cost", t.cost.to_string());
  m.add("current_average", or_null(t.current_average));
  m.add("target", t.target.to_string());
  m.add("at_price", t.at_price.to_string());
  m.add("quantity", or_null(t.quantity));
  m.add("outlay", or_null(t.outlay));
  // The optional is tested before it is dereferenced and looked up in the table; both branches
  // become ojson because a conditional needs one common type.
  m.add("reason", t.reason ? ojson(variant_to_name(kTargetReasons, *t.reason)) : ojson(nullptr));
  return m.take();
}

ojson to_json(const SelectionSummary& s) {
  Members m(14);
  m.add("base_symbol", s.base_symbol);
  m.add("quote_symbol", s.quote_symbol);
  m.add("entries", s.entries);
  m.add("bought_quantity", s.bought_quantity.to_string());
  m.add("bought_cost", s.bought_cost.to_string());
  m.add("avg_buy", or_null(s.avg_buy));
  m.add("sold_quantity", s.sold_quantity.to_string());
  m.add("sold_proceeds", s.sold_proceeds.to_string());
  m.add("avg_sell", or_null(s.avg_sell));
  m.add("remaining_quantity", s.remaining_quantity.to_string());
  m.add("remaining_cost", s.remaining_cost.to_string());
  m.add("avg_remaining", or_null(s.avg_remaining));
  // Can be null like the averages, while the bought, sold and remaining figures are always sent as
  // text.
  m.add("realized", or_null(s.realized));
  m.add("estimated", s.estimated);
  return m.take();
}

ojson to_json(const OutcomeLine& line) {
  Members m(9);
  m.add("kind", line.kind);
  m.add("asset_symbol", line.asset_symbol);
  m.add("won", line.won);
  m.add("lost", line.lost);
  m.add("even", line.even);
  m.add("won_total", line.won_total.to_string());
  m.add("lost_total", line.lost_total.to_string());
  m.add("best", line.best.to_string());
  m.add("worst", line.worst.to_string());
  return m.take();
}

ojson to_json(const Cycle& c) {
  Members m(12);
  m.add("pair_id", c.pair_id);
  m.add("base_symbol", c.base_symbol);
  m.add("quote_symbol", c.quote_symbol);
  m.add("bought_at", c.bought_at);
  m.add("sold_at", c.sold_at);
  m.add("quantity", c.quantity.to_string());
  m.add("buy_price", c.buy_price.to_string());
  m.add("sell_price", c.sell_price.to_string());
  m.add("net", c.net.to_string());
  m.add("net_pct", c.net_pct.to_string());
  // A decimal sent as text like the prices, while span_days in CycleReport is sent as held.
  m.add("days", c.days.to_string());
  m.add("met", c.met);
  return m.take();
}

ojson to_json(const Leftover& l) {
  Members m(2);
  m.add("symbol", l.symbol);
  m.add("quantity", l.quantity.to_string());
  return m.take();
}

ojson to_json(const CycleReport& r) {
  Members m(11);
  m.add("step", r.step.to_string());
  m.add("cycles", to_json_list(r.cycles));
  m.add("completed", r.completed);
  // Belongs to the report as a whole, next to completed; the met inside each entry of cycles
  // belongs to that one cycle.
  m.add("met", r.met);
  // The two averages and the two monthly rates can be null; completed and met are sent regardless.
  m.add("avg_pct", or_null(r.avg_pct));
  m.add("avg_days", or_null(r.avg_days));
  m.add("per_month", or_null(r.per_month));
  m.add("met_per_month", or_null(r.met_per_month));
  m.add("span_days", r.span_days);
  m.add("still_open", to_json_list(r.still_open));
  m.add("fees_uncounted", r.fees_uncounted);
  return m.take();
}

namespace {
// Holds the same names that the reader below asks for; a field added there belongs here too, with
// the array size raised from 3.
constexpr std::array<std::string_view, 3> kHypotheticalTradeFields{"side", "quantity", "price"};
}  // namespace

HypotheticalTrade read_hypothetical_trade(const nlohmann::json& value) {
  RecordReader r(value, "HypotheticalTrade", kHypotheticalTradeFields);
  HypotheticalTrade t;
  // Looked up in kSides with the default form, so both "Buy" and {"Buy": null} give the same side.
  t.side = r.variant("side", "Side", kSides);
  t.quantity = r.decimal_text("quantity");
  t.price = r.decimal_text("price");
  return t;
}

}  // namespace trevla
