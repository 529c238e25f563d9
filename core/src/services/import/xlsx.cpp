// XLSX and XLSM (the same parts; XLSM adds macros, which are never read): workbook.xml for the
// sheet order, its rels for the parts, shared strings and the first sheet's XML, all streamed.
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "services/import/sheet.h"
#include "services/import/utf8.h"
#include "services/import/workbook.h"
#include "services/import/xml_stream.h"

namespace trevla {

namespace {

// Also the base handed to read_relationships, so a target such as "worksheets/sheet1.xml" comes
// back resolved against the "xl" folder.
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";

// The value of the attribute whose local name is `local` (any prefix), or nullptr.
const char* attr_local(const char** attrs, std::string_view local) {
  // The array alternates names and values and ends with a null name, hence the step of two.
  for (size_t i = 0; attrs[i]; i += 2)
    if (local_name(attrs[i]) == local) return attrs[i + 1];
  return nullptr;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Spreadsheet text escapes characters XML cannot hold as "_xHHHH_" (a carriage return is
// "_x000D_"); "_x005F_" escapes a literal underscore before such a form.
std::string unescape_xstring(std::string&& text) {
  // Text with no "_x" cannot hold an escape, so it is handed back without building a second
  // string.
  if (text.find("_x") == std::string::npos) return std::move(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The form is seven characters long, and the length test comes first so that the look at i + 6
    // stays inside the text. A match is consumed whole: "_x005F_x000D_" gives "_" and then the
    // plain "x000D_", which is not decoded a second time.
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_' && is_hex(text[i + 2]) && is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5])) {
      unsigned v = 0;
      std::from_chars(text.data() + i + 2, text.data() + i + 6, v, 16);
      utf8::append(out, static_cast<char32_t>(v));
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// One sheet as the workbook lists it. XlsxReader matches rel_id with a Relationship's id to find
// the part; an attribute that is missing leaves its field empty.
struct SheetEntry {
  std::string name;
  std::string rel_id;
};

// Gathers the sheets in document order, which becomes the index that read_sheet takes, and the
// date system of the workbook.
class WorkbookPartParser : public XmlStream {
 public:
  WorkbookPartParser() : XmlStream(std::string(kWorkbookPart), false) {}
  std::vector<SheetEntry> sheets;
  bool epoch_1904 = false;

 protected:
  void on_start(const char* name, const char** attrs) override {
    const std::string_view n = local_name(name);
    if (n == "sheet") {
      const char* sheet_name = attr(attrs, "name");
      // This attribute carries a namespace prefix that the workbook chooses, so it is found by
      // local name. "sheetId" has a different local name and is not mistaken for it.
      const char* id = attr_local(attrs, "id");
      sheets.push_back(SheetEntry{sheet_name ? sheet_name : "", id ? id : ""});
    } else if (n == "workbookPr") {
      const char* d = attr(attrs, "date1904");
      epoch_1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
    }
  }
  void on_end(const char*) override {}
  void on_text(std::string_view) override {}
};

// <si> items: the text of their <t> elements, rich runs joined, phonetic runs left out. For a
// head (`last_needed` given) each string is kept to its start (HeadText) and the reading stops once
// the last string needed is known: at its end, or at the end of its start when it is cut.
class SharedStringsParser : public XmlStream {
 public:
  SharedStringsParser(std::string part, uint64_t max_items, std::optional<uint64_t> last_needed = std::nullopt)
      : XmlStream(std::move(part), false), max_(max_items), last_needed_(last_needed) {}
  SharedStrings strings;

 protected:
  void on_start(const char* name, const char** attrs) override {
    // Callbacks that still arrive after stop() must change nothing, or strings past the last
    // needed one would be added.
    if (done_) return;
    const std::string_view n = local_name(name);
    if (n == "si") {
      current_.clear();
      head_.clear();
    } else if (n == "t") {
      // A <t> inside <rPh> is a reading aid for the text beside it and would otherwise be joined
      // to that text.
      in_t_ = phonetic_ == 0;
    } else if (n == "rPh") {
      ++phonetic_;
    } else if (n == "sst") {
      // A declared count only sizes a reservation when it is believable.
      if (const char* u = attr(attrs, "uniqueCount")) {
        uint64_t count = 0;
        std::from_chars(u, u + std::strlen(u), count);
        // last_needed_ is a zero-based index, so index 7 needs room for 8 strings. A count that
        // cannot be parsed stays 0 and reserves nothing.
        if (count <= 1'000'000) strings.reserve(last_needed_ ? std::min(count, *last_needed_ + 1) : count);
      }
    }
  }
  void on_end(const char* name) override {
    if (done_) return;
    const std::string_view n = local_name(name);
    if (n == "t") {
      in_t_ = false;
    } else if (n == "rPh") {
      --phonetic_;
    } else if (n == "si") {
      // Tested before the push, so the list never grows beyond max_.
      if (strings.size() >= max_) throw WorkbookFault("the workbook holds more shared strings than cells can use");
      if (last_needed_) {
        add_head(true);
        return;
      }
      if (current_.find("_x") == std::string::npos) {
        strings.push(std::move(current_));
      } else {
        strings.push(unescape_xstring(std::string(current_)));
      }
      current_.clear();
    }
  }
  void on_text(std::string_view text) override {
    if (!in_t_ || done_) return;
    if (!last_needed_) {
      // The text of one element may come in several calls, and rich runs have several <t>
      // elements, so pieces are joined until </si>.
      current_.append(text);
      return;
    }
    head_.append(text);
    // The rest of the last string needed would only be counted.
    if (head_.cut() && strings.size() == *last_needed_) {
      // The string is added here before its </si> is seen, so the limit that on_end tests has to
      // be tested here too. add_head then sets done_, which keeps on_end from adding the same
      // string again.
      if (strings.size() >= max_) throw WorkbookFault("the workbook holds more shared strings than cells can use");
      add_head(false);
    }
  }

 private:
  // The string read into head_, to its end or not; the last one needed ends the reading.
  void add_head(bool whole) {
    std::string& kept = head_.kept();
    if (kept.find("_x") == std::string::npos) {
      strings.push(std::string_view(kept));
    } else {
      strings.push(unescape_xstring(std::string(kept)));
    }
    // The full length is recorded only when the string was read to its end; otherwise it is marked
    // as cut with the length unknown. This must come before head_ is cleared.
    if (head_.cut()) strings.mark_cut(whole ? std::optional<uint64_t>(head_.chars()) : std::nullopt);
    head_.clear();
    // With last_needed_ at 4, the fifth push makes the size 5 and ends the reading.
    if (strings.size() > *last_needed_) {
      done_ = true;
      stop();
    }
  }

  uint64_t max_;
  std::optional<uint64_t> last_needed_;
  std::string current_;
  HeadText head_;
  bool in_t_ = false;
  bool done_ = false;
  int phonetic_ = 0;
};

// "AB12" -> 0-based column and row; false when it is no reference.
bool parse_ref(const char* ref, uint64_t& col, uint64_t& row) {
  const char* p = ref;
  uint64_t c = 0;
  int letters = 0;
  while (true) {
    char ch = *p;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    // Letters are base-26 digits running from A = 1 to Z = 26, with no zero. "AB12" gives 1, then
    // 1 * 26 + 2 = 28, so the zero-based column is 27 and the row is 11.
    c = c * 26 + static_cast<uint64_t>(ch - 'A' + 1);
    // Four letters reach at most 475254, so c cannot overflow. Whether the column fits a sheet is
    // left to start_cell.
    if (++letters > 4) return false;
    ++p;
  }
  if (letters == 0) return false;
  uint64_t r = 0;
  const char* end = p + std::strlen(p);
  const auto res = std::from_chars(p, end, r);
  // Everything after the letters must be one number: "AB", "A1B" and a row too big for 64 bits are
  // all refused.
  if (res.ec != std::errc() || res.ptr != end || p == end || *p == '+' || *p == '-') return false;
  col = c - 1;
  row = r - 1;
  // Row 0 is refused here, after row has already wrapped around, so the outputs mean nothing when
  // the result is false.
  return r >= 1;
}

// Turns the sheet's XML into entries of SheetCells. A cell's type and position are taken at its
// start tag and its text is gathered in between; only end_cell decides what the text means. Rows
// and cells without a reference take the place after the previous one.
class SheetParser : public XmlStream {
 public:
  // `head`: for a head, shared-string cells are added as deferred ones (SheetCells::resolve) and
  // every other text is kept to its start (HeadText).
  SheetParser(std::string part, const SharedStrings& shared, bool epoch_1904, SheetCells& cells, bool head = false)
      : XmlStream(std::move(part), false), shared_(shared), epoch_1904_(epoch_1904), head_(head), cells_(cells) {}

 protected:
  void on_start(const char* name, const char** attrs) override {
    const std::string_view n = local_name(name);
    if (n == "c") {
      start_cell(attrs);
    } else if (n == "v") {
      if (in_cell_) {
        in_v_ = true;
        value_.clear();
        value_head_.clear();
      }
    } else if (n == "is") {
      if (in_cell_) {
        in_is_ = true;
        inline_.clear();
        inline_head_.clear();
      }
    } else if (n == "t") {
      // Only the text of an inline string counts, again without phonetic runs.
      in_t_ = in_is_ && phonetic_ == 0;
    } else if (n == "rPh") {
      ++phonetic_;
    } else if (n == "row") {
      start_row(attrs);
    }
  }

  void on_end(const char* name) override {
    const std::string_view n = local_name(name);
    if (n == "v") {
      in_v_ = false;
    } else if (n == "t") {
      in_t_ = false;
    } else if (n == "is") {
      in_is_ = false;
      // Set even when the inline string is empty, so that end_cell takes the empty text rather
      // than <v>.
      has_inline_ = true;
    } else if (n == "rPh") {
      --phonetic_;
    } else if (n == "c") {
      end_cell();
    }
  }

  void on_text(std::string_view text) override {
    if (in_v_) {
      if (head_) {
        value_head_.append(text);
      } else {
        value_.append(text);
      }
    } else if (in_t_) {
      if (head_) {
        inline_head_.append(text);
      } else {
        inline_.append(text);
      }
    }
  }

 private:
  static WorkbookFault bad_ref(const char* ref) {
    return WorkbookFault(fmt::format("the cell reference '{}' is out of range", ref));
  }

  void start_row(const char** attrs) {
    if (const char* r = attr(attrs, "r")) {
      uint64_t n = 0;
      const char* end = r + std::strlen(r);
      const auto res = std::from_chars(r, end, n);
      if (res.ec != std::errc() || res.ptr != end || n < 1 || n > kMaxSheetRows) {
        throw WorkbookFault(fmt::format("the row number '{}' is out of range", r));
      }
      row_ = n - 1;
    } else {
      row_ = next_row_;
    }
    // Only a row without a number can fail here, as a written number was checked above.
    if (row_ >= kMaxSheetRows) throw WorkbookFault("the sheet has more rows than a workbook can");
    next_row_ = row_ + 1;
    // Cells without a reference start again at the first column in each row.
    next_col_ = 0;
  }

  void start_cell(const char** attrs) {
    in_cell_ = true;
    has_inline_ = false;
    value_.clear();
    inline_.clear();
    value_head_.clear();
    inline_head_.clear();
    type_.clear();
    if (const char* t = attr(attrs, "t")) type_ = t;
    if (const char* r = attr(attrs, "r")) {
      uint64_t col = 0, row = 0;
      if (!parse_ref(r, col, row)) throw WorkbookFault(fmt::format("the cell reference '{}' cannot be read", r));
      // parse_ref checks the form only, so the sheet's limits are applied here.
      if (col >= kMaxSheetColumns || row >= kMaxSheetRows) throw bad_ref(r);
      cell_col_ = col;
      cell_row_ = row;
      // A cell's own reference outranks the row it stands in. "C7" inside row 5 moves the current
      // row to 7, and a following row without a number becomes row 8.
      if (row != row_) {
        row_ = row;
        next_row_ = row + 1;
      }
    } else {
      if (next_col_ >= kMaxSheetColumns) throw WorkbookFault("a row has more cells than a workbook can");
      cell_col_ = next_col_;
      cell_row_ = row_;
    }
    // After "C5", a cell without a reference is taken as D5.
    next_col_ = cell_col_ + 1;
  }

  void end_cell() {
    in_cell_ = false;
    const auto row = static_cast<uint32_t>(cell_row_), col = static_cast<uint32_t>(cell_col_);
    // A head's texts were kept to their start; a cell made of one that was cut says so.
    if (head_) {
      // The kept starts move into the plain strings so that the branches below serve both modes.
      // The HeadText objects are still asked for cut() and chars() afterwards.
      value_.swap(value_head_.kept());
      inline_.swap(inline_head_.kept());
    }
    // `from` must be the HeadText that `text` was taken from, since it alone knows whether the
    // text was cut and how long it was.
    const auto add = [&](std::string&& text, const HeadText& from) {
      if (head_ && from.cut()) {
        cells_.add_cut(row, col, text, from.chars());
      } else {
        cells_.add(row, col, std::move(text));
      }
    };
    if (type_.empty() || type_ == "n") {
      // A cell with formatting but no value adds nothing.
      if (value_.empty()) return;
      double d = 0;
      const char* b = value_.data();
      const char* e = b + value_.size();
      const auto r = std::from_chars(b, e, d);
      // The whole value must parse as a number. "+5" does not, because from_chars takes no leading
      // plus, and is kept as the text it is.
      if (r.ec == std::errc() && r.ptr == e) {
        cells_.add(row, col, number_text(d));
      } else {
        add(std::move(value_), value_head_);
      }
    } else if (type_ == "s") {
      if (value_.empty()) return;
      uint64_t index = 0;
      const auto r = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      // A head has not read the strings yet, so the index is only noted and resolve checks later
      // that it exists. An index that is not a number falls through to the fault below.
      if (head_ && r.ec == std::errc() && r.ptr == value_.data() + value_.size()) {
        cells_.add_deferred(row, col, index);
        return;
      }
      if (r.ec != std::errc() || r.ptr != value_.data() + value_.size() || index >= shared_.size()) {
        throw WorkbookFault(fmt::format("the shared string '{}' does not exist", value_));
      }
      // The strings outlive the sheet's cells (the reader keeps them), as in a binary workbook.
      cells_.add_lasting(row, col, shared_[index]);
    } else if (type_ == "inlineStr") {
      // An inlineStr cell without an <is> element falls back to its <v> text.
      if (has_inline_) {
        add(unescape_xstring(std::move(inline_)), inline_head_);
      } else {
        add(unescape_xstring(std::move(value_)), value_head_);
      }
    } else if (type_ == "str" || type_ == "e") {
      add(unescape_xstring(std::move(value_)), value_head_);
    } else if (type_ == "b") {
      if (value_ == "1" || value_ == "0") {
        cells_.add(row, col, std::string(value_ == "1" ? "true" : "false"));
      } else {
        add(std::move(value_), value_head_);
      }
    } else if (type_ == "d") {
      // An ISO date becomes a serial number counted in the workbook's own date system. An empty
      // result means it could not be converted, and the cell then keeps its text untrimmed.
      std::string serial = iso_to_serial_text(trim_ascii(value_), epoch_1904_);
      if (!serial.empty()) {
        cells_.add(row, col, std::move(serial));
      } else {
        add(std::move(value_), value_head_);
      }
    } else {
      // A cell of an unknown type keeps its raw text instead of being dropped.
      add(std::move(value_), value_head_);
    }
  }

  static std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  // Held by reference, as is cells_, so both must outlive the parser.
  const SharedStrings& shared_;
  bool epoch_1904_;
  bool head_;
  SheetCells& cells_;
  uint64_t row_ = 0, next_row_ = 0, next_col_ = 0;
  uint64_t cell_row_ = 0, cell_col_ = 0;
  bool in_cell_ = false, in_v_ = false, in_is_ = false, in_t_ = false, has_inline_ = false;
  int phonetic_ = 0;
  std::string type_, value_, inline_;
  HeadText value_head_, inline_head_;
};

// Holds what the sheets share: names, part names, the date system and the strings. The constructor
// fills these in, and each read then streams one sheet's part into its own SheetCells.
class XlsxReader : public WorkbookReader {
 public:
  XlsxReader(PartSource& parts, bool for_head) : parts_(parts) {
    WorkbookPartParser wb;
    wb.parse_part(parts);
    epoch_1904_ = wb.epoch_1904;
    const std::vector<Relationship> rels = read_relationships(parts, kWorkbookPart);
    for (const SheetEntry& s : wb.sheets) {
      names_.push_back(s.name);
      // With no matching relationship the target stays empty, which is reported only when that
      // sheet is read, so it does not stop the others. names_ and targets_ grow together and share
      // one index.
      std::string target;
      for (const auto& r : rels)
        if (r.id == s.rel_id) target = r.target;
      targets_.push_back(target);
    }
    std::string shared_part;
    // Only the end of the type is compared, because the standard's strict and transitional forms
    // use different prefixes. The usual part name is tried when no relationship gives one.
    for (const auto& r : rels)
      if (r.type.ends_with("/sharedStrings")) shared_part = r.target;
    if (shared_part.empty() && parts.has("xl/sharedStrings.xml")) shared_part = "xl/sharedStrings.xml";
    if (!shared_part.empty() && parts.has(shared_part)) {
      if (for_head) {
        shared_part_ = shared_part;  // read by read_sheet_head, as far as its cells need
        return;
      }
      SharedStringsParser ss(shared_part, parts.limits().cells);
      ss.parse_part(parts);
      shared_ = std::move(ss.strings);
    }
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Table read_sheet(size_t index) override {
    // at() throws std::out_of_range for an index beyond the listed sheets.
    const std::string& part = targets_.at(index);
    if (part.empty()) throw WorkbookFault("the workbook does not say where the sheet is");
    SheetCells cells(parts_.limits());
    SheetParser p(part, shared_, epoch_1904_, cells);
    p.parse_part(parts_);
    return cells.to_table();
  }

  // The sheet first, its shared-string cells deferred; then the strings up to the last one they
  // use, each kept to its start.
  TableHead read_sheet_head(size_t index, size_t rows) override {
    const std::string& part = targets_.at(index);
    if (part.empty()) throw WorkbookFault("the workbook does not say where the sheet is");
    SheetCells cells(parts_.limits());
    SheetParser p(part, shared_, epoch_1904_, cells, true);
    p.parse_part(parts_);
    // When no cell uses a shared string, that part is not read at all.
    if (const auto last = cells.last_deferred(); last && !shared_part_.empty()) {
      SharedStringsParser ss(shared_part_, parts_.limits().cells, *last);
      try {
        ss.parse_part(parts_);
      } catch (const WorkbookFault& e) {
        // The full reader would have met this fault while opening the workbook, so it gets its own
        // type to be told apart from a fault of the sheet.
        throw WorkbookOpenFault(e.what());
      }
      shared_ = std::move(ss.strings);
    }
    // This must follow the reading of the strings. An index past those read, or any index when the
    // workbook has no strings part, ends in this fault.
    cells.resolve(shared_, [](uint64_t i) { return WorkbookFault(fmt::format("the shared string '{}' does not exist", i)); });
    return cells.to_table_head(rows);
  }

 private:
  PartSource& parts_;
  std::string shared_part_;
  bool epoch_1904_ = false;
  std::vector<std::string> names_, targets_;
  SharedStrings shared_;
};

}  // namespace

std::unique_ptr<WorkbookReader> open_xlsx(PartSource& parts, bool for_head) {
  // The reader keeps a reference to `parts` and reads from it on later calls, so `parts` must
  // outlive it.
  return std::make_unique<XlsxReader>(parts, for_head);
}

}  // namespace trevla
