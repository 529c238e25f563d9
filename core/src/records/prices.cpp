#include "records/prices.h"

#include "records/assets.h"
#include "records/fields.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const PairPrice& p) { return ojson::array({p.price.to_string(), or_null(p.ts)}); }

ojson to_json(const AssetValuation& row) {
  ojson j = ojson::object();
  j["asset_id"] = row.asset_id;
  j["symbol"] = row.symbol;
  j["kind"] = asset_kind_sent(row.kind);
  j["quantity"] = row.quantity.to_string();
  j["price"] = or_null(row.price);
  j["value"] = or_null(row.value);
  j["icon"] = or_null(row.icon);
  j["priced_at"] = or_null(row.priced_at);
  j["assumed_peg"] = row.assumed_peg;
  j["priced_by"] = or_null(row.priced_by);
  j["quoted_in"] = or_null(row.quoted_in);
  return j;
}

ojson to_json(const PortfolioValuation& v) {
  ojson rows = to_json_list(v.rows);
  ojson j = ojson::object();
  j["fiat_asset_id"] = v.fiat_asset_id;
  j["fiat_symbol"] = v.fiat_symbol;
  j["total"] = v.total.to_string();
  j["priced_at"] = or_null(v.priced_at);
  j["last_sync"] = or_null(v.last_sync);
  j["unpriced"] = v.unpriced;
  j["assumed_pegs"] = v.assumed_pegs;
  j["rows"] = std::move(rows);
  j["fx_rate"] = or_null(v.fx_rate);
  j["fx_date"] = or_null(v.fx_date);
  return j;
}

ojson to_json(const ValuePoint& p) {
  ojson j = ojson::object();
  j["ts"] = p.ts;
  j["total"] = p.total.to_string();
  j["assets"] = p.assets;
  return j;
}

ojson to_json(const AllocationHistory& h) {
  ojson points = ojson::array();
  points.get_ref<ojson::array_t&>().reserve(h.point_count());
  h.for_each_point([&](int64_t ts, const std::vector<std::string>& quantities) {
    ojson q = ojson::array();
    auto& arr = q.get_ref<ojson::array_t&>();
    arr.reserve(quantities.size());
    for (const auto& text : quantities) arr.emplace_back(text);
    ojson p = ojson::object();
    p["ts"] = ts;
    p["quantities"] = std::move(q);
    points.push_back(std::move(p));
  });
  ojson j = ojson::object();
  j["symbols"] = h.symbols;
  j["points"] = std::move(points);
  return j;
}

}  // namespace trevla
