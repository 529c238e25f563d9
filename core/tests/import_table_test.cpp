// The import table reader: CSV text, the choice of form, zone marks in file names, and the
// workbook rules (cell texts, header search, blank columns, hostile parts) on exact XML.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>

#include <fstream>
#include <string>
#include <vector>

#include "services/import/sheet.h"
#include "services/binance.h"
#include "services/import/table.h"
#include "services/import/utf8.h"
#include "services/mapper.h"
#include "support/expect_api_error.h"
#include "support/scratch_dir.h"
#include "support/zip_writer.h"

using namespace trevla;
using trevla::test::make_zip;

namespace {

std::string table_error(std::string_view bytes, const ReadLimits& limits = {}) {
  try {
    read_table(bytes, limits);
  } catch (const TableError& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- CSV

TEST(CsvReader, RecordsFieldsAndQuoting) {
  struct Case {
    std::string name, csv;
    Table table;
  };
  const std::vector<Case> cases = {
      {"ragged rows stay ragged", "a,b,c,d,e,f,g\n1,2,3,4,5\n1,2,3,4,5,6,7,8,9\n",
       {{"a", "b", "c", "d", "e", "f", "g"}, {"1", "2", "3", "4", "5"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}}},
      {"semicolons are no separator", "a;b;c\n1;2;3\n", {{"a;b;c"}, {"1;2;3"}}},
      {"a title and a blank line are kept as rows", "Report 2024\n\nA,B\n1,2\n", {{"Report 2024"}, {"A", "B"}, {"1", "2"}}},
      {"quoted separators, line breaks and doubled quotes", "\"a,b\",\"line1\nline2\",\"say \"\"hi\"\"\"\n",
       {{"a,b", "line1\nline2", "say \"hi\""}}},
      {"CR LF, LF and CR alone end records", "a,b\r\nc,d\re,f\ng,h", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},
      {"blank lines give no row", "\r\n\na\r\r\n\rb\n\n", {{"a"}, {"b"}}},
      {"a stray quote inside an unquoted field is kept", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"an unclosed quote takes the rest of the file", "a,\"bc\nd,e\n", {{"a", "bc\nd,e\n"}}},
      {"fields are not trimmed; empty fields count", " a ,,\n", {{" a ", "", ""}}},
      {"text after a closing quote joins the field", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"empty data", "", {}},
      {"only blank lines", "\n\r\n\r", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_table(c.csv), c.table) << c.name;
    // A byte-order mark changes nothing.
    EXPECT_EQ(read_table("\xEF\xBB\xBF" + c.csv), c.table) << c.name << " (with a byte-order mark)";
  }
}

TEST(CsvReader, InvalidUtf8NamesRecordLineFieldAndByte) {
  // Record 2 starts on line 5 (record 1 spans two lines, then a blank line), at byte 33.
  const std::string csv = "Date,Coin\n\"2024-01-05\nnoon\",ADA\n\n2024-01-06,caf\xE9 au lait\n";
  const std::string expected =
      "CSV parse error: record 2 (line 5, field: 1, byte: 33): invalid utf-8: invalid UTF-8 in field 1 near byte "
      "index 3";
  EXPECT_EQ(table_error(csv), expected);
  // The offset counts from after a byte-order mark: one message with or without it.
  EXPECT_EQ(table_error("\xEF\xBB\xBF" + csv), expected);
}

TEST(Utf8, ValidPrefixAcrossAsciiRuns) {
  // ASCII is skipped a word at a time: a bad byte at every place around a word's edge is found.
  const std::string ascii = "abcdefghijklmnopq";
  struct Case {
    std::string text;
    size_t valid;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {ascii, 17},
      {ascii.substr(0, 7) + "\xE2\x82\xAC" + ascii, 27},  // a sequence across a word's edge
      {ascii.substr(0, 8) + "\xE9" + ascii, 8},
      {ascii.substr(0, 7) + "\xE9" + ascii, 7},
      {ascii.substr(0, 9) + "\xED\xA0\x80" + ascii, 9},  // a surrogate
      {ascii.substr(0, 15) + "\xE2\x82", 15},           // cut short at the end
      {ascii + "\xC3\xA9" + ascii + "\xF0\x8F\xBF\xBF", 36},  // overlong, after valid text
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::valid_up_to(c.text), c.valid) << c.text;
}

TEST(CsvReader, TooManyCellsIsRefused) {
  ReadLimits limits;
  limits.cells = 5;
  EXPECT_EQ(table_error("a,b,c\n1,2\n", limits), "(no error)");
  EXPECT_EQ(table_error("a,b,c\n1,2,3\n", limits), "the file has more than 5 cells");
}

TEST(ReadTable, HeadIsTheFirstRowsOrTheSameFailure) {
  // The sniff reads only a head of the table: the same first rows, and the same failure for a
  // fault anywhere in the file (bad UTF-8, text valid only once unquoted, the cell cap, the kinds
  // no reader takes).
  const ReadLimits small{uint64_t{512} << 20, uint64_t{1} << 30, 12};
  const std::vector<std::string> files{
      "a,b\n1,2\n3,4\n5,6\n",
      "\xEF\xBB\xBF" "a,\"b\nc\"\r\n\r\n1,\"x\"\"y\"\n2\n",
      "a,b\n1,2\n3,4\n5,\xE9\n",
      "a,b\n1,2\n3,4\n\"\xC3\"\xA9,6\n",
      "a,b,c\n1,2,3\n4,5,6\n7,8,9\n10,11,12\n",
      "a,b\n",
      "",
      std::string("\xFF\xFEa\0,\0b\0", 8),
      std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10),
  };
  for (const std::string& bytes : files) {
    const std::string whole_error = table_error(bytes, small);
    std::string head_error = "(no error)";
    Table head;
    try {
      head = read_table_head(bytes, 2, small).table;
    } catch (const TableError& e) {
      head_error = e.what();
    }
    EXPECT_EQ(head_error, whole_error) << bytes;
    if (whole_error != "(no error)") continue;
    Table whole = read_table(bytes, small);
    if (whole.size() > 2) whole.resize(2);
    EXPECT_EQ(head, whole) << bytes;
  }
}

TEST(ReadImportFile, LargerThan256MiBIsRefusedUnread) {
  trevla::test::ScratchDir dir;
  const std::string big = (dir.path() / "big.csv").string();
  std::ofstream(big) << "Time,Pair\n";
  // Sparse: the size is there without the disk space.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxImportFileBytes + 1)), 0);
  const std::string refused = "validation: validation error: the file is larger than 256 MiB";
  EXPECT_EQ(trevla::test::api_failure([&] { read_import_file(big); }), refused);
  EXPECT_EQ(trevla::test::api_failure([&] { sniff_import_file(big, std::nullopt); }), refused);
  EXPECT_EQ(trevla::test::api_failure([&] { read_binance_trades(big, std::nullopt); }), refused);
  const std::string small = (dir.path() / "small.csv").string();
  std::ofstream(small) << "a,b\n";
  EXPECT_EQ(read_import_file(small), "a,b\n");
}

TEST(ReadTable, OnlyTheZipSignatureMakesAWorkbook) {
  // Legacy .xls (an OLE file) is no ZIP, and is named as what it is rather than read as text.
  const std::string xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00", 10);
  EXPECT_EQ(table_error(xls), "this is an older Excel workbook (.xls), which cannot be read: save it as .xlsx or .csv");
  // Other bytes that are not UTF-8 still get the CSV reader's own message.
  EXPECT_EQ(table_error("\xD0\xCF,1\n"),
            "CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: invalid UTF-8 in field 0 near byte "
            "index 0");
  // "PK" alone is text.
  EXPECT_EQ(read_table("PK,x\n"), (Table{{"PK", "x"}}));
  // A ZIP that is no workbook.
  EXPECT_EQ(table_error(make_zip({{"readme.txt", "hello"}})), "this workbook cannot be opened: Cannot detect file format");
  // A broken archive carries the archive reader's own description.
  const std::string broken = table_error(std::string("PK\x03\x04", 4) + std::string(40, 'x'));
  EXPECT_TRUE(broken.starts_with("this workbook cannot be opened: ")) << broken;
  EXPECT_GT(broken.size(), std::string("this workbook cannot be opened: ").size());
}

TEST(ReadTable, ZeroBytesNameTheWiderEncodingOrNoText) {
  // Beyond ASCII: a Latin letter, a CJK one and one past the basic plane, in UTF-32 of both
  // byte orders without a mark; the zero bytes of the start decide, not a file's later bytes.
  const std::u32string points = U"Zeit,Paar\n\u00e9,\u4e2d\U0001F600\n";
  std::string le, be;
  for (const char32_t c : points) {
    for (int k = 0; k < 4; ++k) le += static_cast<char>((c >> (8 * k)) & 0xFF);
    for (int k = 3; k >= 0; --k) be += static_cast<char>((c >> (8 * k)) & 0xFF);
  }
  const std::string utf32 = "this file is UTF-32 text: save it as UTF-8 CSV";
  const std::string not_text = "this is not a text table or a workbook";
  EXPECT_EQ(table_error(le), utf32);
  EXPECT_EQ(table_error(be), utf32);
  // A file of zero bytes is no text of any encoding; nor is a PDF without a zero byte in it.
  EXPECT_EQ(table_error(std::string(64, '\0')), not_text);
  EXPECT_EQ(table_error("%PDF-1.7\n"), not_text);
  // UTF-16 with an odd byte at its end is still UTF-16.
  std::string utf16;
  for (const char c : std::string("Time,Pair\n1,2\n")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(table_error(utf16 + "x"), "this file is UTF-16 text: save it as UTF-8 CSV");
  // A zero byte past the first 4 KiB is the CSV reader's: read as the text it is.
  const std::string late = "a,b\n" + std::string(5000, 'x') + ",y\n" + std::string("1,\0\n", 4);
  const Table t = read_table(late);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2][1], std::string(1, '\0'));
  // "%PDF" in a text's first cell, not at its very start, is text.
  EXPECT_EQ(read_table(" %PDF-1.4,x\n"), (Table{{" %PDF-1.4", "x"}}));
}

// ---- zone marks

TEST(OffsetFromName, ReadsTheFirstMark) {
  struct Case {
    std::string name;
    std::optional<int32_t> minutes;
  };
  const std::vector<Case> cases = {
      {"Binance (UTC+8) 2024.csv", 480},
      {"trades (UTC+8).csv", 480},
      {"x (UTC-05:30).csv", -330},
      {"x (UTC+05:45).csv", 345},
      {"report(UTC-3:30).csv", -210},
      {"x (UTC).csv", 0},
      {"a (UTC+2) b (UTC+3)", 120},
      {"x (UTC8).csv", std::nullopt},
      {"x (UTC+).csv", std::nullopt},
      {"x (UTC+5:).csv", std::nullopt},
      {"x (UTC+ab).csv", std::nullopt},
      {"x (utc+8).csv", std::nullopt},
      {"x (UTC+8.csv", std::nullopt},
      {"no mark.csv", std::nullopt},
      {"x (UTC+99999999).csv", std::nullopt},  // overflows 32 bits in minutes
      // A zone west of UTC written with a doubled minus is negative, never positive.
      {"Binance (UTC--6).csv", -360},
      {"x (UTC--3:30).csv", -210},
      {"x (UTC++6).csv", 360},
      // A body whose sign contradicts the mark's is no zone.
      {"x (UTC+-6).csv", std::nullopt},
      {"x (UTC-+6).csv", std::nullopt},
      {"x (UTC---6).csv", std::nullopt},
      {"x (UTC--).csv", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(offset_from_name(c.name), c.minutes) << c.name;
}

// ---- workbooks from exact XML

const char* kContentTypes = R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

std::string workbook_xml(const std::vector<std::string>& sheets) {
  std::string s = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  for (size_t i = 0; i < sheets.size(); ++i) {
    s += "<sheet name=\"" + sheets[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
         std::to_string(i + 1) + "\"/>";
  }
  return s + "</sheets></workbook>";
}

std::string workbook_rels(size_t sheets) {
  std::string s = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (size_t i = 0; i < sheets; ++i) {
    s += "<Relationship Id=\"rId" + std::to_string(i + 1) +
         R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet)" +
         std::to_string(i + 1) + ".xml\"/>";
  }
  s += R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/>)";
  return s + "</Relationships>";
}

std::string sheet_xml(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

std::string xlsx(const std::vector<std::string>& sheet_rows, const std::string& shared_strings = "") {
  std::vector<std::string> names;
  std::vector<test::ZipPart> parts = {{"[Content_Types].xml", kContentTypes}};
  for (size_t i = 0; i < sheet_rows.size(); ++i) {
    names.push_back("Sheet" + std::to_string(i + 1));
    parts.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet_xml(sheet_rows[i])});
  }
  parts.push_back({"xl/workbook.xml", workbook_xml(names)});
  parts.push_back({"xl/_rels/workbook.xml.rels", workbook_rels(sheet_rows.size())});
  if (!shared_strings.empty()) {
    parts.push_back({"xl/sharedStrings.xml",
                     R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                         shared_strings + "</sst>"});
  }
  return make_zip(parts);
}

// A row of inline-string cells from column A on, "" leaving a cell out.
std::string text_row(int r, const std::vector<std::string>& cells) {
  std::string s = "<row r=\"" + std::to_string(r) + "\">";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].empty()) continue;
    const std::string ref = std::string(1, static_cast<char>('A' + i)) + std::to_string(r);
    s += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cells[i] + "</t></is></c>";
  }
  return s + "</row>";
}

