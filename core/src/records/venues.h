#pragma once
// The venue balance check as the page reads it.
#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "repo/reconcile.h"

namespace trevla {

nlohmann::ordered_json to_json(const BalanceDifference& d);
nlohmann::ordered_json to_json(const ExchangeCheck& c);
nlohmann::ordered_json to_json(const ExchangeCheckOutcome& o);

}  // namespace trevla
