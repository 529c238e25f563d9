/*
 * Reads and upserts single app_settings rows by key. The readers turn an ApiError into no value,
 * so a failed read looks like a missing key, while the writers let the error reach the caller. The
 * forms that take a Db lock it and pass their guard on to the Guard form.
 */
#include "db/settings.h"

#include "api_error.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

constexpr std::string_view kRead = "SELECT value FROM app_settings WHERE key = ?1";
constexpr std::string_view kUpsert =
    "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

std::optional<std::string> read_value(sql::Stmt& st, std::string_view key) {
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.opt_text(0);
}

}  // namespace

std::optional<std::string> get_setting(const Db::Guard& guard, std::string_view key) {
  try {
    // Preparing sits inside the try as well, so a missing table reads as none just like a failed
    // step.
    sql::Stmt st = sql::Stmt::cached(guard, kRead);
    return read_value(st, key);
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

std::optional<std::string> get_setting(sqlite3* db, std::string_view key) {
  try {
    sql::Stmt st(db, kRead);
    return read_value(st, key);
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

std::optional<std::string> get_setting_locked(Db& db, std::string_view key) {
  auto guard = db.lock();
  return get_setting(guard, key);
}

void set_setting(const Db::Guard& guard, std::string_view key, std::string_view value) {
  sql::Stmt st = sql::Stmt::cached(guard, kUpsert);
  st.bind_all(key, value, now_millis()).run();
}

void set_setting(Db& db, std::string_view key, std::string_view value) {
  auto guard = db.lock();
  set_setting(guard, key, value);
}

}  // namespace trevla
