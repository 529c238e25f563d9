#pragma once
// The import records as the page sends and reads them, and a mapping's stored JSON text.
//
// One reader serves the `mapping` argument and the text a saved mapping is stored as: an object
// with the five keys (others ignored) or an array of the five values in order; enumerations as
// their names (or a map with that one key); `time_format` as "EpochSeconds", "EpochMillis" or
// {"Pattern": text}; `offset_minutes` a 32-bit integer.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/import_mappings.h"
#include "records/fields.h"
#include "services/import/mapping.h"
#include "services/import_commit.h"
#include "services/import_preview.h"
#include "services/mapper.h"

namespace trevla {

inline constexpr std::array<Variant<FileKind>, 5> kFileKinds{{{"Trades", FileKind::Trades},
                                                              {"Deposits", FileKind::Deposits},
                                                              {"Withdrawals", FileKind::Withdrawals},
                                                              {"Positions", FileKind::Positions},
                                                              {"Funding", FileKind::Funding}}};

inline constexpr std::array<Variant<ColumnRole>, 21> kColumnRoles{{
    {"Ignore", ColumnRole::Ignore},         {"Time", ColumnRole::Time},
    {"Pair", ColumnRole::Pair},             {"Base", ColumnRole::Base},
    {"Quote", ColumnRole::Quote},           {"Side", ColumnRole::Side},
    {"Price", ColumnRole::Price},           {"Quantity", ColumnRole::Quantity},
    {"Gross", ColumnRole::Gross},           {"Fee", ColumnRole::Fee},
    {"FeeAsset", ColumnRole::FeeAsset},     {"ExternalId", ColumnRole::ExternalId},
    {"Asset", ColumnRole::Asset},           {"Status", ColumnRole::Status},
    {"ClosedAt", ColumnRole::ClosedAt},     {"ExitPrice", ColumnRole::ExitPrice},
    {"RealizedPnl", ColumnRole::RealizedPnl}, {"MarginMode", ColumnRole::MarginMode},
    {"FlowType", ColumnRole::FlowType},     {"Paid", ColumnRole::Paid},
    {"PaidAsset", ColumnRole::PaidAsset},
}};

inline constexpr std::array<Variant<ValueShape>, 2> kValueShapes{
    {{"Plain", ValueShape::Plain}, {"NumberAndSymbol", ValueShape::NumberAndSymbol}}};

// The argument record. Throws DecodeError with the bare reason.
Mapping read_mapping(const nlohmann::json& value);
// A stored mapping's text, by the same rules; a duplicate key is refused too. Throws DecodeError
// whose reason ends with the place of the fault: "… at line 1 column 42".
Mapping read_mapping_text(std::string_view text);
// The compact JSON text, keys in field order.
std::string mapping_text(const Mapping& m);

nlohmann::ordered_json to_json(const Mapping& m);
nlohmann::ordered_json to_json(const MapperNote& n);
nlohmann::ordered_json to_json(const Sniffed& s);
// A saved row with its mapping already read.
nlohmann::ordered_json saved_mapping_json(const SavedMappingRow& row, const Mapping& mapping);

// Previews and outcomes of every import, fields in order, nothing null.
nlohmann::ordered_json to_json(const ImportPreview& p);
nlohmann::ordered_json to_json(const ImportInspection& i);
nlohmann::ordered_json to_json(const ImportOutcome& o);

}  // namespace trevla
