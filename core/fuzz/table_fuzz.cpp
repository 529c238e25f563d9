// A whole export through read_table, as the import commands read it: the ZIP archive, the
// form's detection and its reader (or the CSV reader for anything else); and its head, as the
// sniff reads it, which must hold the table's first rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr size_t kHeadRows = 21;

// A head of a table that reads is read too (unless the deferred cells of its shared strings,
// blank ones among them, pass the cell cap), with the table's first rows: each cell the same, or
// the start of it where the head lists it as cut.
void check_head(const std::optional<trevla::Table>& whole, const std::optional<trevla::TableHead>& head,
                const std::string& head_error) {
  using namespace trevla;
  if (!whole) return;
  if (!head) {
    if (head_error.starts_with("the file has more than")) return;
    std::abort();
  }
  if (head->table.size() != std::min(whole->size(), kHeadRows)) std::abort();
  std::vector<std::vector<bool>> cut(head->table.size());
  for (size_t r = 0; r < head->table.size(); ++r) cut[r].assign(head->table[r].size(), false);
  for (const CutCell& c : head->cut) {
    if (c.row >= cut.size() || c.col >= cut[c.row].size()) std::abort();
    cut[c.row][c.col] = true;
  }
  for (size_t r = 0; r < head->table.size(); ++r) {
    if (head->table[r].size() != (*whole)[r].size()) std::abort();
    for (size_t c = 0; c < head->table[r].size(); ++c) {
      const std::string& h = head->table[r][c];
      if (cut[r][c] ? h.empty() || h.size() > kHeadCellBytes : h != (*whole)[r][c]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<trevla::Table> whole;
  try {
    whole = trevla::read_table(bytes, trevla::fuzz::limits());
  } catch (const trevla::TableError&) {
  }
  std::optional<trevla::TableHead> head;
  std::string head_error;
  try {
    head = trevla::read_table_head(bytes, kHeadRows, trevla::fuzz::limits());
  } catch (const trevla::TableError& e) {
    head_error = e.what();
  }
  check_head(whole, head, head_error);
  return 0;
}
