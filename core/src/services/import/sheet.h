#pragma once
// One sheet's cells as the workbook readers collect them, sparse, and the table made of them:
// the used range, the header search and the dropping of blank columns. Nothing is laid out
// densely before the header row and the kept columns are known, so a lone far cell costs nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/import/parts.h"
#include "services/import/table.h"

namespace trevla {

// The largest sheet a workbook may describe (XFD1048576).
inline constexpr uint32_t kMaxSheetRows = 1'048'576;
inline constexpr uint32_t kMaxSheetColumns = 16'384;

// "the file has more than {} cells"
TableError too_many_cells(uint64_t limit);

class SheetCells {
 public:
  // The cell cap, and the workbook cap on the bytes of text held: a short part can name one long
  // shared string on a million cells, or repeat one cell across a sheet.
  explicit SheetCells(const ReadLimits& limits) : limits_(limits), max_cells_(limits.cells) {}
  // A cell at 0-based (row, col): its text trimmed of Unicode white space; a blank one is not kept
  // and does not widen the used range. A later cell at the same place replaces an earlier one.
  // Throws TableError past the cell cap.
  void add(uint32_t row, uint32_t col, std::string_view text);
  void add(uint32_t row, uint32_t col, std::string&& text);
  uint64_t size() const { return cells_.size(); }
  // Throws as add() would if `cells` more cells holding `bytes` more bytes were added.
  void check_room(uint64_t cells, uint64_t bytes) const;
  // The used range with the header search and blank columns applied. Throws TableError when the
  // table would hold more cells than the cap.
  Table to_table();

 private:
  // A cell's text lives in texts_, end to end with the others: no string per cell until the
  // table is made.
  struct Cell {
    uint32_t row;
    uint32_t col;
    uint64_t offset;
    uint64_t length;
  };
  void push(uint32_t row, uint32_t col, std::string_view text);
  std::vector<Cell> cells_;
  std::string texts_;
  bool in_order_ = true;
  ReadLimits limits_;
  uint64_t max_cells_;
  uint64_t bytes_ = 0;
};

// A workbook's shared strings, end to end in one buffer (a file holds hundreds of thousands).
class SharedStrings {
 public:
  void reserve(size_t n) { spans_.reserve(n); }
  void push(std::string_view text) {
    push_with([&](std::string& out) { out.append(text); });
  }
  // Adds the string that `write` appends to the buffer it is given.
  template <typename Write>
  void push_with(Write write) {
    const size_t start = bytes_.size();
    write(bytes_);
    spans_.push_back(Span{start, bytes_.size() - start});
  }
  size_t size() const { return spans_.size(); }
  std::string_view operator[](size_t i) const {
    return std::string_view(bytes_).substr(spans_[i].offset, spans_[i].length);
  }

 private:
  struct Span {
    size_t offset;
    size_t length;
  };
  std::string bytes_;
  std::vector<Span> spans_;
};

// A cell's number as text: the shortest digits that read back as the same double, never in
// exponent form ("1", "0.1", "0.0000001", "45292.5"); "0" for negative zero.
std::string number_text(double value);

// An ISO 8601 date or date-time ("2024-01-05", "2024-01-05T12:00:00", fractions and a "Z"
// allowed) as a serial day number from the workbook's epoch (1899-12-30, or 1904-01-01);
// empty text when it is no such date.
std::string iso_to_serial_text(std::string_view iso, bool epoch_1904);

}  // namespace trevla
