#pragma once
// The JSON form of the reports sent to the page, each with its fields in the order the page's
// types declare them.
#include <nlohmann/json.hpp>

#include "repo/reports.h"
#include "repo/reports_invested.h"
#include "repo/reports_walk.h"
#include "services/invested_fill.h"

namespace trevla {

nlohmann::ordered_json to_json(const FeeLine& line);
nlohmann::ordered_json to_json(const FundingLine& line);
nlohmann::ordered_json to_json(const StatementLine& line);
nlohmann::ordered_json to_json(const StatementAsset& asset);
nlohmann::ordered_json to_json(const PeakPoint& point);
nlohmann::ordered_json to_json(const Rise& rise);
nlohmann::ordered_json to_json(const AssetPeaks& peaks);
nlohmann::ordered_json to_json(const Insight& insight);
nlohmann::ordered_json to_json(const MoveRow& row);
nlohmann::ordered_json to_json(const MissingMove& move);
nlohmann::ordered_json to_json(const InvestedSummary& summary);
nlohmann::ordered_json to_json(const InvestedTotals& totals);
nlohmann::ordered_json to_json(const InvestedFill& fill);

}  // namespace trevla
