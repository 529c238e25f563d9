// Reading a 100,000-row, 7-column trade export in each form beside what the bytes cost underneath:
// for CSV, cutting them at commas and line ends into strings; for a workbook, unpacking the parts
// the reader reads and a parse that does nothing with them (expat without handlers, a walk over
// the XLSB record headers). The Binance reader and the mapped reader beside the table they read.
// Last, the XLSX read's peak memory, measured in a fresh process.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>
#include <fmt/format.h>
#include <zip.h>

#include "fixture.h"
#include "ratio.h"
#include "services/binance.h"
#include "services/import/table.h"
#include "services/import/trade_rows.h"
#include "services/mapper.h"
#include "support/zip_writer.h"

namespace {

using trevla::Table;
using trevla::TableRow;

constexpr int kRows = 100'000;

// The export: Binance's seven columns, a time a minute apart, a few pairs, amounts with symbols.
Table export_table() {
  static const char* kPairs[][3] = {{"ADAUSDT", "ADA", "USDT"}, {"BTCUSDT", "BTC", "USDT"},
                                    {"ETHBTC", "ETH", "BTC"}, {"DOTEUR", "DOT", "EUR"}};
  Table t;
  t.push_back({"Time", "Pair", "Side", "Price", "Executed", "Amount", "Fee"});
  for (int i = 0; i < kRows; ++i) {
    const auto& p = kPairs[i % 4];
    // Rows are 61 seconds apart. The last, i = 99,999, lies 6,099,939 seconds after the first,
    // which is 70 days and 14:25:39, so its time reads 2024-03-11 14:25:39.
    const int64_t secs = 1'704'067'200 + int64_t{i} * 61;
    const int64_t day = secs / 86400, rem = secs % 86400;
    // 2024-01-01 plus whole days; the dates stay inside 2024's first months.
    const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0;
    // 19723 is the day number of 2024-01-01, so d starts as days into the year, and whole months
    // are taken off until it falls inside one. Day 45 gives 45 - 31 = 14 with m = 1, written as
    // 02-15.
    int64_t d = day - 19723;
    while (d >= month_days[m]) d -= month_days[m++];
    const std::string time = fmt::format("2024-{:02}-{:02} {:02}:{:02}:{:02}", m + 1, d + 1, rem / 3600,
                                         rem / 60 % 60, rem % 60);
    // The last digit runs from 1 to 9: i = 1234 gives 238.2342. The XLSB form stores a price as a
    // double, which can't keep a trailing zero, and the text read back must equal this one.
    const std::string price = fmt::format("{}.{:03}{}", 1 + i % 997, i % 1000, 1 + i % 9);  // no trailing zero
    const std::string qty = fmt::format("{}.{:02}", 1 + i % 50, i % 100);
    // Quantity and amount carry a symbol and so become text cells, which keeps zeros such as those
    // of 1.00ADA at i = 100. Every seventh row, from the first, has a bare 0 as its fee, which
    // becomes a number cell. The amount comes from the row number, not from price and quantity.
    t.push_back({time, p[0], i % 3 ? "BUY" : "SELL", price, qty + p[1],
                 fmt::format("{}.{:03}{}", 10 + i % 5000, i % 1000, p[2]),
                 i % 7 ? fmt::format("0.{:05}{}", i % 100'000, p[1]) : std::string("0")});
  }
  return t;
}

// Decides for the three workbook writers whether a cell is a number or text. A sign or an exponent
// makes it text; of the table's values only the prices and the bare 0 fees pass.
bool is_number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// No cell is quoted, so a comma or line end inside a value would shift the columns; export_table
// makes none. The last row ends in a line feed too, which split_csv needs in order to store it.
std::string to_csv(const Table& t) {
  std::string out;
  for (const auto& row : t) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) out += ',';
      out += row[c];
    }
    out += '\n';
  }
  return out;
}

std::string column_name(size_t c) { return std::string(1, static_cast<char>('A' + c)); }

// As spreadsheet programs write it: texts in the shared strings, numbers in the cells.
std::string to_xlsx(const Table& t) {
  std::string sheet = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // Texts aren't pooled: a repeated BUY gets a new entry each time, so both counts are equal. The
  // number of entries is known only after the last cell, so the opening tag is put in front
  // afterwards.
  std::string sst;
  size_t strings = 0;
  for (size_t r = 0; r < t.size(); ++r) {
    sheet += fmt::format(R"(<row r="{}">)", r + 1);
    for (size_t c = 0; c < t[r].size(); ++c) {
      const std::string& v = t[r][c];
      if (is_number(v)) {
        sheet += fmt::format(R"(<c r="{}{}" s="1"><v>{}</v></c>)", column_name(c), r + 1, v);
      } else {
        sheet += fmt::format(R"(<c r="{}{}" t="s"><v>{}</v></c>)", column_name(c), r + 1, strings++);
        sst += "<si><t>" + xml_escape(v) + "</t></si>";
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  sst = fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{0}" uniqueCount="{0}">)",
                    strings) +
        sst + "</sst>";
  // The sheet is found in steps: rId1 here, the relationship with that Id in rels, then its
  // Target, which is relative to xl/. The entry names in the archive below must match.
  const std::string workbook =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Trades" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
      R"(</Relationships>)";
  return trevla::test::make_zip({{"xl/workbook.xml", workbook},
                                 {"xl/_rels/workbook.xml.rels", rels},
                                 {"xl/sharedStrings.xml", sst},
                                 {"xl/worksheets/sheet1.xml", sheet}});
}

// ---- XLSB records (type and size as base-128 varints, then the payload)

void varint(std::string& out, uint32_t v) {
  // Low seven bits first, with the top bit set while more follow. The loop runs at least once, so
  // 0 still takes one byte. 0x9C becomes the bytes 9C 01: 0x1C with the top bit set, then 1.
  do {
    const uint8_t b = v & 0x7F;
    v >>= 7;
    out += static_cast<char>(b | (v ? 0x80 : 0));
  } while (v);
}
void u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void record(std::string& out, uint32_t type, const std::string& payload = {}) {
  varint(out, type);
  varint(out, static_cast<uint32_t>(payload.size()));
  out += payload;
}
// The length in characters, then two bytes for each, low byte first. The zero high byte is right
// only for ASCII. rId1 takes 4 + 8 = 12 bytes.
std::string wide(std::string_view ascii) {
  std::string out;
  u32(out, static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Cells go into sheet as they come, while their texts gather in body, since the shared strings
// open with a record that needs the total. A cell record names only its column and belongs to the
// row record before it, so the order of the records carries the layout.
std::string to_xlsb(const Table& t) {
  std::string sheet, sst, body;
  record(sheet, 0x81);
  record(sheet, 0x91);
  uint32_t strings = 0;
  for (size_t r = 0; r < t.size(); ++r) {
    std::string hdr;
    u32(hdr, static_cast<uint32_t>(r));
    hdr += std::string(13, '\0');
    record(sheet, 0x00, hdr);
    for (size_t c = 0; c < t[r].size(); ++c) {
      const std::string& v = t[r][c];
      std::string p;
      u32(p, static_cast<uint32_t>(c));
      u32(p, 0);
      if (is_number(v)) {
        const double d = std::stod(v);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) p += static_cast<char>((bits >> (8 * i)) & 0xFF);
        record(sheet, 0x05, p);
      } else {
        u32(p, strings++);
        record(sheet, 0x07, p);
        record(body, 0x13, std::string(1, '\0') + wide(v));
      }
    }
  }
  record(sheet, 0x92);
  record(sheet, 0x82);
  std::string head;
  u32(head, strings);
  u32(head, strings);
  record(sst, 0x9F, head);
  sst += body;
  record(sst, 0xA0);
  std::string wb;
  record(wb, 0x83);
  record(wb, 0x8F);
  std::string bundle;
  u32(bundle, 0);
  u32(bundle, 1);
  record(wb, 0x9C, bundle + wide("rId1") + wide("Trades"));
  record(wb, 0x90);
  record(wb, 0x84);
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.bin"/>)"
      R"(</Relationships>)";
  return trevla::test::make_zip({{"xl/workbook.bin", wb},
                                 {"xl/_rels/workbook.bin.rels", rels},
                                 {"xl/sharedStrings.bin", sst},
                                 {"xl/worksheets/sheet1.bin", sheet}});
}

std::string to_ods(const Table& t) {
  std::string c = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
                  R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                  R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                  R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">)"
                  R"(<office:body><office:spreadsheet><table:table table:name="Trades">)";
  for (const auto& row : t) {
    c += "<table:table-row>";
    for (const auto& v : row) {
      if (is_number(v)) {
        // A number is written twice, as the value attribute and as the displayed text. It holds
        // only digits and dots, so it needs no escaping.
        c += fmt::format(R"(<table:table-cell office:value-type="float" office:value="{0}"><text:p>{0}</text:p></table:table-cell>)", v);
      } else {
        c += R"(<table:table-cell office:value-type="string"><text:p>)" + xml_escape(v) + "</text:p></table:table-cell>";
      }
    }
    c += "</table:table-row>";
  }
  c += "</table:table></office:spreadsheet></office:body></office:document-content>";
  return trevla::test::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c}});
}

// ---- floors

// The CSV's bytes cut at commas and line ends into strings: no quotes, no checks.
Table split_csv(std::string_view b) {
  Table t;
  TableRow row;
  size_t start = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const char c = b[i];
    if (c == ',' || c == '\n') {
      row.emplace_back(b.substr(start, i - start));
      start = i + 1;
      // A moved-from vector has no promised content, so row is set to empty before the next line
      // fills it.
      if (c == '\n') t.push_back(std::move(row)), row = {};
    }
  }
  return t;
}

