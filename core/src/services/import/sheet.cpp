#include "services/import/sheet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "helpers.h"
#include "services/import/parts.h"
#include "services/import/time_pattern.h"

namespace trevla {

namespace {

constexpr size_t kHeaderCandidates = 30;

// Consecutive sheet rows with the same filled columns, as one step of the header search.
struct RowGroup {
  uint32_t first_row;
  uint32_t last_row;
  size_t cells_begin;  // the first row's cells in the sorted list
  size_t width;        // cells per row
};

}  // namespace

TableError too_many_cells(uint64_t limit) {
  return TableError(fmt::format("the file has more than {} cells", count_text(limit)));
}

void SheetCells::add(uint32_t row, uint32_t col, std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return;
  push(row, col, t, true);
}

void SheetCells::add_lasting(uint32_t row, uint32_t col, std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return;
  push(row, col, t, false);
}

void SheetCells::add(uint32_t row, uint32_t col, std::string&& text) { add(row, col, std::string_view(text)); }

void SheetCells::check_room(uint64_t cells, uint64_t bytes) const {
  if (cells > max_cells_ - std::min<uint64_t>(max_cells_, cell_count_)) throw too_many_cells(max_cells_);
  if (bytes > limits_.workbook_bytes - std::min(limits_.workbook_bytes, bytes_)) throw workbook_too_large(limits_);
}

void SheetCells::new_text_block(size_t least) {
  // A text longer than a block gets a block of its own; the rest of the current one is left.
  const size_t size = std::max(kTextBlock, least);
  text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  text_at_ = text_blocks_.back().get();
  text_room_ = size;
}

void SheetCells::new_cell_block() { cell_blocks_.push_back(std::make_unique_for_overwrite<Cell[]>(kCellBlock)); }

void SheetCells::push(uint32_t row, uint32_t col, std::string_view text, bool copy) {
  if (cell_count_ >= max_cells_) throw too_many_cells(max_cells_);
  bytes_ += text.size();
  if (bytes_ > limits_.workbook_bytes) throw workbook_too_large(limits_);
  if (cell_count_ > 0) {
    const Cell& last = cell(cell_count_ - 1);
    if (row < last.row || (row == last.row && col <= last.col)) in_order_ = false;
  }
  push_cell(Cell{row, col, copy ? store(text) : text.data(), text.size()});
}

void SheetCells::add_cut(uint32_t row, uint32_t col, std::string_view text, uint64_t chars) {
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return;
  push(row, col, t, true);
  cut_chars_.emplace(cell(cell_count_ - 1).text, chars);
}

void SheetCells::add_deferred(uint32_t row, uint32_t col, uint64_t index) {
  if (cell_count_ >= max_cells_) throw too_many_cells(max_cells_);
  if (cell_count_ > 0) {
    const Cell& last = cell(cell_count_ - 1);
    if (row < last.row || (row == last.row && col <= last.col)) in_order_ = false;
  }
  push_cell(Cell{row, col, nullptr, index});
  last_deferred_ = std::max(last_deferred_.value_or(0), index);
}

void SheetCells::resolve(const SharedStrings& shared, WorkbookFault (*missing)(uint64_t index)) {
  if (!last_deferred_) return;
  size_t kept = 0;
  for (size_t i = 0; i < cell_count_; ++i) {
    Cell c = cell(i);
    if (!c.text) {
      if (c.length >= shared.size()) throw missing(c.length);
      const std::string_view t = trim_unicode(shared[c.length]);
      if (t.empty()) continue;
      bytes_ += t.size();
      if (bytes_ > limits_.workbook_bytes) throw workbook_too_large(limits_);
      if (const auto* chars = shared.cut(c.length)) cut_chars_.emplace(t.data(), *chars);
      c.text = t.data();
      c.length = t.size();
    }
    cell(kept++) = c;
  }
  cell_count_ = kept;
  last_deferred_.reset();
}

namespace {

// The characters of UTF-8 text: its bytes less the continuation bytes (10xxxxxx), eight at a time,
// as the rest of a string of hundreds of megabytes is only counted.
uint64_t count_chars(std::string_view text) {
  uint64_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    n -= static_cast<uint64_t>(__builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ULL));
  }
  for (; i < text.size(); ++i) n -= (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  return n;
}

}  // namespace

void HeadText::append(std::string_view piece) {
  if (cut_) {
    chars_ += count_chars(piece);
    return;
  }
  while (true) {
    const size_t room = kHeadCellBytes + 1 - kept_.size();
    if (piece.size() < room) {
      kept_.append(piece);
      return;
    }
    kept_.append(piece.substr(0, room));
    piece.remove_prefix(room);
    // White space before the text is no part of the cell: it goes, and the reading goes on.
    const std::string_view t = trim_unicode(kept_);
    const size_t lead = t.empty() ? kept_.size() : static_cast<size_t>(t.data() - kept_.data());
    if (lead == 0) break;
    kept_.erase(0, lead);
  }
  size_t end = kHeadCellBytes;
  while (end > 0 && (static_cast<unsigned char>(kept_[end]) & 0xC0) == 0x80) --end;
  chars_ = count_chars(kept_) + count_chars(piece);
  kept_.resize(end);
  cut_ = true;
}

