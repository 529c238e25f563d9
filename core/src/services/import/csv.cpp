/*
 * Builds a whole table in memory by pulling records and fields from CsvFields, and checks each
 * finished record as UTF-8 before it joins the table. The cell cap is tested before a field is
 * read, so input over the cap stops early.
 */
#include "services/import/csv.h"

#include <fmt/format.h>

#include "services/import/sheet.h"
#include "services/import/utf8.h"

namespace trevla {

namespace {

void check_utf8(const TableRow& row, size_t record, uint64_t line, size_t byte) {
  for (size_t f = 0; f < row.size(); ++f) {
    const size_t valid = utf8::valid_up_to(row[f]);
    if (valid == row[f].size()) continue;
    throw TableError(fmt::format(
        "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} "
        "near byte index {}",
        record, line, f, byte, f, valid));
  }
}

}  // namespace

Table read_csv(std::string_view bytes, uint64_t max_cells) {
  Table table;
  CsvFields fields(bytes);
  uint64_t cells = 0;
  std::string quoted;
  while (fields.next_record()) {
    // Position and line are taken before any field is read, so an error names the record's start.
    const size_t record_byte = fields.offset();
    const uint64_t record_line = fields.line();
    TableRow row;
    for (bool last = false; !last;) {
      if (++cells > max_cells) throw too_many_cells(max_cells);
      const CsvField f = fields.field(quoted);
      if (f.quoted) {
        // The moved-from string can be reused because field() clears it before unquoting.
        row.push_back(std::move(quoted));
      } else {
        row.emplace_back(f.text);
      }
      last = f.last;
    }
    check_utf8(row, table.size(), record_line, record_byte);
    table.push_back(std::move(row));
  }
  return table;
}

}  // namespace trevla
