#include "services/binance.h"

#include <cstring>

#include <fmt/format.h>

#include "helpers.h"
#include "services/import/csv.h"
#include "services/import/text.h"
#include "services/import/time_pattern.h"
#include "services/import/utf8.h"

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

// The lines of the text, by its LF (else its CR) ends: room for about one trade a line, a hint
// that the rows' own reserve caps.
size_t line_count(std::string_view text) {
  for (const char end : {'\n', '\r'}) {
    size_t lines = 0;
    for (const char* p = text.data(); p != nullptr; ++lines) {
      p = static_cast<const char*>(std::memchr(p, end, static_cast<size_t>(text.data() + text.size() - p)));
      if (p != nullptr) ++p;
    }
    if (lines > 1) return lines;
  }
  return 1;
}

bool is_zero_number(std::string_view t) {
  for (char c : t)
    if (c != '0' && c != '.' && c != '+' && c != '-') return false;
  return true;
}

// The trades of the data rows, fed one row at a time by whichever reading of the file found them.
class BinanceTrades {
 public:
  // `most_rows`: the trades the file can give at most.
  BinanceTrades(size_t most_rows, int32_t offset_minutes)
      : ids_(kIdPrefix, most_rows), offset_ms_(int64_t{offset_minutes} * 60'000) {
    reserve_trade_rows(out_.rows, most_rows);
  }

  // One data row that is not blank: its first seven cells trimmed (empty past the row's end), the
  // table line it stands on; `cells`: the bytes of its first seven cells and the commas between
  // them when they hold no quote and need no trimming, in bytes that outlive the rows.
  void add(const std::array<std::string_view, 7>& c, uint64_t line, std::optional<std::string_view> cells) {
    const auto& [time, pair, side_cell, price, executed, amount, fee] = c;
    const auto problem = [&](std::string reason) { out_.problems.push_back(ImportProblem{line, std::move(reason)}); };

    const auto local = parse_pattern_time(time, "%Y-%m-%d %H:%M:%S");
    if (!local) {
      problem(fmt::format("cannot read the time '{}'", shown_text(time)));
      return;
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
        problem(fmt::format("'{}' is neither BUY nor SELL", shown_text(side_word)));
        return;
      }
    }
    const auto qty = split_amount_view(executed);
    if (!qty) {
      problem(fmt::format("cannot read the executed amount '{}'", shown_text(executed)));
      return;
    }
    const auto total = split_amount_view(amount);
    if (!total) {
      problem(fmt::format("cannot read the total '{}'", shown_text(amount)));
      return;
    }
    std::string base = upper_text(qty->symbol);
    std::string quote = upper_text(total->symbol);
    if (!pair.empty() && !pair_is(pair, base, quote)) {
      problem(fmt::format("the pair says {} but the amounts say {}", shown_text(pair), shown_text(base + quote)));
      return;
    }
    TradeRow& t = out_.rows.emplace_back();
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
    t.executed_at = *local - offset_ms_;
    t.side = side;
    if (cells) {
      ids_.add_cells(out_.rows, out_.rows.size() - 1, RowId::Cells::binance, *cells);
    } else {
      const std::array<std::string_view, 6> id_texts{time, pair, price, executed, amount, fee};
      ids_.add(out_.rows, out_.rows.size() - 1, id_texts);
    }
  }

  TradeRows take() && {
    ids_.finish(out_.rows);
    return std::move(out_);
  }

 private:
  TradeRows out_;
  LateIds ids_;
  int64_t offset_ms_;
};

}  // namespace

TradeRows binance_rows(const Table& table, int32_t offset_minutes) {
  if (table.empty()) {
    TradeRows out;
    out.problems.push_back(ImportProblem{kWholeFileLine, std::string(kEmptyFileMessage)});
    return out;
  }
  if (!is_binance_header(table[0])) {
    TradeRows out;
    std::vector<std::string> shown;
    for (size_t i = 0; i < table[0].size() && i < kBinanceColumns.size(); ++i)
      shown.push_back(shown_text(trim_unicode(table[0][i])));
    const std::vector<std::string_view> found(shown.begin(), shown.end());
    const std::vector<std::string_view> expected(kBinanceColumns.begin(), kBinanceColumns.end());
    out.problems.push_back(ImportProblem{
        kWholeFileLine, fmt::format("this does not look like a Binance spot trade export: expected columns {}, found {}",
                       joined(expected, ", "), joined(found, ", "))});
    return out;
  }
  // A trade needs its first six cells (time to total): shorter rows give none.
  size_t could = 0;
  for (size_t i = 1; i < table.size(); ++i) could += table[i].size() >= 6;
  BinanceTrades trades(could, offset_minutes);
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    std::array<std::string_view, 7> c{};
    bool blank = true;
    for (size_t k = 0; k < row.size(); ++k) {
      const std::string_view t = trimmed(row[k]);
      if (k < c.size()) c[k] = t;
      if (!t.empty()) blank = false;
    }
    if (!blank) trades.add(c, i + 1, std::nullopt);
  }
  return std::move(trades).take();
}

