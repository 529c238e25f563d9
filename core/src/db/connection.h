#pragma once
// The one SQLCipher connection of an open journal, behind its own lock, shared by reference count.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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

 private:
  std::mutex mutex_;
  sqlite3* handle_;
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

using DbHandle = std::shared_ptr<Db>;

}  // namespace trevla
