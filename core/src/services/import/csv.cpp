#include "services/import/csv.h"

#include <fmt/format.h>

#include "services/import/sheet.h"
#include "services/import/utf8.h"

namespace trevla {

namespace {

class CsvReader {
 public:
  CsvReader(std::string_view data, uint64_t max_cells) : d_(data), max_cells_(max_cells) {}

  Table read() {
    Table table;
    while (true) {
      skip_blank_lines();
      if (i_ >= d_.size()) break;
      const size_t record_byte = i_;
      const uint64_t record_line = line_;
      TableRow row;
      bool more = true;
      while (more) {
        if (++cells_ > max_cells_) throw too_many_cells(max_cells_);
        std::string field;
        more = read_field(field);
        row.push_back(std::move(field));
      }
      check_utf8(row, table.size(), record_line, record_byte);
      table.push_back(std::move(row));
    }
    return table;
  }

 private:
  bool at_end() const { return i_ >= d_.size(); }

  void skip_blank_lines() {
    while (i_ < d_.size() && (d_[i_] == '\r' || d_[i_] == '\n')) end_line();
  }

  // Consumes one line end at i_ (CR LF counts once) and counts the line.
  void end_line() {
    if (d_[i_] == '\r' && i_ + 1 < d_.size() && d_[i_ + 1] == '\n') ++i_;
    ++i_;
    ++line_;
  }

  // Reads one field into `out`; true when another field of the same record follows.
  bool read_field(std::string& out) {
    if (i_ < d_.size() && d_[i_] == '"') {
      ++i_;
      read_quoted(out);
    }
    // Unquoted text, or what follows a closing quote: taken as it is up to the separator.
    const size_t start = i_;
    while (i_ < d_.size()) {
      const char c = d_[i_];
      if (c == ',' || c == '\n' || c == '\r') break;
      ++i_;
    }
    out.append(d_.substr(start, i_ - start));
    if (at_end()) return false;
    if (d_[i_] == ',') {
      ++i_;
      return true;
    }
    end_line();
    return false;
  }

  // After an opening quote: up to the closing one (a doubled quote is one quote); an unclosed
  // quote takes the rest of the data.
  void read_quoted(std::string& out) {
    while (i_ < d_.size()) {
      const char c = d_[i_];
      if (c == '"') {
        if (i_ + 1 < d_.size() && d_[i_ + 1] == '"') {
          out += '"';
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      if (c == '\n' || (c == '\r' && !(i_ + 1 < d_.size() && d_[i_ + 1] == '\n'))) ++line_;
      out += c;
      ++i_;
    }
  }

  static void check_utf8(const TableRow& row, size_t record, uint64_t line, size_t byte) {
    for (size_t f = 0; f < row.size(); ++f) {
      const size_t valid = utf8::valid_up_to(row[f]);
      if (valid == row[f].size()) continue;
      throw TableError(fmt::format(
          "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} "
          "near byte index {}",
          record, line, f, byte, f, valid));
    }
  }

  std::string_view d_;
  size_t i_ = 0;
  uint64_t line_ = 1;
  uint64_t max_cells_;
  uint64_t cells_ = 0;
};

}  // namespace

Table read_csv(std::string_view bytes, uint64_t max_cells) { return CsvReader(bytes, max_cells).read(); }

}  // namespace trevla