TEST(XlsxReader, CellTexts) {
  const std::string shared =
      "<si><t>plain</t></si>"
      "<si><r><t>rich </t></r><r><rPr><b/></rPr><t>runs</t></r><rPh><t>phonetic</t></rPh></si>"
      "<si><t xml:space=\"preserve\">  padded\u00A0</t></si>"
      "<si><t>line_x000D_break</t></si>";
  const std::string rows =
      "<row r=\"1\">"
      "<c r=\"A1\"><v>42</v></c><c r=\"B1\"><v>-7</v></c><c r=\"C1\"><v>0.1</v></c><c r=\"D1\"><v>1E-7</v></c>"
      "<c r=\"E1\"><v>45292.5</v></c><c r=\"F1\" t=\"b\"><v>1</v></c><c r=\"G1\" t=\"b\"><v>0</v></c>"
      "<c r=\"H1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"I1\" t=\"s\"><v>0</v></c><c r=\"J1\" t=\"s\"><v>1</v></c>"
      "<c r=\"K1\" t=\"s\"><v>2</v></c><c r=\"L1\" t=\"str\"><f>A1&amp;\"x\"</f><v>42x</v></c>"
      "<c r=\"M1\" t=\"d\"><v>2024-01-01T12:00:00</v></c><c r=\"N1\" t=\"s\"><v>3</v></c>"
      "<c r=\"O1\"><v>-0</v></c><c r=\"P1\"><v>123456789012</v></c><c r=\"Q1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
      "</row>";
  const Table t = read_table(xlsx({rows}, shared));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (TableRow{"42", "-7", "0.1", "0.0000001", "45292.5", "true", "false", "#DIV/0!", "plain",
                            "rich runs", "padded", "42x", "45292.5", "line\rbreak", "0", "123456789012", "inline"}));
}

