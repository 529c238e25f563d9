#pragma once
// Saved import mappings: a name, the venue it was saved for and the mapping's JSON text, which
// nothing queries inside (its shape lives with the code that writes and reads it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace trevla {

struct SavedMappingRow {
  int64_t id = 0;
  std::string name;
  std::optional<int64_t> exchange_id;
  std::string mapping;  // JSON text
  int64_t updated_at = 0;
};

// Every saved mapping by name (byte order). The caller holds the connection's lock.
std::vector<SavedMappingRow> list_import_mapping_rows(sqlite3* db);

// Inserts, or overwrites the row of the same name in place (same id and created_at); returns
// the row's id. Inside the caller's transaction.
int64_t upsert_import_mapping(sqlite3* db, std::string_view name, std::optional<int64_t> exchange_id,
                              std::string_view mapping, int64_t now);

// not_found "import mapping {}" when no row has that id.
void delete_import_mapping_row(sqlite3* db, int64_t id);

}  // namespace trevla
