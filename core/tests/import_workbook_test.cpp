// Workbooks made by real writers (openpyxl, odfpy, LibreOffice, our XLSB writer) and hostile
// ODS and XLSB parts: each form's cell texts, its first sheet only, and its refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "helpers.h"
#include "services/import/parts.h"
#include "services/import/sheet.h"
#include "services/import/table.h"
#include "services/import/workbook.h"
#include "services/mapper.h"
#include "support/import_files.h"
#include "support/zip_writer.h"

using namespace trevla;
using trevla::test::import_file;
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

TEST(MadeWorkbooks, XlsxAndXlsmCellTexts) {
  for (const char* name : {"cells.xlsx", "cells.xlsm"}) {
    const Table t = read_table(import_file(name));
    ASSERT_EQ(t.size(), 3u) << name;
    EXPECT_EQ(t[0], (TableRow{"int", "neg", "tenth", "tiny", "noon", "yes", "no", "text", "error", "padded"})) << name;
    // A date cell is its serial number; text is trimmed of Unicode white space.
    EXPECT_EQ(t[1], (TableRow{"42", "-7", "0.1", "0.0000001", "45292.5", "true", "false", "plain", "#N/A", "padded"}))
        << name;
  }
}

TEST(MadeWorkbooks, TitleRowsAndBlankColumnsGo) {
  const Table t = read_table(import_file("title.xlsx"));
  ASSERT_EQ(t.size(), 41u);
  EXPECT_EQ(t[0], (TableRow{"Time", "Pair", "Side", "Price", "Executed", "Amount", "Fee", "Note"}));
  EXPECT_EQ(t[1], (TableRow{"2024-01-05 10:00:00", "BTCUSDT", "BUY", "42000", "0.5BTC", "21000USDT", "0.0005BNB", ""}));
}

TEST(MadeWorkbooks, DateCellsAreSerialsAndNeverReadAsUnixSeconds) {
  const Table t = read_table(import_file("dated.xlsx"));
  EXPECT_EQ(t, (Table{{"Date", "Coin", "Amount"}, {"45292", "ADA", "100"}, {"45293", "DOT", "2.5"}}));
  const Sniffed s = guess_mapping(t, 0);
  EXPECT_EQ(s.guess.time_format, TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S"));
  ASSERT_FALSE(s.notes.empty());
  EXPECT_EQ(s.notes[0].code, "unknownDateFormat");
}

TEST(MadeWorkbooks, OdsCellTextsAndRepeats) {
  const Table t = read_table(import_file("cells.ods"));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], (TableRow{"float", "pct", "money", "date", "time", "bool", "text", "spaced", "lines", "commented"}));
  // Dates and durations stay ISO text; spaces, spans and paragraphs make the text; a comment does not.
  EXPECT_EQ(t[1], (TableRow{"42", "0.5", "12.25", "2024-01-01T12:00:00", "PT12H00M00S", "true", "plain", "a   b",
                            "one\ntwo\nthree", "value"}));
  // A value repeated over cells and rows is there each time; the empty repeats to the sheet's edge are not.
  const TableRow sevens{"7", "7", "7", "", "", "", "", "", "", ""};
  EXPECT_EQ(t[2], sevens);
  EXPECT_EQ(t[3], sevens);
}

TEST(MadeWorkbooks, LibreOfficeFiles) {
  const Table expected{{"Time", "Coin", "Amount", "Status"},
                       {"2024-01-05 10:00:00", "ADA", "100.5", "done"},
                       {"2024-01-05 10:00:00", "ADA", "100.5", "done"},
                       {"2024-01-05 10:00:00", "ADA", "100.5", "done"},
                       {"2024-01-06 11:00:00", "7", "7", "done"}};
  EXPECT_EQ(read_table(import_file("repeats.ods")), expected);
  EXPECT_EQ(read_table(import_file("repeats.xlsx")), expected);
}

