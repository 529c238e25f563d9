/*
 * Wraps SQLite's C calls so that a failed result code becomes a thrown ApiError. A Stmt owns one
 * prepared statement: binds fill it, step() moves it, typed reads look at the row it stands on,
 * and its destructor either finalizes it or gives it back to the Db it came from. Scripts run
 * through exec(), which the two transaction classes also use for their BEGIN and COMMIT. Error
 * texts, changes() and last_insert_id() are state of the connection, so each has to be read before
 * another call on the same handle replaces it.
 */
#include "db/sql.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace trevla::sql {

// Call it straight after the failing call: the message belongs to the connection, and a later call
// on the handle may overwrite it.
ApiError error(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* msg = sqlite3_errmsg(db);
    if (msg != nullptr && *msg != '\0') return ApiError::database("{}", Shown{msg, kMessageChars});
  }
  return ApiError::database("Error code {}: {}", rc, Shown{sqlite3_errstr(rc)});
}

ApiError no_rows() { return ApiError::database("Query returned no rows"); }

namespace {

// Used for the wording of type errors; SQLITE_NULL is the type that falls to the default.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Needs a NUL-terminated text. "; -- note" passes, while "; SELECT 2" stops at the S and fails.
bool only_blank_or_comments(const char* p) {
  // What remains after one statement: white space, semicolons and comments only.
  while (*p) {
    if (*p == ';' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      // An unclosed comment has already run to the NUL; stepping two further would leave the
      // buffer.
      if (*p) p += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db), stmt_(nullptr) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  // On failure SQLite leaves stmt_ null, so the throw has nothing to release.
  if (rc != SQLITE_OK) throw error(db, rc);
  // SQLite reports success with a null statement when the text holds only blanks or comments.
  if (stmt_ == nullptr) throw ApiError::database("the statement text is empty");
  // `sql` need not be terminated: compare against its end, not a NUL.
  std::string rest(tail, sql.data() + sql.size() - tail);
  if (!only_blank_or_comments(rest.c_str())) {
    // The destructor does not run for an object whose constructor throws, so the statement is
    // finalized by hand.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw ApiError::database("Multiple statements provided");
  }
}

Stmt::Stmt(sqlite3* db, sqlite3_stmt* stmt, Db* cache, std::string cache_key)
    : db_(db), stmt_(stmt), cache_(cache), cache_key_(std::move(cache_key)) {}

Stmt Stmt::cached_in(Db& holder, sqlite3* db, std::string_view sql) {
  // The text is copied as the key because the destructor files the statement under it, by when the
  // caller's view may be gone.
  if (sqlite3_stmt* idle = holder.take_cached(sql)) return Stmt(db, idle, &holder, std::string(sql));
  sqlite3_stmt* stmt = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long and reused.
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) throw error(db, rc);
  if (stmt == nullptr) throw ApiError::database("the statement text is empty");
  return Stmt(db, stmt, &holder, std::string(sql));
}

Stmt Stmt::cached(const Db::Guard& guard, std::string_view sql) { return cached_in(guard.db(), guard.handle(), sql); }

Stmt Stmt::cached(sqlite3* db, std::string_view sql) {
  Db* holder = Db::holding(db);
  return holder != nullptr ? cached_in(*holder, db, sql) : Stmt(db, sql);
}

Stmt::Stmt(Stmt&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), cache_(o.cache_), cache_key_(std::move(o.cache_key_)) {
  // A null stmt_ makes the moved-from object's destructor return at once, so the statement is
  // finalized or given back once.
  o.stmt_ = nullptr;
  o.cache_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    cache_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

void Stmt::fail(int rc) const {
  // Reset so that a cached statement goes back clean; the error text is read first.
  ApiError e = error(db_, rc);
  // The result is ignored: after a failed step, reset only reports that same failure again.
  sqlite3_reset(stmt_);
  throw e;
}

// SQLite refuses a bind while the statement is part-way through its rows, so call reset() between
// a step that gave a row and new binds.
Stmt& Stmt::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw error(db_, rc);
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries such as
  // to_string() results. A view with a null data pointer is bound as NULL, not as empty text.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw error(db_, rc);
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw error(db_, rc);
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

// The reset at the end closes the finished run and keeps the bindings, so the same object can be
// rebound and run again.
Stmt& Stmt::run() {
  while (step()) {
  }
  sqlite3_reset(stmt_);
  return *this;
}

// Leaves the statement on its first row for the typed reads; whether more rows follow is not
// checked.
Stmt& Stmt::one() {
  if (!step()) throw no_rows();
  return *this;
}

Stmt& Stmt::reset() {
  sqlite3_reset(stmt_);
  return *this;
}

void Stmt::expect_type(int col, int type) const {
  if (col < 0 || col >= sqlite3_column_count(stmt_)) {
    throw ApiError::database("Invalid column index: {}", col);
  }
  int actual = sqlite3_column_type(stmt_, col);
  if (actual != type) {
    const char* name = sqlite3_column_name(stmt_, col);
    throw ApiError::database("Invalid column type {} at index: {}, name: {}", Shown{type_name(actual)}, col,
                             Shown{name ? name : ""});
  }
}

// Reads check the type alone first (an index out of range reads as NULL there), and only a
// mismatch goes on to the full check that words the error: reports read columns by the million.
int64_t Stmt::int64(int col) const {
  // There is no conversion: a column holding the text '5' throws instead of reading as 5.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) expect_type(col, SQLITE_INTEGER);
  return sqlite3_column_int64(stmt_, col);
}

std::string Stmt::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) expect_type(col, SQLITE_TEXT);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length is asked after the text, since fetching the text may convert the value and change
  // its byte count. Using the length keeps text with an embedded NUL whole.
  const int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p ? p : "", static_cast<size_t>(n));
}

