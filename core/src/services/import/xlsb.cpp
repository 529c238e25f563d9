// XLSB: BIFF12 records (a varint type, a varint size, the payload) in workbook.bin for the sheet
// order, sharedStrings.bin for the strings and the sheet's own .bin part for the cells, all
// streamed. Written from the published record layouts; no library in the system reads this form.
#include <endian.h>

#include <bit>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "services/import/sheet.h"
#include "services/import/utf8.h"
#include "services/import/workbook.h"

namespace trevla {

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.bin";

// Record types used here.
enum : uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kCellRString = 62,
  kBundleSh = 156,
  kBeginSst = 159,
};

// UTF-16 code units (little-endian, `s.size() / 2` of them) appended to `out` as UTF-8; a lone
// surrogate becomes U+FFFD.
void append_utf16(std::string_view s, std::string& out) {
  const size_t count = s.size() / 2;
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(s[2 * i]) |
                                 static_cast<unsigned char>(s[2 * i + 1]) << 8);
  };
  // Texts are nearly always ASCII: one byte per unit, written straight into the result, four
  // units at a time while their high bytes and top bits are all clear.
  const size_t base = out.size();
  out.resize(base + count);
  char* dst = out.data() + base;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint64_t w;
    std::memcpy(&w, s.data() + 2 * i, 8);
    w = le64toh(w);
    if (w & 0xFF80FF80FF80FF80ull) break;
    dst[i] = static_cast<char>(w);
    dst[i + 1] = static_cast<char>(w >> 16);
    dst[i + 2] = static_cast<char>(w >> 32);
    dst[i + 3] = static_cast<char>(w >> 48);
  }
  for (; i < count; ++i) {
    const char16_t u = unit(i);
    if (u >= 0x80) break;
    dst[i] = static_cast<char>(u);
  }
  if (i == count) return;
  out.resize(base + i);
  for (; i < count; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      utf8::append(out, u);  // a lone surrogate becomes U+FFFD
    }
  }
}

// The payload of one record, read field by field; running past its end is a fault.
class Payload {
 public:
  Payload(std::string_view bytes, uint32_t type) : b_(bytes), type_(type) {}
  uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
  uint32_t u32() {
    const std::string_view s = take(4);
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
  }
  double f64() {
    const std::string_view s = take(8);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    return std::bit_cast<double>(bits);
  }
  // XLWideString: a 32-bit count of UTF-16 code units, then the units (little-endian).
  std::string wide_string() {
    std::string out;
    append_wide_string(out);
    return out;
  }
  // The same, appended to `out`.
  void append_wide_string(std::string& out) {
    const uint32_t count = u32();
    utf16(count, out);
  }
  // The same into a head's text (see HeadText), converted a block at a time so that a long one
  // is never held whole.
  void append_wide_string(HeadText& out) {
    const uint32_t count = u32();
    if (count > (b_.size() - at_) / 2) {
      throw WorkbookFault(fmt::format("a record of type {} ends before its text does", type_));
    }
    constexpr uint32_t kBlock = 16 * 1024;
    std::string block;
    for (uint32_t left = count; left > 0;) {
      uint32_t n = std::min(left, kBlock);
      // A surrogate pair stays within one block.
      if (n < left) {
        const auto last = static_cast<char16_t>(static_cast<unsigned char>(b_[at_ + 2 * (n - 1)]) |
                                                static_cast<unsigned char>(b_[at_ + 2 * (n - 1) + 1]) << 8);
        if (last >= 0xD800 && last <= 0xDBFF) --n;
      }
      block.clear();
      utf16(n, block);
      out.append(block);
      left -= n;
    }
  }
  // XLNullableWideString: as above, 0xFFFFFFFF for none (an empty text here).
  std::string nullable_wide_string() {
    const uint32_t count = u32();
    std::string out;
    if (count != 0xFFFFFFFFu) utf16(count, out);
    return out;
  }
  void skip(size_t n) { take(n); }

 private:
  std::string_view take(size_t n) {
    if (n > b_.size() - at_) {
      throw WorkbookFault(fmt::format("a record of type {} ends before its fields do", type_));
    }
    const std::string_view s = b_.substr(at_, n);
    at_ += n;
    return s;
  }
  void utf16(uint32_t count, std::string& out) {
    if (count > (b_.size() - at_) / 2) {
      throw WorkbookFault(fmt::format("a record of type {} ends before its text does", type_));
    }
    append_utf16(take(size_t{count} * 2), out);
  }
  std::string_view b_;
  uint32_t type_;
  size_t at_ = 0;
};

