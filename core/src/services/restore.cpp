#include "services/restore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api_error.h"
#include "db/journal_lock.h"
#include "db/journal_open.h"
#include "db/key_file.h"
#include "db/location.h"
#include "db/open.h"
#include "db/sql.h"
#include "fs_util.h"
#include "helpers.h"
#include "services/backup.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

// Online commands end within their own time-outs; this only keeps a stuck one from holding
// the restore for ever (the files are untouched when it gives up).
constexpr auto kCloseWait = std::chrono::minutes(3);
constexpr int kBusyTimeoutMs = 5000;

enum class KeyAction { keep, replace, remove };

#ifdef TREVLA_TEST_SEAMS
std::mutex g_hook_mutex;
std::function<void(std::string_view)> g_hook;
#endif

void reached(std::string_view step) {
#ifdef TREVLA_TEST_SEAMS
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lk(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(step);
#else
  (void)step;
#endif
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

fs::path staged_db_path(const fs::path& db_path) { return with_suffix(db_path, ".restore"); }
fs::path staged_key_path(const fs::path& db_path) { return with_suffix(key_path_for(db_path), ".restore"); }

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw ApiError::io_errno(errno);
  // Some file systems refuse fsync on a folder; the renames are then as durable as they get.
  (void)::fsync(fd);
  ::close(fd);
}

// A private (0600) byte copy, flushed to stable storage before it returns.
void copy_file_synced(const fs::path& from, const fs::path& to) {
  const UniqueFd in = open_regular_file(from);
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) throw ApiError::io_errno(errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) throw ApiError::io_errno(errno);
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.get(), 1 << 20);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ApiError::io_errno(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.get() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw ApiError::io_errno(errno);
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) throw ApiError::io_errno(errno);
  if (out.close_now() != 0) throw ApiError::io_errno(errno);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// "file:" URI of an absolute path: everything but unreserved characters and "/" escaped.
std::string file_uri(const fs::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  std::string out = "file:";
  for (unsigned char c : abs.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  out += '?';
  out += query;
  return out;
}

struct ConnCloser {
  void operator()(sqlite3* h) const { sqlite3_close_v2(h); }
};
using Conn = std::unique_ptr<sqlite3, ConnCloser>;

// A read-only connection of its own. `immutable` reads the file alone, creating no side files
// beside it (a backup folder is left exactly as it was).
Conn open_read_only(const fs::path& path, bool immutable) {
  sqlite3* raw = nullptr;
  const std::string uri = file_uri(path, immutable ? "mode=ro&immutable=1" : "mode=ro");
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Conn conn(raw);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

bool opens_with_key(const fs::path& db, const SecretKey& key, bool immutable) {
  Conn conn = open_read_only(db, immutable);
  if (!conn) return false;
  try {
    apply_key(conn.get(), key.bytes());
    probe_database(conn.get());
    return true;
  } catch (const ApiError&) {
    return false;
  }
}

// Whether the backup's database reads in every page under its key: the probe reads only the first
// pages, and a copy cut short or changed further on would be put in place of the journal and then
// not open.
bool copy_reads_whole(const fs::path& db, const SecretKey& key) {
  Conn conn = open_read_only(db, true);
  if (!conn) return false;
  try {
    apply_key(conn.get(), key.bytes());
    probe_database(conn.get());
    sql::Stmt check(conn.get(), "PRAGMA quick_check");
    return check.step() && check.text(0) == "ok" && !check.step();
  } catch (const ApiError&) {
    return false;
  }
}

// A journal from before key files was keyed with the password as SQLCipher's passphrase.
bool opens_with_passphrase(const fs::path& db, const std::string& password) {
  Conn conn = open_read_only(db, true);
  if (!conn) return false;
  std::string stmt = "PRAGMA key = '";
  for (char c : password) {
    stmt += c;
    if (c == '\'') stmt += '\'';
  }
  stmt += "';";
  bool ok = true;
  try {
    sql::exec(conn.get(), stmt);
    probe_database(conn.get());
  } catch (const ApiError&) {
    ok = false;
  }
  sodium_memzero(stmt.data(), stmt.size());
  return ok;
}

// Lets go of the journal and waits until every other holder has too, so the connection is
// closed and its WAL checkpointed before any file is replaced.
void close_and_wait(AppState& state, OpenJournal& journal) {
  std::weak_ptr<Db> weak = journal.db;
  (void)state.close();
  journal.db.reset();
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (!weak.expired()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw ApiError::io("the journal is still in use; nothing was restored");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string_view action_word(KeyAction a) {
  switch (a) {
    case KeyAction::keep:
      return "keep";
    case KeyAction::replace:
      return "replace";
    case KeyAction::remove:
      return "remove";
  }
  return "keep";
}

std::optional<KeyAction> read_marker(const fs::path& marker) {
  auto text = try_read_whole_file(marker);
  if (!text) return std::nullopt;
  for (KeyAction a : {KeyAction::keep, KeyAction::replace, KeyAction::remove}) {
    if (*text == "trevla restore\nkey " + std::string(action_word(a)) + "\n") return a;
  }
  return std::nullopt;
}

}  // namespace

fs::path restore_marker_path(const fs::path& db_path) { return db_path.parent_path() / "restore-pending"; }

#ifdef TREVLA_TEST_SEAMS
void set_restore_step_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lk(g_hook_mutex);
  g_hook = std::move(hook);
}
#endif

void finish_pending_restore(const fs::path& db_path) {
  const fs::path folder = db_path.parent_path();
  const fs::path marker = restore_marker_path(db_path);
  const fs::path staged_db = staged_db_path(db_path);
  const fs::path staged_key = staged_key_path(db_path);
  const fs::path live_key = key_path_for(db_path);

  // The marker is written atomically: without it (or with one that never became whole) the
  // restore had not begun to replace anything, and its staged copies are only leftovers.
  std::optional<KeyAction> action;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec))) action = read_marker(marker);
  if (!action) {
    remove_quietly(staged_db);
    remove_quietly(staged_key);
    remove_quietly(temp_path_for(marker));
    remove_quietly(marker);
    return;
  }

  // An old WAL beside a renamed-in database would mix old rows into the restored journal.
  remove_file(with_suffix(db_path, "-wal"));
  remove_file(with_suffix(db_path, "-shm"));
  reached("sides-removed");
  if (regular_file(staged_db)) rename_synced(staged_db, db_path);
  reached("database-renamed");
  if (*action == KeyAction::replace && regular_file(staged_key)) rename_synced(staged_key, live_key);
  if (*action == KeyAction::remove) remove_file(live_key);
  reached("key-renamed");
  sync_folder(folder);
  remove_file(marker);
  sync_folder(folder);
  reached("done");
}

