// ODS: content.xml streamed once; the first table's cells are collected and the parse stops at
// its end. Repeated rows and cells are expanded only when they hold something: the empty
// repeats that fill a sheet to its edge (1,048,576 rows, 16,384 columns) only move the position.
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "services/import/sheet.h"
#include "services/import/workbook.h"
#include "services/import/xml_stream.h"

namespace trevla {

namespace {

// Each prefix ends in a space, so joining it to a local name as adjacent literals gives the full
// "namespace name" string that elements and attributes are compared with.
#define ODF_OFFICE "urn:oasis:names:tc:opendocument:xmlns:office:1.0 "
#define ODF_TABLE "urn:oasis:names:tc:opendocument:xmlns:table:1.0 "
#define ODF_TEXT "urn:oasis:names:tc:opendocument:xmlns:text:1.0 "
#define ODF_DRAW "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0 "
#define ODF_CALCEXT "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0 "

constexpr std::string_view kContentPart = "content.xml";

bool is(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

// A missing, malformed or zero count means one: "3x" gives 1. A count too large for 64 bits
// becomes UINT64_MAX, so the limit checks still see it as huge instead of taking it for a single
// copy.
uint64_t repeat_count(const char* text) {
  if (!text) return 1;
  uint64_t n = 0;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, n);
  if (r.ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (r.ec != std::errc() || r.ptr != end || n == 0) return 1;
  return n;
}

// Collects the first sheet as parse events arrive. A cell's text gathers in text_ or text_head_,
// end_cell moves it into row_cells_ with its column repeats expanded, and end_row writes that row
// to cells_ once per row repeat. The depth counters decide which events count: those directly in
// the outermost table, outside skipped elements.
class ContentParser : public XmlStream {
 public:
  // `head`: for a head, every text is kept to its start (HeadText).
  ContentParser(SheetCells& cells, const ReadLimits& limits, bool head = false)
      : XmlStream(std::string(kContentPart), true), cells_(cells), limits_(limits), head_(head) {}

  bool found_sheet = false;
  std::string sheet_name;
  bool in_sheet = false;  // a fault while this is set belongs to the sheet

 protected:
  void on_start(const char* name, const char** attrs) override {
    // While skipping, each start adds one and each end takes one away, so the count is back at
    // zero exactly when the element that began the skip closes.
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return;
    }
    if (is(name, ODF_TABLE "table")) {
      // Tables can nest, so only the outermost one inside the spreadsheet element is the sheet;
      // elements at greater depth are ignored below.
      if (++table_depth_ == 1 && in_spreadsheet_) {
        found_sheet = in_sheet = true;
        const char* n = attr(attrs, ODF_TABLE "name");
        sheet_name = n ? n : "";
      }
      return;
    }
    if (is(name, ODF_OFFICE "spreadsheet")) {
      in_spreadsheet_ = true;
      return;
    }
    if (!in_sheet || table_depth_ != 1) return;
    if (in_cell_) {
      cell_element(name, attrs);
    } else if (is(name, ODF_TABLE "table-row")) {
      row_repeat_ = repeat_count(attr(attrs, ODF_TABLE "number-rows-repeated"));
      row_cells_.clear();
      row_bytes_ = 0;
      col_ = 0;
    } else if (is(name, ODF_TABLE "table-cell") || is(name, ODF_TABLE "covered-table-cell")) {
      start_cell(attrs);
    }
  }

  void on_end(const char* name) override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    if (is(name, ODF_TABLE "table")) {
      if (table_depth_-- == 1 && in_sheet) {
        in_sheet = false;
        stop();  // only the first sheet is read
      }
      return;
    }
    if (!in_sheet || table_depth_ != 1) return;
    if (in_cell_) {
      if (is(name, ODF_TABLE "table-cell") || is(name, ODF_TABLE "covered-table-cell")) {
        end_cell();
      } else if (is(name, ODF_TEXT "p") || is(name, ODF_TEXT "h")) {
        --paragraph_depth_;
      }
    } else if (is(name, ODF_TABLE "table-row")) {
      end_row();
    }
  }

  void on_text(std::string_view text) override {
    // Text directly in a cell but outside a paragraph, such as indentation between elements, is
    // dropped.
    if (in_cell_ && paragraph_depth_ > 0 && skip_depth_ == 0) {
      append(text);
      check_text();
    }
  }