void SheetCells::clear() {
  cut_chars_.clear();
  cell_blocks_.clear();
  cell_count_ = 0;
  text_blocks_.clear();
  text_at_ = nullptr;
  text_room_ = 0;
}

Table SheetCells::to_table() { return make_table(UINT64_MAX, nullptr); }

TableHead SheetCells::to_table_head(size_t rows) {
  TableHead head;
  head.table = make_table(rows, &head.cut);
  return head;
}

Table SheetCells::make_table(uint64_t max_rows, std::vector<CutCell>* cut) {
  if (cell_count_ == 0) return {};
  if (!in_order_) {
    std::vector<Cell> all;
    all.reserve(cell_count_);
    for (size_t i = 0; i < cell_count_; ++i) all.push_back(cell(i));
    // Stable, so that of two cells at one place the later one is last and wins.
    std::stable_sort(all.begin(), all.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    cell_blocks_.clear();
    cell_count_ = 0;
    for (const Cell& c : all) {
      if (cell_count_ > 0 && cell(cell_count_ - 1).row == c.row && cell(cell_count_ - 1).col == c.col) {
        cell(cell_count_ - 1) = c;
      } else {
        push_cell(c);
      }
    }
    in_order_ = true;
  }
  const size_t count = cell_count_;

  // Rows with cells, grouped into runs of consecutive rows that fill the same columns.
  const auto same_columns = [&](size_t a, size_t b, size_t width) {
    for (size_t k = 0; k < width; ++k)
      if (cell(a + k).col != cell(b + k).col) return false;
    return true;
  };
  std::vector<RowGroup> groups;
  uint32_t first_col = UINT32_MAX, last_col = 0;
  for (size_t i = 0; i < count;) {
    size_t j = i;
    while (j < count && cell(j).row == cell(i).row) ++j;
    first_col = std::min(first_col, cell(i).col);
    last_col = std::max(last_col, cell(j - 1).col);
    const uint32_t row = cell(i).row;
    const size_t width = j - i;
    if (!groups.empty()) {
      RowGroup& g = groups.back();
      if (g.last_row + 1 == row && g.width == width && same_columns(g.cells_begin, i, width)) {
        g.last_row = row;
        i = j;
        continue;
      }
    }
    groups.push_back(RowGroup{row, row, i, width});
    i = j;
  }
  const uint32_t first_row = groups.front().first_row;
  const uint32_t last_row = groups.back().last_row;

  // Header search over the first 30 rows of the range (blank rows among them never qualify).
  const auto columns_of = [&](const RowGroup& g) {
    std::vector<uint32_t> cols;
    cols.reserve(g.width);
    for (size_t k = 0; k < g.width; ++k) cols.push_back(cell(g.cells_begin + k).col);
    return cols;
  };
  const uint32_t candidates_end = first_row + static_cast<uint32_t>(std::min<uint64_t>(
                                                  kHeaderCandidates, uint64_t{last_row} - first_row + 1));
  uint64_t best_fit = 0;
  uint32_t header_row = first_row;
  size_t header_group = 0;
  for (size_t gi = 0; gi < groups.size() && groups[gi].first_row < candidates_end; ++gi) {
    const RowGroup& g = groups[gi];
    if (g.width < 2) continue;
    const std::vector<uint32_t> filled = columns_of(g);
    for (uint32_t row = g.first_row; row <= g.last_row && row < candidates_end; ++row) {
      // The rest of its own run fits by definition; then the following runs while they join on.
      uint64_t fit = g.last_row - row;
      uint32_t previous = g.last_row;
      for (size_t k = gi + 1; k < groups.size(); ++k) {
        const RowGroup& next = groups[k];
        if (next.first_row != previous + 1) break;  // a blank row between
        const std::vector<uint32_t> cols = columns_of(next);
        if (!std::includes(filled.begin(), filled.end(), cols.begin(), cols.end())) break;
        fit += next.last_row - next.first_row + 1;
        previous = next.last_row;
      }
      if (fit > best_fit) {
        best_fit = fit;
        header_row = row;
        header_group = gi;
      }
    }
  }

  // The kept columns, as positions in the table.
  std::vector<int32_t> column_at(uint64_t{last_col} - first_col + 1, -1);
  size_t width = 0;
  size_t from_cell = 0;
  uint32_t top = first_row;
  if (best_fit == 0) {
    for (size_t c = 0; c < column_at.size(); ++c) column_at[c] = static_cast<int32_t>(c);
    width = column_at.size();
  } else {
    top = header_row;
    from_cell = groups[header_group].cells_begin + (header_row - groups[header_group].first_row) * groups[header_group].width;
    // Every row of a run fills the same columns: the first row of each run from the header's on
    // names them all.
    for (size_t gi = header_group; gi < groups.size(); ++gi) {
      for (size_t k = 0; k < groups[gi].width; ++k) column_at[cell(groups[gi].cells_begin + k).col - first_col] = 0;
    }
    for (int32_t& c : column_at)
      if (c == 0) c = static_cast<int32_t>(width++);
  }
  const uint64_t rows = uint64_t{last_row} - top + 1;
  if (rows * width > max_cells_) throw too_many_cells(max_cells_);

  // Row by row, each made at its width and its cells' texts put in place.
  Table table;
  const uint64_t made = std::min(rows, max_rows);
  table.reserve(made);
  size_t i = from_cell;
  for (uint64_t r = top; r < top + made; ++r) {
    TableRow& row = table.emplace_back(width);
    for (; i < count && cell(i).row == r; ++i) {
      const Cell& c = cell(i);
      const auto at = static_cast<size_t>(column_at[c.col - first_col]);
      row[at].assign(c.text, c.length);
      if (cut && !cut_chars_.empty()) {
        if (const auto it = cut_chars_.find(c.text); it != cut_chars_.end()) {
          cut->push_back(CutCell{table.size() - 1, at, it->second});
        }
      }
      // A block of cells read to its end goes at once, so the table's rows can take its memory.
      if (((i + 1) & (kCellBlock - 1)) == 0) cell_blocks_[i >> kCellBlockShift].reset();
    }
  }
  clear();
  return table;
}

namespace {

constexpr int kShortPlaces = 8;
constexpr std::array<double, kShortPlaces + 1> kPow10d = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// The shortest digits of most cell numbers ("123.4561", "0.005", "42") without the general
// search: the fewest places k <= 8 at which the value is a whole m < 10^15 of 10^-k that reads
// back as the same double (m and 10^k are exact, so m / 10^k is the correctly rounded reading).
// Below 10^15 the steps of 10^-k are wider than the double's own, so at most one m per k reads
// back and the product value * 10^k rounds to it: the first k found is to_chars' answer. Writes
// into `out` and returns the end, or nullptr for the general path.
char* short_number(double value, char* out) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < 1e15)) return nullptr;
  for (int k = 0; k <= kShortPlaces; ++k) {
    const double m = std::nearbyint(magnitude * kPow10d[static_cast<size_t>(k)]);
    if (m >= 1e15) return nullptr;
    if (m / kPow10d[static_cast<size_t>(k)] != magnitude) continue;
    auto units = static_cast<uint64_t>(m);
    char digits[24];
    char* d = digits + sizeof digits;
    for (int i = 0; i < k; ++i) *--d = static_cast<char>('0' + units % 10), units /= 10;
    char* p = out;
    if (value < 0) *p++ = '-';
    p = std::to_chars(p, p + 20, units).ptr;
    if (k > 0) {
      *p++ = '.';
      std::memcpy(p, d, static_cast<size_t>(k));
      p += k;
    }
    return p;
  }
  return nullptr;
}

}  // namespace

