#pragma once
// Spot trades, their list pages, previews, fee gaps, links and simulations as the page sends
// and reads them.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/spot_trades.h"
#include "records/fields.h"
#include "records/side.h"

namespace trevla {

// The trade record of create, update, preview and look-alike requests. `side` is "Buy" or
// {"Buy": null}; amounts stay text for the validator.
NewSpotTrade read_new_spot_trade(const nlohmann::json& value);

}  // namespace trevla
