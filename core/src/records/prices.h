#pragma once
// The JSON form of the price and valuation records sent to the page, each with its fields in
// the order the page's types declare them.
#include <nlohmann/json.hpp>

#include "repo/portfolio.h"
#include "repo/prices.h"

namespace trevla {

// [price text, moment or null]
nlohmann::ordered_json to_json(const PairPrice& p);
nlohmann::ordered_json to_json(const AssetValuation& row);
nlohmann::ordered_json to_json(const PortfolioValuation& v);
nlohmann::ordered_json to_json(const ValuePoint& p);
// {symbols, times, series: [{moments, quantities}]}: each asset's balance changes, aligned with
// symbols; `moments` index `times`.
nlohmann::ordered_json to_json(const AllocationHistory& h);

}  // namespace trevla
