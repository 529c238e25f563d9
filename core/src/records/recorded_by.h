#pragma once
// The "who wrote it" mark as the page reads it: "Hand", "Import" or null.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/recorded_by.h"

namespace trevla {

std::string_view recorded_by_sent(RecordedBy by);

// The mark as a record's value: "Hand", "Import", or null when the row carries no mark.
nlohmann::ordered_json recorded_by_json(std::optional<RecordedBy> by);

// Writes one key of a record: "Hand", "Import", or null when the row carries no mark.
void serialize_recorded_by_field(nlohmann::ordered_json& record, std::string_view key,
                                 std::optional<RecordedBy> by);

}  // namespace trevla