void finish_pending_restore_at_start() {
  try {
    const fs::path db_path = database_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(restore_marker_path(db_path), ec))) return;
    ensure_journal_lock(db_path.parent_path());
    finish_pending_restore(db_path);
  } catch (const ApiError&) {
    // Another window holds the journal, or a file would not move: unlock tries again.
  }
}

RestoreOutcome restore_backup(AppState& state, const fs::path& root, const fs::path& db_path,
                              const std::string& backup_folder, const std::string& password) {
  OpenJournal journal = state.current_db();

  const fs::path folder = backup_folder;
  const fs::path copy_db = folder / "trevla.db";
  const fs::path copy_key = folder / kKeyFileName;
  const fs::path live_key = key_path_for(db_path);
  if (!regular_file(copy_db)) throw ApiError::not_found("that backup has no database file in it");
  // A copy cut off before its writer finished may hold a database still being written, or no key
  // file yet (which would make the right password look wrong): it is no copy to put back.
  if (!backup_is_finished(folder)) {
    throw ApiError::io("the backup's database file is damaged: the copy was cut off before it was finished");
  }
  // SQLite would take a file shorter than one page for a new, empty database, under any key:
  // put in place it would stand for the journal with nothing in it.
  if (shorter_than_a_page(copy_db)) {
    throw ApiError::io("the backup's database file is damaged: it is shorter than one database page");
  }

  // Prove the copy before anything is written: the typed password must open it, through its
  // key file when it has one, else as the passphrase of its database. The live journal stays
  // open and untouched when it does not.
  std::optional<SecretKey> data_key;
  KeyAction action = KeyAction::remove;
  if (regular_file(copy_key)) {
    const KeyFile kf = read_key_file(copy_key);
    data_key = unwrap_data_key(password, kf.password);
    // The password opened the copy's key file, so it is the right one: a copy that does not read
    // under that key is damaged, and telling the user otherwise sends them hunting for another.
    if (!copy_reads_whole(copy_db, *data_key)) {
      throw ApiError::io("the backup's database file is damaged: the password is right but the file does not read");
    }
    // The live key file stays only when it belongs to the same journal: the copy's key must
    // open the live database too (a copy of another journal brings its own key file).
    const bool same_journal = regular_file(live_key) && opens_with_key(db_path, *data_key, false);
    action = same_journal ? KeyAction::keep : KeyAction::replace;
  } else if (!opens_with_passphrase(copy_db, password)) {
    throw ApiError::bad_password();
  }

  const BackupOutcome safety = write_backup(root, journal, BackupKind::pre_restore, now_millis());

  // From here on a failure leaves the store locked; the user unlocks again as usual.
  close_and_wait(state, journal);
  ensure_journal_lock(db_path.parent_path());

  const fs::path live_folder = db_path.parent_path();
  const fs::path staged_db = staged_db_path(db_path);
  const fs::path staged_key = staged_key_path(db_path);
  const fs::path marker = restore_marker_path(db_path);
  try {
    copy_file_synced(copy_db, staged_db);
    if (action == KeyAction::replace) copy_file_synced(copy_key, staged_key);
    sync_folder(live_folder);
    reached("staged");
    write_file_atomic(marker, "trevla restore\nkey " + std::string(action_word(action)) + "\n");
  } catch (...) {
    remove_quietly(staged_db);
    remove_quietly(staged_key);
    throw;
  }
  reached("marked");
  finish_pending_restore(db_path);

  OpenJournal reopened = data_key ? open_encrypted_db(db_path, data_key->bytes(), live_key)
                                  : open_with_key_file(db_path, password).journal;
  state.open(std::move(reopened));
  return RestoreOutcome{backup_folder, safety.path};
}

}  // namespace trevla
