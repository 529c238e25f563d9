#pragma once
// The ledger's sums as the page reads them: holdings, balances per venue, first activity.
#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "repo/holdings.h"

namespace trevla {

nlohmann::ordered_json to_json(const Holding& h);
nlohmann::ordered_json to_json(const ExchangeBalance& b);
nlohmann::ordered_json to_json(const AssetMoment& m);

}  // namespace trevla
