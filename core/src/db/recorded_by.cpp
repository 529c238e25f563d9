/*
 * Maps the record mark to its stored code and back; matching is case-sensitive, so "import" reads
 * as no mark.
 */
#include "db/recorded_by.h"

namespace trevla {

std::string_view recorded_by_stored(RecordedBy by) { return by == RecordedBy::import ? "IMPORT" : "HAND"; }

std::optional<RecordedBy> parse_recorded_by(std::optional<std::string_view> stored) {
  if (!stored) return std::nullopt;
  if (*stored == "HAND") return RecordedBy::hand;
  if (*stored == "IMPORT") return RecordedBy::import;
  return std::nullopt;
}

}  // namespace trevla