// Each named part unpacked in chunks and handed to `consume`.
template <typename Consume>
void inflate_parts(const std::string& zip, const std::vector<std::string>& names, Consume consume) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the bytes with the caller, so zip has to outlive the archive. Once opened, the
  // archive owns the source, and zip_discard releases both without writing anything.
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("zip open");
  std::string buf(64 * 1024, '\0');
  for (const auto& name : names) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    if (!f) throw std::runtime_error("no part " + name);
    // Announces a part before its data, with an empty chunk, so that consume can reset what it
    // carries from chunk to chunk.
    consume(name, std::string_view{}, true);
    zip_int64_t n;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) consume(name, std::string_view(buf.data(), static_cast<size_t>(n)), false);
    zip_fclose(f);
  }
  zip_discard(za);
}

// Unpacking plus an expat parse without handlers of every part.
void floor_xml(const std::string& zip, const std::vector<std::string>& names, bool namespaces) {
  XML_Parser p = nullptr;
  inflate_parts(zip, names, [&](const std::string&, std::string_view chunk, bool start) {
    if (start) {
      // Nothing marks the end of a part, so a parser is finished when the next part starts, and
      // the last one after inflate_parts returns. Each part is a document of its own and needs a
      // new parser.
      if (p) XML_Parse(p, nullptr, 0, 1), XML_ParserFree(p);
      p = namespaces ? XML_ParserCreateNS(nullptr, ' ') : XML_ParserCreate(nullptr);
      return;
    }
    if (XML_Parse(p, chunk.data(), static_cast<int>(chunk.size()), 0) != XML_STATUS_OK) throw std::runtime_error("xml");
  });
  if (p) XML_Parse(p, nullptr, 0, 1), XML_ParserFree(p);
}

