#include "records/reports.h"

#include "records/fields.h"
#include "records/transfers.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const FeeLine& line) {
  ojson j = ojson::object();
  j["asset_symbol"] = line.asset_symbol;
  j["paid_on"] = line.paid_on;
  j["exchange_name"] = or_null(line.exchange_name);
  j["charges"] = line.charges;
  j["total"] = line.total.to_string();
  return j;
}

ojson to_json(const FundingLine& line) {
  ojson j = ojson::object();
  j["pair"] = line.pair;
  j["exchange_name"] = or_null(line.exchange_name);
  j["asset_symbol"] = line.asset_symbol;
  j["intervals"] = line.intervals;
  j["paid"] = line.paid.to_string();
  j["received"] = line.received.to_string();
  j["net"] = line.net.to_string();
  return j;
}

ojson to_json(const StatementLine& line) {
  ojson j = ojson::object();
  j["kind"] = line.kind;
  j["movements"] = line.movements;
  j["in"] = line.in.to_string();
  j["out"] = line.out.to_string();
  return j;
}

ojson to_json(const StatementAsset& asset) {
  ojson j = ojson::object();
  j["asset_id"] = asset.asset_id;
  j["symbol"] = asset.symbol;
  j["opening"] = asset.opening.to_string();
  j["closing"] = asset.closing.to_string();
  j["lines"] = to_json_list(asset.lines);
  return j;
}

ojson to_json(const PeakPoint& point) {
  ojson j = ojson::object();
  j["quantity"] = point.quantity.to_string();
  j["at"] = point.at;
  return j;
}

ojson to_json(const Rise& rise) {
  ojson j = ojson::object();
  j["from_quantity"] = rise.from_quantity.to_string();
  j["to_quantity"] = rise.to_quantity.to_string();
  j["started_at"] = rise.started_at;
  j["ended_at"] = rise.ended_at;
  j["gained"] = rise.gained.to_string();
  j["traded"] = rise.traded.to_string();
  j["received"] = rise.received.to_string();
  j["other"] = rise.other.to_string();
  j["organic_percent"] = rise.organic_percent.to_string();
  j["set_record"] = rise.set_record;
  return j;
}

ojson to_json(const AssetPeaks& peaks) {
  ojson j = ojson::object();
  j["asset_id"] = peaks.asset_id;
  j["symbol"] = peaks.symbol;
  j["current_quantity"] = peaks.current_quantity.to_string();
  j["records"] = to_json_list(peaks.records);
  j["top"] = peaks.top ? to_json(*peaks.top) : ojson(nullptr);
  j["rises"] = to_json_list(peaks.rises);
  return j;
}

ojson to_json(const Insight& insight) {
  ojson j = ojson::object();
  j["code"] = insight.code;
  j["values"] = insight.values;
  return j;
}

ojson to_json(const MoveRow& row) {
  ojson j = ojson::object();
  j["transfer_id"] = row.transfer_id;
  j["kind"] = serialize_transfer_kind(row.kind);
  j["asset_id"] = row.asset_id;
  j["symbol"] = row.symbol;
  j["occurred_at"] = row.occurred_at;
  j["amount"] = row.amount.to_string();
  j["venue"] = or_null(row.venue);
  j["unit_value"] = or_null(row.unit_value);
  j["value"] = or_null(row.value);
  j["source"] = row.source;
  return j;
}

ojson to_json(const MissingMove& move) {
  ojson j = ojson::object();
  j["transfer_id"] = move.transfer_id;
  j["kind"] = serialize_transfer_kind(move.kind);
  j["asset_id"] = move.asset_id;
  j["symbol"] = move.symbol;
  j["occurred_at"] = move.occurred_at;
  j["needs"] = move.needs;
  return j;
}

ojson to_json(const InvestedSummary& s) {
  ojson j = ojson::object();
  j["fiat_asset_id"] = s.fiat_asset_id;
  j["fiat_symbol"] = s.fiat_symbol;
  j["opening"] = s.opening.to_string();
  j["deposited"] = s.deposited.to_string();
  j["withdrawn"] = s.withdrawn.to_string();
  j["base"] = s.base.to_string();
  j["value_now"] = s.value_now.to_string();
  j["value_complete"] = s.value_complete;
  j["difference"] = or_null(s.difference);
  j["percent"] = or_null(s.percent);
  j["movements"] = s.movements;
  j["missing"] = to_json_list(s.missing);
  j["at_today_rate"] = s.at_today_rate;
  j["rows"] = to_json_list(s.rows);
  return j;
}

ojson to_json(const InvestedTotals& t) {
  ojson j = ojson::object();
  j["fiat_asset_id"] = t.fiat_asset_id;
  j["fiat_symbol"] = t.fiat_symbol;
  j["opening"] = t.opening.to_string();
  j["deposited"] = t.deposited.to_string();
  j["withdrawn"] = t.withdrawn.to_string();
  j["base"] = t.base.to_string();
  j["value_now"] = t.value_now.to_string();
  j["value_complete"] = t.value_complete;
  j["difference"] = or_null(t.difference);
  j["percent"] = or_null(t.percent);
  j["movements"] = t.movements;
  j["missing"] = t.missing;
  j["missing_symbols"] = t.missing_symbols;
  j["at_today_rate"] = t.at_today_rate;
  j["first_at"] = or_null(t.first_at);
  return j;
}

ojson to_json(const InvestedFill& fill) {
  ojson j = ojson::object();
  j["rate_days"] = fill.rate_days;
  j["rate_days_left"] = fill.rate_days_left;
  j["coin"] = or_null(fill.coin);
  j["prices"] = fill.prices;
  j["coins_left"] = fill.coins_left;
  j["coin_error"] = or_null(fill.coin_error);
  return j;
}

}  // namespace trevla
