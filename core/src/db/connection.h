#pragma once
// The one SQLCipher connection of an open journal, behind its own lock, shared by reference count.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace trevla {

class Db {
 public:
  explicit Db(sqlite3* handle);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Holds the connection's lock for as long as it lives; statements run only under one.
  class Guard {
   public:
    explicit Guard(Db& db) : lock_(db.mutex_), db_(&db) {}
    sqlite3* handle() const { return db_->handle_; }
    Db& db() const { return *db_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Db* db_;
  };
  Guard lock() { return Guard(*this); }

  // For the opener and tests that already hold the lock or own the handle alone.
  sqlite3* raw_handle() const { return handle_; }

  // Statement cache, used only under a Guard (see sql::Stmt::cached): an idle prepared
  // statement for `sql` is handed out and taken back when its user is done with it.
  sqlite3_stmt* take_cached(std::string_view sql);
  void give_back(std::string sql, sqlite3_stmt* stmt);
  // The journal whose connection `handle` is, or null for a handle no Db holds. Writers that
  // take a bare handle find their connection's statement cache through it.
  static Db* holding(sqlite3* handle);

  // The file and the key the connection was opened with, kept so that a connection of its own
  // can read the journal while this one goes on (open_reader, db/open.h). Only the opener sets
  // them; a handle made any other way has none. The key is wiped when the Db goes.
  void keep_source(std::filesystem::path file, std::span<const uint8_t> key);
  bool has_source() const { return !source_file_.empty(); }
  const std::filesystem::path& source_file() const { return source_file_; }
  std::span<const uint8_t> source_key() const { return source_key_; }

 private:
  std::mutex mutex_;
  sqlite3* handle_;
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
  std::filesystem::path source_file_;
  std::vector<uint8_t> source_key_;
};

using DbHandle = std::shared_ptr<Db>;

}  // namespace trevla
