#include "db/open.h"

#include <sqlite3.h>
#include <sodium.h>

#include <memory>

#include "api_error.h"
#include "db/migrations.h"
#include "db/sql.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Closes a connection that never reached the shared handle.
struct ConnCloser {
  void operator()(sqlite3* h) const { sqlite3_close_v2(h); }
};
using OwnedConn = std::unique_ptr<sqlite3, ConnCloser>;

void check_key_size(std::span<const uint8_t> key) {
  if (key.size() != kDataKeyBytes) throw ApiError::validation("the data key must be 32 bytes");
}

}  // namespace

std::string key_hex(std::span<const uint8_t> key) {
  check_key_size(key);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(3 + 2 * key.size() + 2);
  out += "\"x'";
  for (uint8_t b : key) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  out += "'\"";
  return out;
}

void apply_key(sqlite3* db, std::span<const uint8_t> key) {
  std::string stmt = "PRAGMA key = " + key_hex(key) + ";";
  try {
    sql::exec(db, stmt);
  } catch (...) {
    sodium_memzero(stmt.data(), stmt.size());
    throw;
  }
  sodium_memzero(stmt.data(), stmt.size());
}

void probe_database(sqlite3* db) {
  try {
    sql::Stmt probe(db, "SELECT count(*) FROM sqlite_master");
    probe.one();
  } catch (const ApiError&) {
    throw ApiError::bad_password();
  }
}

OpenJournal open_encrypted_db(const fs::path& db_path, std::span<const uint8_t> key, const fs::path& key_file_path) {
  check_key_size(key);
  // URI file names are switched on: an absolute path can never be read as a "file:" URI.
  const fs::path path = db_path.is_absolute() ? db_path : fs::absolute(db_path);

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  OwnedConn conn(raw);
  if (rc != SQLITE_OK) throw sql::error(raw, rc);
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) throw sql::error(raw, rc);

  apply_key(raw, key);
  probe_database(raw);

  sql::exec(raw, "PRAGMA foreign_keys = ON");
  sql::exec(raw, "PRAGMA journal_mode = WAL");
  // A record the user was told is saved must survive a power cut, not only a killed process:
  // FULL syncs the WAL once per commit (NORMAL syncs only at checkpoints).
  sql::exec(raw, "PRAGMA synchronous = FULL");
  // 128 MiB of decrypted pages, taken only as pages are read: a large journal is read from the
  // cache instead of being decrypted from disk again on every query (SQLite's default is 2 MiB).
  sql::exec(raw, "PRAGMA cache_size = -131072");

  OpenJournal journal;
  journal.key_path = key_file_path.string();
  journal.db = std::make_shared<Db>(conn.release());
  migrate(*journal.db);  // on failure the handle goes with the exception and closes the connection
  journal.db->keep_source(path, key);
  return journal;
}

std::unique_ptr<Db> open_reader(const Db& journal, const fs::path& file) {
  if (!journal.has_source()) return nullptr;
  const fs::path path = file.empty() ? journal.source_file() : (file.is_absolute() ? file : fs::absolute(file));
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  OwnedConn conn(raw);
  if (rc != SQLITE_OK) throw sql::error(raw, rc);
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) throw sql::error(raw, rc);
  apply_key(raw, journal.source_key());
  probe_database(raw);
  return std::make_unique<Db>(conn.release());
}

}  // namespace trevla