// Unpacking plus a walk over the record headers of the binary parts (the rels part is XML).
size_t floor_xlsb(const std::string& zip) {
  size_t records = 0;
  XML_Parser rels = XML_ParserCreate(nullptr);
  // The walk's state carries across chunks: which varint is being read, and payload bytes to skip.
  int field = 0, shift = 0;
  uint32_t value = 0;
  uint64_t skip = 0;
  inflate_parts(zip, {"xl/workbook.bin", "xl/_rels/workbook.bin.rels", "xl/sharedStrings.bin", "xl/worksheets/sheet1.bin"},
                [&](const std::string& name, std::string_view chunk, bool start) {
                  if (start) {
                    field = shift = 0, value = 0, skip = 0;
                    return;
                  }
                  if (name.ends_with(".rels")) {
                    XML_Parse(rels, chunk.data(), static_cast<int>(chunk.size()), 0);
                    return;
                  }
                  size_t i = 0;
                  while (i < chunk.size()) {
                    if (skip) {
                      // A payload may run past the chunk: with 17 bytes to skip and 5 left, 5 go
                      // now and 12 from the next chunk.
                      const size_t n = std::min<uint64_t>(skip, chunk.size() - i);
                      i += n, skip -= n;
                      continue;
                    }
                    const auto b = static_cast<unsigned char>(chunk[i++]);
                    // The reverse of varint: 9C 01 gives 0x1C, then 1 << 7 on top, which is 0x9C.
                    // While the top bit is set, value and shift are kept for the next byte, even
                    // if that comes in the next chunk.
                    value |= static_cast<uint32_t>(b & 0x7F) << shift;
                    shift += 7;
                    if (b & 0x80) continue;
                    // The type is read and dropped; the size after it becomes the bytes to skip. A
                    // size of 0 leads straight to the type of the next record.
                    if (field == 0) {
                      field = 1;
                    } else {
                      skip = value;
                      field = 0;
                      ++records;
                    }
                    value = 0, shift = 0;
                  }
                });
  XML_Parse(rels, nullptr, 0, 1);
  XML_ParserFree(rels);
  return records;
}

