#pragma once
// The coin directory's answers as the page reads them: search candidates, links, icon fetches.
#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "services/asset_icons.h"
#include "services/coin_directory.h"
#include "services/coin_links.h"

namespace trevla::coins {

nlohmann::ordered_json to_json(const CoinMatch& m);
nlohmann::ordered_json to_json(const CoinLinked& l);
nlohmann::ordered_json to_json(const CoinLinks& links);
nlohmann::ordered_json to_json(const IconOutcome& outcome);

}  // namespace trevla::coins
