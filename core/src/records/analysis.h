#pragma once
// The analysis results as the page reads them, and the planned trades it sends along with a
// selection.
#include <nlohmann/json.hpp>

#include "repo/analysis_cycles.h"
#include "repo/analysis_links.h"
#include "repo/analysis_reports.h"
#include "repo/analysis_replay.h"
#include "repo/analysis_selection.h"
#include "records/fields.h"

namespace trevla {

nlohmann::ordered_json to_json(const TradeLinkView& v);
// The coverage record with its link views.
nlohmann::ordered_json to_json(const TradeCoverage& c);
nlohmann::ordered_json to_json(const MatchedRealized& line);
nlohmann::ordered_json to_json(const ProposedLink& p);
nlohmann::ordered_json to_json(const AveragePrices& row);
nlohmann::ordered_json to_json(const ConsolidatedPnl& line);
nlohmann::ordered_json to_json(const UnboughtSale& sale);
nlohmann::ordered_json to_json(const UnrealizedPnl& row);
nlohmann::ordered_json to_json(const TargetAverage& t);
nlohmann::ordered_json to_json(const SelectionSummary& s);
nlohmann::ordered_json to_json(const OutcomeLine& line);
nlohmann::ordered_json to_json(const Cycle& c);
nlohmann::ordered_json to_json(const Leftover& l);
nlohmann::ordered_json to_json(const CycleReport& r);

// A planned trade of the selection summary: `side` ("Buy" / "Sell", or {"Buy": null}), `quantity`
// and `price` as text; every key required, other keys ignored.
HypotheticalTrade read_hypothetical_trade(const nlohmann::json& value);

}  // namespace trevla
