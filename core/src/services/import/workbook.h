#pragma once
// ZIP-based workbooks: the form told apart by the parts inside, the first sheet as a table.
#include <string>
#include <string_view>
#include <vector>

#include "services/import/parts.h"
#include "services/import/table.h"

namespace trevla {

enum class WorkbookForm { Xlsx, Xlsb, Ods };

// What one form reader opens: the sheet names in workbook order and a way to read one of them.
class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The sheet at `index` as collected cells turned into a table. Throws WorkbookFault (framed
  // by the caller with the sheet's name) or TableError (the cell cap, passed on as it is).
  virtual Table read_sheet(size_t index) = 0;
  // The first `rows` rows of that table, for a look at the file; a form that can read less for
  // it does (see read_table_head). Throws as read_sheet does, and WorkbookOpenFault for a part
  // that read_sheet's reader would have refused when it was opened.
  virtual TableHead read_sheet_head(size_t index, size_t rows);
};

// A fault of a part the full reader reads when the workbook is opened, found later by a head.
struct WorkbookOpenFault : WorkbookFault {
  using WorkbookFault::WorkbookFault;
};

// Opens the workbook part(s) of each form; throws WorkbookFault. A reader `for_head` is for
// read_sheet_head (read_sheet is then not to be called): it keeps texts to their start, and an
// XLSX or XLSB one reads its shared strings only as its cells need them.
std::unique_ptr<WorkbookReader> open_xlsx(PartSource& parts, bool for_head = false);
std::unique_ptr<WorkbookReader> open_xlsb(PartSource& parts, bool for_head = false);
std::unique_ptr<WorkbookReader> open_ods(PartSource& parts, bool for_head = false);

// The form by the parts the archive holds; throws WorkbookFault("Cannot detect file format").
WorkbookForm detect_form(PartSource& parts);

// The first sheet of the workbook in `parts` as a table. Throws TableError with "this workbook
// cannot be opened: {}", "the workbook has no sheets", "cannot read the sheet '{}': {}" or the
// cell cap's message.
Table read_workbook(PartSource& parts);
// The same from the bytes of a ZIP archive.
Table read_workbook_bytes(std::string_view bytes, const ReadLimits& limits);
// The first `rows` rows of that table, with the same failures except where read_table_head says.
TableHead read_workbook_head(PartSource& parts, size_t rows);
TableHead read_workbook_bytes_head(std::string_view bytes, const ReadLimits& limits, size_t rows);

// A relationship target resolved against the folder of the part that holds the rels
// ("xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; "/xl/x" -> "xl/x").
std::string resolve_part(std::string_view from_part, std::string_view target);

// The relationships of a part, read from its rels part ("xl/_rels/workbook.xml.rels"):
// id, type and resolved target of each internal one; none when the rels part is missing.
struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};
std::vector<Relationship> read_relationships(PartSource& parts, std::string_view part);

}  // namespace trevla
