#include "records/reports.h"

#include "records/fields.h"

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

}  // namespace trevla
