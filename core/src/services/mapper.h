#pragma once
// The mapping guesser: what an export holds and a complete mapping for it, worked out from the
// header texts and up to 20 data rows, every decision beyond a plain header lookup reported as a
// note (a code and its values; the page words it).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/import/mapping.h"
#include "services/import/table.h"

namespace trevla {

struct MapperNote {
  std::string code;
  std::vector<std::string> values;
  bool operator==(const MapperNote&) const = default;
};

struct Sniffed {
  std::optional<std::string> recognised;  // "Binance spot trade history" or none
  std::vector<std::string> headers;       // trimmed
  std::vector<TableRow> samples;          // at most 20 data rows, as read
  Mapping guess;
  std::vector<MapperNote> notes;
  // Texts above (headers, samples, note values) that are only the start of a longer cell of a
  // workbook's head, with the whole cell's length in characters when it was read (see CutCell).
  std::map<std::string, std::optional<uint64_t>, std::less<>> cut;
};

inline constexpr const char* kDefaultTimePattern = "%Y-%m-%d %H:%M:%S";

// Throws TableError with "the file is empty" or "the file has no columns".
Sniffed guess_mapping(const Table& table, int32_t offset_minutes);
// The same, taking the table's header and sample cells over rather than copying them.
Sniffed guess_mapping(Table&& table, int32_t offset_minutes);
// The same for a table's head, its cut cells named in `cut`.
Sniffed guess_mapping(TableHead&& head, int32_t offset_minutes);

// The role the header vocabulary gives a header text (Ignore when none).
ColumnRole role_for_header(std::string_view header);

// Reads the file at `path` and guesses its mapping: io when it cannot be read, validation with
// the table reader's or the guesser's message otherwise. The offset: the given one, else the
// file name's mark, else 0.
Sniffed sniff_import_file(const std::string& path, std::optional<int32_t> offset_minutes);

}  // namespace trevla