// Cuts a stream of chunks into records; a record split between chunks is put together first.
class RecordStream {
 public:
  explicit RecordStream(std::string part) : part_(std::move(part)) {}
  virtual ~RecordStream() = default;

  void parse_part(PartSource& source) {
    source.read(part_, [&](std::string_view chunk) { feed(chunk); });
    if (buffer_.size() != at_ || piece_left_ > 0) {
      throw WorkbookFault(fmt::format("the part '{}' ends inside a record", part_));
    }
  }
  void parse_all(std::string_view data) {
    feed(data);
    if (buffer_.size() != at_ || piece_left_ > 0) {
      throw WorkbookFault(fmt::format("the part '{}' ends inside a record", part_));
    }
  }

 protected:
  virtual void on_record(uint32_t type, std::string_view payload) = 0;
  // A record that is handed over in pieces as its bytes arrive rather than gathered whole (only
  // one that does not fit what has arrived): on_record_piece gets each piece, `last` with the
  // final one, and `size`, the whole payload's.
  virtual bool in_pieces(uint32_t /*type*/, uint32_t /*size*/) const { return false; }
  virtual void on_record_piece(uint32_t /*type*/, uint32_t /*size*/, std::string_view /*piece*/, bool /*last*/) {}

 private:
  void feed(std::string_view chunk) {
    if (piece_left_ > 0) {
      const size_t n = std::min<size_t>(piece_left_, chunk.size());
      piece_left_ -= n;
      on_record_piece(piece_type_, piece_size_, chunk.substr(0, n), piece_left_ == 0);
      chunk.remove_prefix(n);
      if (chunk.empty()) return;
    }
    if (at_ == buffer_.size()) {
      buffer_.clear();
      at_ = 0;
      // Whole records straight from the chunk; only a record cut at its end is copied.
      size_t used = parse(chunk);
      buffer_.assign(chunk.substr(used));
      return;
    }
    if (at_ > 0) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
    buffer_.append(chunk);
    at_ = parse(buffer_);
  }

  // Parses every whole record in `data`; returns how many bytes they took.
  size_t parse(std::string_view data) {
    size_t i = 0;
    while (true) {
      size_t p = i;
      uint32_t type = 0, size = 0;
      if (!varint(data, p, 2, type) || !varint(data, p, 4, size)) return i;
      if (size > data.size() - p) {
        if (!in_pieces(type, size)) return i;
        piece_type_ = type;
        piece_size_ = size;
        piece_left_ = size - (data.size() - p);
        on_record_piece(type, size, data.substr(p), false);
        return data.size();
      }
      on_record(type, data.substr(p, size));
      i = p + size;
    }
  }

  // A little-endian base-128 number of at most `max_bytes` bytes; false when `data` ends first.
  bool varint(std::string_view data, size_t& p, int max_bytes, uint32_t& out) {
    out = 0;
    for (int k = 0; k < max_bytes; ++k) {
      if (p >= data.size()) return false;
      const auto b = static_cast<unsigned char>(data[p++]);
      out |= static_cast<uint32_t>(b & 0x7F) << (7 * k);
      if (!(b & 0x80)) return true;
    }
    throw WorkbookFault(fmt::format("the part '{}' holds a record header that cannot be read", part_));
  }

  std::string part_;
  std::string buffer_;
  size_t at_ = 0;
  uint32_t piece_type_ = 0, piece_size_ = 0;
  uint64_t piece_left_ = 0;
};

struct SheetEntry {
  std::string name;
  std::string rel_id;
};

class WorkbookBin : public RecordStream {
 public:
  WorkbookBin() : RecordStream(std::string(kWorkbookPart)) {}
  std::vector<SheetEntry> sheets;

 protected:
  void on_record(uint32_t type, std::string_view payload) override {
    if (type != kBundleSh) return;
    Payload p(payload, type);
    p.skip(8);  // visibility and tab id
    SheetEntry s;
    s.rel_id = p.nullable_wide_string();
    s.name = p.wide_string();
    sheets.push_back(std::move(s));
  }
};

// Leaves a part whose records a head needs no more of.
struct EnoughRead {};

// For a head (`last_needed` given) each string is kept to its start (HeadText) and the reading
// ends with the last string needed.
class SharedStringsBin : public RecordStream {
 public:
  SharedStringsBin(std::string part, uint64_t max_items, std::optional<uint64_t> last_needed = std::nullopt)
      : RecordStream(std::move(part)), max_(max_items), last_needed_(last_needed) {}
  SharedStrings strings;

