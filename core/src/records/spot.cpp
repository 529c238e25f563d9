/*
 * Turns page JSON into the argument records for spot trades, list queries, links and the
 * simulator, and turns the result records back into JSON. Going in, a reader hands the value to a
 * RecordReader with its list of field names, then takes required and optional fields one at a
 * time, leaving amounts as text. Going out, the to_json overloads build ordered objects, so keys
 * keep the order in which they are assigned. Nested records pass through to_json_list, which needs
 * an overload for the element type. No state is kept between calls.
 */
#include "records/spot.h"

#include "records/recorded_by.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

// These names and their order match the calls in read_new_spot_trade; a field added to one must be
// added to the other.
constexpr std::array<std::string_view, 12> kNewSpotTradeFields{
    "pair_id",    "exchange_id",  "side",      "executed_at", "quantity",    "price",
    "gross_amount", "fee_amount", "fee_asset_id", "fee_value", "external_id", "note"};

constexpr std::array<std::string_view, 7> kTradeQueryFields{"pair_id", "exchange_id", "from",  "to",
                                                           "coverage", "before",      "limit"};
constexpr std::array<std::string_view, 4> kNewTradeLinkFields{"buy_trade_id", "sell_trade_id", "matched_qty",
                                                             "note"};
// The first ten names are those of a new trade in the same order. A draft has no external_id or
// note, and ends with three optional fields of its own.
constexpr std::array<std::string_view, 13> kDraftFields{
    "pair_id",      "exchange_id", "side",      "executed_at", "quantity",     "price",     "gross_amount",
    "fee_amount",   "fee_asset_id", "fee_value", "editing",     "target_price", "stop_price"};
constexpr std::array<std::string_view, 2> kTradeCursorFields{"executed_at", "id"};

// Reads the nested position of a trade query. Both parts are required: the id tells apart trades
// that share one executed_at.
TradeCursor read_trade_cursor(const nlohmann::json& value) {
  RecordReader r(value, "TradeCursor", kTradeCursorFields);
  // Braced initialisers run left to right, so executed_at is read first, and the values must stay
  // in the member order of TradeCursor.
  return TradeCursor{r.i64("executed_at"), r.i64("id")};
}

// A figure sent with at most `places` fractional digits.
ojson rounded(const std::optional<Decimal>& v, uint32_t places) {
  // An absent figure becomes JSON null, so the page can tell it from a real zero.
  if (!v) return nullptr;
  // Ties go to the even digit: at 2 places 0.125 becomes 0.12 and 0.135 becomes 0.14. The result
  // is text, which spares the figure a trip through a binary floating-point number.
  return v->round_half_even(places).to_string();
}

}  // namespace

NewSpotTrade read_new_spot_trade(const nlohmann::json& value) {
  RecordReader r(value, "NewSpotTrade", kNewSpotTradeFields);
  NewSpotTrade t;
  t.pair_id = r.i64("pair_id");
  t.exchange_id = r.opt_i64("exchange_id");
  t.side = r.variant("side", "Side", kSides);
  t.executed_at = r.i64("executed_at");
  t.quantity = r.decimal_text("quantity");
  t.price = r.decimal_text("price");
  // Left unset when not given; nothing is worked out here from quantity and price.
  t.gross_amount = r.opt_decimal_text("gross_amount");
  t.fee_amount = r.opt_decimal_text("fee_amount");
  t.fee_asset_id = r.opt_i64("fee_asset_id");
  t.fee_value = r.opt_decimal_text("fee_value");
  t.external_id = r.opt_text("external_id");
  t.note = r.opt_text("note");
  return t;
}

TradeQuery read_trade_query(const nlohmann::json& value) {
  RecordReader r(value, "TradeQuery", kTradeQueryFields);
  TradeQuery q;
  q.pair_id = r.opt_i64("pair_id");
  q.exchange_id = r.opt_i64("exchange_id");
  q.from = r.opt_i64("from");
  q.to = r.opt_i64("to");
  // A query without coverage asks for all trades, so later code gets a definite state rather than
  // an optional one.
  q.coverage = r.opt_variant("coverage", "CoverageState", kCoverageStates).value_or(CoverageState::all);
  // A missing key and an explicit null both leave q.before unset. Any other value goes to the
  // cursor reader, so a half-filled cursor fails instead of being ignored.
  if (const nlohmann::json* before = r.find("before"); before && !before->is_null()) {
    q.before = read_trade_cursor(*before);
  }
  // Passed on as read, with no default or upper bound applied at this point.
  q.limit = r.opt_i64("limit");
  return q;
}

NewTradeLink read_new_trade_link(const nlohmann::json& value) {
  RecordReader r(value, "NewTradeLink", kNewTradeLinkFields);
  NewTradeLink l;
  l.buy_trade_id = r.i64("buy_trade_id");
  l.sell_trade_id = r.i64("sell_trade_id");
  // Required, unlike the note: a link has no implied quantity, such as the whole of the smaller
  // trade.
  l.matched_qty = r.decimal_text("matched_qty");
  l.note = r.opt_text("note");
  return l;
}

