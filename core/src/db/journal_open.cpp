#include "db/journal_open.h"

#include <sodium.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>

#include "api_error.h"
#include "db/key_file.h"
#include "db/location.h"
#include "db/open.h"
#include "db/sql.h"
#include "fs_util.h"

namespace trevla {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The size of a regular file; nothing for anything else (missing, a folder, unreadable).
std::optional<std::uintmax_t> regular_size(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

ApiError damaged_journal(const fs::path& db_path,
                         std::string_view why = "it is shorter than one database page") {
  return ApiError::io("the journal file {} is damaged: {}", Shown{db_path.string(), kMessageChars}, Shown{why});
}

// What the engine says of a file whose pages do not read (cut short, a page changed): under
// SQLCipher a page that fails its check reads as "not a database" or as a malformed image.
bool unreadable_pages(const ApiError& e) {
  if (e.kind() == ApiError::Kind::bad_password) return true;  // the probe's answer
  if (e.kind() != ApiError::Kind::database) return false;
  const std::string& d = e.detail();
  return d.starts_with(sqlite3_errstr(SQLITE_NOTADB)) || d.starts_with(sqlite3_errstr(SQLITE_CORRUPT)) ||
         d.starts_with("malformed database schema");
}

// Opens the journal with a key the secret has just unwrapped from its key file. The secret is
// proven right by that unwrap, so a file that then does not read is damaged: telling the user
// the password is wrong (and counting it toward the back-off) would send them hunting for a
// password they have. Nothing is written to a file that does not read.
OpenJournal open_with_proven_key(const fs::path& db_path, const SecretKey& key, const fs::path& key_path) {
  if (!present(db_path)) return open_encrypted_db(db_path, key.bytes(), key_path);  // created empty
  try {
    return open_encrypted_db(db_path, key.bytes(), key_path);
  } catch (const ApiError& e) {
    if (unreadable_pages(e)) throw damaged_journal(db_path, "the password is right but the file does not read");
    throw;
  }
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
// otherwise it is left alone and does not change what happens next. A creation cut short
// before its first write left an empty database file, which any key "opens": that one is
// taken up, but never a file cut off inside its first page.
std::optional<Adopted> adopt_pending_key_file(const fs::path& db_path, const fs::path& key_path,
                                              const std::function<SecretKey(const KeyFile&)>& unwrap) {
  const fs::path tmp = key_tmp_path(key_path);
  if (present(key_path) || !present(tmp) || !present(db_path)) return std::nullopt;
  if (shorter_than_a_page(db_path) && regular_size(db_path) != std::uintmax_t{0}) return std::nullopt;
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

}  // namespace

bool shorter_than_a_page(const fs::path& db_path) {
  const auto size = regular_size(db_path);
  return size && *size < kJournalPageBytes;
}

KeyFileOpen open_with_key_file(const fs::path& db_path, std::string_view password) {
  const fs::path key_path = key_path_for(db_path);
  if (present(key_path)) {
    // Checked before the password: a short file is no journal whatever the password, and
    // a damaged file is no wrong guess for the back-off to count.
    if (shorter_than_a_page(db_path)) throw damaged_journal(db_path);
    KeyFile kf = read_key_file(key_path);
    SecretKey key = unwrap_data_key(password, kf.password);
    return KeyFileOpen{open_with_proven_key(db_path, key, key_path), false};
  }
  auto adopted = adopt_pending_key_file(db_path, key_path,
                                        [&](const KeyFile& kf) { return unwrap_data_key(password, kf.password); });
  if (adopted) {
    // A conversion's key file has no recovery slot; a creation's always has one. Only the
    // former is news to the user.
    const bool converted = !adopted->kf.recovery.has_value();
    return KeyFileOpen{open_encrypted_db(db_path, adopted->key.bytes(), key_path), converted};
  }
  if (present(db_path)) {
    if (shorter_than_a_page(db_path)) {
      // An empty file beside a leftover trevla.key.tmp is a creation cut short before its
      // first write: only the password of that key file takes it up, any other is wrong.
      if (regular_size(db_path) == std::uintmax_t{0} && present(key_tmp_path(key_path))) {
        throw ApiError::bad_password();
      }
      throw damaged_journal(db_path);
    }
    return convert_older_journal(db_path, key_path, password);
  }
  throw ApiError::not_found("there is no database to open yet");
}

OpenJournal unlock_by_recovery(const fs::path& db_path, std::string_view recovery) {
  const fs::path key_path = key_path_for(db_path);
  if (!present(key_path)) {
    // Only a well-formed code can take up a leftover key file; otherwise the missing key file
    // is what the user hears about, as when there is no leftover at all.
    std::optional<std::string> code;
    try {
      code = parse_recovery_key(recovery);
    } catch (const ApiError&) {
    }
    if (code) {
      auto adopted = adopt_pending_key_file(db_path, key_path, [&](const KeyFile& kf) {
        if (!kf.recovery) throw ApiError::bad_password();
        return unwrap_data_key(*code, *kf.recovery);
      });
      sodium_memzero(code->data(), code->size());
      if (adopted) return open_encrypted_db(db_path, adopted->key.bytes(), key_path);
    }
  } else if (shorter_than_a_page(db_path)) {
    throw damaged_journal(db_path);
  }
  KeyFile kf = read_key_file(key_path);  // io when missing: no key file, no recovery
  SecretKey key = unwrap_recovery_slot(kf, recovery);
  return open_with_proven_key(db_path, key, key_path);
}

}  // namespace trevla
