/*
 * Converts a trade side to its stored text and back, throwing on unknown text rather than
 * defaulting to a direction.
 */
#include "db/side.h"

#include <fmt/format.h>

#include "api_error.h"

namespace trevla {

std::string_view side_stored(Side side) { return side == Side::buy ? "BUY" : "SELL"; }

Side parse_side(std::string_view stored) {
  if (stored == "BUY") return Side::buy;
  if (stored == "SELL") return Side::sell;
  throw ApiError::validation("unknown Side: {}", Shown{stored});
}

}  // namespace trevla
