/*
 * Shapes the answers of the online price features into ordered JSON, copying results already
 * worked out.
 */
#include "records/rates.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const RefreshOutcome& outcome) {
  ojson out = ojson::object();
  out["prices_updated"] = outcome.prices_updated;
  out["fiat_rates_updated"] = outcome.fiat_rates_updated;
  out["at"] = outcome.at;
  out["skipped"] = outcome.skipped;
  out["unavailable"] = outcome.unavailable;
  return out;
}

ojson to_json(const DayPrice& price) {
  ojson out = ojson::object();
  out["price"] = price.price;
  out["on"] = price.on;
  return out;
}

ojson to_json(const std::optional<PricedFees>& batch) {
  // An absent batch is null, while a batch without proposals is still an object, so the page can
  // tell the two apart.
  if (!batch) return nullptr;
  // Made an array up front so that an empty list is sent as [] and not as null.
  ojson proposals = ojson::array();
  for (const auto& p : batch->proposals) {
    ojson one = ojson::object();
    one["trade_id"] = p.trade_id;
    one["value"] = p.value.to_string();
    one["priced_on"] = p.priced_on;
    proposals.push_back(std::move(one));
  }
  ojson out = ojson::object();
  out["symbol"] = batch->symbol;
  out["proposals"] = std::move(proposals);
  out["unanswered"] = batch->unanswered;
  out["other_coins"] = batch->other_coins;
  return out;
}

}  // namespace trevla
