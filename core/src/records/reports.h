#pragma once
// The JSON form of the reports sent to the page, each with its fields in the order the page's
// types declare them.
#include <nlohmann/json.hpp>

#include "repo/reports.h"

namespace trevla {

nlohmann::ordered_json to_json(const FeeLine& line);
nlohmann::ordered_json to_json(const FundingLine& line);
nlohmann::ordered_json to_json(const StatementLine& line);
nlohmann::ordered_json to_json(const StatementAsset& asset);

}  // namespace trevla
