#pragma once
// One sheet's cells as the workbook readers collect them, sparse, and the table made of them:
// the used range, the header search and the dropping of blank columns. Nothing is laid out
// densely before the header row and the kept columns are known, so a lone far cell costs nothing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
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

class SharedStrings;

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
  // As add(), for a text that stays where it is until the table is made (a shared string): the
  // cell refers to it rather than holding a copy.
  void add_lasting(uint32_t row, uint32_t col, std::string_view text);
  // As add(), for `text`, the start of a longer text of `chars` characters (see HeadText).
  void add_cut(uint32_t row, uint32_t col, std::string_view text, uint64_t chars);
  // A cell holding shared string `index`, before the strings are read: it takes its place in the
  // order of the cells now and its text from resolve().
  void add_deferred(uint32_t row, uint32_t col, uint64_t index);
  // The largest index a deferred cell holds; nullopt when there is none.
  std::optional<uint64_t> last_deferred() const { return last_deferred_; }
  // Each deferred cell given its string as add_lasting() would take it (a blank one is dropped),
  // a string `shared` marks as cut marking its cells. Throws what `missing` makes of the index of
  // the first cell whose string `shared` lacks (the form's own fault), TableError past a cap.
  void resolve(const SharedStrings& shared, WorkbookFault (*missing)(uint64_t index));
  uint64_t size() const { return cell_count_; }
  // Throws as add() would if `cells` more cells holding `bytes` more bytes were added.
  void check_room(uint64_t cells, uint64_t bytes) const;
  // The used range with the header search and blank columns applied. Throws TableError when the
  // table would hold more cells than the cap.
  Table to_table();
  // The first `rows` rows of that table, and which of their cells hold the start of a longer
  // text (see TableHead).
  TableHead to_table_head(size_t rows);

 private:
  Table make_table(uint64_t max_rows, std::vector<CutCell>* cut);
  // A cell's text lives in a block of texts, end to end with the others: no string per cell
  // until the table is made.
  struct Cell {
    uint32_t row;
    uint32_t col;
    const char* text;
    uint64_t length;
  };
  // Cells and texts are kept in blocks that never move once made, so that a sheet of a million
  // cells is never copied over while it grows.
  static constexpr size_t kCellBlockShift = 16;
  static constexpr size_t kCellBlock = size_t{1} << kCellBlockShift;
  static constexpr size_t kTextBlock = size_t{1} << 20;
  Cell& cell(size_t i) { return cell_blocks_[i >> kCellBlockShift][i & (kCellBlock - 1)]; }
  // The cell after the last, checked against the caps; `copy`: its text is stored here.
  void push(uint32_t row, uint32_t col, std::string_view text, bool copy);
  void push_cell(const Cell& c) {
    if ((cell_count_ >> kCellBlockShift) == cell_blocks_.size()) new_cell_block();
    cell(cell_count_++) = c;
  }
  // `text` copied into the current text block (a new one when it does not fit); its copy.
  const char* store(std::string_view text) {
    if (text.size() > text_room_) new_text_block(text.size());
    char* at = text_at_;
    std::memcpy(at, text.data(), text.size());
    text_at_ += text.size();
    text_room_ -= text.size();
    return at;
  }
  void new_cell_block();
  void new_text_block(size_t least);
  void clear();
  std::vector<std::unique_ptr<Cell[]>> cell_blocks_;
  uint64_t cell_count_ = 0;
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* text_at_ = nullptr;
  size_t text_room_ = 0;
  bool in_order_ = true;
  ReadLimits limits_;
  uint64_t max_cells_;
  uint64_t bytes_ = 0;
  // Deferred cells have no text yet (nullptr) and their index as their length.
  std::optional<uint64_t> last_deferred_;
  // The whole length of each cut text, by where its start is held.
  std::map<const char*, std::optional<uint64_t>> cut_chars_;
};

// A workbook's shared strings, end to end in blocks that never move (a file holds hundreds of
// thousands): a string once added stays where it is while the strings are kept.
class SharedStrings {
 public:
  void reserve(size_t n) { spans_.reserve(n); }
  void push(std::string_view text) {
    if (text.empty()) {
      spans_.push_back(Span{"", 0});
      return;
    }
    if (text.size() > room_) new_block(text.size());
    std::memcpy(at_, text.data(), text.size());
    spans_.push_back(Span{at_, text.size()});
    at_ += text.size();
    room_ -= text.size();
  }
  // As push(); a string longer than a block is kept as it is rather than copied into one.
  void push(std::string&& text) {
    if (text.size() <= kBlock) {
      push(std::string_view(text));
      return;
    }
    owned_.push_back(std::make_unique<std::string>(std::move(text)));
    spans_.push_back(Span{owned_.back()->data(), owned_.back()->size()});
  }
  // Adds the string that `write` appends to the (empty) buffer it is given.
  template <typename Write>
  void push_with(Write write) {
    scratch_.clear();
    write(scratch_);
    push(scratch_);
  }
  size_t size() const { return spans_.size(); }
  std::string_view operator[](size_t i) const { return std::string_view(spans_[i].text, spans_[i].length); }
  // Marks the last string added as the start of a longer one of `chars` characters (nullopt: its
  // end was not read).
  void mark_cut(std::optional<uint64_t> chars) { cut_[spans_.size() - 1] = chars; }
  // The whole length of string `i` when it is cut (see mark_cut), else nullptr.
  const std::optional<uint64_t>* cut(size_t i) const {
    if (cut_.empty()) return nullptr;
    const auto it = cut_.find(i);
    return it == cut_.end() ? nullptr : &it->second;
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  // A string longer than a block gets a block of its own; the rest of the current one is left.
  void new_block(size_t least) {
    const size_t size = std::max(kBlock, least);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    at_ = blocks_.back().get();
    room_ = size;
  }
  struct Span {
    const char* text;
    size_t length;
  };
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<std::string>> owned_;
  char* at_ = nullptr;
  size_t room_ = 0;
  std::vector<Span> spans_;
  std::string scratch_;
  std::map<size_t, std::optional<uint64_t>> cut_;
};

// A cell's text read in pieces of which only the start is kept: its first kHeadCellBytes bytes
// after leading white space, in whole characters, and from there on only a count of characters.
class HeadText {
 public:
  void clear() {
    kept_.clear();
    cut_ = false;
    chars_ = 0;
  }
  void append(std::string_view piece);
  // More came than is kept.
  bool cut() const { return cut_; }
  // The text, or its start once cut (leading white space may remain on one that is not).
  std::string& kept() { return kept_; }
  // The characters of the whole text from the start kept on (once cut).
  uint64_t chars() const { return chars_; }

 private:
  std::string kept_;
  bool cut_ = false;
  uint64_t chars_ = 0;
};

// A cell's number as text: the shortest digits that read back as the same double, never in
// exponent form ("1", "0.1", "0.0000001", "45292.5"); "0" for negative zero.
std::string number_text(double value);

// An ISO 8601 date or date-time ("2024-01-05", "2024-01-05T12:00:00", fractions and a "Z"
// allowed) as a serial day number from the workbook's epoch (1899-12-30, or 1904-01-01);
// empty text when it is no such date.
std::string iso_to_serial_text(std::string_view iso, bool epoch_1904);

}  // namespace trevla