Draft read_sim_draft(const nlohmann::json& value) {
  RecordReader r(value, "Draft", kDraftFields);
  Draft d;
  d.pair_id = r.i64("pair_id");
  d.exchange_id = r.opt_i64("exchange_id");
  d.side = r.variant("side", "Side", kSides);
  d.executed_at = r.i64("executed_at");
  d.quantity = r.decimal_text("quantity");
  d.price = r.decimal_text("price");
  d.gross_amount = r.opt_decimal_text("gross_amount");
  d.fee_amount = r.opt_decimal_text("fee_amount");
  d.fee_asset_id = r.opt_i64("fee_asset_id");
  d.fee_value = r.opt_decimal_text("fee_value");
  // Optional id, kept apart from the trade fields; unset when the draft names none.
  d.editing = r.opt_i64("editing");
  d.target_price = r.opt_decimal_text("target_price");
  d.stop_price = r.opt_decimal_text("stop_price");
  return d;
}

ojson to_json(const SpotTrade& t) {
  ojson j = ojson::object();
  j["id"] = t.id;
  j["uuid"] = t.uuid;
  j["pair_id"] = t.pair_id;
  j["base_symbol"] = t.base_symbol;
  j["quote_symbol"] = t.quote_symbol;
  j["exchange_id"] = or_null(t.exchange_id);
  j["exchange_name"] = or_null(t.exchange_name);
  // Sent as the plain name, for example "Buy", although the readers above also take the object
  // form.
  j["side"] = side_sent(t.side);
  j["executed_at"] = t.executed_at;
  // The amounts are passed on as the record holds them, without rounding or conversion.
  j["quantity"] = t.quantity;
  j["price"] = t.price;
  j["gross_amount"] = t.gross_amount;
  j["fee_amount"] = t.fee_amount;
  j["fee_asset_id"] = or_null(t.fee_asset_id);
  j["fee_symbol"] = or_null(t.fee_symbol);
  j["fee_value"] = or_null(t.fee_value);
  j["external_id"] = or_null(t.external_id);
  j["note"] = or_null(t.note);
  serialize_recorded_by_field(j, "recorded_by", t.recorded_by);
  return j;
}

ojson to_json(const TradePage& page) {
  ojson j = ojson::object();
  j["trades"] = to_json_list(page.trades);
  j["more"] = page.more;
  return j;
}

// The three amounts are converted exactly as given; short_by is taken from the record and not
// recomputed from required and available.
ojson to_json(const Overdraw& line) {
  ojson j = ojson::object();
  j["asset_id"] = line.asset_id;
  j["symbol"] = line.symbol;
  j["available"] = line.available.to_string();
  j["required"] = line.required.to_string();
  j["short_by"] = line.short_by.to_string();
  j["exchange_name"] = or_null(line.exchange_name);
  return j;
}

// The fee's amount, symbol and asset are written directly, while the suggestion, its unit price
// and its source may each be null.
ojson to_json(const FeeGap& gap) {
  ojson j = ojson::object();
  j["trade_id"] = gap.trade_id;
  j["executed_at"] = gap.executed_at;
  j["base_symbol"] = gap.base_symbol;
  j["quote_symbol"] = gap.quote_symbol;
  j["fee_amount"] = gap.fee_amount;
  j["fee_symbol"] = gap.fee_symbol;
  j["fee_asset_id"] = gap.fee_asset_id;
  j["quote_is_usd_like"] = gap.quote_is_usd_like;
  j["suggested"] = or_null(gap.suggested);
  j["unit_price"] = or_null(gap.unit_price);
  j["source"] = or_null(gap.source);
  j["source_at"] = or_null(gap.source_at);
  return j;
}

ojson to_json(const SimVenue& venue) {
  ojson j = ojson::object();
  j["exchange_id"] = or_null(venue.exchange_id);
  j["exchange_name"] = or_null(venue.exchange_name);
  j["quantity"] = venue.quantity.to_string();
  return j;
}

ojson to_json(const Simulation& s) {
  ojson j = ojson::object();
  j["base_symbol"] = s.base_symbol;
  j["quote_symbol"] = s.quote_symbol;
  // Totals, needed amounts and positions go out unrounded; only the figures passed through
  // rounded() are cut to a fixed number of places.
  j["gross"] = s.gross.to_string();
  j["fee_in_quote"] = or_null(s.fee_in_quote);
  j["fee_unconverted"] = or_null(s.fee_unconverted);
  j["net"] = s.net.to_string();
  j["spend_symbol"] = s.spend_symbol;
  j["needed"] = s.needed.to_string();
  j["available_total"] = s.available_total.to_string();
  j["available_here"] = or_null(s.available_here);
  j["venues"] = to_json_list(s.venues);
  j["shortfall"] = or_null(s.shortfall);
  j["position_before"] = s.position_before.to_string();
  // Prices and money results get 8 places. An average that does not exist is sent as null, not as
  // zero.
  j["avg_before"] = rounded(s.avg_before, 8);
  j["position_after"] = s.position_after.to_string();
  j["avg_after"] = rounded(s.avg_after, 8);
  j["break_even"] = rounded(s.break_even, 8);
  j["realized"] = rounded(s.realized, 8);
  j["uncovered"] = or_null(s.uncovered);
  // This share gets 1 place, while the moves, risk_reward and risk_share below get 2: 33.35 is
  // sent as 33.4, and 33.25 as 33.2.
  j["share_after"] = rounded(s.share_after, 1);
  j["move_10"] = rounded(s.move_10, 8);
  j["target_profit"] = rounded(s.target_profit, 8);
  j["target_move"] = rounded(s.target_move, 2);
  j["stop_loss"] = rounded(s.stop_loss, 8);
  j["stop_move"] = rounded(s.stop_move, 2);
  j["risk_reward"] = rounded(s.risk_reward, 2);
  j["risk_share"] = rounded(s.risk_share, 2);
  return j;
}

}  // namespace trevla
