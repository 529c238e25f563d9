#pragma once
// The schema's history: numbered scripts compiled into the program, applied in order, each in
// its own transaction, and recorded in schema_migrations. A released script is never edited;
// a change is always a new version at the end of the list.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/sql.h"

struct sqlite3;

namespace trevla {

struct Migration {
  int64_t version;
  std::string_view description;
  std::string_view script;
};

// Every migration, ascending by version.
std::span<const Migration> migrations();
// The version a fully migrated database is on.
inline constexpr int64_t kSchemaVersion = 23;

// Brings the database behind `db` to kSchemaVersion. Holds the connection's lock throughout.
// Stops at the first failure, leaving the database at the last version that committed.
void migrate(Db& db);

// The highest version recorded in schema_migrations (0 when it is empty or missing).
int64_t schema_version(sqlite3* db);

// The table names that a prepared `PRAGMA foreign_key_check` reports, in order, repeats kept.
std::vector<std::string> dangling_reference_tables(sql::Stmt& check);

#ifdef TREVLA_TEST_SEAMS
// Test builds only: how the next runs of migrate() behave. `stop_after` applies no version
// above it (a database "stopped at an older version"); `fail_at` runs that version's script
// and then fails inside its transaction, as a broken script would.
struct MigrationTestPlan {
  int64_t stop_after = kSchemaVersion;
  std::optional<int64_t> fail_at;
};
void set_migration_test_plan(std::optional<MigrationTestPlan> plan);
#endif

}  // namespace trevla
