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

}  // namespace trevla