TEST(XlsxReader, CellsWithoutReferencesAndRowsWithoutNumbers) {
  // Cells without "r" follow the previous one; a row without "r" follows the previous row.
  const std::string rows =
      "<row><c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>b</t></is></c></row>"
      "<row><c><v>1</v></c><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
      "<row r=\"4\"><c><v>5</v></c></row>";
  EXPECT_EQ(read_table(xlsx({rows})), (Table{{"a", "b", "", ""}, {"1", "", "3", "4"}, {"", "", "", ""}, {"5", "", "", ""}}));
}

TEST(XlsxReader, HeaderSearchDropsTitleRowsAndBlankColumns) {
  std::string rows = text_row(1, {"Trade history"}) + text_row(3, {"Time", "", "Pair", "Side", "Price", "Note"});
  for (int r = 4; r < 44; ++r) rows += text_row(r, {"2024-01-05", "", "BTCUSDT", "BUY", "42000"});
  const Table t = read_table(xlsx({rows}));
  ASSERT_EQ(t.size(), 41u);
  // The title and the blank row are gone; column B (blank throughout) is dropped and the cells
  // to its right move left; "Note" has no data but keeps its column.
  EXPECT_EQ(t[0], (TableRow{"Time", "Pair", "Side", "Price", "Note"}));
  EXPECT_EQ(t[1], (TableRow{"2024-01-05", "BTCUSDT", "BUY", "42000", ""}));
  EXPECT_EQ(t[40], t[1]);
}

