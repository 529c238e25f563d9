#pragma once
// Spot trades, their list pages, previews, fee gaps, links and simulations as the page sends
// and reads them.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/spot_trades.h"
#include "db/trade_links.h"
#include "repo/fee_gaps.h"
#include "repo/spot_simulator.h"
#include "repo/spot_trades.h"
#include "records/fields.h"
#include "records/side.h"

namespace trevla {

// The trade record of create, update, preview and look-alike requests. `side` is "Buy" or
// {"Buy": null}; amounts stay text for the validator.
NewSpotTrade read_new_spot_trade(const nlohmann::json& value);

inline constexpr std::array<Variant<CoverageState>, 5> kCoverageStates{{{"All", CoverageState::all},
                                                                        {"Open", CoverageState::open},
                                                                        {"Partly", CoverageState::partly},
                                                                        {"Closed", CoverageState::closed},
                                                                        {"Unfinished", CoverageState::unfinished}}};

// The list query; every key optional. `coverage` reads like `side`; `before` needs both keys.
TradeQuery read_trade_query(const nlohmann::json& value);

// The link argument: buy and sell ids, the matched quantity as text, an optional note.
NewTradeLink read_new_trade_link(const nlohmann::json& value);

// The simulator's draft; optional amounts may be absent, null or blank.
Draft read_sim_draft(const nlohmann::json& value);

nlohmann::ordered_json to_json(const SpotTrade& t);
nlohmann::ordered_json to_json(const TradePage& page);
nlohmann::ordered_json to_json(const Overdraw& line);
nlohmann::ordered_json to_json(const FeeGap& gap);
nlohmann::ordered_json to_json(const SimVenue& venue);
// Each figure rounded half to even to the places it is sent with (a figure with fewer keeps them).
nlohmann::ordered_json to_json(const Simulation& sim);

}  // namespace trevla
