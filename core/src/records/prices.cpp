/*
 * Builds the page's JSON for prices, valuations and balance history from finished records; no sum
 * or price is worked out here. Decimals become text, absent optionals become null, and keys keep
 * the order of assignment. The portfolio form embeds its rows, while the allocation history is
 * packed into parallel arrays.
 */
#include "records/prices.h"

#include "records/assets.h"
#include "records/fields.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

// Position alone tells the two values apart, so their order must not change.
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
  ojson series = ojson::array();
  // Works on the array's underlying storage, so space is reserved once; the reference is not used
  // after series is moved below.
  auto& list = series.get_ref<ojson::array_t&>();
  list.reserve(h.series.size());
  for (const auto& s : h.series) {
    ojson moments = ojson::array();
    // Moments stay numbers because they index times: moments [0, 3] with quantities "5" and "2"
    // mean 5 from times[0] and 2 from times[3].
    moments.get_ref<ojson::array_t&>().assign(s.moments.begin(), s.moments.end());
    ojson quantities = ojson::array();
    auto& q = quantities.get_ref<ojson::array_t&>();
    q.reserve(s.balances.size());
    // Same order as the balances, since a reader pairs quantities with moments by index.
    for (const Decimal& b : s.balances) q.emplace_back(b.to_string());
    ojson one = ojson::object();
    one["moments"] = std::move(moments);
    one["quantities"] = std::move(quantities);
    list.push_back(std::move(one));
  }
  ojson j = ojson::object();
  j["symbols"] = h.symbols;
  j["times"] = h.times;
  j["series"] = std::move(series);
  return j;
}

}  // namespace trevla
