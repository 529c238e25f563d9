#pragma once
// An export file as a plain table of cell texts, whatever its form (CSV text or a ZIP-based
// workbook), and the time zone a file name may carry.
//
// Everything after the table (the guesser, the Binance reader, the mapped readers) works on
// this one shape and never looks at the file's form again.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trevla {

using TableRow = std::vector<std::string>;
// The first row is the header row; CSV rows may differ in length, workbook rows never do.
using Table = std::vector<TableRow>;

// A table that cannot be read: one English message (lower case, no full stop), nothing partial.
struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a hostile file may cost before it is refused. Tests and fuzzing lower them.
struct ReadLimits {
  uint64_t part_bytes = uint64_t{512} << 20;     // one unpacked part of a workbook
  uint64_t workbook_bytes = uint64_t{1} << 30;   // all unpacked parts of one workbook together
  uint64_t cells = 20'000'000;                   // cells held or returned
};

// Bytes starting with the ZIP signature (50 4B 03 04) are a workbook; anything else is CSV,
// except the two kinds of file unreadable_kind names, refused with its message.
// Throws TableError. Pure: no file access, no state.
Table read_table(std::string_view bytes, const ReadLimits& limits = {});
// The most of one cell a workbook's head keeps: the start of a longer text stands for it.
inline constexpr size_t kHeadCellBytes = size_t{64} << 10;

// A cell of a head that holds only the start of a longer text (its first kHeadCellBytes bytes
// after leading white space, whole characters): how long the whole text is in characters, or
// nullopt when its end was never read.
struct CutCell {
  size_t row;
  size_t col;
  std::optional<uint64_t> chars;
  bool operator==(const CutCell&) const = default;
};
struct TableHead {
  Table table;
  std::vector<CutCell> cut;
};

// The first `rows` rows of the table read_table gives, for a look at the file (the sniff): a
// CSV text is walked whole (its UTF-8 and cell cap checked as read_table checks them, with its
// failure) but only its first records become rows, so a large file costs no table. A workbook's
// sheet is read whole for its layout, every text kept to its start (a cell longer than
// kHeadCellBytes is cut, and listed), and the shared strings of an XLSX or XLSB one only as far as
// the last one its cells use: a fault past that point, or the length of a cut text under the text
// cap, is left for read_table to find.
TableHead read_table_head(std::string_view bytes, size_t rows, const ReadLimits& limits = {});

// A file of a kind no reader here takes, though the open dialog offers it or a spreadsheet saves
// it: an older Excel workbook (.xls, an OLE2 compound file), UTF-16 or UTF-32 text, with or
// without its byte-order mark; or a file that is no text at all: a PDF, or one whose first 4 KiB
// hold zero bytes in no pattern of those encodings. The message says what the file is and what
// to do; nullopt for any other file.
std::optional<std::string_view> unreadable_kind(std::string_view bytes);

// What every reader says of a file with no rows at all (no bytes, only a byte-order mark, only
// blank lines, an empty first sheet): read_table gives an empty table and leaves it to them.
inline constexpr std::string_view kEmptyFileMessage = "the file is empty";

// The CSV text read_table reads from `bytes`, after any UTF-8 byte-order mark; nullopt for a workbook.
std::optional<std::string_view> csv_text(std::string_view bytes);

// The first "(UTC…)" mark of a file name as minutes east of UTC; nullopt when it is unreadable.
std::optional<int32_t> offset_from_name(std::string_view name);

// The largest import file read (256 MiB) and the reading of one: io with the system's text when
// the file cannot be read, validation "the file is larger than 256 MiB" when it is too large.
inline constexpr uint64_t kMaxImportFileBytes = uint64_t{256} << 20;
std::string read_import_file(const std::string& path);
// The last component of a path, undecodable bytes replaced (empty when there is none).
std::string import_file_name(const std::string& path);

}  // namespace trevla
