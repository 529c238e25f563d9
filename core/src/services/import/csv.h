#pragma once
// CSV text as a table: "," between fields, '"' quoting with doubled quotes inside, records ended
// by CR LF, LF or CR, blank lines skipped, records of any length, every field checked as UTF-8.
#include <cstdint>
#include <string_view>

#include "services/import/table.h"

namespace trevla {

// `bytes` after any byte-order mark. Throws TableError with the reader's UTF-8 message, whose
// byte offset counts from the start of `bytes`, or the cell cap's message past `max_cells` fields.
Table read_csv(std::string_view bytes, uint64_t max_cells);

}  // namespace trevla