 protected:
  void on_record(uint32_t type, std::string_view payload) override {
    if (type == kBeginSst && payload.size() >= 8) {
      // The declared count of unique strings only sizes a reservation when it is believable.
      Payload p(payload, type);
      p.skip(4);
      const uint32_t unique = p.u32();
      if (unique <= 1'000'000) strings.reserve(last_needed_ ? std::min<uint64_t>(unique, *last_needed_ + 1) : unique);
      return;
    }
    if (type != kSstItem) return;
    if (strings.size() >= max_) throw WorkbookFault("the workbook holds more shared strings than cells can use");
    Payload p(payload, type);
    p.skip(1);  // rich-text and phonetic flags; the runs after the text are formatting only
    if (!last_needed_) {
      strings.push_with([&](std::string& out) { p.append_wide_string(out); });
      return;
    }
    head_.clear();
    p.append_wide_string(head_);
    add_head(true);
  }

  // A long string in a head is read as it arrives: its flags and count, then its text converted
  // into head_ piece by piece (a unit or a surrogate pair cut between pieces waits for the rest).
  bool in_pieces(uint32_t type, uint32_t size) const override {
    return last_needed_ && type == kSstItem && size > 2 * kHeadCellBytes;
  }
  void on_record_piece(uint32_t type, uint32_t size, std::string_view piece, bool last) override {
    if (!in_item_) {
      if (strings.size() >= max_) throw WorkbookFault("the workbook holds more shared strings than cells can use");
      in_item_ = true;
      lead_.clear();
      pending_.clear();
      text_left_ = 0;
      head_.clear();
    }
    if (lead_.size() < 5) {
      const size_t n = std::min(piece.size(), 5 - lead_.size());
      lead_.append(piece.substr(0, n));
      piece.remove_prefix(n);
      if (lead_.size() == 5) {
        uint32_t count = 0;
        for (int i = 4; i >= 1; --i) count = count << 8 | static_cast<unsigned char>(lead_[static_cast<size_t>(i)]);
        if (count > (size - 5) / 2) throw WorkbookFault(fmt::format("a record of type {} ends before its text does", type));
        text_left_ = uint64_t{count} * 2;
      }
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), text_left_));
    text_left_ -= n;
    pending_.append(piece.substr(0, n));
    // Whole units only, and a high surrogate waits for its pair while text is still to come.
    size_t ready = pending_.size() & ~size_t{1};
    if (text_left_ > 0 && ready >= 2) {
      const auto unit = static_cast<unsigned char>(pending_[ready - 1]);
      if (unit >= 0xD8 && unit <= 0xDB) ready -= 2;
    }
    block_.clear();
    append_utf16(std::string_view(pending_).substr(0, ready), block_);
    head_.append(block_);
    pending_.erase(0, ready);
    if (last) {
      in_item_ = false;
      add_head(true);
    } else if (head_.cut() && strings.size() == *last_needed_) {
      // The rest of the last string needed would only be counted.
      in_item_ = false;
      add_head(false);
    }
  }

 private:
  // The string read into head_, to its end or not; the last one needed ends the reading.
  void add_head(bool whole) {
    strings.push(std::string_view(head_.kept()));
    if (head_.cut()) strings.mark_cut(whole ? std::optional<uint64_t>(head_.chars()) : std::nullopt);
    if (strings.size() > *last_needed_) throw EnoughRead{};
  }

  uint64_t max_;
  std::optional<uint64_t> last_needed_;
  HeadText head_;
  bool in_item_ = false;
  std::string lead_, pending_, block_;
  uint64_t text_left_ = 0;
};

std::string error_text(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    default: throw WorkbookFault(fmt::format("the error code {:#04x} is unknown", code));
  }
}

// RkNumber: 30 bits of either a whole number or the top of a double, possibly × 100.
double rk_value(uint32_t rk) {
  double v = 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    v = std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  return rk & 1 ? v / 100 : v;
}

class SheetBin : public RecordStream {
 public:
  // `head`: for a head, shared-string cells are deferred (SheetCells::resolve) and texts are
  // kept to their start (HeadText).
  SheetBin(std::string part, const SharedStrings& shared, SheetCells& cells, bool head = false)
      : RecordStream(std::move(part)), shared_(shared), cells_(cells), head_(head) {}

