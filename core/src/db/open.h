#pragma once
// Opening the journal: key the connection with the raw data key, prove the key with a read
// before anything is written, set the connection pragmas, then bring the schema up to date.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app_state.h"

struct sqlite3;

namespace trevla {

inline constexpr size_t kDataKeyBytes = 32;

// The raw-key text SQLCipher takes: "x'<64 lower-case hex digits>'" inside double quotes
// (69 characters), so the 32 bytes are the key itself and no passphrase derivation runs.
// Callers should wipe the result when done (sodium_memzero).
std::string key_hex(std::span<const uint8_t> key);

// Runs the keying statement ("PRAGMA key = <key_hex>;") on a fresh connection.
void apply_key(sqlite3* db, std::span<const uint8_t> key);

// The first read of the file. Any failure (a wrong key, a file that is not a database)
// becomes bad_password, whatever the engine said.
void probe_database(sqlite3* db);

// Opens (or creates) the database at `db_path` under `key`: keying statement, probe, pragmas
// (foreign keys, WAL, synchronous FULL, a 128 MiB page cache), migrations. A wrong key fails
// with bad_password and leaves the file byte-for-byte as it was. The folder must exist. Only
// the caller installs the result in AppState.
OpenJournal open_encrypted_db(const std::filesystem::path& db_path, std::span<const uint8_t> key,
                              const std::filesystem::path& key_file_path);

// A read-only connection of its own to `file` (the journal's own file when none is given), keyed
// as `journal`'s connection was. Under WAL it reads the last committed state and neither waits
// for `journal`'s connection nor holds it up. Null when `journal` keeps no source (a handle not
// made by open_encrypted_db). A file the key does not open is bad_password.
std::unique_ptr<Db> open_reader(const Db& journal, const std::filesystem::path& file = {});

}  // namespace trevla