TEST(MadeWorkbooks, XlsbCellTexts) {
  // The first row (five labels) has no row under it inside its columns, the second has the third:
  // the header search starts the table at the second row, and the blank last column goes.
  const Table t = read_table(import_file("cells.xlsb"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (TableRow{"42", "-7", "12.25", "0.5", "0.0000001", "45292.5", "true", "false", "#DIV/0!", "#DATA!",
                            "shared", "inline\u00e9 \u2603 \U0001F600"}));
  // Formulas' cached values, and the other error codes.
  EXPECT_EQ(t[1], (TableRow{"3.5", "formula text", "true", "#N/A", "#NULL!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "",
                            "", ""}));
}

TEST(MadeWorkbooks, XlsbReadsAsLibreOfficeReadsIt) {
  // LibreOffice reads XLSB (it cannot write it): its CSV of our file is the same table.
  const Table ours = read_table(import_file("plain.xlsb"));
  EXPECT_EQ(ours, read_table(import_file("plain.csv")));
  EXPECT_EQ(ours.size(), 6u);
}

// ---- hostile ODS content

std::string ods(const std::string& table_xml, const std::string& prolog = "") {
  const std::string content =
      prolog +
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)" +
      table_xml + "</office:spreadsheet></office:body></office:document-content>";
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}}, false);
}

std::string text_cell(const std::string& text, const std::string& attrs = "") {
  return "<table:table-cell office:value-type=\"string\"" + attrs + "><text:p>" + text + "</text:p></table:table-cell>";
}

