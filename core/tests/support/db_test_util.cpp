/*
 * Opens a journal file directly through SQLite and lists its columns and schema objects, so that
 * tests can check them without going through the application.
 */
#include "support/db_test_util.h"

#include <stdexcept>

#include "db/open.h"
#include "db/sql.h"

namespace trevla::testing {

RawDb open_raw(const std::filesystem::path& db, const std::array<uint8_t, 32>& key) {
  sqlite3* h = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database.
  int rc = sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  // Owned before rc is checked, since SQLite usually hands out a handle even when opening fails,
  // and that one must be closed too.
  RawDb owned(h);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + db.string());
  trevla::apply_key(h, key);
  return owned;
}

std::vector<std::string> columns_of(sqlite3* db, const std::string& table) {
  sql::Stmt st(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st.bind(1, table);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

std::vector<std::string> schema_names(sqlite3* db, const std::string& type) {
  sql::Stmt st(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  st.bind(1, type);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace trevla::testing
