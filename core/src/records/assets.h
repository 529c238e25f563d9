#pragma once
// Assets and trading pairs as the page sends and reads them.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/assets.h"
#include "db/pairs.h"
#include "records/fields.h"

namespace trevla {

inline constexpr std::array<Variant<AssetKind>, 2> kAssetKinds{{{"Crypto", AssetKind::Crypto},
                                                                {"Fiat", AssetKind::Fiat}}};
std::string_view asset_kind_sent(AssetKind kind);  // "Crypto" / "Fiat"

// The argument record: an object with snake_case keys or an array of the fields in order.
// `kind` travels as its name only. Throws DecodeError naming the field.
NewAsset read_new_asset(const nlohmann::json& value);

nlohmann::ordered_json to_json(const Asset& a);
nlohmann::ordered_json to_json(const TradingPair& p);

}  // namespace trevla