 private:
  void cell_element(const char* name, const char** attrs) {
    if (is(name, ODF_TEXT "p") || is(name, ODF_TEXT "h")) {
      // Paragraphs are joined by a newline, with none before the first: "a" and "b" become "a\nb".
      if (paragraphs_++ > 0) {
        append("\n");
        check_text();
      }
      ++paragraph_depth_;
    } else if (paragraph_depth_ > 0 && is(name, ODF_TEXT "s")) {
      // Spaces written as a count unpack like any other content.
      const uint64_t n = repeat_count(attr(attrs, ODF_TEXT "c"));
      // The room left is compared with n before anything is appended, because n can be as large as
      // UINT64_MAX and a sum could wrap. With a cap of 100 and 90 bytes read, at most 10 spaces
      // pass.
      if (n > limits_.part_bytes - std::min<uint64_t>(limits_.part_bytes, text_bytes_)) throw part_too_large(limits_);
      if (!head_) {
        text_.append(n, ' ');
      } else {
        // A head never holds the spaces at once: they come a block at a time.
        static const std::string kSpaces(4096, ' ');
        for (uint64_t left = n; left > 0;) {
          const size_t k = static_cast<size_t>(std::min<uint64_t>(left, kSpaces.size()));
          text_head_.append(std::string_view(kSpaces).substr(0, k));
          left -= k;
        }
      }
      text_bytes_ += n;
    } else if (paragraph_depth_ > 0 && is(name, ODF_TEXT "tab")) {
      append("\t");
      check_text();
    } else if (paragraph_depth_ > 0 && is(name, ODF_TEXT "line-break")) {
      append("\n");
      check_text();
    } else if (is(name, ODF_OFFICE "annotation") || std::strncmp(name, ODF_DRAW, sizeof(ODF_DRAW) - 1) == 0 ||
               is(name, ODF_TEXT "note")) {
      skip_depth_ = 1;  // comments, drawings and notes are not the cell's text
    }
  }

  // Resets the cell state and chooses the source of its content: the typed value attribute when
  // there is one, otherwise the paragraphs collected until end_cell.
  void start_cell(const char** attrs) {
    in_cell_ = true;
    cell_repeat_ = repeat_count(attr(attrs, ODF_TABLE "number-columns-repeated"));
    text_.clear();
    text_head_.clear();
    text_bytes_ = 0;
    paragraphs_ = 0;
    paragraph_depth_ = 0;
    value_.clear();
    use_text_ = true;
    const char* type = attr(attrs, ODF_OFFICE "value-type");
    const char* ext_type = attr(attrs, ODF_CALCEXT "value-type");
    if (ext_type && is(ext_type, "error")) return;  // the error's name is the cell's text
    if (!type) return;
    // If the attribute is absent, use_text_ stays true and the displayed text is used.
    const auto take = [&](const char* attribute) {
      if (const char* v = attr(attrs, attribute)) {
        value_ = v;
        use_text_ = false;
      }
    };
    if (is(type, "float") || is(type, "percentage") || is(type, "currency")) {
      if (const char* v = attr(attrs, ODF_OFFICE "value")) {
        double d = 0;
        const char* end = v + std::strlen(v);
        const auto r = std::from_chars(v, end, d);
        // A value that parses completely is rewritten by number_text; anything else is kept as it
        // was written.
        value_ = r.ec == std::errc() && r.ptr == end ? number_text(d) : std::string(v);
        use_text_ = false;
      }
    } else if (is(type, "date")) {
      take(ODF_OFFICE "date-value");
    } else if (is(type, "time")) {
      take(ODF_OFFICE "time-value");
    } else if (is(type, "boolean")) {
      take(ODF_OFFICE "boolean-value");
    } else if (is(type, "string")) {
      take(ODF_OFFICE "string-value");
    }
  }

  void end_cell() {
    in_cell_ = false;
    // In head mode append fills text_head_, so its kept text has to be swapped into text_ before
    // the shared code below reads it.
    if (head_) text_.swap(text_head_.kept());
    // The characters of the whole text when the cell holds only its start, else 0.
    const uint64_t cut_chars = head_ && use_text_ && text_head_.cut() ? text_head_.chars() : 0;
    std::string& text = use_text_ ? text_ : value_;
    const std::string_view trimmed = trim_view(text);
    if (trimmed.empty()) {
      // A blank cell only moves the position. The sum saturates so that a huge repeat cannot wrap
      // round to a valid column, and the column limit is tested only once a later cell holds
      // something.
      col_ = add_saturating(col_, cell_repeat_);
      return;
    }
    // The first test keeps the subtraction from going below zero. With a limit of 10, a cell at
    // column 8 repeated 3 times is refused because 3 > 2.
    if (col_ >= kMaxSheetColumns || cell_repeat_ > kMaxSheetColumns - col_) {
      throw WorkbookFault("a row reaches past the last column a workbook can have");
    }
    // A repeated value is expanded, so its copies count against the caps before they are made.
    if (cell_repeat_ > limits_.cells - std::min<uint64_t>(limits_.cells, row_cells_.size())) {
      throw too_many_cells(limits_.cells);
    }
    const uint64_t bytes = times(cell_repeat_, trimmed.size());
    // row_bytes_ includes the repeated copies, so a short text repeated many times counts at its
    // expanded size.
    if (bytes > limits_.workbook_bytes - std::min(limits_.workbook_bytes, row_bytes_)) throw workbook_too_large(limits_);
    row_bytes_ += bytes;
    for (uint64_t k = 0; k < cell_repeat_; ++k)
      row_cells_.push_back(RowCell{static_cast<uint32_t>(col_ + k), std::string(trimmed), cut_chars});
    col_ += cell_repeat_;
  }

