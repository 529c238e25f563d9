#pragma once
// Opening the journal with the password or the recovery code through its key file, and
// converting an older journal keyed with the password itself. Unlock and restore both open
// the journal this way.
//
// A restore cut short leaves its files to be finished before anything here reads them:
// callers run finish_pending_restore() (services/restore.h) first.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app_state.h"

namespace trevla {

// SQLCipher's page size. A journal file holds whole pages; a shorter file that exists is
// never a journal, only what is left of one (SQLite would take it for a new, empty database
// and write a schema into it).
inline constexpr std::uintmax_t kJournalPageBytes = 4096;

// Whether a regular file at `db_path` is shorter than one page (an empty file included).
bool shorter_than_a_page(const std::filesystem::path& db_path);

struct KeyFileOpen {
  OpenJournal journal;
  bool converted = false;  // this open gave an older journal its key file
};

// Opens the journal at `db_path` with the password. Without trevla.key it first tries a
// trevla.key.tmp left by a creation or conversion that was cut short (used only when it
// unwraps with this password and its key opens the file), then converts an older journal.
// A database file shorter than one page is refused with io, untouched; only a creation cut
// short before its first write (an empty file beside the leftover trevla.key.tmp) is taken up.
KeyFileOpen open_with_key_file(const std::filesystem::path& db_path, std::string_view password);

// The same with the recovery code; a journal without a key file cannot be opened this way.
OpenJournal unlock_by_recovery(const std::filesystem::path& db_path, std::string_view recovery);

}  // namespace trevla