std::string number_text(double value) {
  if (value == 0) return "0";
  if (!std::isfinite(value)) return "#NUM!";
  char buf[400];
  if (char* end = short_number(value, buf)) return std::string(buf, end);
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string iso_to_serial_text(std::string_view iso, bool epoch_1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(iso, 0, 4, y) || iso.size() < 10 || iso[4] != '-' || !digits(iso, 5, 2, mo) || iso[7] != '-' ||
      !digits(iso, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) {
    return {};
  }
  double fraction = 0;
  size_t at = 10;
  if (at < iso.size()) {
    if (iso[at] != 'T' && iso[at] != ' ') return {};
    if (!digits(iso, at + 1, 2, h) || iso.size() < at + 6 || iso[at + 3] != ':' || !digits(iso, at + 4, 2, mi)) {
      return {};
    }
    at += 6;
    if (at < iso.size() && iso[at] == ':') {
      if (!digits(iso, at + 1, 2, s)) return {};
      at += 3;
      if (at < iso.size() && iso[at] == '.') {
        size_t end = at + 1;
        while (end < iso.size() && iso[end] >= '0' && iso[end] <= '9') ++end;
        double f = 0;
        std::from_chars(iso.data() + at, iso.data() + end, f);
        fraction = f;
        at = end;
      }
    }
    if (at < iso.size() && iso[at] == 'Z') ++at;
    if (at != iso.size() || h > 23 || mi > 59 || s > 59) return {};
  }
  const int64_t epoch = epoch_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  const double day = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - epoch);
  const double seconds = h * 3600.0 + mi * 60.0 + s + fraction;
  return number_text(day + seconds / 86400.0);
}

}  // namespace trevla
