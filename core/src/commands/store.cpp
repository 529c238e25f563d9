#include "commands/store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>

#include "api_error.h"
#include "db/journal_lock.h"
#include "db/key_file.h"
#include "db/location.h"
#include "db/open.h"
#include "db/sql.h"
#include "dispatcher.h"
#include "fs_util.h"
#include "helpers.h"
#include "services/attempts.h"
#include "services/look.h"
#include "services/restore.h"

namespace trevla {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// A connection of our own on an existing file (never created here), closed when it goes.
class RawConn {
 public:
  explicit RawConn(const fs::path& db_path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const fs::path path = db_path.is_absolute() ? db_path : fs::absolute(db_path);
    int rc = sqlite3_open_v2(path.c_str(), &h_, flags, nullptr);
    if (rc != SQLITE_OK) {
      ApiError e = sql::error(h_, rc);
      close();
      throw e;
    }
    sqlite3_busy_timeout(h_, kBusyTimeoutMs);
  }
  ~RawConn() { close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  sqlite3* get() const { return h_; }
  void close() {
    if (h_) sqlite3_close_v2(h_);
    h_ = nullptr;
  }

 private:
  sqlite3* h_ = nullptr;
};

// Runs a statement that carries a secret and wipes its text afterwards.
void exec_secret(sqlite3* db, std::string stmt) {
  try {
    sql::exec(db, stmt);
  } catch (...) {
    sodium_memzero(stmt.data(), stmt.size());
    throw;
  }
  sodium_memzero(stmt.data(), stmt.size());
}

// The keying statement of a journal from before key files: the password as passphrase.
void apply_passphrase(sqlite3* db, std::string_view password) {
  std::string stmt = "PRAGMA key = '";
  for (char c : password) {
    if (c == '\'') stmt += '\'';
    stmt += c;
  }
  stmt += "';";
  exec_secret(db, std::move(stmt));
}

// Whether `key` opens the file, proven on a fresh connection.
bool key_opens(const fs::path& db_path, const SecretKey& key) {
  try {
    RawConn c(db_path);
    apply_key(c.get(), key.bytes());
    probe_database(c.get());
    return true;
  } catch (const ApiError&) {
    return false;
  }
}

bool passphrase_opens(const fs::path& db_path, std::string_view password) {
  try {
    RawConn c(db_path);
    apply_passphrase(c.get(), password);
    probe_database(c.get());
    return true;
  } catch (const ApiError&) {
    return false;
  }
}

struct Adopted {
  KeyFile kf;
  SecretKey key;
};

// A trevla.key.tmp without trevla.key is what a creation or conversion cut short leaves.
// It is taken into place only when the secret unwraps it and its key opens the journal;
// otherwise it is left alone and does not change what happens next.
std::optional<Adopted> adopt_pending_key_file(const fs::path& db_path, const fs::path& key_path,
                                              const std::function<SecretKey(const KeyFile&)>& unwrap) {
  const fs::path tmp = key_tmp_path(key_path);
  if (present(key_path) || !present(tmp) || !present(db_path)) return std::nullopt;
  Adopted a;
  try {
    a.kf = read_key_file(tmp);
    a.key = unwrap(a.kf);
  } catch (const ApiError&) {
    return std::nullopt;
  }
  if (!key_opens(db_path, a.key)) return std::nullopt;
  rename_synced(tmp, key_path);
  return a;
}

// A journal keyed with the password itself gets a random data key and a key file. The new key
// file waits as trevla.key.tmp until the re-key is proven on a fresh connection, so the key
// that opens the file is on disk at every moment.
KeyFileOpen convert_older_journal(const fs::path& db_path, const fs::path& key_path, std::string_view password) {
  const fs::path tmp = key_tmp_path(key_path);
  RawConn c(db_path);
  apply_passphrase(c.get(), password);
  probe_database(c.get());  // a wrong password ends here, the file untouched
  auto [kf, key] = new_key_file(password, std::nullopt, std::nullopt);
  write_file_synced(tmp, serialize_key_file(kf));
  try {
    exec_secret(c.get(), "PRAGMA rekey = " + key_hex(key.bytes()) + ";");
  } catch (const ApiError&) {
    // Proven below either way: "ok" from a re-key does not mean it happened, and an error
    // does not mean it did not.
  }
  c.close();
  if (!key_opens(db_path, key)) {
    if (passphrase_opens(db_path, password)) {
      try {
        remove_file(tmp);
      } catch (const ApiError&) {
      }
    }
    // When neither key opens the file the temporary key file stays for the next unlock.
    throw ApiError::database("the journal could not be re-keyed");
  }
  rename_synced(tmp, key_path);
  return KeyFileOpen{open_encrypted_db(db_path, key.bytes(), key_path), true};
}

void ignore_errors(const std::function<void()>& f) {
  try {
    f();
  } catch (const ApiError&) {
  }
}

void remove_database_files(const fs::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = db_path;
    p += suffix;
    ignore_errors([&] { remove_file(p); });
  }
}

// The folder of the journal, created when missing; the back-off file lives there too.
fs::path prepared_folder(const fs::path& db_path) {
  fs::path folder = db_path.parent_path();
  ensure_private_dir(folder);
  return folder;
}

void refuse_while_waiting(const fs::path& folder, int64_t now) {
  int64_t wait = unlock_wait_seconds(folder, now);
  if (wait >= 1) throw ApiError::too_soon(wait);
}

// Installs a freshly opened journal: the look first, then the state.
void install(CommandContext& ctx, OpenJournal journal) {
  sync_look(*journal.db);
  ctx.state.open(std::move(journal));
}

// An unlock attempt's outcome for the back-off: only a wrong secret counts.
template <typename F>
auto counted(const fs::path& folder, int64_t now, F&& attempt) -> decltype(attempt()) {
  try {
    return attempt();
  } catch (const ApiError& e) {
    if (e.kind() == ApiError::Kind::bad_password) ignore_errors([&] { record_failed_unlock(folder, now); });
    throw;
  }
}

ojson create_database(CommandContext& ctx, const Args& a) {
  const std::string& password = a.str("password");
  const std::string& recovery = a.str("recovery");
  const std::optional<std::string> hint = a.opt_str("hint");
  if (password.empty()) throw ApiError::validation("the password cannot be empty");
  const fs::path db_path = database_path();
  if (present(db_path)) throw ApiError::validation("a database already exists here");
  const fs::path folder = prepared_folder(db_path);
  ensure_journal_lock(folder);
  const fs::path key_path = key_path_for(db_path);
  const fs::path tmp = key_tmp_path(key_path);

  auto [kf, key] = new_key_file(password, std::string_view(recovery),
                                hint ? std::optional<std::string_view>(*hint) : std::nullopt);
  // The key file is on disk before the database exists, and takes its place only once the
  // schema has committed: a crash in between leaves trevla.key.tmp, which unlock takes up.
  write_file_synced(tmp, serialize_key_file(kf));
  OpenJournal journal;
  try {
    journal = open_encrypted_db(db_path, key.bytes(), key_path);
    rename_synced(tmp, key_path);
  } catch (...) {
    journal = OpenJournal{};  // closes the connection before its files go
    remove_database_files(db_path);
    ignore_errors([&] { remove_file(tmp); });
    throw;
  }
  install(ctx, std::move(journal));
  return nullptr;
}

ojson unlock(CommandContext& ctx, const Args& a) {
  const std::string& password = a.str("password");
  if (password.empty()) throw ApiError::validation("the password cannot be empty");
  const fs::path db_path = database_path();
  const fs::path folder = prepared_folder(db_path);
  const int64_t now = now_millis();
  refuse_while_waiting(folder, now);
  ensure_journal_lock(folder);
  KeyFileOpen opened = counted(folder, now, [&] { return open_with_key_file(db_path, password); });
  install(ctx, std::move(opened.journal));
  ignore_errors([&] { clear_unlock_attempts(folder); });
  ojson out;
  out["converted"] = opened.converted;
  return out;
}

ojson unlock_with_recovery(CommandContext& ctx, const Args& a) {
  const std::string& recovery = a.str("recovery");
  const fs::path db_path = database_path();
  const fs::path folder = prepared_folder(db_path);
  const int64_t now = now_millis();
  refuse_while_waiting(folder, now);
  ensure_journal_lock(folder);
  OpenJournal journal = counted(folder, now, [&] { return unlock_by_recovery(db_path, recovery); });
  install(ctx, std::move(journal));
  ignore_errors([&] { clear_unlock_attempts(folder); });
  return nullptr;
}

ojson lock(CommandContext& ctx, const Args&) {
  auto dropped = ctx.state.close();  // running commands keep their own reference
  return nullptr;
}

ojson is_unlocked(CommandContext& ctx, const Args&) { return ctx.state.is_open(); }

ojson database_exists(CommandContext&, const Args&) {
  try {
    return present(database_path());
  } catch (const ApiError&) {
    return false;
  }
}

ojson key_status(CommandContext&, const Args&) {
  const fs::path key_path = key_path_for(database_path());
  ojson out;
  if (!present(key_path)) {
    out["has_key_file"] = false;
    out["has_recovery"] = false;
    out["hint"] = nullptr;
    return out;
  }
  KeyFile kf = read_key_file(key_path);
  out["has_key_file"] = true;
  out["has_recovery"] = kf.recovery.has_value();
  out["hint"] = kf.hint ? ojson(*kf.hint) : ojson(nullptr);
  return out;
}

ojson storage_is_encrypted(CommandContext&, const Args&) { return true; }

ojson new_recovery_key(CommandContext&, const Args&) { return new_recovery_code(); }

// The key-changing commands need an open journal only as proof that the user is in; the
// handle is let go at once so that no derivation runs while holding anything shared.
void require_open_journal(CommandContext& ctx) { (void)ctx.state.current_db(); }

ojson set_password_hint(CommandContext& ctx, const Args& a) {
  const std::string& hint = a.str("hint");
  require_open_journal(ctx);
  const fs::path key_path = key_file_beside(database_path());
  KeyFile kf = read_key_file(key_path);
  kf.hint = clean_hint(std::string_view(hint));
  write_key_file(kf, key_path);
  return nullptr;
}

ojson set_recovery_key(CommandContext& ctx, const Args& a) {
  const std::string& password = a.str("password");
  const std::string& recovery = a.str("recovery");
  require_open_journal(ctx);
  const fs::path key_path = key_file_beside(database_path());
  KeyFile kf = read_key_file(key_path);
  SecretKey key = unwrap_data_key(password, kf.password);
  std::string code = parse_recovery_key(recovery);
  kf.recovery = wrap_data_key(code, key);
  sodium_memzero(code.data(), code.size());
  write_key_file(kf, key_path);
  return nullptr;
}

ojson change_password(CommandContext& ctx, const Args& a) {
  const std::optional<std::string> current = a.opt_str("current");
  const std::optional<std::string> recovery = a.opt_str("recovery");
  const std::string& next = a.str("next");
  if (next.empty()) throw ApiError::validation("the new password cannot be empty");
  require_open_journal(ctx);
  const fs::path db_path = database_path();
  const bool by_password = current && !current->empty();
  if (by_password) {
    if (next == *current) throw ApiError::validation("the new password is the same as the current one");
  } else if (!recovery || recovery->empty()) {
    throw ApiError::validation("the current password or the recovery key is needed");
  }
  const fs::path key_path = key_file_beside(db_path);
  KeyFile kf = read_key_file(key_path);
  SecretKey key = by_password ? unwrap_data_key(*current, kf.password) : unwrap_recovery_slot(kf, *recovery);
  kf.password = wrap_data_key(next, key);
  write_key_file(kf, key_path);
  return nullptr;
}

}  // namespace