TEST(XlsxReader, NoFittingHeaderKeepsTheRangeAsRead) {
  // No row has two filled cells: the used range as it is, blank column and all.
  const std::string single = text_row(2, {"", "a"}) + text_row(3, {"", "", "", "b"});
  EXPECT_EQ(read_table(xlsx({single})), (Table{{"a", "", ""}, {"", "", "b"}}));
  // Rows with two cells, but every following row strays outside them.
  const std::string stray = text_row(1, {"a", "b"}) + text_row(2, {"", "", "c"}) + text_row(3, {"d", "", "e"});
  EXPECT_EQ(read_table(xlsx({stray})), (Table{{"a", "b", ""}, {"", "", "c"}, {"d", "", "e"}}));
}

TEST(XlsxReader, HeaderSearchPicksTheBestFitAmongTheFirstThirtyRows) {
  // Row 1 fits one row under it; row 3 fits three: row 3 is the header.
  const std::string rows = text_row(1, {"x", "y"}) + text_row(2, {"1"}) + text_row(3, {"A", "B", "C"}) +
                           text_row(4, {"1", "2", "3"}) + text_row(5, {"1", "", "3"}) + text_row(6, {"", "2"});
  EXPECT_EQ(read_table(xlsx({rows})), (Table{{"A", "B", "C"}, {"1", "2", "3"}, {"1", "", "3"}, {"", "2", ""}}));
  // A header below row 30 is never a candidate.
  std::string late;
  for (int r = 1; r <= 30; ++r) late += text_row(r, {std::to_string(r)});
  late += text_row(31, {"H1", "H2"}) + text_row(32, {"1", "2"});
  EXPECT_EQ(read_table(xlsx({late})).size(), 32u);
}

