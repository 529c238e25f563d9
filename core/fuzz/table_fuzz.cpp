// A whole export through read_table, as the import commands read it: the ZIP archive, the
// form's detection and its reader (or the CSV reader for anything else).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    trevla::read_table(std::string_view(reinterpret_cast<const char*>(data), size), trevla::fuzz::limits());
  } catch (const trevla::TableError&) {
  }
  return 0;
}
