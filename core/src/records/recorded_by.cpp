#include "records/recorded_by.h"

#include <string>

namespace trevla {

std::string_view recorded_by_sent(RecordedBy by) { return by == RecordedBy::import ? "Import" : "Hand"; }

void serialize_recorded_by_field(nlohmann::ordered_json& record, std::string_view key,
                                 std::optional<RecordedBy> by) {
  const std::string name(key);
  if (by) {
    record[name] = std::string(recorded_by_sent(*by));
  } else {
    record[name] = nullptr;
  }
}

}  // namespace trevla
