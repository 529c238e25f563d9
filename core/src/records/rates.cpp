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

}  // namespace trevla
