#pragma once
// A small statement layer over SQLite: prepared statements with typed binds and reads,
// scripts, transactions. Every failure is thrown as ApiError::database with the engine's
// own message for the statement.
//
//   auto g = db->lock();
//   sql::Transaction tx(g);
//   sql::Stmt st(g.handle(), "INSERT INTO exchanges (uuid, name, created_at) VALUES (?1, ?2, ?3)");
//   st.bind_all(uuid, name, now).run();
//   int64_t id = sql::last_insert_id(g.handle());
//   tx.commit();
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "api_error.h"
#include "db/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace trevla::sql {

// The database error for a failed call on `db` that returned `rc`: the engine's message for
// the statement, or "Error code {}: {}" (extended code, standard description) when there is none.
ApiError error(sqlite3* db, int rc);
// The database layer's own refusal of a one-row query that found nothing.
ApiError no_rows();

class Stmt {
 public:
  // Prepares one statement (text after the first statement is refused).
  Stmt(sqlite3* db, std::string_view sql);
  // The connection's cached copy of `sql`, prepared once and reused; returned to the
  // cache (reset, bindings cleared) when this object goes.
  static Stmt cached(const Db::Guard& guard, std::string_view sql);
  // The same for a writer handed a bare handle under its caller's lock: the cached copy of the
  // Db holding `db`, or a statement of its own when no Db holds it (a test's plain connection).
  static Stmt cached(sqlite3* db, std::string_view sql);

  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in ?1.
  Stmt& bind(int index, int64_t value);
  template <std::integral T>
    requires(!std::same_as<T, int64_t> && !std::same_as<T, bool>)
  Stmt& bind(int index, T value) {
    return bind(index, static_cast<int64_t>(value));
  }
  Stmt& bind(int index, bool value) { return bind(index, int64_t{value ? 1 : 0}); }
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, std::nullptr_t) { return bind_null(index); }
  Stmt& bind(int index, std::nullopt_t) { return bind_null(index); }
  template <typename T>
  Stmt& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  Stmt& bind_null(int index);
  // Binds the values to ?1, ?2, ... in order.
  template <typename... A>
  Stmt& bind_all(const A&... values) {
    int i = 0;
    (bind(++i, values), ...);
    return *this;
  }

  // Advances to the next row: true while there is one, false when the statement is done.
  bool step();
  // Runs the statement to its end; rows it returns are ignored.
  Stmt& run();
  // Steps to the first row or throws "Query returned no rows".
  Stmt& one();
  // Rewinds for another run with new binds (bindings are kept until rebound).
  Stmt& reset();

  // Typed reads of the current row; columns are numbered from 0. A read whose column holds
  // another type (NULL included, for the plain reads) fails with a database error.
  int64_t int64(int col) const;
  std::string text(int col) const;
  // The same text without a copy, valid until the statement steps, resets or ends.
  std::string_view text_view(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  bool is_null(int col) const;
  int column_count() const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Stmt(sqlite3* db, sqlite3_stmt* stmt, Db* cache, std::string cache_key);
  static Stmt cached_in(Db& holder, sqlite3* db, std::string_view sql);
  [[noreturn]] void fail(int rc) const;
  void expect_type(int col, int type) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  Db* cache_ = nullptr;  // set when the statement goes back to this connection's cache
  std::string cache_key_;
};

// Runs every statement of `script` in order; rows are ignored.
void exec(sqlite3* db, std::string_view script);

int64_t last_insert_id(sqlite3* db);
// Rows changed by the most recent INSERT, UPDATE or DELETE.
int64_t changes(sqlite3* db);

// One-row reads: the first column of the first row; "Query returned no rows" when there is none.
template <typename... A>
int64_t query_int64(sqlite3* db, std::string_view sql, const A&... binds) {
  Stmt st(db, sql);
  st.bind_all(binds...);
  return st.one().int64(0);
}
template <typename... A>
std::string query_text(sqlite3* db, std::string_view sql, const A&... binds) {
  Stmt st(db, sql);
  st.bind_all(binds...);
  return st.one().text(0);
}
// As above, but no row (or a NULL) is none.
template <typename... A>
std::optional<int64_t> query_opt_int64(sqlite3* db, std::string_view sql, const A&... binds) {
  Stmt st(db, sql);
  st.bind_all(binds...);
  return st.step() ? st.opt_int64(0) : std::nullopt;
}
template <typename... A>
std::optional<std::string> query_opt_text(sqlite3* db, std::string_view sql, const A&... binds) {
  Stmt st(db, sql);
  st.bind_all(binds...);
  return st.step() ? st.opt_text(0) : std::nullopt;
}

// BEGIN IMMEDIATE on construction; COMMIT on commit(); ROLLBACK when it goes without a
// commit (an exception on the way out, or a failed commit).
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  explicit Transaction(const Db::Guard& guard) : Transaction(guard.handle()) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();
  // Rolls back now; further calls and the destructor do nothing.
  void rollback() noexcept;

 private:
  sqlite3* db_;
  bool open_ = true;
};

// One snapshot for a run of reads: BEGIN (deferred) on construction when no transaction is open,
// its end when it goes (inside a caller's transaction it does nothing). Each statement outside a
// transaction opens and closes a read of its own, which a reader of thousands of one-row lookups
// pays for thousands of times.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db);
  explicit ReadTransaction(const Db::Guard& guard) : ReadTransaction(guard.handle()) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  sqlite3* db_;
  bool own_ = false;
};

}  // namespace trevla::sql
