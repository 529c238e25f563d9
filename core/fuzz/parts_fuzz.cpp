// One form's parsers fed plain parts (see fuzz_support.h): mutated compressed parts would die at
// the archive's checksum, these reach the XML and record parsers themselves.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_support.h"
#include "services/import/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trevla;
  MemoryParts parts(fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size)), fuzz::limits());
  try {
#if defined(FUZZ_FORM_xlsx)
    const std::unique_ptr<WorkbookReader> reader = open_xlsx(parts);
#elif defined(FUZZ_FORM_xlsb)
    const std::unique_ptr<WorkbookReader> reader = open_xlsb(parts);
#else
    const std::unique_ptr<WorkbookReader> reader = open_ods(parts);
#endif
    if (!reader->sheet_names().empty()) reader->read_sheet(0);
  } catch (const WorkbookFault&) {
  } catch (const TableError&) {
  }
  // The head's way through the same parts: texts kept to their start, and for XLSX and XLSB the
  // sheet first, then the strings it uses.
  MemoryParts again(fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size)), fuzz::limits());
  try {
#if defined(FUZZ_FORM_xlsx)
    const std::unique_ptr<WorkbookReader> reader = open_xlsx(again, true);
#elif defined(FUZZ_FORM_xlsb)
    const std::unique_ptr<WorkbookReader> reader = open_xlsb(again, true);
#else
    const std::unique_ptr<WorkbookReader> reader = open_ods(again, true);
#endif
    if (!reader->sheet_names().empty()) reader->read_sheet_head(0, 21);
  } catch (const WorkbookFault&) {
  } catch (const TableError&) {
  }
  return 0;
}