TEST(XlsxReader, LoneFarCellCostsNothing) {
  // A lone cell at XFD1048576 is a 1 x 1 table.
  EXPECT_EQ(read_table(xlsx({"<row r=\"1048576\"><c r=\"XFD1048576\"><v>7</v></c></row>"})), (Table{{"7"}}));
  // A header and data near A1 with one stray cell far away: the header search keeps it sparse
  // until the kept columns are known, then the far rows are within the cap.
  std::string rows = text_row(1, {"A", "B"}) + text_row(2, {"1", "2"});
  rows += "<row r=\"1048576\"><c r=\"XFD1048576\"><v>7</v></c></row>";
  const Table t = read_table(xlsx({rows}));
  ASSERT_EQ(t.size(), 1048576u);
  EXPECT_EQ(t[0], (TableRow{"A", "B", ""}));
  EXPECT_EQ(t.back(), (TableRow{"", "", "7"}));
  // Without a header, the full rectangle would be 17 billion cells: refused, not allocated.
  EXPECT_EQ(table_error(xlsx({text_row(1, {"x"}) + "<row r=\"1048576\"><c r=\"XFD1048576\"><v>7</v></c></row>"})),
            "the file has more than 20,000,000 cells");
}

TEST(XlsxReader, OnlyTheFirstSheetIsRead) {
  EXPECT_EQ(read_table(xlsx({"", text_row(1, {"a", "b"})})), Table{});
  EXPECT_EQ(read_table(xlsx({text_row(1, {"a", "b"}), text_row(1, {"c", "d"})})), (Table{{"a", "b"}}));
}

