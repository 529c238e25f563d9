#pragma once
// The raw access to app_settings: one-key readers that never fail and the plain upsert.
// Typed settings (AppSettings, the checked store_setting) build on these.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

struct sqlite3;

namespace trevla {

// The stored text of `key`, or none. A failed query reads as none. The caller holds the lock;
// the Guard form uses the connection's cached statement.
std::optional<std::string> get_setting(const Db::Guard& guard, std::string_view key);
std::optional<std::string> get_setting(sqlite3* db, std::string_view key);
// Takes the connection's lock for the one query.
std::optional<std::string> get_setting_locked(Db& db, std::string_view key);

// Other areas call the readers by these names too.
inline std::optional<std::string> read_setting(const Db::Guard& guard, std::string_view key) {
  return get_setting(guard, key);
}
inline std::optional<std::string> read_setting_locked(Db& db, std::string_view key) {
  return get_setting_locked(db, key);
}

// Upsert of `key` with `value` exactly as given and updated_at = now_millis(); tests nothing.
// Throws ApiError::database when the statement fails. The Db form takes the lock itself;
// the Guard form is for callers already holding it (inside their own transaction).
void set_setting(Db& db, std::string_view key, std::string_view value);
void set_setting(const Db::Guard& guard, std::string_view key, std::string_view value);

}  // namespace trevla