std::string_view Stmt::text_view(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) expect_type(col, SQLITE_TEXT);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

bool Stmt::is_null(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_NULL) return false;
  // An index out of range also reads as NULL, so only this answer needs the range check.
  if (col < 0 || col >= sqlite3_column_count(stmt_)) {
    throw ApiError::database("Invalid column index: {}", col);
  }
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::optional<int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }

// Each pass compiles one statement and moves p to the tail SQLite reports. Statements before a
// failing one keep their effect unless the caller has a transaction open.
void exec(sqlite3* db, std::string_view script) {
  const char* p = script.data();
  const char* end = script.data() + script.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) throw error(db, rc);
    if (stmt == nullptr) break;  // only blanks and comments were left
    int step_rc;
    while ((step_rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (step_rc != SQLITE_DONE) {
      // The message is built before the finalize, which is itself a call on the connection.
      ApiError e = error(db, step_rc);
      sqlite3_finalize(stmt);
      throw e;
    }
    sqlite3_finalize(stmt);
    p = tail;
  }
}

int64_t last_insert_id(sqlite3* db) { return sqlite3_last_insert_rowid(db); }

// An UPDATE counts the rows it matched even when their values stay the same, so zero means that no
// row met the condition.
int64_t changes(sqlite3* db) { return sqlite3_changes64(db); }

// IMMEDIATE takes the write lock at once, so what is checked inside cannot be changed by another
// connection before the write. SQLite refuses a BEGIN inside an open transaction, so these do not
// nest; the throw then skips the destructor and leaves the outer transaction alone.
Transaction::Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
  if (!open_) throw ApiError::database("the transaction has already ended");
  exec(db_, "COMMIT");  // on failure the transaction stays open and the destructor rolls it back
  open_ = false;
}

// Runs from the destructor, possibly during unwinding, so it calls sqlite3_exec directly and drops
// the result where exec() would throw.
void Transaction::rollback() noexcept {
  if (!open_) return;
  open_ = false;
  // The engine may already have rolled back by itself (a full disk, an I/O error).
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

ReadTransaction::ReadTransaction(sqlite3* db) : db_(db) {
  // Autocommit is off inside a transaction; own_ then stays false and the destructor leaves the
  // caller's transaction open.
  if (sqlite3_get_autocommit(db_) == 0) return;
  // A deferred BEGIN takes no snapshot yet; the first read after it does.
  exec(db_, "BEGIN");
  own_ = true;
}

ReadTransaction::~ReadTransaction() {
  // Nothing was written, so its end cannot lose anything; the engine may have ended it already.
  if (own_ && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace trevla::sql
