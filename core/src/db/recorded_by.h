#pragma once
// Who wrote a record: typed by hand or brought in by an import. Spot trades, transfers (the
// movement and its cost basis), futures positions and the import share this mark.
#include <optional>
#include <string_view>

namespace trevla {

enum class RecordedBy { hand, import };

// The stored code: "HAND" or "IMPORT".
std::string_view recorded_by_stored(RecordedBy by);
inline std::string_view recorded_by_stored(bool imported) {
  return recorded_by_stored(imported ? RecordedBy::import : RecordedBy::hand);
}

// Reads a stored mark. Rows written before the mark existed hold NULL, and any text that is not
// exactly one of the two codes reads as no mark too: an old or odd row must never make a whole
// listing fail.
std::optional<RecordedBy> parse_recorded_by(std::optional<std::string_view> stored);

}  // namespace trevla
