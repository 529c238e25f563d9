#pragma once
// The direction of a spot trade. Spot trades own it; the links, the simulator, uncovered
// arrivals, the reports and the import read stored sides through parse_side.
#include <string_view>

namespace trevla {

enum class Side { buy, sell };

// "BUY" or "SELL".
std::string_view side_stored(Side side);

// Exactly "BUY" or "SELL"; anything else is a validation error "unknown Side: {}".
Side parse_side(std::string_view stored);

}  // namespace trevla
