#include "records/prices.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

template <typename T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

ojson opt(const std::optional<Decimal>& v) { return v ? ojson(v->to_string()) : ojson(nullptr); }

}  // namespace

ojson to_json(const PairPrice& p) { return ojson::array({p.price.to_string(), opt(p.ts)}); }

ojson to_json(const AssetValuation& row) {
  ojson j = ojson::object();
  j["asset_id"] = row.asset_id;
  j["symbol"] = row.symbol;
  j["kind"] = asset_kind_sent(row.kind);
  j["quantity"] = row.quantity.to_string();
  j["price"] = opt(row.price);
  j["value"] = opt(row.value);
  j["icon"] = opt(row.icon);
  j["priced_at"] = opt(row.priced_at);
  j["assumed_peg"] = row.assumed_peg;
  j["priced_by"] = opt(row.priced_by);
  j["quoted_in"] = opt(row.quoted_in);
  return j;
}

ojson to_json(const PortfolioValuation& v) {
  ojson rows = ojson::array();
  for (const auto& r : v.rows) rows.push_back(to_json(r));
  ojson j = ojson::object();
  j["fiat_asset_id"] = v.fiat_asset_id;
  j["fiat_symbol"] = v.fiat_symbol;
  j["total"] = v.total.to_string();
  j["priced_at"] = opt(v.priced_at);
  j["last_sync"] = opt(v.last_sync);
  j["unpriced"] = v.unpriced;
  j["assumed_pegs"] = v.assumed_pegs;
  j["rows"] = std::move(rows);
  j["fx_rate"] = opt(v.fx_rate);
  j["fx_date"] = opt(v.fx_date);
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
