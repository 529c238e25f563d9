/*
 * Lists, saves and deletes import_mappings rows on the caller's connection; saving goes by name,
 * deleting by id.
 */
#include "db/import_mappings.h"

#include <fmt/format.h>

#include "db/sql.h"

namespace trevla {

std::vector<SavedMappingRow> list_import_mapping_rows(sqlite3* db) {
  sql::Stmt st(db, "SELECT id, name, exchange_id, mapping, updated_at FROM import_mappings ORDER BY name");
  std::vector<SavedMappingRow> out;
  while (st.step()) {
    SavedMappingRow r;
    r.id = st.int64(0);
    r.name = st.text(1);
    r.exchange_id = st.opt_int64(2);
    r.mapping = st.text(3);
    r.updated_at = st.int64(4);
    out.push_back(std::move(r));
  }
  return out;
}

// The conflict branch leaves created_at out: a name saved at 100 and again at 200 keeps created_at
// 100 and gets updated_at 200.
int64_t upsert_import_mapping(sqlite3* db, std::string_view name, std::optional<int64_t> exchange_id,
                              std::string_view mapping, int64_t now) {
  sql::Stmt(db,
            "INSERT INTO import_mappings (name, exchange_id, mapping, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?4) "
            "ON CONFLICT(name) DO UPDATE SET exchange_id = excluded.exchange_id, mapping = excluded.mapping, "
            "updated_at = excluded.updated_at")
      .bind_all(name, exchange_id, mapping, now)
      .run();
  // Looked up by name because SQLite's last insert id does not change when the conflict turns the
  // insert into an update.
  return sql::query_int64(db, "SELECT id FROM import_mappings WHERE name = ?1", name);
}

void delete_import_mapping_row(sqlite3* db, int64_t id) {
  sql::Stmt(db, "DELETE FROM import_mappings WHERE id = ?1").bind(1, id).run();
  // Deleting no row is a success to SQLite, so only the change count reveals an unknown id.
  if (sql::changes(db) == 0) throw ApiError::not_found("import mapping {}", id);
}

}  // namespace trevla
