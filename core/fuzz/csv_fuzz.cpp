// The CSV reader, and everything that works on the table it gives: the guesser, the mapped trade
// reader with the guessed mapping and the Binance reader, whose reading straight from the text
// must give what it gives through the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "services/binance.h"
#include "services/import/csv.h"
#include "services/import/table.h"
#include "services/import/trade_rows.h"
#include "services/mapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trevla;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto straight = binance_csv_rows(bytes, 480, fuzz::limits().cells);
  // The sniff's head of a text: the first rows of the whole table, or the same failure (a
  // workbook's head is table_fuzz's to check).
  if (csv_text(bytes)) {
    std::optional<Table> whole, head;
    std::string whole_error, head_error;
    try {
      whole = read_table(bytes, fuzz::limits());
    } catch (const TableError& e) {
      whole_error = e.what();
    }
    try {
      head = read_table_head(bytes, 3, fuzz::limits()).table;
    } catch (const TableError& e) {
      head_error = e.what();
    }
    if (whole.has_value() != head.has_value() || whole_error != head_error) std::abort();
    if (whole && (head->size() != std::min<size_t>(whole->size(), 3) ||
                  !std::equal(head->begin(), head->end(), whole->begin())))
      std::abort();
  }
  Table table;
  try {
    table = read_csv(bytes, fuzz::limits().cells);
  } catch (const TableError&) {
    if (straight) std::abort();  // read straight what the table refuses
    return 0;
  }
  const TradeRows rows = binance_rows(table, 480);
  if (straight && (straight->rows != rows.rows || straight->problems != rows.problems)) std::abort();
  try {
    const Sniffed s = guess_mapping(table, -210);
    trade_rows_from_mapping(table, s.guess);
  } catch (const TableError&) {
  }
  return 0;
}
