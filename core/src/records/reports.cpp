/*
 * Turns report records into JSON objects through Members, which is given its member count, filled
 * with add in the page's key order and emptied by take. Amounts go out as decimal text and absent
 * optionals as null. Nested records reuse their own forms: a statement asset holds its lines,
 * peaks hold points and rises, and the invested summary holds missing moves and rows. The summary
 * and the totals share their leading keys through add_figures.
 */
#include "records/reports.h"

#include "records/fields.h"
#include "records/transfers.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const FeeLine& line) {
  // The number equals the count of add calls that follow; change both together when a field comes
  // or goes.
  Members m(5);
  m.add("asset_symbol", line.asset_symbol);
  m.add("paid_on", line.paid_on);
  m.add("exchange_name", or_null(line.exchange_name));
  m.add("charges", line.charges);
  m.add("total", line.total.to_string());
  return m.take();
}

ojson to_json(const FundingLine& line) {
  Members m(7);
  m.add("pair", line.pair);
  m.add("exchange_name", or_null(line.exchange_name));
  m.add("asset_symbol", line.asset_symbol);
  m.add("intervals", line.intervals);
  m.add("paid", line.paid.to_string());
  m.add("received", line.received.to_string());
  // Copied from the record and not derived from paid and received here, so its sign is settled
  // where the line is filled.
  m.add("net", line.net.to_string());
  return m.take();
}

ojson to_json(const StatementLine& line) {
  Members m(4);
  m.add("kind", line.kind);
  m.add("movements", line.movements);
  m.add("in", line.in.to_string());
  m.add("out", line.out.to_string());
  return m.take();
}

ojson to_json(const StatementAsset& asset) {
  Members m(5);
  m.add("asset_id", asset.asset_id);
  m.add("symbol", asset.symbol);
  m.add("opening", asset.opening.to_string());
  m.add("closing", asset.closing.to_string());
  m.add("lines", to_json_list(asset.lines));
  return m.take();
}

ojson to_json(const PeakPoint& point) {
  Members m(2);
  m.add("quantity", point.quantity.to_string());
  m.add("at", point.at);
  return m.take();
}

ojson to_json(const Rise& rise) {
  Members m(10);
  m.add("from_quantity", rise.from_quantity.to_string());
  m.add("to_quantity", rise.to_quantity.to_string());
  m.add("started_at", rise.started_at);
  m.add("ended_at", rise.ended_at);
  m.add("gained", rise.gained.to_string());
  m.add("traded", rise.traded.to_string());
  m.add("received", rise.received.to_string());
  m.add("other", rise.other.to_string());
  // Sent as text like the quantities; nothing here recomputes it from the gains above.
  m.add("organic_percent", rise.organic_percent.to_string());
  m.add("set_record", rise.set_record);
  return m.take();
}

ojson to_json(const AssetPeaks& peaks) {
  Members m(6);
  m.add("asset_id", peaks.asset_id);
  m.add("symbol", peaks.symbol);
  m.add("current_quantity", peaks.current_quantity.to_string());
  m.add("records", to_json_list(peaks.records));
  // An asset may have no top point. The explicit ojson(nullptr) gives both arms of the conditional
  // the same type.
  m.add("top", peaks.top ? to_json(*peaks.top) : ojson(nullptr));
  m.add("rises", to_json_list(peaks.rises));
  return m.take();
}

ojson to_json(const Insight& insight) {
  Members m(2);
  m.add("code", insight.code);
  m.add("values", insight.values);
  return m.take();
}

ojson to_json(const MoveRow& row) {
  Members m(10);
  m.add("transfer_id", row.transfer_id);
  // Spelled by the transfer records' serializer, so moves and missing moves name a kind the same
  // way.
  m.add("kind", serialize_transfer_kind(row.kind));
  m.add("asset_id", row.asset_id);
  m.add("symbol", row.symbol);
  m.add("occurred_at", row.occurred_at);
  m.add("amount", row.amount.to_string());
  m.add("venue", or_null(row.venue));
  // A row lacking a unit value or a value is still sent, with null in that place; a zero would
  // read as worthless.
  m.add("unit_value", or_null(row.unit_value));
  m.add("value", or_null(row.value));
  m.add("source", row.source);
  return m.take();
}

ojson to_json(const MissingMove& move) {
  Members m(6);
  m.add("transfer_id", move.transfer_id);
  m.add("kind", serialize_transfer_kind(move.kind));
  m.add("asset_id", move.asset_id);
  m.add("symbol", move.symbol);
  m.add("occurred_at", move.occurred_at);
  m.add("needs", move.needs);
  return m.take();
}

namespace {

// The summary's and the totals' shared head.
void add_figures(Members& m, const InvestedFigures& s) {
  // Adds eleven members, which each caller must count in its own size: 11 + 3 = 14 for the
  // summary, 11 + 4 = 15 for the totals. A key added here changes both.
  m.add("fiat_asset_id", s.fiat_asset_id);
  m.add("fiat_symbol", s.fiat_symbol);
  m.add("opening", s.opening.to_string());
  m.add("deposited", s.deposited.to_string());
  m.add("withdrawn", s.withdrawn.to_string());
  m.add("base", s.base.to_string());
  m.add("value_now", s.value_now.to_string());
  m.add("value_complete", s.value_complete);
  // The difference and the percentage can be null although value_now is sent regardless, so a
  // reader must handle each being absent.
  m.add("difference", or_null(s.difference));
  m.add("percent", or_null(s.percent));
  m.add("movements", s.movements);
}

}  // namespace

ojson to_json(const InvestedSummary& s) {
  Members m(14);
  // Called before the other adds so that both forms begin with the same keys.
  add_figures(m, s);
  m.add("missing", to_json_list(s.missing));
  m.add("at_today_rate", s.at_today_rate);
  m.add("rows", to_json_list(s.rows));
  return m.take();
}

ojson to_json(const InvestedTotals& t) {
  Members m(15);
  add_figures(m, t);
  // The summary puts a list of move objects under this key; here the field is copied directly, so
  // the two forms can't be read alike.
  m.add("missing", t.missing);
  m.add("missing_symbols", t.missing_symbols);
  m.add("at_today_rate", t.at_today_rate);
  m.add("first_at", or_null(t.first_at));
  return m.take();
}

ojson to_json(const InvestedFill& fill) {
  Members m(6);
  m.add("rate_days", fill.rate_days);
  m.add("rate_days_left", fill.rate_days_left);
  m.add("coin", or_null(fill.coin));
  m.add("prices", fill.prices);
  m.add("coins_left", fill.coins_left);
  // A failure travels beside the counts instead of replacing them, and is null when there was
  // none.
  m.add("coin_error", or_null(fill.coin_error));
  return m.take();
}

}  // namespace trevla
