/*
 * Reads the first sheet of a zipped workbook, whole or only its first rows, and resolves the links
 * between the workbook's parts. Raw bytes are first wrapped as zip parts; the parts present then
 * decide which reader is opened, and a callback asks that reader for the sheet. Workbook faults
 * raised in opening or reading leave as TableError with a message that tells which of the two
 * failed. Relationship lookup stands beside this path and returns targets as full part names.
 */
#include "services/import/workbook.h"

#include <cstring>

#include <fmt/format.h>

#include "services/import/xml_stream.h"

namespace trevla {

namespace {

// Collects relationships in document order. Targets are resolved against the owner part, not
// against the .rels part being parsed.
class RelsParser : public XmlStream {
 public:
  RelsParser(std::string part, std::string owner) : XmlStream(std::move(part), false), owner_(std::move(owner)) {}
  std::vector<Relationship> rels;

 protected:
  void on_start(const char* name, const char** attrs) override {
    if (local_name(name) != "Relationship") return;
    const char* mode = attr(attrs, "TargetMode");
    // An external target lies outside the package, so resolving it would yield a part name that
    // means nothing.
    if (mode && std::strcmp(mode, "External") == 0) return;
    const char* id = attr(attrs, "Id");
    const char* type = attr(attrs, "Type");
    const char* target = attr(attrs, "Target");
    // A relationship without an id or a target is dropped; one without a type is kept with an
    // empty type.
    if (!id || !target) return;
    rels.push_back(Relationship{id, type ? type : "", resolve_part(owner_, target)});
  }
  void on_end(const char*) override {}
  void on_text(std::string_view) override {}

 private:
  std::string owner_;
};

}  // namespace

// A relative target starts from the folder of `from_part`, an absolute one from the root, and the
// result never begins with a slash. From "xl/workbook.xml", "worksheets/sheet1.xml" gives
// "xl/worksheets/sheet1.xml" and "../docProps/app.xml" gives "docProps/app.xml".
std::string resolve_part(std::string_view from_part, std::string_view target) {
  std::vector<std::string> segments;
  if (!target.starts_with('/')) {
    std::string_view folder = from_part.substr(0, from_part.rfind('/') == std::string_view::npos ? 0 : from_part.rfind('/'));
    while (!folder.empty()) {
      const size_t slash = folder.find('/');
      segments.emplace_back(folder.substr(0, slash));
      if (slash == std::string_view::npos) break;
      folder.remove_prefix(slash + 1);
    }
  }
  while (!target.empty()) {
    const size_t slash = target.find('/');
    const std::string_view seg = target.substr(0, slash);
    if (seg == "..") {
      // A ".." above the root is ignored.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.emplace_back(seg);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::vector<Relationship> read_relationships(PartSource& parts, std::string_view part) {
  const size_t slash = part.rfind('/');
  const std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  const std::string file = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels".
  const std::string rels_part = folder + "_rels/" + file + ".rels";
  // A part without a .rels part simply has no relationships; that is no fault.
  if (!parts.has(rels_part)) return {};
  RelsParser p(rels_part, std::string(part));
  p.parse_part(parts);
  return std::move(p.rels);
}

// The first marker part found decides, so a package holding several is read as the earliest in
// this order.
WorkbookForm detect_form(PartSource& parts) {
  if (parts.has("xl/workbook.xml")) return WorkbookForm::Xlsx;
  if (parts.has("xl/workbook.bin")) return WorkbookForm::Xlsb;
  if (parts.has("content.xml")) return WorkbookForm::Ods;
  throw WorkbookFault("Cannot detect file format");
}

TableHead WorkbookReader::read_sheet_head(size_t index, size_t rows) {
  // The whole sheet is read before it is cut, so this costs as much as a full read.
  Table table = read_sheet(index);
  if (table.size() > rows) table.resize(rows);
  return {std::move(table), {}};
}

namespace {

// The first sheet of the workbook in `parts` through `read` (the reader and the sheet's index),
// each fault framed as read_workbook says.
template <typename Read>
auto read_first_sheet(PartSource& parts, bool for_head, Read read) {
  // Declared outside the try block because the sheet is read, and its name looked up, after
  // opening has succeeded.
  std::unique_ptr<WorkbookReader> reader;
  try {
    switch (detect_form(parts)) {
      case WorkbookForm::Xlsx:
        reader = open_xlsx(parts, for_head);
        break;
      case WorkbookForm::Xlsb:
        reader = open_xlsb(parts, for_head);
        break;
      case WorkbookForm::Ods:
        reader = open_ods(parts, for_head);
        break;
    }
  } catch (const WorkbookFault& e) {
    throw TableError(fmt::format("this workbook cannot be opened: {}", e.what()));
  }
  // Must come before the read: the last handler below takes the first sheet name without checking
  // that there is one.
  if (reader->sheet_names().empty()) throw TableError("the workbook has no sheets");
  try {
    return read(*reader);
  } catch (const WorkbookOpenFault& e) {
    // A fault in opening may surface only during the read; it keeps the opening message instead of
    // blaming the sheet.
    throw TableError(fmt::format("this workbook cannot be opened: {}", e.what()));
  } catch (const WorkbookFault& e) {
    throw TableError(fmt::format("cannot read the sheet '{}': {}", reader->sheet_names()[0], e.what()));
  }
}

std::unique_ptr<ZipParts> zip_parts(std::string_view bytes, const ReadLimits& limits) {
  try {
    return std::make_unique<ZipParts>(bytes, limits);
  } catch (const WorkbookFault& e) {
    throw TableError(fmt::format("this workbook cannot be opened: {}", e.what()));
  }
}

}  // namespace

Table read_workbook(PartSource& parts) {
  return read_first_sheet(parts, false, [](WorkbookReader& r) { return r.read_sheet(0); });
}

Table read_workbook_bytes(std::string_view bytes, const ReadLimits& limits) {
  // The temporary parts live until the full expression ends, so they outlast the read.
  return read_workbook(*zip_parts(bytes, limits));
}

TableHead read_workbook_head(PartSource& parts, size_t rows) {
  return read_first_sheet(parts, true, [rows](WorkbookReader& r) { return r.read_sheet_head(0, rows); });
}

TableHead read_workbook_bytes_head(std::string_view bytes, const ReadLimits& limits, size_t rows) {
  return read_workbook_head(*zip_parts(bytes, limits), rows);
}

}  // namespace trevla
