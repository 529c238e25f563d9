#pragma once
// Small helpers for tests that look inside a journal.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace trevla::testing {

struct SqliteCloser {
  void operator()(sqlite3* h) const { sqlite3_close_v2(h); }
};
using RawDb = std::unique_ptr<sqlite3, SqliteCloser>;

// A keyed connection that runs no pragma and no migration: for looking at a file as it is.
RawDb open_raw(const std::filesystem::path& db, const std::array<uint8_t, 32>& key);

// The column names of `table`, in order.
std::vector<std::string> columns_of(sqlite3* db, const std::string& table);
// Names from sqlite_master of one type ("table", "view", "index", "trigger"), sorted,
// leaving out SQLite's own.
std::vector<std::string> schema_names(sqlite3* db, const std::string& type);

}  // namespace trevla::testing