// The peak resident memory of reading the XLSX file at argv[2], printed by a fresh process of
// this program so that nothing the parent held or freed hides it.
int peak_child(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  // ru_maxrss is a high-water mark, so the difference shows only what the read needs above the
  // earlier peak, and memory freed during the read still counts. The file's bytes were loaded
  // before the first measurement and belong to the baseline.
  const Table t = trevla::read_table(bytes);
  ::getrusage(RUSAGE_SELF, &after);
  std::printf("peak memory of read_table XLSX: %.1f MiB above the %.1f MiB held before (file %.1f MiB, %zu rows)\n",
              (after.ru_maxrss - before.ru_maxrss) / 1024.0, before.ru_maxrss / 1024.0, bytes.size() / 1048576.0,
              t.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before RatioRun gets the arguments, since this flag is meant for the child process
  // alone.
  if (argc == 3 && std::string_view(argv[1]) == "--xlsx-peak-child") return peak_child(argv[2]);
  trevla::bench::RatioRun run(argc, argv);
  const Table table = export_table();
  const std::string csv = to_csv(table);
  // Each form is made (and checked against the table) only when a comparison of it runs.
  const auto made = [&](const char* name, std::string (*make)(const Table&), std::string_view filter) {
    // An unwanted form stays empty and must not be measured, so the filter has to agree with the
    // name of its comparison below.
    if (!run.wanted(filter)) return std::string();
    std::string bytes = make(table);
    // Writer and reader are checked against each other before any timing: a table that differs in
    // a single cell, header row included, ends the run.
    if (trevla::read_table(bytes) != table) throw std::runtime_error(fmt::format("the {} reading differs", name));
    std::printf("the export as %s: %d rows, 7 columns, %zu bytes\n", name, kRows, bytes.size());
    return bytes;
  };
  const std::string xlsx = made("XLSX", to_xlsx, "read_table XLSX");
  const std::string xlsb = made("XLSB", to_xlsb, "read_table XLSB");
  const std::string ods = made("ODS", to_ods, "read_table ODS");

  run.compare("read_table CSV / split at commas and line ends",
              [&] { benchmark::DoNotOptimize(trevla::read_table(csv)); },
              [&] { benchmark::DoNotOptimize(split_csv(csv)); });
  run.compare("read_table XLSX / unpack + empty XML parse",
              [&] { benchmark::DoNotOptimize(trevla::read_table(xlsx)); },
              [&] {
                floor_xml(xlsx, {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                                 "xl/worksheets/sheet1.xml"},
                          false);
              });
  run.compare("read_table XLSB / unpack + record header walk",
              [&] { benchmark::DoNotOptimize(trevla::read_table(xlsb)); },
              [&] { benchmark::DoNotOptimize(floor_xlsb(xlsb)); });
  run.compare("read_table ODS / unpack + empty XML parse",
              [&] { benchmark::DoNotOptimize(trevla::read_table(ods)); },
              [&] { floor_xml(ods, {"content.xml"}, true); });

  trevla::bench::TempDir dir;
  const std::string path = (dir.path() / "trades (UTC+2).csv").string();
  std::ofstream(path, std::ios::binary) << csv;
  run.compare("read_binance_trades / read_table CSV",
              [&] { benchmark::DoNotOptimize(trevla::read_binance_trades(path, std::nullopt)); },
              [&] { benchmark::DoNotOptimize(trevla::read_table(csv)); });
  // Guessed once outside the timing, so the comparison measures only the turning of a ready table
  // into trade rows.
  const trevla::Mapping mapping = trevla::guess_mapping(table, 120).guess;
  run.compare("trade_rows_from_mapping / read_table CSV",
              [&] { benchmark::DoNotOptimize(trevla::trade_rows_from_mapping(table, mapping)); },
              [&] { benchmark::DoNotOptimize(trevla::read_table(csv)); });

  if (run.wanted("peak memory")) {
    const std::string file = (dir.path() / "trades.xlsx").string();
    // xlsx is empty when its own comparison was filtered out, so the workbook is made here in that
    // case.
    std::ofstream(file, std::ios::binary) << (xlsx.empty() ? to_xlsx(table) : xlsx);
    // The child writes to the same output, so what is buffered here goes out first and the lines
    // stay in order.
    std::fflush(stdout);
    // The path uses this process's own id because /proc/self would mean the shell that looks it
    // up. dir lives until main returns, so the workbook is still there while the child reads it.
    const std::string cmd = fmt::format("'/proc/{}/exe' --xlsx-peak-child '{}'", ::getpid(), file);
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  return run.finish();
}
