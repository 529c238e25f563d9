#include "db/connection.h"

#include <sqlite3.h>

namespace trevla {

Db::~Db() {
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  if (handle_) sqlite3_close_v2(handle_);
}

sqlite3_stmt* Db::take_cached(std::string_view sql) {
  auto it = idle_.find(std::string(sql));
  if (it == idle_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  idle_.erase(it);
  return stmt;
}

void Db::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // A second copy (the same text used twice at once) is not kept.
  auto [it, inserted] = idle_.emplace(std::move(sql), stmt);
  if (!inserted) sqlite3_finalize(stmt);
}

}  // namespace trevla
