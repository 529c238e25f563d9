#pragma once
// Binance's spot trade history export, read without a mapping: its seven columns are known.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/import/table.h"
#include "services/import/trade_rows.h"

namespace trevla {

inline constexpr std::array<std::string_view, 7> kBinanceColumns{"Time",     "Pair",   "Side", "Price",
                                                                 "Executed", "Amount", "Fee"};

// True when the first seven header cells, trimmed, are exactly the seven column names in order.
bool is_binance_header(const TableRow& header);

struct TradeFile {
  std::vector<TradeRow> rows;
  std::shared_ptr<const std::string> source;  // the file's bytes, which the rows' ids may point into
  std::vector<ImportProblem> problems;
  int32_t offset_minutes = 0;     // what the file's times were read with
  bool offset_from_name = false;  // the offset came from the file name
};

// Reads the file at `path`: io when it cannot be read, validation when it is over the size
// limit; every other defect of the file is among the problems.
TradeFile read_binance_trades(const std::string& path, std::optional<int32_t> offset_minutes);

// The same over a file's bytes and name (pure).
TradeFile read_binance_bytes(std::string_view bytes, std::string_view file_name,
                             std::optional<int32_t> offset_minutes);
// The same over bytes the rows keep: their ids point into them where they can.
TradeFile read_binance_source(std::shared_ptr<const std::string> bytes, std::string_view file_name,
                              std::optional<int32_t> offset_minutes);
// The rows of a table already read, with the offset to apply.
TradeRows binance_rows(const Table& table, int32_t offset_minutes);
// The same rows straight from CSV text (after any byte-order mark), without the table: what
// binance_rows(read_csv(csv, max_cells), offset_minutes) gives, or nullopt where the table path
// must answer (an empty file, another header, text read_csv refuses, more than `max_cells` cells).
// With `point_ids`, ids point into `csv` where a row's cells allow, and `csv` must outlive the rows.
std::optional<TradeRows> binance_csv_rows(std::string_view csv, int32_t offset_minutes, uint64_t max_cells,
                                          bool point_ids = false);

}  // namespace trevla
