#include "commands/store.h"

#include <sodium.h>

#include <functional>
#include <optional>
#include <string>

#include "api_error.h"
#include "db/journal_lock.h"
#include "db/journal_open.h"
#include "db/key_file.h"
#include "db/location.h"
#include "db/open.h"
#include "dispatcher.h"
#include "fs_util.h"
#include "helpers.h"
#include "services/attempts.h"
#include "services/look.h"
#include "services/restore.h"

namespace trevla {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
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

// Moves an existing key file out of the way of a new one, to "trevla.key.replaced-<unix ms>"
// beside it (private, the rename flushed). A folder in the key file's place is no key file
// and is left for the creation to fail on. No other process writes here while this one
// holds the journal lock, so a free name stays free until the rename.
std::optional<fs::path> set_key_file_aside(const fs::path& key_path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(key_path, ec);
  if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory) return std::nullopt;
  int64_t ms = now_millis();
  fs::path aside;
  do {
    aside = key_path;
    aside += ".replaced-" + std::to_string(ms++);
  } while (present(aside));
  if (st.type() == fs::file_type::regular) {
    fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) throw ApiError::io_errno(ec.value());
  }
  rename_synced(key_path, aside);
  return aside;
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
  // A key file without its database still opens that database if the user puts it back.
  const std::optional<fs::path> set_aside = set_key_file_aside(key_path);
  OpenJournal journal;
  try {
    // The key file is on disk before the database exists, and takes its place only once the
    // schema has committed: a crash in between leaves trevla.key.tmp, which unlock takes up.
    write_file_synced(tmp, serialize_key_file(kf));
    journal = open_encrypted_db(db_path, key.bytes(), key_path);
    rename_synced(tmp, key_path);
  } catch (...) {
    journal = OpenJournal{};  // closes the connection before its files go
    remove_database_files(db_path);
    ignore_errors([&] { remove_file(tmp); });
    // Nothing was made: the old key file goes back to where it was.
    if (set_aside && !present(key_path)) ignore_errors([&] { rename_synced(*set_aside, key_path); });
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
  KeyFileOpen opened = counted(folder, now, [&] {
    finish_pending_restore(db_path);  // a restore cut short finishes before its files are read
    return open_with_key_file(db_path, password);
  });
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
  OpenJournal journal = counted(folder, now, [&] {
    finish_pending_restore(db_path);
    return unlock_by_recovery(db_path, recovery);
  });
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
