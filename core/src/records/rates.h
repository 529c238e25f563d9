#pragma once
// The online price features' answers as the page reads them.
#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "services/fee_batch.h"
#include "services/fee_prices.h"
#include "services/rates.h"

namespace trevla {

nlohmann::ordered_json to_json(const RefreshOutcome& outcome);
nlohmann::ordered_json to_json(const DayPrice& price);
// Null when no fee was waiting.
nlohmann::ordered_json to_json(const std::optional<PricedFees>& batch);

}  // namespace trevla
