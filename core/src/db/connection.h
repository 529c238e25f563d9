#pragma once
// The one SQLCipher connection of an open journal, behind its own lock, shared by reference count.
#include <memory>
#include <mutex>

struct sqlite3;

namespace trevla {

class Db {
 public:
  explicit Db(sqlite3* handle) : handle_(handle) {}
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Holds the connection's lock for as long as it lives; statements run only under one.
  class Guard {
   public:
    explicit Guard(Db& db) : lock_(db.mutex_), handle_(db.handle_) {}
    sqlite3* handle() const { return handle_; }

   private:
    std::unique_lock<std::mutex> lock_;
    sqlite3* handle_;
  };
  Guard lock() { return Guard(*this); }

  // For the opener and tests that already hold the lock or own the handle alone.
  sqlite3* raw_handle() const { return handle_; }

 private:
  std::mutex mutex_;
  sqlite3* handle_;
};

using DbHandle = std::shared_ptr<Db>;

}  // namespace trevla