  void end_row() {
    // Rows without content follow the same rule as blank cells: they move the position, and the
    // row limit waits for a row that holds something.
    if (row_cells_.empty()) {
      row_ = add_saturating(row_, row_repeat_);
      return;
    }
    if (row_ >= kMaxSheetRows || row_repeat_ > kMaxSheetRows - row_) {
      throw WorkbookFault("the sheet reaches past the last row a workbook can have");
    }
    // Room is checked for all copies together before the first is added: 3 cells in a row repeated
    // 1,000 times ask for 3,000 cells.
    cells_.check_room(times(row_cells_.size(), row_repeat_), times(row_bytes_, row_repeat_));
    for (uint64_t k = 0; k < row_repeat_; ++k) {
      // Earlier copies pass a view because the text is needed again; only the last copy may move
      // it out.
      const bool last = k + 1 == row_repeat_;
      for (auto& [col, text, cut_chars] : row_cells_) {
        if (cut_chars > 0) {
          cells_.add_cut(static_cast<uint32_t>(row_ + k), col, text, cut_chars);
        } else if (last) {
          cells_.add(static_cast<uint32_t>(row_ + k), col, std::move(text));
        } else {
          cells_.add(static_cast<uint32_t>(row_ + k), col, std::string_view(text));
        }
      }
    }
    row_ += row_repeat_;
    row_cells_.clear();
    row_bytes_ = 0;
  }

  void append(std::string_view text) {
    if (head_) {
      text_head_.append(text);
    } else {
      text_.append(text);
    }
    text_bytes_ += text.size();
  }

  // Runs after an append, so the text can pass the cap by the piece just added before this throws.
  void check_text() const {
    if (text_bytes_ > limits_.part_bytes) throw part_too_large(limits_);
  }

  // An overflowing product becomes UINT64_MAX instead of wrapping to a small number that would
  // slip under a cap.
  static uint64_t times(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
  }

  static uint64_t add_saturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

  // Removes only space, tab, line feed and carriage return; a no-break space stays and makes the
  // cell count as filled.
  static std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  SheetCells& cells_;
  const ReadLimits& limits_;
  uint64_t row_bytes_ = 0;
  bool in_spreadsheet_ = false;
  int table_depth_ = 0;
  int skip_depth_ = 0;
  bool in_cell_ = false;
  bool use_text_ = true;
  // paragraphs_ counts those begun in the cell and decides on the joining newline;
  // paragraph_depth_ counts those still open and decides whether text is taken.
  int paragraphs_ = 0;
  int paragraph_depth_ = 0;
  // The zero-based position of the next row and cell, kept in 64 bits so that blank repeats can
  // run past the sheet limits.
  uint64_t row_ = 0, col_ = 0, row_repeat_ = 1, cell_repeat_ = 1;
  std::string text_, value_;
  bool head_;
  HeadText text_head_;
  uint64_t text_bytes_ = 0;  // of the cell's text as read, whether it is kept or not
  struct RowCell {
    uint32_t col;
    std::string text;
    // Zero when text is the whole cell; otherwise the character count of the full text of which
    // only the start is held.
    uint64_t cut_chars;
  };
  std::vector<RowCell> row_cells_;
};

// Parses everything in the constructor, so the read methods only hand out cells already collected.
class OdsReader : public WorkbookReader {
 public:
  OdsReader(PartSource& parts, bool for_head) : cells_(parts.limits()) {
    ContentParser p(cells_, parts.limits(), for_head);
    try {
      p.parse_part(parts);
    } catch (const WorkbookFault& e) {
      // A fault outside the sheet fails the opening. One inside it is stored and thrown when the
      // sheet is read, so the sheet's name can still be listed.
      if (!p.in_sheet) throw;
      sheet_fault_ = e.what();
    }
    if (p.found_sheet) names_.push_back(p.sheet_name);
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // The index is ignored because at most one sheet is ever collected.
  Table read_sheet(size_t) override {
    if (!sheet_fault_.empty()) throw WorkbookFault(sheet_fault_);
    return cells_.to_table();
  }

  TableHead read_sheet_head(size_t, size_t rows) override {
    if (!sheet_fault_.empty()) throw WorkbookFault(sheet_fault_);
    return cells_.to_table_head(rows);
  }

 private:
  SheetCells cells_;
  std::vector<std::string> names_;
  std::string sheet_fault_;
};

}  // namespace

std::unique_ptr<WorkbookReader> open_ods(PartSource& parts, bool for_head) {
  return std::make_unique<OdsReader>(parts, for_head);
}

}  // namespace trevla
