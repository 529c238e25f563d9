// The version check command: reads the user's permission from the journal, then asks the
// maker's site without holding the connection's lock.
#include <optional>
#include <string>

#include <sqlite3.h>

#include "commands/update.h"
#include "services/update.h"

namespace trevla {

namespace {

// A failed query reads as no value, so a damaged settings table never sends a request.
std::optional<std::string> read_update_check(const DbHandle& db) {
  // The store's settings reader replaces this query once it exists.
  auto guard = db->lock();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(guard.handle(), "SELECT value FROM app_settings WHERE key = ?", -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  std::optional<std::string> value;
  if (sqlite3_bind_text(stmt, 1, "update_check", -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    if (const auto* text = sqlite3_column_text(stmt, 0))
      value.emplace(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
  registry.add("check_for_update", [](CommandContext& ctx, const Args&) -> ojson {
    const OpenJournal journal = ctx.state.current_db();
    // The lock is taken and released inside the reader; the request below runs without it.
    auto published = update::check_for_update([&] { return read_update_check(journal.db); });
    if (!published) return nullptr;
    return *published;
  });
}

}  // namespace trevla
