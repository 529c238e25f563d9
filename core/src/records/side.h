#pragma once
// The trade direction as the page sends and reads it: "Buy" / "Sell", or {"Buy": null}.
#include <array>
#include <string_view>

#include "db/side.h"
#include "records/fields.h"

namespace trevla {

inline constexpr std::array<Variant<Side>, 2> kSides{{{"Buy", Side::buy}, {"Sell", Side::sell}}};

inline std::string_view side_sent(Side side) { return variant_to_name(kSides, side); }

}  // namespace trevla