TEST(XlsxReader, BrokenAndHostileWorkbooks) {
  const auto sheet = [](const std::string& xml) {
    return make_zip({{"xl/workbook.xml", workbook_xml({"Trades"})},
                     {"xl/_rels/workbook.xml.rels", workbook_rels(1)},
                     {"xl/worksheets/sheet1.xml", xml}});
  };
  EXPECT_EQ(table_error(make_zip({{"xl/workbook.xml", workbook_xml({})}})), "the workbook has no sheets");
  EXPECT_EQ(table_error(sheet(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>"))),
            "cannot read the sheet 'Trades': the shared string '5' does not exist");
  EXPECT_EQ(table_error(sheet(sheet_xml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"))),
            "cannot read the sheet 'Trades': the cell reference 'XFE1' is out of range");
  EXPECT_EQ(table_error(sheet(sheet_xml("<row r=\"1048577\"><c><v>1</v></c></row>"))),
            "cannot read the sheet 'Trades': the row number '1048577' is out of range");
  EXPECT_EQ(table_error(sheet("<worksheet><sheetData><row>")),
            "cannot read the sheet 'Trades': the part 'xl/worksheets/sheet1.xml' is not well-formed XML: no element "
            "found (line 1, column 28)");
  // A document type is refused before anything is declared, let alone expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
  EXPECT_EQ(table_error(sheet(laughs)), "cannot read the sheet 'Trades': a part of the workbook declares a document type");
  EXPECT_EQ(table_error(make_zip({{"xl/workbook.xml", "<!DOCTYPE x><workbook/>"}})),
            "this workbook cannot be opened: a part of the workbook declares a document type");
  // A missing sheet part.
  EXPECT_EQ(table_error(make_zip({{"xl/workbook.xml", workbook_xml({"Trades"})}, {"xl/_rels/workbook.xml.rels", workbook_rels(1)}})),
            "cannot read the sheet 'Trades': the part 'xl/worksheets/sheet1.xml' is missing");
}

TEST(XlsxReader, InflationIsCountedNotTrusted) {
  // A ratio bomb: 600 KiB of zeros-like XML compresses to a few KiB; with a 512 KiB part cap it
  // is refused while it unpacks.
  const std::string big = text_row(1, {"a", "b"}) + "<row r=\"2\">" + std::string(600 * 1024, ' ') + "</row>";
  const std::string bomb = xlsx({big});
  ASSERT_LT(bomb.size(), 20u * 1024);
  ReadLimits small;
  small.part_bytes = 512 * 1024;
  EXPECT_EQ(table_error(bomb, small), "cannot read the sheet 'Sheet1': a part of the workbook unpacks to more than 512 KiB");
  ReadLimits whole;
  whole.workbook_bytes = 256 * 1024;
  EXPECT_EQ(table_error(bomb, whole), "cannot read the sheet 'Sheet1': the workbook unpacks to more than 256 KiB");
  EXPECT_EQ(read_table(bomb).size(), 1u);

  // Declared sizes are never what the reader goes by: a part that claims 100 bytes is read for
  // what it really holds, and the running count still stops it at the cap; one that claims 4 GiB
  // reserves nothing.
  for (const uint32_t claim : {100u, 0xFFFFFFF0u}) {
    const std::string liar = test::with_declared_size(bomb, "xl/worksheets/sheet1.xml", claim);
    EXPECT_EQ(table_error(liar, small), "cannot read the sheet 'Sheet1': a part of the workbook unpacks to more than 512 KiB")
        << claim;
    const std::string unlimited = table_error(liar);
    EXPECT_TRUE(unlimited == "(no error)" || unlimited.starts_with("cannot read the sheet 'Sheet1': the part "))
        << claim << ": " << unlimited;
  }
}

TEST(XlsxReader, ChecksumAndTruncation) {
  std::string ok = xlsx({text_row(1, {"alpha", "beta"}) + text_row(2, {"1", "2"})});
  // Flip a byte of the sheet's compressed data: the archive reader's CRC or inflate check speaks.
  std::string bad = ok;
  const size_t at = bad.find("xl/worksheets/sheet1.xml");
  ASSERT_NE(at, std::string::npos);
  bad[at + 24 + 10] = static_cast<char>(bad[at + 24 + 10] ^ 0x55);
  const std::string flipped = table_error(bad);
  EXPECT_TRUE(flipped.starts_with("cannot read the sheet 'Sheet1': the part 'xl/worksheets/sheet1.xml' cannot be unpacked: ") ||
              flipped.starts_with("this workbook cannot be opened: "))
      << flipped;
  // Cut the archive short.
  const std::string cut = table_error(ok.substr(0, ok.size() / 2));
  EXPECT_TRUE(cut.starts_with("this workbook cannot be opened: ")) << cut;
}

TEST(SheetCells, NumberTexts) {
  EXPECT_EQ(number_text(1), "1");
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(1e-7), "0.0000001");
  EXPECT_EQ(number_text(45292.5), "45292.5");
  EXPECT_EQ(number_text(-0.0), "0");
  EXPECT_EQ(number_text(-12.25), "-12.25");
  EXPECT_EQ(number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(number_text(0.30000000000000004), "0.30000000000000004");
  EXPECT_EQ(number_text(0.005), "0.005");
  EXPECT_EQ(number_text(999999999999999), "999999999999999");
  EXPECT_EQ(number_text(1e15), "1000000000000000");
  EXPECT_EQ(number_text(12345678.123456789), "12345678.12345679");
}

// Whatever way a number is written, its text is the shortest that reads back as the same double:
// short decimals of every size and sign, values near the shortcut's edges, and random doubles.
TEST(SheetCells, NumberTextsAreTheShortestDigits) {
  const auto shortest = [](double v) {
    char buf[400];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  std::mt19937_64 rng(41);
  std::vector<double> values;
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  for (int i = 0; i < 200'000; ++i) {
    const uint64_t digits = rng() % 18;  // up to 17 significant digits
    uint64_t m = rng() % 10;
    for (uint64_t d = 1; d < digits; ++d) m = m * 10 + rng() % 10;
    const double v = static_cast<double>(m) / kPow10[rng() % 13];
    values.push_back(rng() % 2 ? v : -v);
    values.push_back(std::nextafter(v, 1e300));
    values.push_back(std::bit_cast<double>(rng()));
  }
  for (double edge : {1e15, 1e15 - 1, 1e15 - 0.5, 1e-8, 1.5e-9, 0.1 + 0.2, 1.0 / 3, 2.5e-8, 4503599627370495.5})
    values.push_back(edge);
  int wrong = 0;
  for (double v : values) {
    if (v == 0 || !std::isfinite(v)) continue;
    const std::string got = number_text(v);
    if (got != shortest(v) && ++wrong <= 5) ADD_FAILURE() << got << " for " << shortest(v);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
