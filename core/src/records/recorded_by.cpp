/*
 * Turns the optional mark into its JSON value, with both names spelled in one place for the other
 * functions to reuse.
 */
#include "records/recorded_by.h"

#include <string>

namespace trevla {

// Any value but import gives "Hand", including an enumerator added later.
std::string_view recorded_by_sent(RecordedBy by) { return by == RecordedBy::import ? "Import" : "Hand"; }

nlohmann::ordered_json recorded_by_json(std::optional<RecordedBy> by) {
  if (!by) return nullptr;
  return recorded_by_sent(*by);
}

void serialize_recorded_by_field(nlohmann::ordered_json& record, std::string_view key,
                                 std::optional<RecordedBy> by) {
  record[std::string(key)] = recorded_by_json(by);
}

}  // namespace trevla