 protected:
  void on_record(uint32_t type, std::string_view payload) override {
    if (type == kRowHdr) {
      Payload p(payload, type);
      row_ = p.u32();
      if (row_ >= kMaxSheetRows) throw WorkbookFault(fmt::format("the row number {} is out of range", row_ + 1));
      return;
    }
    if (!(type >= kCellBlank && type <= kFmlaError) && type != kCellRString) return;
    Payload p(payload, type);
    const uint32_t col = p.u32();
    if (col >= kMaxSheetColumns) throw WorkbookFault(fmt::format("the column number {} is out of range", col + 1));
    p.skip(4);  // style and flags
    const auto add = [&](std::string&& text) { cells_.add(row_, col, std::move(text)); };
    const auto add_text = [&] {
      if (!head_) return add(p.wide_string());
      text_.clear();
      p.append_wide_string(text_);
      if (text_.cut()) return cells_.add_cut(row_, col, text_.kept(), text_.chars());
      cells_.add(row_, col, std::string_view(text_.kept()));
    };
    switch (type) {
      case kCellBlank:
        return;
      case kCellRk:
        return add(number_text(rk_value(p.u32())));
      case kCellError:
      case kFmlaError:
        return add(error_text(p.u8()));
      case kCellBool:
      case kFmlaBool:
        return add(p.u8() ? "true" : "false");
      case kCellReal:
      case kFmlaNum:
        return add(number_text(p.f64()));
      case kCellSt:
      case kFmlaString:
        return add_text();
      case kCellRString:
        p.skip(1);
        return add_text();
      case kCellIsst: {
        const uint32_t index = p.u32();
        if (head_) return cells_.add_deferred(row_, col, index);
        if (index >= shared_.size()) throw WorkbookFault(fmt::format("the shared string {} does not exist", index));
        return cells_.add_lasting(row_, col, shared_[index]);
      }
      default:
        return;
    }
  }

 private:
  const SharedStrings& shared_;
  SheetCells& cells_;
  bool head_;
  HeadText text_;
  uint32_t row_ = 0;
};

class XlsbReader : public WorkbookReader {
 public:
  XlsbReader(PartSource& parts, bool for_head) : parts_(parts) {
    WorkbookBin wb;
    wb.parse_part(parts);
    const std::vector<Relationship> rels = read_relationships(parts, kWorkbookPart);
    for (const SheetEntry& s : wb.sheets) {
      names_.push_back(s.name);
      std::string target;
      for (const auto& r : rels)
        if (r.id == s.rel_id) target = r.target;
      targets_.push_back(target);
    }
    std::string shared_part;
    for (const auto& r : rels)
      if (r.type.ends_with("/sharedStrings")) shared_part = r.target;
    if (shared_part.empty() && parts.has("xl/sharedStrings.bin")) shared_part = "xl/sharedStrings.bin";
    if (!shared_part.empty() && parts.has(shared_part)) {
      if (for_head) {
        shared_part_ = shared_part;  // read by read_sheet_head, as far as its cells need
        return;
      }
      SharedStringsBin ss(shared_part, parts.limits().cells);
      ss.parse_part(parts);
      shared_ = std::move(ss.strings);
    }
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Table read_sheet(size_t index) override {
    const std::string& part = targets_.at(index);
    if (part.empty()) throw WorkbookFault("the workbook does not say where the sheet is");
    SheetCells cells(parts_.limits());
    SheetBin sheet(part, shared_, cells);
    sheet.parse_part(parts_);
    return cells.to_table();
  }

  // The sheet first, its shared-string cells deferred; then the strings up to the last one they
  // use, each kept to its start.
  TableHead read_sheet_head(size_t index, size_t rows) override {
    const std::string& part = targets_.at(index);
    if (part.empty()) throw WorkbookFault("the workbook does not say where the sheet is");
    SheetCells cells(parts_.limits());
    SheetBin sheet(part, shared_, cells, true);
    sheet.parse_part(parts_);
    if (const auto last = cells.last_deferred(); last && !shared_part_.empty()) {
      SharedStringsBin ss(shared_part_, parts_.limits().cells, *last);
      try {
        ss.parse_part(parts_);
      } catch (const EnoughRead&) {
      } catch (const WorkbookFault& e) {
        throw WorkbookOpenFault(e.what());
      }
      shared_ = std::move(ss.strings);
    }
    cells.resolve(shared_, [](uint64_t i) { return WorkbookFault(fmt::format("the shared string {} does not exist", i)); });
    return cells.to_table_head(rows);
  }

 private:
  PartSource& parts_;
  std::string shared_part_;
  std::vector<std::string> names_, targets_;
  SharedStrings shared_;
};

}  // namespace

std::unique_ptr<WorkbookReader> open_xlsb(PartSource& parts, bool for_head) {
  return std::make_unique<XlsbReader>(parts, for_head);
}

}  // namespace trevla
