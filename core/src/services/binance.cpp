#include "services/binance.h"

#include <fmt/format.h>

#include "helpers.h"
#include "services/import/text.h"
#include "services/import/time_pattern.h"

namespace trevla {

bool is_binance_header(const TableRow& header) {
  if (header.size() < kBinanceColumns.size()) return false;
  for (size_t i = 0; i < kBinanceColumns.size(); ++i)
    if (trim_unicode(header[i]) != kBinanceColumns[i]) return false;
  return true;
}

namespace {

std::string joined(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool is_zero_number(std::string_view t) {
  for (char c : t)
    if (c != '0' && c != '.' && c != '+' && c != '-') return false;
  return true;
}

}  // namespace

TradeRows binance_rows(const Table& table, int32_t offset_minutes) {
  TradeRows out;
  if (table.empty()) {
    out.problems.push_back(ImportProblem{1, "the file is empty"});
    return out;
  }
  if (!is_binance_header(table[0])) {
    std::vector<std::string_view> found;
    for (size_t i = 0; i < table[0].size() && i < kBinanceColumns.size(); ++i) found.push_back(trim_unicode(table[0][i]));
    const std::vector<std::string_view> expected(kBinanceColumns.begin(), kBinanceColumns.end());
    out.problems.push_back(ImportProblem{
        1, fmt::format("this does not look like a Binance spot trade export: expected columns {}, found {}",
                       joined(expected, ", "), joined(found, ", "))});
    return out;
  }
  OccurrenceCounter seen(table.size());
  reserve_trade_rows(out.rows, table);
  const int64_t offset_ms = int64_t{offset_minutes} * 60'000;
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    std::array<std::string_view, 7> c{};
    bool blank = true;
    for (size_t k = 0; k < row.size(); ++k) {
      const std::string_view t = trim_unicode(row[k]);
      if (k < c.size()) c[k] = t;
      if (!t.empty()) blank = false;
    }
    if (blank) continue;
    const auto& [time, pair, side_cell, price, executed, amount, fee] = c;
    const auto problem = [&](std::string reason) { out.problems.push_back(ImportProblem{line, std::move(reason)}); };

    const auto local = parse_pattern_time(time, "%Y-%m-%d %H:%M:%S");
    if (!local) {
      problem(fmt::format("cannot read the time '{}'", time));
      continue;
    }
    const std::string side_word = upper_text(side_cell);
    Side side;
    if (side_word == "BUY") {
      side = Side::buy;
    } else if (side_word == "SELL") {
      side = Side::sell;
    } else {
      problem(fmt::format("'{}' is neither BUY nor SELL", side_word));
      continue;
    }
    auto qty = split_amount(executed);
    if (!qty) {
      problem(fmt::format("cannot read the executed amount '{}'", executed));
      continue;
    }
    auto total = split_amount(amount);
    if (!total) {
      problem(fmt::format("cannot read the total '{}'", amount));
      continue;
    }
    if (!pair.empty() && upper_text(pair) != qty->symbol + total->symbol) {
      problem(fmt::format("the pair says {} but the amounts say {}{}", pair, qty->symbol, total->symbol));
      continue;
    }
    TradeRow& t = out.rows.emplace_back();
    if (auto f = split_amount(fee)) {
      if (!is_zero_number(f->number) && !f->symbol.empty()) t.fee_asset = std::move(f->symbol);
      t.fee = std::move(f->number);
    }
    const std::array<std::string_view, 6> id_texts{time, pair, price, executed, amount, fee};
    t.external_id = numbered_id("binance:", id_texts, seen);
    t.base = std::move(qty->symbol);
    t.quote = std::move(total->symbol);
    t.quantity = std::move(qty->number);
    t.gross = std::move(total->number);
    t.price = std::string(price);
    t.line = line;
    t.executed_at = *local - offset_ms;
    t.side = side;
  }
  return out;
}

TradeFile read_binance_bytes(std::string_view bytes, std::string_view file_name,
                             std::optional<int32_t> offset_minutes) {
  TradeFile file;
  if (offset_minutes) {
    file.offset_minutes = *offset_minutes;
  } else if (const auto from_name = offset_from_name(file_name)) {
    file.offset_minutes = *from_name;
    file.offset_from_name = true;
  }
  Table table;
  try {
    table = read_table(bytes);
  } catch (const TableError& e) {
    file.problems.push_back(ImportProblem{1, e.what()});
    return file;
  }
  TradeRows rows = binance_rows(table, file.offset_minutes);
  file.rows = std::move(rows.rows);
  file.problems = std::move(rows.problems);
  return file;
}

TradeFile read_binance_trades(const std::string& path, std::optional<int32_t> offset_minutes) {
  const std::string bytes = read_import_file(path);
  return read_binance_bytes(bytes, import_file_name(path), offset_minutes);
}

}  // namespace trevla
