#include "db/connection.h"

#include <sodium.h>
#include <sqlite3.h>

namespace trevla {

namespace {

// Every live Db by its handle. Looked up once per cached statement, so a lock of its own is cheap.
std::mutex& holders_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<sqlite3*, Db*>& holders() {
  static std::unordered_map<sqlite3*, Db*> m;
  return m;
}

}  // namespace

Db::Db(sqlite3* handle) : handle_(handle) {
  if (handle_ == nullptr) return;
  std::lock_guard lock(holders_mutex());
  holders()[handle_] = this;
}

Db* Db::holding(sqlite3* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(holders_mutex());
  auto it = holders().find(handle);
  return it == holders().end() ? nullptr : it->second;
}

Db::~Db() {
  if (handle_ != nullptr) {
    std::lock_guard lock(holders_mutex());
    auto it = holders().find(handle_);
    if (it != holders().end() && it->second == this) holders().erase(it);
  }
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  if (handle_) sqlite3_close_v2(handle_);
  if (!source_key_.empty()) sodium_memzero(source_key_.data(), source_key_.size());
}

void Db::keep_source(std::filesystem::path file, std::span<const uint8_t> key) {
  if (!source_key_.empty()) sodium_memzero(source_key_.data(), source_key_.size());
  source_file_ = std::move(file);
  source_key_.assign(key.begin(), key.end());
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
