#include "services/import/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <algorithm>
#include <limits>

#include "api_error.h"
#include "fs_util.h"
#include "services/import/csv.h"
#include "services/import/sheet.h"
#include "services/import/utf8.h"
#include "services/import/workbook.h"

namespace trevla {

std::optional<std::string_view> csv_text(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) return std::nullopt;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

namespace {

// Text in UTF-32 without its mark: every four bytes one code point other than NUL, so of each
// group the high byte is always zero and the next one at most 0x10 (little-endian: the last two
// bytes of a group; big-endian: the first two).
bool fits_utf32(std::string_view head, bool little) {
  const size_t groups = head.size() / 4;
  if (groups == 0) return false;
  for (size_t k = 0; k < groups; ++k) {
    const auto* b = reinterpret_cast<const unsigned char*>(head.data() + 4 * k);
    const uint32_t point = little ? b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24
                                  : b[3] | b[2] << 8 | b[1] << 16 | uint32_t{b[0]} << 24;
    if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
  }
  return true;
}

// Text in UTF-16 without its mark: UTF-16 writes most characters of an export (digits, Latin
// letters, separators) with a zero in one byte of each pair and hardly ever in the other; a few
// zero bytes in text of another kind are no such pattern.
bool fits_utf16(std::string_view head) {
  const size_t pairs = head.size() / 2;
  size_t zero_even = 0, zero_odd = 0;
  for (size_t k = 0; k < pairs; ++k) {
    zero_even += head[2 * k] == '\0';
    zero_odd += head[2 * k + 1] == '\0';
  }
  const size_t most = std::max(zero_even, zero_odd), least = std::min(zero_even, zero_odd);
  return pairs >= 2 && most * 4 >= pairs && least * 10 <= most;
}

}  // namespace

std::optional<std::string_view> unreadable_kind(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
    return "this is an older Excel workbook (.xls), which cannot be read: save it as .xlsx or .csv";
  if (!csv_text(bytes)) return std::nullopt;  // a ZIP workbook, whose headers hold zero bytes
  static constexpr std::string_view kUtf32 = "this file is UTF-32 text: save it as UTF-8 CSV";
  static constexpr std::string_view kUtf16 = "this file is UTF-16 text: save it as UTF-8 CSV";
  static constexpr std::string_view kNotText = "this is not a text table or a workbook";
  if (bytes.starts_with("%PDF-")) return kNotText;
  // UTF-32's little-endian mark begins with UTF-16's.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
    return kUtf32;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return kUtf16;
  // Without a mark: text in UTF-8 holds no zero byte at all, so zero bytes near the start are
  // the pattern of a wider encoding or a file that is no text.
  const std::string_view head = bytes.substr(0, 4096);
  if (head.find('\0') == std::string_view::npos) return std::nullopt;
  if (fits_utf32(head, true) || fits_utf32(head, false)) return kUtf32;
  if (fits_utf16(head)) return kUtf16;
  return kNotText;
}

Table read_table(std::string_view bytes, const ReadLimits& limits) {
  if (const auto kind = unreadable_kind(bytes)) throw TableError(std::string(*kind));
  if (const auto csv = csv_text(bytes)) return read_csv(*csv, limits.cells);
  return read_workbook_bytes(bytes, limits);
}

TableHead read_table_head(std::string_view bytes, size_t rows, const ReadLimits& limits) {
  if (const auto kind = unreadable_kind(bytes)) throw TableError(std::string(*kind));
  const auto csv = csv_text(bytes);
  if (!csv) return read_workbook_bytes_head(bytes, limits, rows);
  // Text that is not valid UTF-8 (or valid only once unquoted) is read_csv's to judge, with its
  // exact message.
  if (!utf8::is_valid(*csv)) {
    Table table = read_table(bytes, limits);
    if (table.size() > rows) table.resize(rows);
    return {std::move(table), {}};
  }
  // Every field of valid text is valid (fields are cut only at ASCII bytes, and unquoting drops
  // only ASCII ones), so the cap is the one failure left to find.
  Table head;
  CsvFields fields(*csv);
  uint64_t cells = 0;
  std::string quoted;
  while (fields.next_record()) {
    const bool keep = head.size() < rows;
    TableRow row;
    for (bool last = false; !last;) {
      if (++cells > limits.cells) throw too_many_cells(limits.cells);
      const CsvField f = fields.field(quoted);
      if (keep) row.emplace_back(f.text);
      last = f.last;
    }
    if (keep) head.push_back(std::move(row));
  }
  return {std::move(head), {}};
}

namespace {

// An optional "+" or "-", then decimal digits only, fitting 32 bits.
std::optional<int64_t> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  v = negative ? -v : v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int32_t> offset_from_name(std::string_view name) {
  const size_t open = name.find("(UTC");
  if (open == std::string_view::npos) return std::nullopt;
  const size_t body_start = open + 4;
  const size_t close = name.find(')', body_start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view mark = name.substr(body_start, close - body_start);
  if (mark.empty()) return 0;
  int64_t sign = 0;
  if (mark.front() == '+') {
    sign = 1;
  } else if (mark.front() == '-') {
    sign = -1;
  } else {
    return std::nullopt;
  }
  std::string_view body = mark.substr(1);
  if (body.empty()) return std::nullopt;
  // Exports write a zone west of UTC as "(UTC--6)": a sign on the body repeats the mark's, and
  // a body whose sign contradicts the mark's is no zone at all.
  if (body.front() == '+' || body.front() == '-') {
    if ((body.front() == '-') != (sign < 0)) return std::nullopt;
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
  }
  int64_t minutes = 0;
  if (const size_t colon = body.find(':'); colon != std::string_view::npos) {
    const auto hours = whole_number(body.substr(0, colon));
    const auto mins = whole_number(body.substr(colon + 1));
    if (!hours || !mins) return std::nullopt;
    minutes = sign * (*hours * 60 + *mins);
  } else {
    const auto hours = whole_number(body);
    if (!hours) return std::nullopt;
    minutes = sign * *hours * 60;
  }
  if (minutes < std::numeric_limits<int32_t>::min() || minutes > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(minutes);
}

std::string read_import_file(const std::string& path) {
  const UniqueFd file = open_regular_file(path);
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ApiError::io_errno(errno);
  const auto too_large = [] { return ApiError::validation("the file is larger than 256 MiB"); };
  if (static_cast<uint64_t>(st.st_size) > kMaxImportFileBytes) throw too_large();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ApiError::io_errno(errno);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() + static_cast<size_t>(n) > kMaxImportFileBytes) throw too_large();
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::string import_file_name(const std::string& path) {
  return utf8::sanitized(std::filesystem::path(path).filename().string());
}

}  // namespace trevla
