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

// Whether the ASCII text upper-cases to `upper` (itself upper-case ASCII); false for any other
// text, which the full upper-casing then decides.
bool ascii_upper_equals(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[i]) return false;
  }
  return true;
}

// Whether the pair cell upper-cased is the base symbol followed by the quote symbol.
bool pair_is(std::string_view pair, std::string_view base, std::string_view quote) {
  if (pair.size() == base.size() + quote.size()) {
    bool ascii = true;
    for (char c : pair) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return ascii_upper_equals(pair.substr(0, base.size()), base) &&
                      ascii_upper_equals(pair.substr(base.size()), quote);
  }
  std::string both(base);
  both += quote;
  return upper_text(pair) == both;
}

constexpr std::string_view kIdPrefix = "binance:";

// trim_unicode, without the call for the usual cell that starts and ends with a visible ASCII
// character.
std::string_view trimmed(std::string_view text) {
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  return !text.empty() && visible(text.front()) && visible(text.back()) ? text : trim_unicode(text);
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
      const std::string_view t = trimmed(row[k]);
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
    Side side;
    if (ascii_upper_equals(side_cell, "BUY")) {
      side = Side::buy;
    } else if (ascii_upper_equals(side_cell, "SELL")) {
      side = Side::sell;
    } else {
      // Not plain ASCII, or neither word: the full upper-casing decides, as it names the word.
      const std::string side_word = upper_text(side_cell);
      if (side_word == "BUY") {
        side = Side::buy;
      } else if (side_word == "SELL") {
        side = Side::sell;
      } else {
        problem(fmt::format("'{}' is neither BUY nor SELL", side_word));
        continue;
      }
    }
    const auto qty = split_amount_view(executed);
    if (!qty) {
      problem(fmt::format("cannot read the executed amount '{}'", executed));
      continue;
    }
    const auto total = split_amount_view(amount);
    if (!total) {
      problem(fmt::format("cannot read the total '{}'", amount));
      continue;
    }
    std::string base = upper_text(qty->symbol);
    std::string quote = upper_text(total->symbol);
    if (!pair.empty() && !pair_is(pair, base, quote)) {
      problem(fmt::format("the pair says {} but the amounts say {}{}", pair, base, quote));
      continue;
    }
    const std::array<std::string_view, 6> id_texts{time, pair, price, executed, amount, fee};
    IdText id(kIdPrefix, id_texts, seen);
    TradeRow& t = out.rows.emplace_back();
    if (auto f = split_amount_view(fee)) {
      if (!is_zero_number(f->number) && !f->symbol.empty()) t.fee_asset = upper_text(f->symbol);
      t.fee.emplace(f->number);
    }
    t.base = std::move(base);
    t.quote = std::move(quote);
    t.quantity.assign(qty->number);
    t.gross.emplace(total->number);
    t.price.assign(price);
    t.line = line;
    t.executed_at = *local - offset_ms;
    t.side = side;
    // The counter reads earlier ids from their rows rather than keeping a copy of each.
    t.external_id = std::move(id).numbered_kept(out.rows.size() - 1, [&](size_t at) -> const std::string& {
      return *out.rows[at].external_id;
    });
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
