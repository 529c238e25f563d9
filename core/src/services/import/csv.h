#pragma once
// CSV text as a table: "," between fields, '"' quoting with doubled quotes inside, records ended
// by CR LF, LF or CR, blank lines skipped, records of any length, every field checked as UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/import/table.h"

namespace trevla {

// `bytes` after any byte-order mark. Throws TableError with the reader's UTF-8 message, whose
// byte offset counts from the start of `bytes`, or the cell cap's message past `max_cells` fields.
Table read_csv(std::string_view bytes, uint64_t max_cells);

// The same cutting of CSV text, one field at a time and without a table: read_csv is built on it,
// and a reader that wants only some of the cells reads them in place. Checks no UTF-8 and counts
// no cells.
//   CsvFields f(bytes);
//   while (f.next_record())
//     for (bool last = false; !last;) { CsvField c = f.field(scratch); ...; last = c.last; }
struct CsvField {
  std::string_view text;  // into the bytes, or into the caller's scratch when the field was quoted
  bool quoted = false;
  bool last = false;  // no other field of this record follows
};

class CsvFields {
 public:
  explicit CsvFields(std::string_view bytes) : d_(bytes) {}

  // Skips blank lines; false when no record is left. A record has at least one field.
  bool next_record() {
    while (i_ < d_.size() && (d_[i_] == '\r' || d_[i_] == '\n')) end_line();
    return i_ < d_.size();
  }

  // The next field of the record begun. A quoted field is unquoted into `scratch` (its text then
  // lives there); an unquoted one leaves `scratch` alone.
  CsvField field(std::string& scratch) {
    CsvField f;
    if (i_ < d_.size() && d_[i_] == '"') {
      ++i_;
      scratch.clear();
      read_quoted(scratch);
      f.quoted = true;
    }
    // Unquoted text, or what follows a closing quote: taken as it is up to the separator.
    const size_t start = i_;
    while (i_ < d_.size()) {
      const char c = d_[i_];
      if (c == ',' || c == '\n' || c == '\r') break;
      ++i_;
    }
    if (f.quoted) {
      scratch.append(d_.substr(start, i_ - start));
      f.text = scratch;
    } else {
      f.text = d_.substr(start, i_ - start);
    }
    if (i_ >= d_.size()) {
      f.last = true;
    } else if (d_[i_] == ',') {
      ++i_;
    } else {
      end_line();
      f.last = true;
    }
    return f;
  }

  // Where the reading stands: the byte offset, and the line (from 1) that byte is on.
  size_t offset() const { return i_; }
  uint64_t line() const { return line_; }

 private:
  // Consumes one line end at i_ (CR LF counts once) and counts the line.
  void end_line() {
    if (d_[i_] == '\r' && i_ + 1 < d_.size() && d_[i_ + 1] == '\n') ++i_;
    ++i_;
    ++line_;
  }

  // After an opening quote: up to the closing one (a doubled quote is one quote); an unclosed
  // quote takes the rest of the data.
  void read_quoted(std::string& out) {
    while (i_ < d_.size()) {
      // The run up to the next quote goes over whole: a field can be megabytes long.
      const size_t quote = std::min(d_.find('"', i_), d_.size());
      const std::string_view run = d_.substr(i_, quote - i_);
      for (size_t j = 0; j < run.size(); ++j)
        if (run[j] == '\n' || (run[j] == '\r' && !(j + 1 < run.size() && run[j + 1] == '\n'))) ++line_;
      out.append(run);
      i_ = quote;
      if (i_ >= d_.size()) return;
      if (i_ + 1 < d_.size() && d_[i_ + 1] == '"') {
        out += '"';
        i_ += 2;
        continue;
      }
      ++i_;
      return;
    }
  }

  std::string_view d_;
  size_t i_ = 0;
  uint64_t line_ = 1;
};

}  // namespace trevla