KeyFileOpen open_with_key_file(const fs::path& db_path, std::string_view password) {
  finish_pending_restore(db_path);  // a restore cut short finishes before its files are read
  const fs::path key_path = key_path_for(db_path);
  if (present(key_path)) {
    KeyFile kf = read_key_file(key_path);
    SecretKey key = unwrap_data_key(password, kf.password);
    return KeyFileOpen{open_encrypted_db(db_path, key.bytes(), key_path), false};
  }
  auto adopted = adopt_pending_key_file(db_path, key_path,
                                        [&](const KeyFile& kf) { return unwrap_data_key(password, kf.password); });
  if (adopted) {
    // A conversion's key file has no recovery slot; a creation's always has one. Only the
    // former is news to the user.
    const bool converted = !adopted->kf.recovery.has_value();
    return KeyFileOpen{open_encrypted_db(db_path, adopted->key.bytes(), key_path), converted};
  }
  if (present(db_path)) return convert_older_journal(db_path, key_path, password);
  throw ApiError::not_found("there is no database to open yet");
}

OpenJournal unlock_by_recovery(const fs::path& db_path, std::string_view recovery) {
  finish_pending_restore(db_path);
  const fs::path key_path = key_path_for(db_path);
  if (!present(key_path)) {
    std::string code = parse_recovery_key(recovery);  // a malformed code says so, not "missing file"
    auto adopted = adopt_pending_key_file(db_path, key_path, [&](const KeyFile& kf) {
      if (!kf.recovery) throw ApiError::bad_password();
      return unwrap_data_key(code, *kf.recovery);
    });
    sodium_memzero(code.data(), code.size());
    if (adopted) return open_encrypted_db(db_path, adopted->key.bytes(), key_path);
  }
  KeyFile kf = read_key_file(key_path);  // io when missing: no key file, no recovery
  SecretKey key = unwrap_recovery_slot(kf, recovery);
  return open_encrypted_db(db_path, key.bytes(), key_path);
}

void register_store_commands(CommandRegistry& r) {
  r.add("create_database", create_database);
  r.add("unlock", unlock);
  r.add("unlock_with_recovery", unlock_with_recovery);
  r.add("lock", lock);
  r.add("is_unlocked", is_unlocked);
  r.add("database_exists", database_exists);
  r.add("key_status", key_status);
  r.add("storage_is_encrypted", storage_is_encrypted);
  r.add("new_recovery_key", new_recovery_key);
  r.add("set_password_hint", set_password_hint);
  r.add("set_recovery_key", set_recovery_key);
  r.add("change_password", change_password);
}

}  // namespace trevla