std::optional<TradeRows> binance_csv_rows(std::string_view csv, int32_t offset_minutes, uint64_t max_cells,
                                          bool point_ids) {
  // Every field of valid text is valid (fields are cut only at ASCII bytes, and unquoting drops only
  // ASCII ones), so nothing read_csv would refuse for its UTF-8 gets past this.
  if (!utf8::is_valid(csv)) return std::nullopt;
  CsvFields fields(csv);
  if (!fields.next_record()) return std::nullopt;
  uint64_t cells = 0;
  TableRow header;
  std::string scratch;
  for (bool last = false; !last;) {
    if (++cells > max_cells) return std::nullopt;
    const CsvField f = fields.field(scratch);
    header.emplace_back(f.text);
    last = f.last;
  }
  if (!is_binance_header(header)) return std::nullopt;

  // Every trade takes a line and at least six cells.
  BinanceTrades trades(std::min<uint64_t>(line_count(csv), max_cells / 6), offset_minutes);
  // A quoted cell's text lives in its column's scratch until the next record; cells past the
  // seventh only decide whether the row is blank.
  std::array<std::string, 7> quoted;
  uint64_t line = 1;
  while (fields.next_record()) {
    ++line;
    std::array<std::string_view, 7> c{};
    bool blank = true;
    // Whether the first seven cells lie in the text as they are read: none quoted, none trimmed
    // but the side, which no id holds.
    bool plain = true;
    const char* end = nullptr;
    size_t k = 0;
    for (bool last = false; !last; ++k) {
      if (++cells > max_cells) return std::nullopt;
      const CsvField f = fields.field(k < c.size() ? quoted[k] : scratch);
      const std::string_view t = trimmed(f.text);
      if (k < c.size()) {
        c[k] = t;
        plain = plain && !f.quoted && (k == 2 || t.size() == f.text.size());
        end = f.text.data() + f.text.size();
      }
      if (!t.empty()) blank = false;
      last = f.last;
    }
    std::optional<std::string_view> own;
    // A trade has six cells at least; the first starts where the trimmed time does.
    if (point_ids && plain && k >= 6) own = std::string_view(c[0].data(), static_cast<size_t>(end - c[0].data()));
    if (!blank) trades.add(c, line, own);
  }
  return std::move(trades).take();
}

namespace {

TradeFile read_binance(std::string_view bytes, std::string_view file_name, std::optional<int32_t> offset_minutes,
                       bool point_ids) {
  TradeFile file;
  if (offset_minutes) {
    file.offset_minutes = *offset_minutes;
  } else if (const auto from_name = offset_from_name(file_name)) {
    file.offset_minutes = *from_name;
    file.offset_from_name = true;
  }
  // A file of a kind no reader takes is the table's to answer, before any straight reading.
  if (const auto csv = csv_text(bytes); csv && !unreadable_kind(bytes)) {
    if (auto rows = binance_csv_rows(*csv, file.offset_minutes, ReadLimits{}.cells, point_ids)) {
      file.rows = std::move(rows->rows);
      file.problems = std::move(rows->problems);
      return file;
    }
  }
  Table table;
  try {
    table = read_table(bytes);
  } catch (const TableError& e) {
    file.problems.push_back(ImportProblem{kWholeFileLine, e.what()});
    return file;
  }
  TradeRows rows = binance_rows(table, file.offset_minutes);
  file.rows = std::move(rows.rows);
  file.problems = std::move(rows.problems);
  return file;
}

}  // namespace

TradeFile read_binance_bytes(std::string_view bytes, std::string_view file_name,
                             std::optional<int32_t> offset_minutes) {
  return read_binance(bytes, file_name, offset_minutes, false);
}

TradeFile read_binance_source(std::shared_ptr<const std::string> bytes, std::string_view file_name,
                              std::optional<int32_t> offset_minutes) {
  TradeFile file = read_binance(*bytes, file_name, offset_minutes, true);
  file.source = std::move(bytes);
  return file;
}

TradeFile read_binance_trades(const std::string& path, std::optional<int32_t> offset_minutes) {
  return read_binance_source(std::make_shared<const std::string>(read_import_file(path)), import_file_name(path),
                             offset_minutes);
}

}  // namespace trevla