TEST(HeadText, KeepsTheStartAfterLeadingSpaceInWholeCharacters) {
  // What a head keeps of a long text fed in pieces: its start after any white space (however
  // long), ending on a whole character, and the count of the whole; a text of white space only
  // stays blank, so the header search sees the cells a whole read sees.
  const std::string x(100'000, 'x');
  std::string accents = "a";
  for (int i = 0; i < 40'000; ++i) accents += "\u00e9";
  struct Case {
    std::string name, text;
    bool cut;
    std::string kept;  // trimmed
    uint64_t chars;
  };
  const std::vector<Case> cases{
      {"short", "  short ", false, "short", 0},
      {"space, then text", std::string(100'000, ' ') + "\u00a0abc" + x, true,
       "abc" + x.substr(0, kHeadCellBytes - 3), 100'003},
      {"cut between characters", accents, true, accents.substr(0, kHeadCellBytes - 1), 40'001},
      {"space only", std::string(200'000, ' ') + "\u3000", false, "", 0},
  };
  for (const Case& c : cases) {
    HeadText head;
    for (size_t at = 0; at < c.text.size(); at += 999) head.append(std::string_view(c.text).substr(at, 999));
    EXPECT_EQ(head.cut(), c.cut) << c.name;
    EXPECT_EQ(std::string(trim_unicode(head.kept())), c.kept) << c.name;
    if (c.cut) EXPECT_EQ(head.chars(), c.chars) << c.name;
  }
}

TEST(OdsReader, RepeatsAreExpandedOnlyWhenTheyHoldSomething) {
  // The whole sheet's worth of empty cells costs nothing.
  const std::string empty_sheet =
      R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table>)";
  EXPECT_EQ(read_table(ods(empty_sheet)), Table{});
  // The same repeats holding a value would be 17 billion cells: refused before one is made.
  const std::string full_sheet =
      R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576">)" +
      text_cell("x", " table:number-columns-repeated=\"16384\"") + "</table:table-row></table:table>";
  EXPECT_EQ(table_error(ods(full_sheet)), "the file has more than 20,000,000 cells");
  // A far cell after the empty repeats is a table of one cell.
  const std::string far =
      R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="1048575"><table:table-cell table:number-columns-repeated="16384"/></table:table-row><table:table-row><table:table-cell table:number-columns-repeated="16383"/>)" +
      text_cell("far") + "</table:table-row></table:table>";
  EXPECT_EQ(read_table(ods(far)), (Table{{"far"}}));
  // Past the last column or row of a sheet.
  const std::string wide =
      R"(<table:table table:name="S"><table:table-row><table:table-cell table:number-columns-repeated="16384"/>)" +
      text_cell("x") + "</table:table-row></table:table>";
  EXPECT_EQ(table_error(ods(wide)), "cannot read the sheet 'S': a row reaches past the last column a workbook can have");
  // Only the first table is read; an empty one gives an empty table.
  EXPECT_EQ(read_table(ods(R"(<table:table table:name="A"/><table:table table:name="B"><table:table-row>)" +
                           text_cell("b") + text_cell("c") + "</table:table-row></table:table>")),
            Table{});
}

TEST(OdsReader, HeadKeepsLongTextsToTheirStart) {
  // A long cell in the header (spaces written as a count before it, a second paragraph after it)
  // and one repeated over two columns of a data row: the head holds their start, the table all.
  const std::string long_text(100'000, 'o');
  std::string rows = "<table:table-row>" + text_cell("Time") +
         "<table:table-cell office:value-type=\"string\"><text:p><text:s text:c=\"70000\"/>" + long_text +
         "</text:p><text:p>end</text:p></table:table-cell>" + text_cell("Side") + "</table:table-row>";
  for (int r = 2; r <= 30; ++r) {
    rows += "<table:table-row>" + text_cell("a" + std::to_string(r)) +
            text_cell(r == 3 ? long_text : "b", r == 3 ? " table:number-columns-repeated=\"2\"" : "") +
            (r == 3 ? "" : text_cell("c")) + "</table:table-row>";
  }
  const std::string book = ods("<table:table table:name=\"S\">" + rows + "</table:table>");
  const Table whole = read_table(book);
  const TableHead head = read_table_head(book, 21);
  ASSERT_EQ(whole.size(), 30u);
  EXPECT_EQ(whole[0][1], long_text + "\nend");
  EXPECT_EQ(head.cut, (std::vector<CutCell>{{0, 1, 100'004}, {2, 1, 100'000}, {2, 2, 100'000}}));
  Table uncut = head.table;
  for (const CutCell& c : head.cut) {
    EXPECT_EQ(head.table[c.row][c.col], std::string(kHeadCellBytes, 'o'));
    uncut[c.row][c.col] = whole[c.row][c.col];
  }
  EXPECT_EQ(uncut, Table(whole.begin(), whole.begin() + 21));
}

TEST(OdsReader, ExpansionCountsAgainstTheCaps) {
  ReadLimits small;
  small.part_bytes = 64 * 1024;
  small.workbook_bytes = 256 * 1024;
  // Spaces written as a count unpack like any other content.
  const std::string spaces = R"(<table:table table:name="S"><table:table-row><table:table-cell><text:p>a<text:s text:c="100000"/>b</text:p></table:table-cell></table:table-row></table:table>)";
  EXPECT_EQ(table_error(ods(spaces), small), "cannot read the sheet 'S': a part of the workbook unpacks to more than 64 KiB");
  EXPECT_EQ(read_table(ods(spaces))[0][0].size(), 100002u);
  // A long value repeated across the columns and down the rows.
  const std::string long_text(1000, 'x');
  const std::string across = R"(<table:table table:name="S"><table:table-row>)" +
                             text_cell(long_text, " table:number-columns-repeated=\"300\"") + "</table:table-row></table:table>";
  EXPECT_EQ(table_error(ods(across), small), "cannot read the sheet 'S': the workbook unpacks to more than 256 KiB");
  const std::string down = R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="300">)" +
                           text_cell(long_text) + "</table:table-row></table:table>";
  EXPECT_EQ(table_error(ods(down), small), "cannot read the sheet 'S': the workbook unpacks to more than 256 KiB");
  EXPECT_EQ(read_table(ods(down)).size(), 300u);
}

TEST(OdsReader, BrokenContent) {
  EXPECT_EQ(table_error(ods("")), "the workbook has no sheets");
  EXPECT_EQ(table_error(ods("<table:table table:name=\"S\">" + text_cell("&a;") + "</table:table>",
                            "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"x\">]>")),
            "this workbook cannot be opened: a part of the workbook declares a document type");
  const std::string unclosed = ods("<table:table table:name=\"Sheet A\"><table:table-row>" + text_cell("x"));
  const std::string message = table_error(unclosed);
  EXPECT_TRUE(message.starts_with("cannot read the sheet 'Sheet A': the part 'content.xml' is not well-formed XML: "))
      << message;
  const std::string whole = ods("<table:table table:name=\"S\"><table:table-row>" + text_cell("a") + text_cell("b") +
                                "</table:table-row></table:table>");
  EXPECT_EQ(read_table(whole), (Table{{"a", "b"}}));
  const std::string cut = table_error(whole.substr(0, whole.size() - 30));
  EXPECT_TRUE(cut.starts_with("this workbook cannot be opened: ")) << cut;
}

// ---- hostile XLSB records, fed as plain parts

std::string varint(uint32_t n, int max_bytes) {
  std::string out;
  for (int k = 0; k < max_bytes; ++k) {
    const uint8_t b = n & 0x7F;
    n >>= 7;
    out += static_cast<char>(b | (n ? 0x80 : 0));
    if (!n) break;
  }
  return out;
}
std::string record(uint32_t type, const std::string& payload = "") {
  return varint(type, 2) + varint(static_cast<uint32_t>(payload.size()), 4) + payload;
}
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string wide(const std::string& ascii) {
  std::string s = u32(static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

std::string xlsb_error(const std::string& sheet, const std::string& strings = "") {
  std::map<std::string, std::string> parts = {
      {"xl/workbook.bin", record(0x9C, u32(0) + u32(1) + wide("rId1") + wide("Data"))},
      {"xl/_rels/workbook.bin.rels",
       R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/><Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.bin"/></Relationships>)"},
      {"xl/worksheets/sheet1.bin", sheet},
  };
  if (!strings.empty()) parts["xl/sharedStrings.bin"] = strings;
  MemoryParts source(parts, ReadLimits{});
  try {
    const Table t = read_workbook(source);
    return t.empty() ? "(empty)" : t[0][0];
  } catch (const TableError& e) {
    return e.what();
  }
}

TEST(XlsbReader, OneLongSharedStringOnManyCellsCountsEachTime) {
  std::string sheet;
  for (uint32_t r = 0; r < 300; ++r) sheet += record(0x00, u32(r) + std::string(13, '\0')) + record(0x07, u32(0) + u32(0) + u32(0));
  const std::string strings = record(0x13, std::string(1, '\0') + wide(std::string(1000, 's')));
  std::map<std::string, std::string> parts = {
      {"xl/workbook.bin", record(0x9C, u32(0) + u32(1) + wide("rId1") + wide("Data"))},
      {"xl/_rels/workbook.bin.rels",
       R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/></Relationships>)"},
      {"xl/worksheets/sheet1.bin", sheet},
      {"xl/sharedStrings.bin", strings},
  };
  ReadLimits small;
  small.workbook_bytes = 256 * 1024;
  MemoryParts capped(parts, small);
  try {
    read_workbook(capped);
    ADD_FAILURE() << "read";
  } catch (const TableError& e) {
    EXPECT_STREQ(e.what(), "cannot read the sheet 'Data': the workbook unpacks to more than 256 KiB");
  }
  MemoryParts plain(parts, ReadLimits{});
  EXPECT_EQ(read_workbook(plain).size(), 300u);
}

TEST(XlsbReader, HeadKeepsLongTextsToTheirStartAndReadsStringsNoFurtherThanUsed) {
  // Long strings are read as their records arrive, in pieces that cut units and surrogate pairs.
  const std::string long_string(100'000, 's'), long_text(100'000, 'w');
  std::string faces_utf8, faces_utf16 = u32(120'000);
  for (int i = 0; i < 60'000; ++i) {
    faces_utf8 += "\U0001F600";
    faces_utf16 += std::string("\x3D\xD8\x00\xDE", 4);
  }
  const auto cell = [](uint32_t type, uint32_t col, const std::string& value) {
    return record(type, u32(col) + u32(0) + value);
  };
  const auto row = [](uint32_t r) { return record(0x00, u32(r) + std::string(13, '\0')); };
  std::string sheet = row(0) + cell(0x07, 0, u32(0)) + cell(0x07, 1, u32(1));
  for (uint32_t r = 1; r < 30; ++r)
    sheet += row(r) + cell(0x06, 0, wide(r == 2 ? long_text : "a" + std::to_string(r))) + cell(0x07, 1, u32(r == 3 ? 2 : 3));
  const auto item = [](const std::string& utf16) { return record(0x13, std::string(1, '\0') + utf16); };
  std::map<std::string, std::string> parts = {
      {"xl/workbook.bin", record(0x9C, u32(0) + u32(1) + wide("rId1") + wide("Data"))},
      {"xl/_rels/workbook.bin.rels",
       R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/><Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.bin"/></Relationships>)"},
      {"xl/worksheets/sheet1.bin", sheet},
      {"xl/sharedStrings.bin", item(wide("Time")) + item(wide(long_string)) + item(faces_utf16) + item(wide("x"))},
  };
  MemoryParts for_whole(parts, ReadLimits{}), for_head(parts, ReadLimits{});
  const Table whole = read_workbook(for_whole);
  const TableHead head = read_workbook_head(for_head, 21);
  EXPECT_EQ(head.cut, (std::vector<CutCell>{{0, 1, 100'000}, {2, 0, 100'000}, {3, 1, 60'000}}));
  EXPECT_EQ(head.table[0][1], std::string(kHeadCellBytes, 's'));
  EXPECT_EQ(head.table[2][0], std::string(kHeadCellBytes, 'w'));
  EXPECT_EQ(head.table[3][1], faces_utf8.substr(0, kHeadCellBytes));
  Table uncut = head.table;
  uncut[0][1] = long_string;
  uncut[2][0] = long_text;
  uncut[3][1] = faces_utf8;
  ASSERT_EQ(whole.size(), 30u);
  EXPECT_EQ(whole[3][1], faces_utf8);
  EXPECT_EQ(uncut, Table(whole.begin(), whole.begin() + 21));
  // A broken record after the last string the sheet uses is the whole read's to find.
  parts["xl/sharedStrings.bin"] += "\x13\x05";
  MemoryParts broken(parts, ReadLimits{}), broken_head(parts, ReadLimits{});
  EXPECT_THROW(read_workbook(broken), TableError);
  EXPECT_EQ(read_workbook_head(broken_head, 21).table.size(), 21u);
  // The last string used is read no further than its start: its length is not known.
  parts["xl/worksheets/sheet1.bin"] = row(0) + cell(0x07, 0, u32(1)) + cell(0x07, 1, u32(0));
  MemoryParts last(parts, ReadLimits{});
  const TableHead last_head = read_workbook_head(last, 21);
  EXPECT_EQ(last_head.cut, (std::vector<CutCell>{{0, 0, std::nullopt}}));
  EXPECT_EQ(last_head.table, (Table{{std::string(kHeadCellBytes, 's'), "Time"}}));
}

TEST(XlsbReader, BrokenRecords) {
  const std::string row0 = record(0x00, u32(0) + std::string(13, '\0'));
  const auto cell = [](uint32_t type, const std::string& value) { return record(type, u32(0) + u32(0) + value); };
  EXPECT_EQ(xlsb_error(row0 + cell(0x07, u32(0)), record(0x13, std::string(1, '\0') + wide("hi"))), "hi");
  EXPECT_EQ(xlsb_error(row0 + cell(0x07, u32(1)), record(0x13, std::string(1, '\0') + wide("hi"))),
            "cannot read the sheet 'Data': the shared string 1 does not exist");
  // An empty shared string is a blank cell and keeps the others' places.
  const std::string empty_first =
      record(0x13, std::string(1, '\0') + wide("")) + record(0x13, std::string(1, '\0') + wide("hi"));
  EXPECT_EQ(xlsb_error(row0 + cell(0x07, u32(0)), empty_first), "(empty)");
  EXPECT_EQ(xlsb_error(row0 + cell(0x07, u32(1)), empty_first), "hi");
  EXPECT_EQ(xlsb_error(record(0x00, u32(1048576))), "cannot read the sheet 'Data': the row number 1048577 is out of range");
  EXPECT_EQ(xlsb_error(row0 + record(0x02, u32(16384) + u32(0) + u32(2))),
            "cannot read the sheet 'Data': the column number 16385 is out of range");
  EXPECT_EQ(xlsb_error(row0 + cell(0x03, std::string(1, '\x99'))), "cannot read the sheet 'Data': the error code 0x99 is unknown");
  // A record that claims more than its part holds, and a text longer than its record.
  EXPECT_EQ(xlsb_error(row0 + varint(0x06, 2) + varint(1000, 4) + "abc"),
            "cannot read the sheet 'Data': the part 'xl/worksheets/sheet1.bin' ends inside a record");
  EXPECT_EQ(xlsb_error(row0 + cell(0x06, u32(0x7FFFFFFF) + "ab")),
            "cannot read the sheet 'Data': a record of type 6 ends before its text does");
  EXPECT_EQ(xlsb_error(row0 + record(0x05, u32(0))), "cannot read the sheet 'Data': a record of type 5 ends before its fields do");
  EXPECT_EQ(xlsb_error(std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6)),
            "cannot read the sheet 'Data': the part 'xl/worksheets/sheet1.bin' holds a record header that cannot be read");
  // RK numbers: whole, whole / 100, and the top 30 bits of a double.
  EXPECT_EQ(xlsb_error(row0 + cell(0x02, u32((uint32_t(-5) << 2) | 2))), "-5");
  EXPECT_EQ(xlsb_error(row0 + cell(0x02, u32((1225u << 2) | 3))), "12.25");
  EXPECT_EQ(xlsb_error(row0 + cell(0x02, u32(0x3FF00000))), "1");
  EXPECT_EQ(xlsb_error(row0 + cell(0x02, u32(0x3FF00001))), "0.01");
}

TEST(XlsbReader, Utf16Texts) {
  // UTF-16 units as the record holds them (little-endian), and the UTF-8 text they read as.
  const auto units = [](std::initializer_list<char16_t> us) {
    std::string s = u32(static_cast<uint32_t>(us.size()));
    for (char16_t u : us) s += std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return s;
  };
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {units({'B', 'T', 'C'}), "BTC"},
      {units({'a', 0xE9, 'b'}), "a\u00e9b"},                               // ASCII, then not
      {units({0x20AC, '1'}), "\u20ac1"},                                   // not ASCII from the start
      {units({'x', 0xD83D, 0xDE00, 'y'}), "x\U0001F600y"},                 // a surrogate pair
      {units({'x', 0xD83D, 'y'}), "x\uFFFDy"},                             // a lone high surrogate
      {units({0xDE00, 'y'}), "\uFFFDy"},                                   // a lone low surrogate
      {units({'z', 0xD83D}), "z\uFFFD"},                                   // a high surrogate at the end
  };
  const std::string row0 = record(0x00, u32(0) + std::string(13, '\0'));
  for (const auto& c : cases) {
    EXPECT_EQ(xlsb_error(row0 + record(0x06, u32(0) + u32(0) + c.text)), c.expected) << c.expected;
    // The same text as a shared string.
    EXPECT_EQ(xlsb_error(row0 + record(0x07, u32(0) + u32(0) + u32(0)), record(0x13, std::string(1, '\0') + c.text)),
              c.expected);
  }
}

}  // namespace
